#include "core/pixmap.h"

#include <string>

#include "core/error.h"

namespace tavvy {

std::optional<std::size_t> checkedImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel) {
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return std::nullopt;
    if (bytesPerPixel < 1 || bytesPerPixel > 16) return std::nullopt;
    // Both factors are below 2^14, the product below 2^32: no overflow in 64 bits.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(bytesPerPixel);
    if (bytes > kMaxPixelBytes) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

Pixmap Pixmap::create(int32_t width, int32_t height) {
    const auto bytes = checkedImageBytes(width, height, 4);
    if (!bytes)
        throw Error("Picture size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is out of range");
    Pixmap p;
    p.width = width;
    p.height = height;
    p.bgra.assign(*bytes, 0);
    return p;
}

}  // namespace tavvy
