#include "follow/face_source.h"

#include <algorithm>
#include <cmath>

#include "detector/cnn/face_cnn.h"

namespace tavvy::follow {

namespace {

const detector::FaceCnn& network() {
    static const detector::FaceCnn cnn;
    return cnn;
}

}  // namespace

std::vector<detector::Face> facesNear(const Pixmap& picture, const RectF& lastBox, float minScore) {
    const float side = kNearSquare * std::max(lastBox.width(), lastBox.height());
    const Point c = centre(lastBox);
    if (!(std::isfinite(side) && side > 0 && std::isfinite(c.x) && std::isfinite(c.y))) return {};
    std::vector<detector::Face> faces;
    for (const detector::CnnFace& f : detector::detectInCrop(network(), picture, c.x, c.y, side, minScore)) {
        const RectF& b = f.box;
        if (!(std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.right) && std::isfinite(b.bottom)) ||
            !(b.right > b.left && b.bottom > b.top) || std::abs(b.left) > 1e8f || std::abs(b.right) > 1e8f ||
            std::abs(b.top) > 1e8f || std::abs(b.bottom) > 1e8f)
            continue;
        detector::Face face;
        face.box = {static_cast<int32_t>(std::lround(b.left)), static_cast<int32_t>(std::lround(b.top)),
                    static_cast<int32_t>(std::lround(b.right)), static_cast<int32_t>(std::lround(b.bottom))};
        face.score = f.score;
        face.keypoints = f.keypoints;
        face.roll = detector::rollFromEyes(f.keypoints);
        faces.push_back(face);
    }
    return faces;
}

}  // namespace tavvy::follow
