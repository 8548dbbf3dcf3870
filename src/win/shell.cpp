/*
 * Hands a target to the shell and reduces ShellExecuteW's pseudo-handle to success, a value above
 * 32.
 */
#include "win/shell.h"

#include <shellapi.h>

namespace tavvy::win {

bool shellOpen(HWND owner, const std::wstring& target) noexcept {
    const HINSTANCE result = ::ShellExecuteW(owner, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace tavvy::win
