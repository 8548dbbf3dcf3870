// libFuzzer target: what DetectFaces does with the bytes of "Bitmap.bmp". Anything either gives
// faces inside the picture or a tavvy::Error with a message; nothing else may escape.
// One Detector serves every input, as Ondrix.dll keeps one between calls: its threads, weights
// and kept picture are made once, so each input costs only its own decoding and detection.
// Pictures above kMaxFuzzPixels (96 x 96) are left alone (a small 1-bit file can declare a large
// picture): the reader's limits have their own target (fuzz_bmp), and small pictures keep this
// one at a thousand inputs a second or more; its seeds are faces of that size.
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "detector/detector.h"
#include "image/bmp.h"

namespace {

constexpr int64_t kMaxFuzzPixels = 96 * 96;

uint32_t littleEndian32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

tavvy::detector::DetectorSettings oneThread() {
    tavvy::detector::DetectorSettings settings = tavvy::detector::shippedSettings();
    settings.threads = 1;  // results do not depend on it
    return settings;
}

tavvy::detector::Detector& detector() {
    static tavvy::detector::Detector kept(oneThread());
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<tavvy::detector::Face> faces;
    int32_t width = 0, height = 0;
    try {
        // The reader's own judgement of the headers (a refusal here is its message), then the
        // picture's size from them, without decoding the rows a second time.
        tavvy::checkBmpHead({data, size}, size);
        width = static_cast<int32_t>(littleEndian32(data + 18));
        height = static_cast<int32_t>(littleEndian32(data + 22));
        if (height < 0) height = -height;  // a top-down file; the headers passed, so not INT32_MIN
        if (int64_t{width} * height > kMaxFuzzPixels) return 0;
        faces = detector().detectInBmp({data, size});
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
