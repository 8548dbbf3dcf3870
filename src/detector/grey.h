#pragma once
// 8-bit grey pictures for the cascade: conversion, histogram equalisation, bilinear resize.
// All integer arithmetic, so results are the same on every build.
#include <cstdint>
#include <vector>

#include "core/pixmap.h"

namespace tavvy::detector {

struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // top-down, width bytes per row

    uint8_t* row(int32_t y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const uint8_t* row(int32_t y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
};

// Luma with the ITU-R BT.601 weights in 14-bit fixed point, rounded.
GreyImage toGrey(const Pixmap& image);

// Spreads the histogram over 0..255 (cumulative distribution, the darkest level maps to 0).
void equalizeHistogram(GreyImage& image);

// Bilinear resize to width x height (both >= 1), pixel centres aligned, coefficients in 8-bit
// fixed point, edges replicated.
GreyImage resizeLinear(const GreyImage& source, int32_t width, int32_t height);

}  // namespace tavvy::detector
