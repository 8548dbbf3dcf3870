#pragma once
// A plain 32-bit pixel buffer: top-down rows, 4 bytes per pixel in B, G, R, X order
// (the layout of a Windows 32-bit DIB section, so the Win32 layer can copy it as is).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavvy {

// Largest picture any part of the program allocates: 16384 x 16384 pixels and 512 MiB
// of pixel data. Screens and masks stay far below it; anything above is refused.
inline constexpr int32_t kMaxDimension = 16384;
inline constexpr std::size_t kMaxPixelBytes = std::size_t{512} << 20;
inline constexpr uint64_t kMaxPixels = kMaxPixelBytes / 4;

// A mask picture: at most a screen's worth of pixels, for the largest screens in use
// (7680 x 4320, 127 MiB decoded). Masks are drawn at three times a face, cut to the screen.
inline constexpr uint64_t kMaxMaskPixels = uint64_t{7680} * 4320;

// width * height * bytesPerPixel when both dimensions are in 1..kMaxDimension and the
// product stays within kMaxPixelBytes; nothing otherwise.
std::optional<std::size_t> checkedImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel);

struct Pixmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgra;

    // Throws tavvy::Error for sizes that checkedImageBytes refuses. Pixels start as 0.
    static Pixmap create(int32_t width, int32_t height);

    // Gives this pixmap a new size, with the same check as create, keeping its memory when that
    // is large enough (a decoder filling the same pixmap again takes nothing new). The pixels are
    // left for the caller to write; the pixmap is unchanged when the size is refused.
    void reshape(int32_t newWidth, int32_t newHeight);

    uint8_t* row(int32_t y) { return bgra.data() + static_cast<std::size_t>(y) * width * 4; }
    const uint8_t* row(int32_t y) const { return bgra.data() + static_cast<std::size_t>(y) * width * 4; }
    uint8_t* at(int32_t x, int32_t y) { return row(y) + static_cast<std::size_t>(x) * 4; }
    const uint8_t* at(int32_t x, int32_t y) const { return row(y) + static_cast<std::size_t>(x) * 4; }
};

// Rows of B, G, R, X pixels held by someone else, read where they lie: a pixmap's, a 32-bit
// bitmap file's (stored bottom-up: a negative stride) or a caller's rows a stride apart. X may
// hold anything. Valid only as long as the memory it points into.
struct PixelView {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* top = nullptr;  // the first pixel of the top row
    std::ptrdiff_t stride = 0;     // bytes from a row to the one below it

    PixelView() = default;
    PixelView(int32_t w, int32_t h, const uint8_t* topRow, std::ptrdiff_t rowStride)
        : width(w), height(h), top(topRow), stride(rowStride) {}
    // All of a pixmap; an empty view when its pixels do not fill its size.
    PixelView(const Pixmap& pixmap);  // NOLINT: every pixmap is a view of itself

    bool empty() const { return width <= 0 || height <= 0 || top == nullptr; }
    const uint8_t* row(int32_t y) const { return top + static_cast<std::ptrdiff_t>(y) * stride; }
    const uint8_t* at(int32_t x, int32_t y) const { return row(y) + static_cast<std::ptrdiff_t>(x) * 4; }
};

}  // namespace tavvy
