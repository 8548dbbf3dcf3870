/*
 * Keeps pixel buffers within the program's size limits. Pixmap::create and reshape both pass
 * through checkedImageBytes before they touch memory, and PixelView checks a pixmap's buffer
 * against its stated size before pointing into it.
 */
#include "core/pixmap.h"

#include <string>

#include "core/error.h"

namespace tavvy {

std::optional<std::size_t> checkedImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel) {
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return std::nullopt;
    if (bytesPerPixel < 1 || bytesPerPixel > 16) return std::nullopt;
    // Both factors are below 2^14, the product below 2^32: no overflow in 64 bits.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(bytesPerPixel);
    // Both sides can be in range and the total still too large: 16384 x 16384 at 4 bytes is 1 GiB,
    // while 16384 x 8192 is exactly 512 MiB and passes.
    if (bytes > kMaxPixelBytes) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

namespace {

std::size_t checkedPixmapBytes(int32_t width, int32_t height) {
    const auto bytes = checkedImageBytes(width, height, 4);
    if (!bytes)
        throw Error("Picture size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is out of range");
    return *bytes;
}

}  // namespace

Pixmap Pixmap::create(int32_t width, int32_t height) {
    Pixmap p;
    p.bgra.assign(checkedPixmapBytes(width, height), 0);
    p.width = width;
    p.height = height;
    return p;
}

void Pixmap::reshape(int32_t newWidth, int32_t newHeight) {
    const std::size_t bytes = checkedPixmapBytes(newWidth, newHeight);
    // Growing past the memory held: let the old pixels go first rather than copy them over.
    if (bytes > bgra.capacity()) std::vector<uint8_t>().swap(bgra);
    // Within the memory held, old bytes stay in place, so the picture is stale until the caller
    // writes it.
    bgra.resize(bytes);
    width = newWidth;
    height = newHeight;
}

PixelView::PixelView(const Pixmap& pixmap) {
    // Dividing avoids a product that could overflow, and the sign tests come first to rule out
    // division by zero. For example, 32 bytes at width 4 hold 2 rows, so a height of 3 gives an
    // empty view.
    if (pixmap.width <= 0 || pixmap.height <= 0 ||
        pixmap.bgra.size() / 4 / static_cast<std::size_t>(pixmap.width) < static_cast<std::size_t>(pixmap.height))
        return;
    width = pixmap.width;
    height = pixmap.height;
    top = pixmap.bgra.data();
    stride = static_cast<std::ptrdiff_t>(pixmap.width) * 4;
}

}  // namespace tavvy
