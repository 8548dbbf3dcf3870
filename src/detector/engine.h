#pragma once
// The face detector's results and settings. The detector itself is detector.h's Detector;
// the free functions here make one for a single call.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"

namespace tavvy::detector {

struct Face {
    IntRect box;                       // in the picture's pixels
    float score = 0;                   // the CNN's score, 0..1
    std::array<Point, 6> keypoints{};  // eyes, nose, mouth, ears (CNN order)
    float roll = 0;                    // head's tilt in degrees, positive clockwise on screen
};

// The head's roll from its eyes (keypoints 0 and 1: the subject's right eye, which is on the
// picture's left, then the left eye): the angle of the line from the first to the second, in
// degrees, positive clockwise on screen (y grows downwards), in (-180, 180].
float rollFromEyes(const std::array<Point, 6>& keypoints);

// The defaults are what the library ships with, chosen with eval_faces and
// tools/choose_checks.py over the three annotated sets at twelve placements each (see the
// README). A candidate scoring at least minScore is a face when it scores sureScore or more;
// below that the face-presence check decides together with the score and the texture of the
// face (check.h's texture): it is a face when
//   scoreWeight * logit(score) + presenceWeight * logit(presence)
//     + contrastWeight * contrast + coloursWeight * colours >= presenceBias,
// so a higher score needs less presence, and sharp steps between few colours (emoji, drawn and
// rendered heads, prints) need more of both. Before that check, sure or not, a candidate goes
// when its brow has a colour no face has, or when a fifth or more of its inner half is flat fill:
// a drawing (check.h's flatShare: no photographed face of the three sets has more than 4%; the
// drawn ones dropped have 25% and more).
// The first level at the picture's own scale finds the 16-24 px faces that a level at 0.75 misses.
// Where a face's roll comes from: the face network's eye points, or the presence network's eye
// and mouth corners (steadier) for the faces it checked, or for every face (the network then
// also runs on the sure ones, for their roll alone).
enum class RollFrom { Eyes, Checked, Every };

struct DetectorSettings {
    float finestScale = 1.0f;               // scale of the pyramid's first level
    float minScore = 0.7f;                  // score a face needs at least
    float sureScore = 0.9f;                 // from here up, no presence check
    float scoreWeight = 2.92f;              // below it, the check's rule (see above); presenceBias
    float presenceWeight = 0.233f;          // -100 keeps every candidate without the check
    float contrastWeight = -0.0715f;
    float coloursWeight = 8.08f;
    float presenceBias = 4.11f;
    bool skipPlain = true;                  // skip plain and text-like areas of the picture
    bool dropNested = true;                 // drop boxes nested in a better one much bigger or smaller
    bool colourCheck = true;                // drop faces whose brow is a colour no face has (emoji, cartoons)
    float flatLimit = 0.2f;                 // drop faces whose inner half is this share of flat fill or
                                            // more (drawings; check.h's flatShare); above 1 keeps every one
    RollFrom rollFrom = RollFrom::Checked;  // which faces take the check network's roll
    int threads = 0;                        // 0: one per core; results do not depend on it
    bool bf16 = true;                       // both networks' 1x1 convolutions (but the first layers')
                                            // in bfloat16 where the processor has AVX-512 BF16:
                                            // faster, scores move by about 0.01
};

// The configuration the library ships with.
DetectorSettings shippedSettings();

// A Detector made for this one call: for tools and tests. Programs keep a Detector.
std::vector<Face> detectFaces(const PixelView& image, const DetectorSettings& settings);

// detectFaces with shippedSettings().
std::vector<Face> detectFaces(const PixelView& image);

// What DetectFaces does with the snapshot bytes (see Detector::detectInBmp), on a fresh Detector.
// Throws tavvy::Error for anything it cannot read.
std::vector<Face> detectFacesInBmp(std::span<const uint8_t> bmpBytes);

}  // namespace tavvy::detector
