#pragma once
// The program's one error handler: what an event handler throws ends up here.
#include <windows.h>

#include <exception>
#include <string>

namespace tavvy::win {

// The message of whatever was thrown: tavvy::Error's text, std::exception::what() (taken as
// UTF-8), or a fixed text for anything else.
std::string messageOf(std::exception_ptr error);

// Shows the error box for the given message (UTF-8), owned by the given window: OK button, the
// error icon, the program's title as caption. Returns when the user has dismissed it.
void showErrorBox(HWND owner, const std::string& message);

// Runs a handler; anything it throws is shown in the error box and swallowed, so the event
// loop goes on. Returns false when the handler failed.
template <typename Handler>
bool runHandler(HWND owner, Handler&& handler) noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        try {
            showErrorBox(owner, messageOf(std::current_exception()));
        } catch (...) {
            // Out of memory while building the box: nothing more can be shown.
        }
        return false;
    }
}

}  // namespace tavvy::win
