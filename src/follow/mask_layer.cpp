/*
 * Draws the followed faces' masks into one premultiplied BGRA layer and compares screen snapshots
 * with it. drawMaskLayer blends over what the layer already holds, so a reused layer goes through
 * clearLayer first. changedOutside and showsLayer both go by a layer's alpha: the first ignores
 * pixels a mask covers, the second samples only opaque ones.
 */
#include "follow/mask_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/draw.h"
#include "masking/masks.h"

namespace tavvy::follow {

namespace {

// The screen pixels a mask may touch: its rectangle, or when it is turned, the square its
// turned corners stay inside.
IntRect reach(const IntRect& rect, double roll) {
    // remainder brings the roll into -180 to 180, so 359 counts as a turn of 1.
    const double turn = std::abs(std::remainder(roll, 360.0));
    if (!(turn >= kUprightBelowDegrees)) return rect;
    const double cx = (double(rect.left) + rect.right) / 2, cy = (double(rect.top) + rect.bottom) / 2;
    // Half the diagonal reaches the corners at any angle, plus one pixel of margin: a 30 by 40
    // mask gets 26 each way from its centre.
    const double half = std::hypot(double(rect.width()), double(rect.height())) / 2 + 1;
    auto clampInt = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e9, 1e9)); };
    return {clampInt(std::floor(cx - half)), clampInt(std::floor(cy - half)), clampInt(std::ceil(cx + half)),
            clampInt(std::ceil(cy + half))};
}

}  // namespace

void clearLayer(Pixmap& layer) { std::fill(layer.bgra.begin(), layer.bgra.end(), uint8_t{0}); }

IntRect drawMaskLayer(Pixmap& layer, std::span<const FollowedFace> faces, MaskPictures& pictures) {
    IntRect drawn{};
    Pixmap black, white;  // one pair for every face of the call, their memory reused
    for (const FollowedFace& face : faces) {
        const IntRect rect = maskRect(wholePixels(face.box));
        const IntRect area = intersection(reach(rect, face.roll), IntRect{0, 0, layer.width, layer.height});
        if (area.width() <= 0 || area.height() <= 0) continue;
        drawn = drawn.width() > 0 ? united(drawn, area) : area;
        const auto picture = pictures.get(face.mask);
        // The mask drawn over black and over white: over black each channel is the picture's
        // colour times its alpha (premultiplied), and white minus black is 255 minus the alpha.
        black.reshape(area.width(), area.height());
        std::fill(black.bgra.begin(), black.bgra.end(), uint8_t{0});
        white.reshape(area.width(), area.height());
        std::fill(white.bgra.begin(), white.bgra.end(), uint8_t{255});
        // The mask keeps its full size when area is clipped: a rect starting at -20 gives
        // area.left 0 and local.left -20.
        const IntRect local{rect.left - area.left, rect.top - area.top, rect.right - area.left,
                            rect.bottom - area.top};
        PixmapSurface onBlack(black), onWhite(white);
        drawPicture(onBlack, local, *picture, face.roll);
        drawPicture(onWhite, local, *picture, face.roll);
        for (int32_t y = 0; y < area.height(); ++y) {
            const uint8_t* b = black.row(y);
            const uint8_t* w = white.row(y);
            uint8_t* d = layer.at(area.left, area.top + y);
            for (int32_t x = 0; x < area.width(); ++x, b += 4, w += 4, d += 4) {
                // One channel is enough, as the difference is the same in each: green 200 at alpha
                // 128 gives 100 over black and 227 over white, so cover is 255 - 127 = 128.
                const int cover = 255 - std::clamp(int(w[1]) - int(b[1]), 0, 255);  // the mask's alpha
                if (cover == 0) continue;
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<uint8_t>(std::min(255, b[c] + (d[c] * (255 - cover) + 127) / 255));
                d[3] = static_cast<uint8_t>(cover + (d[3] * (255 - cover) + 127) / 255);
            }
        }
    }
    return drawn;
}

IntRect layerWindowRect(const IntRect& drawn, const IntRect& workArea) {
    IntRect r = drawn;
    if (r.width() <= 0 || r.height() <= 0) return {};
    // A rectangle that covers the whole work area is cut one column short of its right edge: on a
    // work area from 0 to 1920 it ends at 1919.
    if (workArea.width() > 1 && r.left <= workArea.left && r.top <= workArea.top && r.right >= workArea.right &&
        r.bottom >= workArea.bottom)
        r.right = workArea.right - 1;
    return r;
}

bool changedOutside(const Pixmap& before, const Pixmap& now, const Pixmap& layer) {
    if (before.width != now.width || before.height != now.height || before.bgra.size() != now.bgra.size())
        return true;
    // A layer of another size, such as the empty one step() passes when the system excludes the
    // masks, hides nothing, and whole frames are compared.
    const bool masked = layer.width == now.width && layer.height == now.height && layer.bgra.size() == now.bgra.size();
    if (!masked) return std::memcmp(before.bgra.data(), now.bgra.data(), now.bgra.size()) != 0;
    const std::size_t pixels = now.bgra.size() / 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (layer.bgra[4 * i + 3] != 0) continue;
        if (std::memcmp(&before.bgra[4 * i], &now.bgra[4 * i], 3) != 0) return true;
    }
    return false;
}

bool showsLayer(const Pixmap& snapshot, const Pixmap& layer) {
    if (snapshot.width != layer.width || snapshot.height != layer.height || snapshot.bgra.size() != layer.bgra.size())
        return false;
    // Every 7th opaque pixel on every 7th row (a few thousand for a screen of masks).
    int sampled = 0, same = 0;
    for (int32_t y = 0; y < layer.height; y += 7) {
        const uint8_t* l = layer.row(y);
        const uint8_t* s = snapshot.row(y);
        for (int32_t x = 0; x < layer.width; x += 7) {
            const uint8_t* lp = l + 4 * x;
            // A translucent pixel mixes with the screen behind it, so only opaque ones can be
            // expected to show the layer's own colours.
            if (lp[3] != 255) continue;
            ++sampled;
            same += std::memcmp(lp, s + 4 * x, 3) == 0;
        }
    }
    // More than half must match: 6 of 10, not 5. Without an opaque sample the answer is false,
    // which ends step()'s wait at once.
    return sampled > 0 && 2 * same > sampled;
}

}  // namespace tavvy::follow
