/*
 * Turns a caught exception into text and shows it in a modal box.
 */
#include "win/error_box.h"

#include "core/error.h"
#include "core/ui_text.h"
#include "win/text.h"

namespace tavvy::win {

// The pointer must not be null, since rethrowing a null one is undefined. bad_alloc is caught
// ahead of its base std::exception to get its own wording.
std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const tavvy::Error& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void showErrorBox(HWND owner, const std::string& message) {
    const std::wstring text = widen(errorBoxText(message));
    const std::wstring path = programPath();
    // wchar_t is a UTF-16 unit on Windows, so copying unit by unit between the string types loses
    // nothing.
    const std::u16string caption16 = errorBoxCaption(std::u16string(path.begin(), path.end()));
    const std::wstring caption(caption16.begin(), caption16.end());
    ::MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace tavvy::win
