#pragma once
// The system's error texts, and the one way the Win32 layer turns a failed call into an Error.
#include <windows.h>

#include <string>
#include <string_view>

namespace tavvy::win {

// FormatMessage's text for an error code, without its final full stop and line breaks;
// "System error N" when the system has none.
std::string systemMessage(DWORD code);

// Throws tavvy::Error for the call that just failed: "context. " and the system's text for
// GetLastError(), or "Out of system resources" when the call set no error code. Without a
// context, the text alone.
[[noreturn]] void throwLastError(std::string_view context = {});

}  // namespace tavvy::win
