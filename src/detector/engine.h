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
    float roll = 0;                                     // head's tilt in degrees, positive clockwise on screen
};

// The head's roll from its eyes (keypoints 0 and 1: the subject's right eye, which is on the
// picture's left, then the left eye): the angle of the line from the first to the second, in
// degrees, positive clockwise on screen (y grows downwards), in (-180, 180].
float rollFromEyes(const std::array<Point, 6>& keypoints);

// How the two stages are run.
struct DetectorSettings {
    bool equalize = true;         // equalise the grey picture's histogram before the cascade
    double scaleFactor = 1.1;     // pyramid step of the cascade
    int32_t minSize = 0;          // smallest face side looked for (0: the cascade's window)
    int minNeighbours = 3;        // cascade windows a candidate needs beyond itself
    bool verify = true;           // stage 2: the CNN checks each candidate and re-fits its box
    float minScore = 0.6f;        // verifier score a candidate needs
    int threads = 0;              // 0: one per core; results do not depend on it
};

// The configuration the shipped library uses.
DetectorSettings shippedSettings();

// True when this build has the CNN verifier (otherwise verify is ignored).
bool hasVerifier();

std::vector<Face> detectFaces(const Pixmap& image, const DetectorSettings& settings);

// detectFaces with shippedSettings().
std::vector<Face> detectFaces(const Pixmap& image);

// What DetectFaces does with the snapshot bytes: decode the BMP, then detectFaces.
// Throws tavvy::Error for anything it cannot read.
std::vector<Face> detectFacesInBmp(std::span<const uint8_t> bmpBytes);

}  // namespace tavvy::detector
