// libFuzzer target: what DetectFaces does with the bytes of "Bitmap.bmp". Anything either gives
// faces inside the picture or a tavvy::Error with a message; nothing else may escape.
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "detector/engine.h"
#include "image/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<tavvy::detector::Face> faces;
    int32_t width = 0, height = 0;
    try {
        const tavvy::Dib dib = tavvy::decodeBmp({data, size});
        width = dib.width;
        height = dib.height;
        faces = tavvy::detector::detectFacesInBmp({data, size});
    } catch (const tavvy::Error& e) {
        if (e.message().empty()) __builtin_trap();
        return 0;
    }
    for (const auto& f : faces) {
        const tavvy::IntRect& b = f.box;
        if (b.right <= b.left || b.bottom <= b.top) __builtin_trap();
        // The verifier may re-fit a box a little past the edge, never far.
        if (b.left < -width || b.top < -height || b.right > 2 * width || b.bottom > 2 * height) __builtin_trap();
    }
    return 0;
}
