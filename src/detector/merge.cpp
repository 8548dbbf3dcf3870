/*
 * Greedy suppression of nested boxes: candidates are visited best score first, each is tested only
 * against the boxes kept so far, and the survivors are copied out in input order.
 */
#include "detector/merge.h"

#include <algorithm>
#include <cmath>

namespace tavvy::detector {

namespace {

float side(const RectF& r) { return std::sqrt(std::max(0.0f, r.width()) * std::max(0.0f, r.height())); }

bool nests(const RectF& a, const RectF& b, const NestingRule& rule) {
    const bool aBigger = side(a) >= side(b);
    const RectF& big = aBigger ? a : b;
    const RectF& small = aBigger ? b : a;
    // With the default ratio of 1.6, sides 200 and 100 go on to the overlap test, while 150 and
    // 100 do not.
    if (!(side(big) >= rule.sizeRatio * side(small))) return false;
    const float smallArea = area(small);
    // An empty small box would pass as 0 >= 0, so it is ruled out first.
    return smallArea > 0 && area(intersection(big, small)) >= rule.inside * smallArea;
}

}  // namespace

std::vector<CnnFace> dropNested(std::vector<CnnFace> faces, const NestingRule& rule) {
    std::vector<std::size_t> byScore(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) byScore[i] = i;
    // Stable, so among equal scores the earlier box is visited first and wins.
    std::stable_sort(byScore.begin(), byScore.end(),
                     [&](std::size_t a, std::size_t b) { return faces[a].score > faces[b].score; });
    std::vector<bool> dropped(faces.size(), false);
    std::vector<std::size_t> kept;
    for (std::size_t i : byScore) {
        for (std::size_t k : kept)
            if (nests(faces[i].box, faces[k].box, rule)) {
                dropped[i] = true;
                break;
            }
        if (!dropped[i]) kept.push_back(i);
    }
    std::vector<CnnFace> out;
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (!dropped[i]) out.push_back(faces[i]);
    return out;
}

}  // namespace tavvy::detector
