#pragma once
// The hourglass while a command runs: the thread's cursor becomes the wait cursor and the one
// before comes back when the owner goes, however the command ends. No messages are handled in
// between, so nothing else changes the cursor meanwhile.
#include <windows.h>

namespace tavvy::win {

class WaitCursor {
public:
    WaitCursor() noexcept : previous_(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { ::SetCursor(previous_ ? previous_ : ::LoadCursorW(nullptr, IDC_ARROW)); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR previous_;
};

}  // namespace tavvy::win
