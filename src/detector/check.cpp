/*
 * Measures how much a candidate's pixels look like a photographed face, and supplies the networks
 * for a presence test. One measure votes on the colour of the brow, another counts exactly
 * repeated pixels, and a third samples contrast and colour variety on a grid scaled to the box.
 * They do not depend on one another and leave the picture unchanged. Each first limits its area to
 * the picture, so that the pixel loops can read neighbours without further checks, and falls back
 * to a neutral answer when nothing can be measured.
 */
#include "detector/check.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstddef>

namespace tavvy::detector {

namespace {

// Callers test this first because NaN passes through a clamp, and rounding it to an integer has no
// defined value.
bool finiteBox(const RectF& b) {
    return std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.right) && std::isfinite(b.bottom);
}

// The box's side (the root of its area) over `parts`, rounded: at least one pixel.
int stepOf(float w, float h, float parts) {
    // The inner maximum keeps a negative area out of the root, and the cap of 1e6 keeps the
    // rounded value within int. A box of 64 x 64 over 32 parts gives a step of 2.
    return std::max(1, static_cast<int>(std::lround(std::min(std::sqrt(std::max(0.0f, w * h)), 1e6f) / parts)));
}

// Clamps before rounding, so a coordinate far outside the picture cannot overflow the conversion.
// It needs lo <= hi, which callers ensure by turning away pictures too small for the step.
int roundedWithin(float v, float lo, float hi) { return static_cast<int>(std::lround(std::clamp(v, lo, hi))); }

// Samples every `step` pixels of a part of the picture (left, top, right, bottom, in pixels; the
// samples keep `step` pixels from its edges): the sum of their largest steps and their distinct
// colours.
struct Samples {
    long long steps = 0;
    int distinct = 0, count = 0;
};

// Needs a picture more than two steps wide and high. Positions then start at `step` and stay below
// size - step, so all four neighbours lie inside. An area clamped to nothing gives a count of 0.
Samples sample(const PixelView& image, float left, float top, float right, float bottom, int step) {
    Samples s;
    auto edge = [step](float v, int size) {
        return roundedWithin(v, static_cast<float>(step), static_cast<float>(size - step));
    };
    const int x0 = edge(left, image.width), x1 = edge(right, image.width);
    const int y0 = edge(top, image.height), y1 = edge(bottom, image.height);
    std::bitset<1 << 15> seen;
    const std::ptrdiff_t across = std::ptrdiff_t{4} * step;
    for (int y = y0; y < y1; y += step) {
        const uint8_t* above = image.at(x0, y - step);
        const uint8_t* row = image.at(x0, y);
        const uint8_t* below = image.at(x0, y + step);
        for (int x = x0; x < x1; x += step, above += across, row += across, below += across) {
            int largest = 0;
            for (int c = 0; c < 3; ++c)
                largest = std::max({largest, std::abs(row[across + c] - row[c - across]), std::abs(below[c] - above[c])});
            s.steps += largest;
            // Keeps the top 5 bits of each channel, giving 32768 possible colours, one bit each in
            // `seen`. Values 16 and 23 count as the same shade, 24 as the next.
            const std::size_t colour = (row[2] >> 3) << 10 | (row[1] >> 3) << 5 | row[0] >> 3;
            // Must read the bit before the next line sets it, or no colour would count as new.
            s.distinct += !seen[colour];
            seen[colour] = true;
            ++s.count;
        }
    }
    return s;
}

}  // namespace

