#pragma once
// The last look at a merged candidate before it becomes a face.
#include "core/pixmap.h"
#include "detector/cnn/face_cnn.h"

namespace tavvy::detector {

// The brow between and just above the eyes: skin of any tone, a grey picture, shadow or a
// pair of sunglasses, but not the saturated yellow, blue, green or purple of emoji and
// cartoons. False when most of that patch is such a colour.
bool plausibleColour(const Pixmap& image, const CnnFace& f);

}  // namespace tavvy::detector
