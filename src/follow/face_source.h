#pragma once
// Where the follow loop gets its faces: the whole picture now and then, and cheaply around a
// face it already follows in between.
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "detector/detector.h"

namespace tavvy::follow {

class FaceSource {
public:
    virtual ~FaceSource() = default;
    // Every face in the picture (the detector's whole-picture search).
    virtual std::vector<detector::Face> whole(const Pixmap& picture) = 0;
    // The faces the network sees on a square around lastBox at that face's own scale: cheap,
    // for a face that was there a moment ago. May also report neighbours inside the square.
    virtual std::vector<detector::Face> around(const Pixmap& picture, const RectF& lastBox) = 0;
};

// The side of the square `around` looks at, as a multiple of the face's larger side: room for
// the face to have moved by half its size, and the face at a scale the network knows well.
inline constexpr float kNearSquare = 2.0f;

// The score a face needs in `around`: lower than the whole-picture search's, because the face
// was there a moment ago (a face turning away scores lower for a few frames).
inline constexpr float kNearMinScore = 0.5f;

// What `around` does: the detector's network on the square of kNearSquare times lastBox's larger
// side centred on lastBox, faces scoring at least minScore, in the picture's pixels, with their
// roll. An empty or non-finite box gives none.
std::vector<detector::Face> facesNear(detector::Detector& detector, const PixelView& picture, const RectF& lastBox,
                                      float minScore = kNearMinScore);

}  // namespace tavvy::follow
