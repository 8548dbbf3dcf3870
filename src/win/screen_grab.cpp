/*
 * Sets up a memory device context and a 32-bit bitmap once, so that each grab needs just a blit
 * and a memory copy.
 */
#include "win/screen_grab.h"

#include <cstring>

#include "core/error.h"
#include "win/screen.h"
#include "win/system_error.h"

namespace tavvy::win {

ScreenGrab::ScreenGrab()
    : width_(::GetSystemMetrics(SM_CXSCREEN)), height_(::GetSystemMetrics(SM_CYSCREEN)), screen_(windowDC(nullptr)) {
    if (!checkedImageBytes(width_, height_, 4)) throw Error("Out of system resources");
    if (!screen_) throwLastError();
    memory_ = memoryDC(screen_.get());
    if (!memory_) throwLastError();
    BITMAPINFO info{};
    info.bmiHeader = topDownHeader(width_, height_, 32);
    void* bits = nullptr;
    bitmap_ = Bitmap(::CreateDIBSection(screen_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap_ || bits == nullptr) throwLastError();
    bits_ = static_cast<const uint8_t*>(bits);
}

// GDI may batch drawing calls, so GdiFlush has to come between the blit and the direct read of the
// bitmap's memory; otherwise the copy could hold old pixels.
void ScreenGrab::take(Pixmap& into) {
    {
        const SelectedObject select(memory_.get(), bitmap_.get());
        if (!select.ok()) throwLastError();
        if (!::BitBlt(memory_.get(), 0, 0, width_, height_, screen_.get(), 0, 0, SRCCOPY)) throwLastError();
    }
    ::GdiFlush();
    // A pixmap that already has the right size is reused, which saves an allocation per grab.
    if (into.width != width_ || into.height != height_) into = Pixmap::create(width_, height_);
    std::memcpy(into.bgra.data(), bits_, into.bgra.size());
}

}  // namespace tavvy::win
