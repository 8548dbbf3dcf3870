#pragma once
// The last look at a merged candidate before it becomes a face.
#include <array>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "detector/cnn/face_mesh_cnn.h"

namespace tavvy::detector {

// The brow between and just above the eyes: skin of any tone, a grey picture, shadow or a
// pair of sunglasses, but not the saturated yellow, blue, green or purple of emoji and
// cartoons. False when most of that patch is such a colour.
// `keypoints` in the CNN's order (the eyes first).
bool plausibleColour(const Pixmap& image, const std::array<Point, 6>& keypoints);

// The face-presence network, made once per process and shared by every Detector.
const FaceMeshCnn& presenceNetwork();

}  // namespace tavvy::detector
