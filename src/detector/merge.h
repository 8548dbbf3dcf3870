#pragma once
// Merging the network's candidates: the anchors of all levels by weighted non-maximum
// suppression, then the nested-box rule.
#include <vector>

#include "detector/cnn/face_cnn.h"

namespace tavvy::detector {

// When a box and a better-scoring one nest: a box much bigger than a better one that it mostly
// holds (a coarse level's box over a head and body, or a second box around a tilted head), or
// a box much smaller than a better one that mostly holds it.
struct NestingRule {
    float sizeRatio = 1.6f;  // "much": the bigger box's side at least this many times the smaller's
    float inside = 0.7f;     // "mostly": this share of the smaller box lies in the bigger one
};

// Drops every box that nests, as the rule says, with a better-scoring box that is itself kept;
// the rest keep their order.
std::vector<CnnFace> dropNested(std::vector<CnnFace> faces, const NestingRule& rule);

}  // namespace tavvy::detector
