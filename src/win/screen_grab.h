#pragma once
// The primary screen copied again and again into one kept bitmap, straight to pixels: for
// following faces, many snapshots a second, no file.
#include <windows.h>

#include <cstdint>

#include "core/pixmap.h"
#include "win/handles.h"

namespace tavvy::win {

class ScreenGrab {
public:
    // A 32-bit top-down bitmap the primary screen's size, and a device context for it, kept for
    // the grab's life. Throws tavvy::Error with the system's message when they cannot be had.
    ScreenGrab();

    // Copies the screen (BitBlt, straight source copy) into the kept bitmap and from there into
    // `into` (made the screen's size when it is not): B, G, R, X bytes, top-down.
    void take(Pixmap& into);

private:
    int32_t width_ = 0, height_ = 0;
    WindowDC screen_;
    MemoryDC memory_;
    Bitmap bitmap_;
    const uint8_t* bits_ = nullptr;  // the bitmap's pixels, owned by bitmap_
};

}  // namespace tavvy::win
