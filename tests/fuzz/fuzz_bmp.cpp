// libFuzzer target: the snapshot BMP reader on arbitrary bytes. The check of a file's head and
// size refuses only what decoding the whole file refuses, with the same message; what the reader
// accepts converts to a pixmap, decodes straight into a pixmap to the same pixels, shows the
// same pixels in place when it has 32 bits (and only then), and writes back to the same rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/error.h"
#include "image/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string early;
    try {
        tavvy::checkBmpHead({data, std::min(size, tavvy::kBmpHeadBytes)}, size);
    } catch (const tavvy::Error& e) {
        early = e.message();
    }
    tavvy::Dib dib;
    try {
        dib = tavvy::decodeBmp({data, size});
    } catch (const tavvy::Error& e) {
        if (e.message() != early) __builtin_trap();
        return 0;
    }
    if (!early.empty()) __builtin_trap();
    const tavvy::Pixmap p = tavvy::toPixmap(dib);
    if (p.width != dib.width || p.height != dib.height) __builtin_trap();
    static tavvy::Pixmap into;  // kept between inputs, as a reader filling the same picture keeps it
    tavvy::decodeBmpInto({data, size}, into);
    if (into.width != p.width || into.height != p.height || into.bgra != p.bgra) __builtin_trap();
    const std::optional<tavvy::PixelView> rows = tavvy::bmpRowsInPlace({data, size});
    if (rows.has_value() != (dib.bitsPerPixel == 32)) __builtin_trap();
    if (rows) {
        if (rows->width != p.width || rows->height != p.height) __builtin_trap();
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x)
                if (std::memcmp(rows->at(x, y), p.at(x, y), 3) != 0) __builtin_trap();
    }
    const tavvy::Dib back = tavvy::decodeBmp(tavvy::encodeBmp(dib));
    if (back.bits != dib.bits || back.palette != dib.palette) __builtin_trap();
    return 0;
}
