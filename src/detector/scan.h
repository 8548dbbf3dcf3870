#pragma once
// Stage 1 of the detector: the cascade slid over an image pyramid, and the grouping of the
// windows it accepts. Same sampling, rounding and grouping rules as OpenCV's
// CascadeClassifier::detectMultiScale, so the trained cascades behave as they were tuned.
#include <cstdint>
#include <vector>

#include "detector/cascade.h"
#include "detector/grey.h"

namespace tavvy::detector {

struct Window {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Window&) const = default;
};

struct ScanSettings {
    double scaleFactor = 1.1;  // > 1: each pyramid level is this much smaller
    int32_t minSize = 0;       // smallest window side looked at, in source pixels (0: the cascade's)
    int32_t maxSize = 0;       // largest (0: the image)
    int threads = 0;           // 0: one per core
    bool vector = true;        // AVX2 where the processor has it (same windows either way)
};

// Every window the cascade accepts, in source pixel coordinates, ordered by pyramid level
// then row then column (the same for any thread count).
std::vector<Window> scanCascade(const Cascade& cascade, const GreyImage& image, const ScanSettings& settings);

struct WindowGroup {
    Window window;
    int32_t neighbours = 0;  // how many accepted windows were merged into it
    bool operator==(const WindowGroup&) const = default;
};

// Merges windows whose four edges each lie within eps * (mean of the smaller width and height)
// of another's (transitively), keeps groups of more than minNeighbours windows with their
// mean window, and drops a group lying inside a stronger one. minNeighbours <= 0 keeps every
// window as it is.
std::vector<WindowGroup> groupWindows(const std::vector<Window>& windows, int minNeighbours, double eps = 0.2);

}  // namespace tavvy::detector
