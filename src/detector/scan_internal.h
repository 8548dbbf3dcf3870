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

// The one-window evaluation. Internal to each file that includes it: the eight-window pass is
// compiled for AVX2, and a copy from there must never stand in for the plain one.
namespace {

inline int32_t boxSum(const uint32_t* p, const int32_t* c) {
    return static_cast<int32_t>(p[c[0]] - p[c[1]] - p[c[2]] + p[c[3]]);
}

inline float featureValue(const PlacedFeature& f, const uint32_t* p) {
    float value = f.weight[0] * static_cast<float>(boxSum(p, f.corner[0])) +
                  f.weight[1] * static_cast<float>(boxSum(p, f.corner[1]));
    if (f.weight[2] != 0.0f) value += f.weight[2] * static_cast<float>(boxSum(p, f.corner[2]));
    return value;
}

// Runs stump stages [first, count) for the window at p; stump is the first stump of stage
// first. Returns the stage that rejected the window, or count when it passed them all.
inline int stumpStagesFrom(const CascadeStage* stages, int count, int first, const PlacedStump* stump,
                           const uint32_t* p, float factor) {
    for (int si = first; si < count; ++si) {
        const CascadeStage& stage = stages[si];
        double total = 0;
        for (int32_t i = 0; i < stage.weakCount; ++i, ++stump) {
            const float value = featureValue(stump->feature, p) * factor;
            // Picked by index, not by a branch: the comparison goes either way at random.
            total += stump->leaf[!(value < stump->threshold)];
        }
        if (total < stage.threshold) return si;
    }
    return count;
}

}  // namespace

// Extra elements allocated after each integral image so that eight windows can be loaded at once.
inline constexpr int32_t kIntegralPadding = 64;

// For the windows i in [0, count) of row y, the i-th stored at column i of the row (every column,
// or every second column of a split row): -1 when too flat to normalise, s < stageCount when
// stage s rejected it, stageCount when it passed them all.
void firstStagesAvx2(const StageBatch& batch, int32_t y, int32_t count, int8_t* codes);

bool haveAvx2();

}  // namespace tavvy::detector::scan_detail
