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
bool plausibleColour(const PixelView& image, const std::array<Point, 6>& keypoints);

inline constexpr float kFlatStepShare = 16;  // flatShare's step: the box's side over this

// Flat fill in the face: the share of the pixels of the box's inner half (the middle half of its
// width and of its height) whose colour equals exactly that of the pixels a step to their right and
// a step below, the step a sixteenth of the box's side (at least 1 pixel): the scale of a face's
// features, so that a photo enlarged without smoothing (blocks of equal pixels) does not look
// flat. Drawn faces (cartoons, clip art) are mostly flat fill; a photographed face, blurred,
// masked or small, has shading and noise nearly everywhere (4% at most on the annotated sets).
// 0 when no pixel of the inner half has both partners in the picture, or the box is not finite.
float flatShare(const PixelView& image, const RectF& box);

// The texture of a face at its own scale, sampled every 32nd of the box's side (at least every
// pixel): its contrast over the box's inner half (the middle half of its width and of its
// height), its colours over the upper half's middle (brow and eyes, above any mask), each 16 x 16
// samples for a box of 32 pixels or more. A photographed face, small, blurred or masked, has
// gentle steps between colours that nearly all differ (shading and noise); emoji, stickers, drawn
// and rendered heads, prints and textures have sharp steps between a few colours.
struct Texture {
    float contrast = 0;    // mean over the inner half's samples of the largest step (0..255), in
                           // any channel, between the samples on either side of it, across or down
    float colours = 0;     // distinct colours among the upper half's samples (5 bits a channel)
                           // over their count
    int samples = 0;       // the inner half's samples and the upper half's: 0 (and the measure
    int upperSamples = 0;  // 0) where no sample has both neighbours in the picture, or the box is
                           // not finite
};
Texture texture(const PixelView& image, const RectF& box);

// The face-presence network in either arithmetic, each made once per process (when first asked
// for) and shared by every Detector.
const FaceMeshCnn& presenceNetwork(CnnPrecision precision);

}  // namespace tavvy::detector
