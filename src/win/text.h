#pragma once
// UTF-8 (the portable code's strings) <-> UTF-16 (the Windows API's strings).
#include <string>

namespace tavvy::win {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// The full path of the running program (GetModuleFileNameW, any length).
std::wstring programPath();

}  // namespace tavvy::win
