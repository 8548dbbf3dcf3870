#pragma once
// The face detector's portable engine: the face CNN runs over the whole picture at a few
// scales (a pyramid), every anchor of its two output grids is decoded, and the candidates of
// all scales are merged. Pixels in, faces out.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"

namespace tavvy::detector {

struct Face {
    IntRect box;                       // in the picture's pixels
    float score = 0;                   // the CNN's score, 0..1
    std::array<Point, 6> keypoints{};  // eyes, nose, mouth, ears (CNN order)
    float roll = 0;                    // head's tilt in degrees, positive clockwise on screen
};

// The head's roll from its eyes (keypoints 0 and 1: the subject's right eye, which is on the
// picture's left, then the left eye): the angle of the line from the first to the second, in
// degrees, positive clockwise on screen (y grows downwards), in (-180, 180].
float rollFromEyes(const std::array<Point, 6>& keypoints);

// The defaults are what the library ships with, chosen with eval_faces over both annotated
// sets at twelve placements each (see the README): a first level at 0.75 of the picture's
// scale (at 1.0 the 16-31 px faces are found twice as often, but the pass costs 1.8 times as
// much and recall at the same false rate gains under a point overall); a threshold of 0.7,
// which keeps false faces near a third per screen; no second look (crops around weaker
// candidates found almost no face the threshold lost, and added false ones).
struct DetectorSettings {
    float finestScale = 0.75f;    // scale of the pyramid's first level (a 24 px face is 18 px there)
    int levelsPerOctave = 1;      // pyramid levels per halving of the scale (1 or 2)
    float minScore = 0.7f;        // score a face needs
    float secondLookScore = 1.0f; // candidates scoring from here up to minScore get a second look ...
    float secondLookAccept = 1.0f;// ... and are kept when the CNN on crops around them scores this much
    bool skipPlain = true;        // skip plain and text-like areas of the picture
    bool colourCheck = true;      // drop faces whose brow is a colour no face has (emoji, cartoons)
    int threads = 0;              // 0: one per core; results do not depend on it
};

// The configuration the library ships with.
DetectorSettings shippedSettings();

std::vector<Face> detectFaces(const Pixmap& image, const DetectorSettings& settings);

// detectFaces with shippedSettings().
std::vector<Face> detectFaces(const Pixmap& image);

// What DetectFaces does with the snapshot bytes: decode the BMP, then detectFaces.
// Throws tavvy::Error for anything it cannot read.
std::vector<Face> detectFacesInBmp(std::span<const uint8_t> bmpBytes);

}  // namespace tavvy::detector
