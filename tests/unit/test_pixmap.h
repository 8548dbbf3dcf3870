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

}  // namespace tavvy::test
