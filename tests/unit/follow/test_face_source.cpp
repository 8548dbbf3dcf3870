// facesNear against the whole-picture search on a photo: the cheap look around a face finds
// the face the whole search found, at its place.
#include <gtest/gtest.h>

#include "face_picture.h"
#include "follow/face_source.h"
#include "source_paths.h"
#include "test_rect.h"

namespace tavvy::follow {
namespace {

const Pixmap& astronaut() {
    static const Pixmap p = tools::loadPicture(test::testData("faces/skimage_astronaut.png"));
    return p;
}

RectF boxOf(const IntRect& r) {
    return {float(r.left), float(r.top), float(r.right), float(r.bottom)};
}

TEST(FacesNear, FindsTheWholeSearchsFaceFromANearbyGuess) {
    detector::Detector detector;
    const std::vector<detector::Face> whole = detector::detectFaces(astronaut());
    ASSERT_EQ(whole.size(), 1u);
    const RectF truth = boxOf(whole[0].box);
    const float size = truth.width();
    // From the face's own box, and from guesses a quarter of its size off in each direction and
    // a fifth too large or small: the face is found at its place with its roll.
    for (const auto& [dx, dy, grow] : std::vector<std::tuple<float, float, float>>{
             {0, 0, 1}, {0.25f, 0, 1}, {-0.25f, 0.2f, 1}, {0, -0.25f, 1.2f}, {0.1f, 0.1f, 0.8f}}) {
        const Point c = centre(truth);
        const float half = size * grow / 2;
        const RectF guess{c.x + dx * size - half, c.y + dy * size - half, c.x + dx * size + half, c.y + dy * size + half};
        const std::vector<detector::Face> seen = facesNear(detector, astronaut(), guess);
        ASSERT_EQ(seen.size(), 1u) << dx << ", " << dy << ", " << grow;
        EXPECT_GT(iou(boxOf(seen[0].box), truth), 0.8) << dx << ", " << dy << ", " << grow;
        // The whole search reads the face at the picture's own scale, the crop at the network's
        // input size: the eyes' angle agrees to a few degrees.
        EXPECT_NEAR(seen[0].roll, whole[0].roll, 6);
    }
}

TEST(FacesNear, NothingAwayFromFacesNorForEmptyOrBrokenBoxes) {
    detector::Detector detector;
    EXPECT_TRUE(facesNear(detector, astronaut(), RectF{350, 380, 450, 480}).empty());  // the suit's badge area
    EXPECT_TRUE(facesNear(detector, astronaut(), RectF{10, 10, 10, 10}).empty());
    EXPECT_TRUE(facesNear(detector, astronaut(), RectF{0, 0, std::nanf(""), 50}).empty());
    EXPECT_TRUE(facesNear(detector, Pixmap{}, RectF{0, 0, 50, 50}).empty());
}

}  // namespace
}  // namespace tavvy::follow
