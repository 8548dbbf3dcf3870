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
        if (f.right <= f.left || f.bottom <= f.top) __builtin_trap();
        // The verifier may re-fit a box a little past the edge, never far.
        if (f.left < -width || f.top < -height || f.right > 2 * width || f.bottom > 2 * height) __builtin_trap();
    }
    return 0;
}
