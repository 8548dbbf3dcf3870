/*
 * Turns 4-byte pixels into one grey byte each, stretches contrast through a lookup table, and
 * resizes by mixing two source pixels across, then two rows down. Floating point serves only to
 * work out the lookup table and the resize weights; the pixels themselves go through integer sums.
 */
#include "detector/grey.h"

#include <array>
#include <cmath>

namespace tavvy::detector {

GreyImage toGrey(const Pixmap& image) {
    GreyImage grey;
    grey.width = image.width;
    grey.height = image.height;
    grey.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.row(y);
        uint8_t* dst = grey.row(y);
        for (int32_t x = 0; x < image.width; ++x, src += 4) {
            // The weights add up to 16384, which is 1 << 14, so equal channels keep their value:
            // 255 stays 255 and cannot overflow the byte.
            dst[x] = static_cast<uint8_t>((src[0] * 1868 + src[1] * 9617 + src[2] * 4899 + (1 << 13)) >> 14);
        }
    }
    return grey;
}

void equalizeHistogram(GreyImage& image) {
    const std::size_t total = image.pixels.size();
    if (total == 0) return;
    std::array<std::size_t, 256> histogram{};
    for (uint8_t v : image.pixels) ++histogram[v];
    int first = 0;
    while (histogram[first] == 0) ++first;
    std::array<uint8_t, 256> lut{};
    // With a single grey level the divisor below would be zero; the picture keeps its value
    // instead.
    if (histogram[first] == total) {
        lut.fill(static_cast<uint8_t>(first));
    } else {
        const float scale = 255.0f / static_cast<float>(total - histogram[first]);
        std::size_t sum = 0;
        // lut[first] stays 0 and its pixels are left out of the sum, so the brightest level
        // reaches 255. Levels 10, 20, 30 with counts 2, 1, 1 give scale 127.5 and map to 0, 128,
        // 255.
        for (int i = first + 1; i < 256; ++i) {
            sum += histogram[i];
            const float v = std::nearbyint(static_cast<float>(sum) * scale);
            lut[i] = static_cast<uint8_t>(v > 255.0f ? 255.0f : v);
        }
    }
    for (uint8_t& v : image.pixels) v = lut[v];
}

namespace {

struct Tap {
    int32_t first, second;  // source indices, second == first at the edges
    uint32_t w0, w1;        // weights in 1/256, w0 + w1 == 256
};

std::vector<Tap> taps(int32_t sourceSize, int32_t targetSize) {
    std::vector<Tap> result(static_cast<std::size_t>(targetSize));
    const double scale = 1.0 / (static_cast<double>(targetSize) / sourceSize);
    for (int32_t i = 0; i < targetSize; ++i) {
        // The halves line up pixel centres: from 4 pixels to 2, target 0 falls at 0.5 and takes
        // 128/256 of sources 0 and 1. From 2 to 4 it falls at -0.25 and goes to the edge case.
        const double position = scale * (i + 0.5) - 0.5;
        const double whole = std::floor(position);
        Tap& tap = result[i];
        if (whole >= 0 && sourceSize > 1 && whole < sourceSize - 1) {
            tap.first = static_cast<int32_t>(whole);
            tap.second = tap.first + 1;
            tap.w1 = static_cast<uint32_t>(std::nearbyint((position - whole) * 256.0));
            tap.w0 = 256 - tap.w1;
        } else {
            tap.first = tap.second = whole < 0 || sourceSize == 1 ? 0 : sourceSize - 1;
            tap.w0 = 256;
            tap.w1 = 0;
        }
    }
    return result;
}

}  // namespace

GreyImage resizeLinear(const GreyImage& source, int32_t width, int32_t height) {
    GreyImage target;
    target.width = width;
    target.height = height;
    target.pixels.resize(static_cast<std::size_t>(width) * height);
    if (width == source.width && height == source.height) {
        target.pixels = source.pixels;
        return target;
    }
    const std::vector<Tap> xs = taps(source.width, width);
    const std::vector<Tap> ys = taps(source.height, height);
    // Horizontal pass into rows of 8-bit fixed point, cached for the two source rows in use.
    std::vector<uint32_t> rowA(static_cast<std::size_t>(width)), rowB(static_cast<std::size_t>(width));
    // -1 matches no source row, so the first target row fills both caches.
    int32_t cachedA = -1, cachedB = -1;
    auto horizontal = [&](int32_t sy, std::vector<uint32_t>& out) {
        const uint8_t* src = source.row(sy);
        for (int32_t x = 0; x < width; ++x) {
            const Tap& t = xs[x];
            out[x] = src[t.first] * t.w0 + src[t.second] * t.w1;
        }
    };
    for (int32_t y = 0; y < height; ++y) {
        const Tap& t = ys[y];
        // Source rows only move down, so the old second row is often the new first; swapping saves
        // computing it again.
        if (cachedA != t.first) {
            if (cachedB == t.first) {
                std::swap(rowA, rowB);
                std::swap(cachedA, cachedB);
            } else {
                horizontal(t.first, rowA);
                cachedA = t.first;
            }
        }
        if (cachedB != t.second) {
            horizontal(t.second, rowB);
            cachedB = t.second;
        }
        uint8_t* dst = target.row(y);
        for (int32_t x = 0; x < width; ++x) {
            // Both passes scale by 256, hence the shift by 16, with half added to round.
            const uint32_t v = (rowA[x] * t.w0 + rowB[x] * t.w1 + (1u << 15)) >> 16;
            dst[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return target;
}

}  // namespace tavvy::detector
