#pragma once
// The face detector's portable engine: a cascade proposes windows, a small CNN checks each
// candidate and re-fits its box. Pixels in, faces out.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/pixmap.h"

namespace tavvy::detector {

struct Point {
    float x = 0, y = 0;
};

struct Face {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    float score = 0;                                    // verifier score, 0..1
    std::array<Point, 6> keypoints{};                   // eyes, nose, mouth, ears (CNN order)
};

// The configuration the shipped library uses.
std::vector<Face> detectFaces(const Pixmap& image);

// What DetectFaces does with the snapshot bytes: decode the BMP, then detectFaces.
// Throws tavvy::Error for anything it cannot read.
std::vector<Face> detectFacesInBmp(std::span<const uint8_t> bmpBytes);

}  // namespace tavvy::detector
