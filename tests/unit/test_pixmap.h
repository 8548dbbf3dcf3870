#pragma once
// Test pictures made pixel by pixel.
#include <cstdint>

#include "core/pixmap.h"

namespace tavvy::test {

// A w x h pixmap whose pixels paint(x, y, px) sets one by one, row after row (px: the pixel's
// blue, green, red and alpha bytes).
template <class Paint>
Pixmap paintedPixmap(int32_t w, int32_t h, Paint&& paint) {
    Pixmap p = Pixmap::create(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) paint(x, y, p.at(x, y));
    return p;
}

// A w x h pixmap of noise: every byte, alpha too, the top 8 bits of the next step of a linear
// congruential generator started at `seed`.
inline Pixmap noisePixmap(int32_t w, int32_t h, uint32_t seed) {
    Pixmap p = Pixmap::create(w, h);
    for (uint8_t& b : p.bgra) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return p;
}

}  // namespace tavvy::test
