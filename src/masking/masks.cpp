/*
 * Holds the rules for mask names, mask placement, the caption and the random choice, with no
 * system calls. Listing entries become mask names, chooseMask picks one of them for a face, and
 * maskRect says where it goes.
 */
#include "masking/masks.h"

#include <algorithm>
#include <limits>

#include "core/error.h"

namespace tavvy {

namespace {

// With left 2000000000 and right 2100000000, maskRect's right edge comes to 2200000000 and is cut
// to 2147483647.
int32_t clampTo32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool endsWithPngAnyCase(const std::string& name) {
    static constexpr char kExt[] = ".png";
    if (name.size() < 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = name[name.size() - 4 + i];
        // Folds ASCII letters only, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExt[i]) return false;
    }
    return true;
}

std::vector<std::string> maskNamesFromEntries(const std::vector<DirEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        if (e.isDirectory || !endsWithPngAnyCase(e.name)) continue;
        // Only the last extension goes: "Cat.png.PNG" becomes "Cat.png".
        names.push_back(e.name.substr(0, e.name.size() - 4));
    }
    return names;
}

IntRect maskRect(const IntRect& face) {
    const int64_t l = face.left, t = face.top;
    // A face from (100, 50) to (140, 100) is 40 by 50, which gives (60, 0) to (180, 150).
    const int64_t w = int64_t{face.right} - l, h = int64_t{face.bottom} - t;
    return IntRect{clampTo32(l - w), clampTo32(t - h), clampTo32(l + 2 * w), clampTo32(t + 2 * h)};
}

std::string faceCountCaption(std::size_t faces) {
    return "Tavvy " + std::to_string(faces) + (faces == 1 ? " Face Detected" : " Faces Detected");
}

uint32_t Random::below(uint32_t count) {
    seed_ = seed_ * 134775813u + 1u;
    // Scales by the high bits, as the low bits of such a generator repeat quickly. Seed 100 steps
    // to 592679413 modulo 2^32, and with count 10 the index is 1.
    return static_cast<uint32_t>((static_cast<uint64_t>(seed_) * count) >> 32);
}

std::string chooseMask(const std::vector<std::string>& maskList, bool randomMask, const std::string& maskName,
                       Random& rng, uint32_t seed) {
    // A named mask is not looked up in the list and leaves rng untouched.
    if (!randomMask) return maskName;
    if (maskList.empty()) throw Error("List index out of bounds (0)");
    rng.reseed(seed);
    return maskList[rng.below(static_cast<uint32_t>(maskList.size()))];
}

}  // namespace tavvy
