#pragma once
// A boosted Haar cascade held as flat arrays linked by index. The build converts the trained
// XML into one of these (tools/cascade_to_cpp.py); nothing is parsed at run time.
#include <cstdint>
#include <span>

namespace tavvy::detector {

struct HaarRect {
    int32_t x, y, width, height;  // inside the detection window
    float weight;                 // 0 marks an unused third rectangle
};

struct HaarFeature {
    HaarRect rects[3];
};

// One decision-tree node: the feature value, normalised by the window's standard deviation,
// goes left when below threshold. A link > 0 is a node of the same tree (relative to its
// first node); a link <= 0 is the leaf -link of the tree.
struct CascadeNode {
    int32_t feature;
    float threshold;
    int32_t left, right;
};

struct CascadeWeak {
    int32_t firstNode;
    int32_t nodeCount;
    int32_t firstLeaf;  // nodeCount + 1 leaves
};

struct CascadeStage {
    int32_t firstWeak;
    int32_t weakCount;
    float threshold;  // the window passes when the sum of its trees' leaves is >= threshold
};

struct Cascade {
    int32_t windowWidth, windowHeight;
    std::span<const CascadeStage> stages;
    std::span<const CascadeWeak> weaks;
    std::span<const CascadeNode> nodes;
    std::span<const float> leaves;
    std::span<const HaarFeature> features;
};

// The cascade compiled into this build (CMake setting TAVVY_CASCADE).
const Cascade& builtinCascade();

}  // namespace tavvy::detector
