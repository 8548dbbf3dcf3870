// libFuzzer target: the snapshot BMP reader on arbitrary bytes; what it accepts must convert
// to a pixmap and write back to the same rows.
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "image/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavvy::Dib dib;
    try {
        dib = tavvy::decodeBmp({data, size});
    } catch (const tavvy::Error&) {
        return 0;
    }
    const tavvy::Pixmap p = tavvy::toPixmap(dib);
    if (p.width != dib.width || p.height != dib.height) __builtin_trap();
    const tavvy::Dib back = tavvy::decodeBmp(tavvy::encodeBmp(dib));
    if (back.bits != dib.bits || back.palette != dib.palette) __builtin_trap();
    return 0;
}
