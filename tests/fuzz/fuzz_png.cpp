// libFuzzer target: the PNG reader on arbitrary bytes, then drawing what it accepted. The check
// of a file's head and size, on heads of a few lengths, refuses only with the message decoding
// the whole file gives, and never refuses what decoding accepts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "image/draw.h"
#include "image/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string whole;
    tavvy::PngPicture pic;
    try {
        pic = tavvy::decodePng({data, size});
    } catch (const tavvy::Error& e) {
        whole = e.message();
    }
    for (size_t headBytes : {size_t{8}, size_t{40}, size_t{4096}}) {
        try {
            tavvy::checkPngHead({data, std::min(size, headBytes)}, size);
        } catch (const tavvy::Error& e) {
            if (e.message() != whole) __builtin_trap();
        }
    }
    if (!whole.empty()) return 0;
    if (pic.rgba.size() != static_cast<size_t>(pic.width) * pic.height * 4) __builtin_trap();
    // A rectangle hanging over the top-left corner, sized from the input.
    tavvy::Pixmap target = tavvy::Pixmap::create(24, 24);
    tavvy::PixmapSurface surface(target);
    const int32_t w = size > 8 ? data[size - 1] % 40 : 5, h = size > 8 ? data[size - 2] % 40 : 7;
    tavvy::drawPicture(surface, {-3, -5, w - 3, h - 5}, pic);
    return 0;
}
