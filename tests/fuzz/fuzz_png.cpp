// libFuzzer target: the PNG reader on arbitrary bytes, then drawing what it accepted.
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "image/draw.h"
#include "image/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavvy::PngPicture pic;
    try {
        pic = tavvy::decodePng({data, size});
    } catch (const tavvy::Error&) {
        return 0;
    }
    if (pic.rgba.size() != static_cast<size_t>(pic.width) * pic.height * 4) __builtin_trap();
    // A rectangle hanging over the top-left corner, sized from the input.
    tavvy::Pixmap target = tavvy::Pixmap::create(24, 24);
    tavvy::PixmapSurface surface(target);
    const int32_t w = size > 8 ? data[size - 1] % 40 : 5, h = size > 8 ? data[size - 2] % 40 : 7;
    tavvy::drawPicture(surface, {-3, -5, w - 3, h - 5}, pic);
    return 0;
}