bool plausibleColour(const PixelView& image, const std::array<Point, 6>& keypoints) {
    const Point r = keypoints[0], l = keypoints[1];
    const float eyes = std::hypot(l.x - r.x, l.y - r.y);
    // Written as a negation so that a NaN distance also ends here, since comparisons with NaN are
    // false.
    if (!(eyes >= 4)) return true;  // too small to judge
    // The patch scales with the eye distance: for level eyes 40 pixels apart it is about 40 wide
    // and 24 high, centred 10 pixels above the eye line.
    const float cx = (r.x + l.x) / 2, cy = (r.y + l.y) / 2 - 0.25f * eyes;
    const int x0 = std::max(0, static_cast<int>(cx - 0.5f * eyes)),
              x1 = std::min(image.width, static_cast<int>(cx + 0.5f * eyes));
    const int y0 = std::max(0, static_cast<int>(cy - 0.3f * eyes)),
              y1 = std::min(image.height, static_cast<int>(cy + 0.3f * eyes));
    int pixels = 0, odd = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = image.at(x, y);
            const int b = p[0], g = p[1], rr = p[2];
            const int luma = (rr * 77 + g * 150 + b * 29) >> 8;
            // In both chroma sums the weights cancel, so any grey gives exactly 128 and passes.
            // Pure yellow gives a cb of 0 and counts as odd.
            const int cb = 128 + ((-43 * rr - 85 * g + 128 * b) >> 8);
            const int cr = 128 + ((128 * rr - 107 * g - 21 * b) >> 8);
            // Counted before the dark pixels are skipped, so these weigh in the candidate's
            // favour.
            ++pixels;
            if (luma < 48) continue;  // shadow, hair, sunglasses: no reliable colour
            if (cb < 77 || cb > 140 || cr < 118 || cr > 180) ++odd;
        }
    // An empty patch passes; a tie, such as 50 odd pixels of 100, already fails.
    return pixels == 0 || 2 * odd < pixels;
}

float flatShare(const PixelView& image, const RectF& box) {
    if (!finiteBox(box)) return 0;
    const float w = box.right - box.left, h = box.bottom - box.top;
    const int step = stepOf(w, h, kFlatStepShare);
    // Also keeps the limits below from going negative, which the clamp relies on.
    if (image.width <= step || image.height <= step) return 0;
    // Each pixel is compared with the ones `step` to its right and below, all in the picture.
    auto edge = [](float v, int limit) { return roundedWithin(v, 0.0f, static_cast<float>(limit)); };
    const int x0 = edge(box.left + w / 4, image.width - 1 - step), x1 = edge(box.right - w / 4, image.width - 1 - step);
    const int y0 = edge(box.top + h / 4, image.height - 1 - step),
              y1 = edge(box.bottom - h / 4, image.height - 1 - step);
    if (x1 <= x0 || y1 <= y0) return 0;
    auto same = [](const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    long long flat = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = image.at(x0, y);
        const uint8_t* below = image.at(x0, y + step);
        const std::ptrdiff_t right = std::ptrdiff_t{4} * step;
        // Both partners must match, so stripes that repeat in one direction alone do not count as
        // flat. The fourth byte is not compared.
        for (int x = x0; x < x1; ++x, row += 4, below += 4) flat += same(row, row + right) && same(row, below);
    }
    return static_cast<float>(static_cast<double>(flat) / (static_cast<double>(x1 - x0) * (y1 - y0)));
}

// Samples two overlapping areas of equal width with the same step: the middle half of the height
// for contrast, the top half for colours. A 64 x 64 box inside the picture has a step of 2 and 16
// x 16 samples in each.
Texture texture(const PixelView& image, const RectF& box) {
    Texture t;
    if (!finiteBox(box)) return t;
    const float w = box.right - box.left, h = box.bottom - box.top;
    const int step = stepOf(w, h, 32);
    if (image.width <= 2 * step || image.height <= 2 * step) return t;
    const float left = box.left + w / 4, right = box.right - w / 4;
    const Samples inner = sample(image, left, box.top + h / 4, right, box.bottom - h / 4, step);
    const Samples upper = sample(image, left, box.top, right, box.top + h / 2, step);
    t.samples = inner.count;
    t.upperSamples = upper.count;
    // The counts are stored even when 0, so a caller can tell a measured 0 from an area without
    // samples.
    if (inner.count > 0) t.contrast = static_cast<float>(static_cast<double>(inner.steps) / inner.count);
    if (upper.count > 0) t.colours = static_cast<float>(upper.distinct) / static_cast<float>(upper.count);
    return t;
}

// Each branch has its own static, so a network is built only if its precision is asked for. The
// language makes that first construction thread-safe, and the reference stays valid until the
// program exits. Any precision other than Fastest gets the Float32 network.
const FaceMeshCnn& presenceNetwork(CnnPrecision precision) {
    if (precision == CnnPrecision::Fastest) {
        static const FaceMeshCnn fastest(cnn::cnnKernels(), CnnPrecision::Fastest);
        return fastest;
    }
    static const FaceMeshCnn floats(cnn::cnnKernels(), CnnPrecision::Float32);
    return floats;
}

}  // namespace tavvy::detector
