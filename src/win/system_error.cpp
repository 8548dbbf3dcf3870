/*
 * Fetches the system's text for an error code and wraps it in the exception the Win32 layer
 * throws.
 */
#include "win/system_error.h"

#include "core/error.h"
#include "win/text.h"

namespace tavvy::win {

std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Frees the buffer FormatMessageW allocated, even if the string conversion below throws.
    struct Free {
        wchar_t* p;
        ~Free() {
            if (p) ::LocalFree(p);
        }
    } owner{buffer};
    std::string raw;
    if (n && buffer) raw = narrow(std::wstring(buffer, n));
    return systemErrorText(code, raw);
}

void throwLastError(std::string_view context) {
    // Read first, before another API call can overwrite the thread's error code.
    const DWORD code = ::GetLastError();
    throw Error(failedCallMessage(context, code, code ? systemMessage(code) : std::string()));
}

}  // namespace tavvy::win
