#pragma once
// The one exception type whose text is what the user reads in the error box.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tavvy {

class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    // UTF-8, exactly as shown to the user (the error box may append a full stop).
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// "Cannot create file "%s". %s" and friends: path is the full path, reason the system's text
// with its final full stop and line breaks already removed.
[[noreturn]] void throwCannotCreate(const std::string& path, const std::string& reason);
[[noreturn]] void throwCannotOpen(const std::string& path, const std::string& reason);

// Strips trailing line breaks, blanks and one final full stop from a system error text.
std::string trimSystemMessage(std::string text);

// The system's text for an error code as the program shows it: the raw text trimmed as above,
// or "System error N" when the system has no text for the code.
std::string systemErrorText(uint32_t code, std::string_view raw);

// The message of a failed system call: "context. text", or only the text without a context.
// The text is "Out of system resources" when the call left no error code (code 0), otherwise
// systemText, the system's text for the code.
std::string failedCallMessage(std::string_view context, uint32_t code, std::string_view systemText);

}  // namespace tavvy
