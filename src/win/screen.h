#pragma once
// The primary screen: its snapshot for the face detector, and a surface to draw on it.
#include <windows.h>

#include <cstdint>

#include "image/bmp.h"
#include "image/draw.h"

namespace tavvy::win {

// Asks every window to repaint (InvalidateRect on all windows, backgrounds not erased), which
// wipes masks painted on the screen earlier, and waits until they have: at least `least`
// milliseconds, then as long as a visible window (the desktop, a top-level window or one of
// their children) still has a part to repaint or its thread has not come back to its message
// loop since, up to `most` milliseconds in all. A hung window is not waited for.
void repaintAllWindowsAndWait(DWORD least, DWORD most);

// The header of a top-down device-independent bitmap (uncompressed).
BITMAPINFOHEADER topDownHeader(int32_t width, int32_t height, WORD bitsPerPixel);

// Snapshot of the primary screen at the display's depth, saved as "Bitmap.bmp"
// (ONDRIX_SNAPSHOT_FILE) in the working directory for the face detector; returns the picture
// it wrote, so the command need not read the file back.
Dib CaptureScreen();

// A surface over a device context (the screen's, for drawing straight onto it).
class DcSurface final : public Surface {
public:
    DcSurface(HDC dc, int32_t width, int32_t height) : dc_(dc), width_(width), height_(height) {}
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    Pixmap read(const IntRect& area) override;
    void write(const IntRect& area, const Pixmap& pixels) override;

private:
    HDC dc_;
    int32_t width_, height_;
};

}  // namespace tavvy::win
