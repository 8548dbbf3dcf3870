#pragma once
// Opening a file or a web address with the shell's "open" verb.
#include <windows.h>

#include <string>

namespace tavvy::win {

// ShellExecuteW(owner, "open", target, no parameters, no directory, SW_SHOWNORMAL). Returns
// whether the shell reported success; callers that do not check the result may ignore it.
bool shellOpen(HWND owner, const std::wstring& target) noexcept;

}  // namespace tavvy::win
