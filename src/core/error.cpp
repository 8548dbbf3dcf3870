/*
 * Composes the texts that Error carries. System texts are cleaned by trimSystemMessage first, so
 * that they can be placed after a path or a context within one sentence.
 */
#include "core/error.h"

namespace tavvy {

void throwCannotCreate(const std::string& path, const std::string& reason) {
    throw Error("Cannot create file \"" + path + "\". " + reason);
}

void throwCannotOpen(const std::string& path, const std::string& reason) {
    throw Error("Cannot open file \"" + path + "\". " + reason);
}

std::string trimSystemMessage(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The blanks made from final line breaks must go first, or they would hide the full stop:
    // "Access is denied.\r\n" becomes "Access is denied".
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

std::string systemErrorText(uint32_t code, std::string_view raw) {
    std::string text = trimSystemMessage(std::string(raw));
    // Tests for blanks too, because " ." is trimmed to a single blank.
    if (text.find_first_not_of(' ') == std::string::npos) return "System error " + std::to_string(code);
    return text;
}

std::string failedCallMessage(std::string_view context, uint32_t code, std::string_view systemText) {
    const std::string_view text = code == 0 ? std::string_view("Out of system resources") : systemText;
    if (context.empty()) return std::string(text);
    return std::string(context) + ". " + std::string(text);
}

}  // namespace tavvy
