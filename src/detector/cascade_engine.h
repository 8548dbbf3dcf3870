#pragma once
// The first-generation detector, kept for comparison: a Haar cascade proposes windows and the
// face CNN checks each candidate on a crop around it. Tools and tests only; the library ships
// the whole-picture engine (engine.h).
#include <cstdint>
#include <vector>

#include "core/pixmap.h"
#include "detector/engine.h"

namespace tavvy::detector::cascade {

struct CascadeSettings {
    bool equalize = true;         // equalise the grey picture's histogram before the cascade
    double scaleFactor = 1.1;     // pyramid step of the cascade
    int32_t minSize = 0;          // smallest face side looked for (0: the cascade's window)
    int minNeighbours = 3;        // cascade windows a candidate needs beyond itself
    bool verify = true;           // the CNN checks each candidate and re-fits its box
    float minScore = 0.6f;        // verifier score a candidate needs
    int threads = 0;              // 0: one per core; results do not depend on it
};

// The configuration the library shipped with.
CascadeSettings shippedSettings();

std::vector<Face> detectFaces(const Pixmap& image, const CascadeSettings& settings);

}  // namespace tavvy::detector::cascade
