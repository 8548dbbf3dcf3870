/*
 * Runs the detector's near search around one box, with the square's size fixed at kNearSquare.
 */
#include "follow/face_source.h"

namespace tavvy::follow {

std::vector<detector::Face> facesNear(detector::Detector& detector, const PixelView& picture, const RectF& lastBox,
                                      float minScore) {
    return detector.detectNear(picture, lastBox, kNearSquare, minScore);
}

}  // namespace tavvy::follow
