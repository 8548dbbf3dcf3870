#pragma once
// The detector's engine as a face source in this process (benchmarks and tests). Kept out of
// face_source.h: where the follow loop can see this final class the compiler calls it
// speculatively, and every program linking the loop would carry the whole detector with it.
#include "follow/face_source.h"

namespace tavvy::follow {

// The detector library's engine in this process: one Detector for the whole picture and around
// a face.
class EngineFaces final : public FaceSource {
public:
    explicit EngineFaces(detector::DetectorSettings settings = detector::shippedSettings()) : detector_(settings) {}
    std::vector<detector::Face> whole(const Pixmap& picture) override { return detector_.detect(picture); }
    std::vector<detector::Face> around(const Pixmap& picture, const RectF& lastBox) override {
        return facesNear(detector_, picture, lastBox);
    }

private:
    detector::Detector detector_;
};

}  // namespace tavvy::follow
