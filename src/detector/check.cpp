#include "detector/check.h"

#include <algorithm>
#include <cmath>

namespace tavvy::detector {

bool plausibleColour(const Pixmap& image, const std::array<Point, 6>& keypoints) {
    const Point r = keypoints[0], l = keypoints[1];
    const float eyes = std::hypot(l.x - r.x, l.y - r.y);
    if (!(eyes >= 4)) return true;  // too small to judge
    const float cx = (r.x + l.x) / 2, cy = (r.y + l.y) / 2 - 0.25f * eyes;
    const int x0 = std::max(0, static_cast<int>(cx - 0.5f * eyes)), x1 = std::min(image.width, static_cast<int>(cx + 0.5f * eyes));
    const int y0 = std::max(0, static_cast<int>(cy - 0.3f * eyes)), y1 = std::min(image.height, static_cast<int>(cy + 0.3f * eyes));
    int pixels = 0, odd = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = image.at(x, y);
            const int b = p[0], g = p[1], rr = p[2];
            const int luma = (rr * 77 + g * 150 + b * 29) >> 8;
            const int cb = 128 + ((-43 * rr - 85 * g + 128 * b) >> 8);
            const int cr = 128 + ((128 * rr - 107 * g - 21 * b) >> 8);
            ++pixels;
            if (luma < 48) continue;  // shadow, hair, sunglasses: no reliable colour
            if (cb < 77 || cb > 140 || cr < 118 || cr > 180) ++odd;
        }
    return pixels == 0 || 2 * odd < pixels;
}

const FaceMeshCnn& presenceNetwork() {
    static const FaceMeshCnn network;
    return network;
}

}  // namespace tavvy::detector
