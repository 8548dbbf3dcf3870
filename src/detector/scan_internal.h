#pragma once
// Inside the cascade scan: a level's features placed on its integral image, and the AVX2 pass
// that runs the stages for eight windows at a time. Both give the same numbers as the
// scalar code, operation for operation (no fused multiply-add, same rounding, same order).
#include <cstdint>

#include "detector/cascade.h"

namespace tavvy::detector::scan_detail {

// A feature's rectangles as offsets into one pyramid level's integral image.
struct PlacedFeature {
    int32_t corner[3][4];
    float weight[3];
};

struct PlacedStump {
    PlacedFeature feature;
    float threshold;
    float leaf[2];  // taken when the value is below the threshold, and otherwise
};

struct StageBatch {
    const uint32_t* sum;      // integral images of the level (padded past the end for wide loads)
    const uint32_t* squares;
    int32_t stride;
    const int32_t* normCorner;  // the variance window's four corners
    double normArea;
    const PlacedStump* stumps;  // stumps of the stages below, in order
    const CascadeStage* stages;
    int stageCount;
};

// Extra elements allocated after each integral image so that eight windows can be loaded at once.
inline constexpr int32_t kIntegralPadding = 64;

// For the windows i in [0, count) of row y, the i-th stored at column i of the row (every column,
// or every second column of a split row): -1 when too flat to normalise, s < stageCount when
// stage s rejected it, stageCount when it passed them all.
void firstStagesAvx2(const StageBatch& batch, int32_t y, int32_t count, int8_t* codes);

bool haveAvx2();

}  // namespace tavvy::detector::scan_detail
