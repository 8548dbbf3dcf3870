// The detector's own behaviour: thread independence, the BMP path's errors and the shipped
// configuration on the annotated photos.
#include <gtest/gtest.h>

#include <cstring>

#include "core/error.h"
#include "detector/engine.h"
#include "detector_test_data.h"
#include "image/bmp.h"

using namespace tavvy;
using namespace tavvy::detector;

namespace {

std::vector<tools::Box> boxes(const std::vector<Face>& faces) {
    std::vector<tools::Box> out;
    for (const auto& f : faces) out.push_back({f.left, f.top, f.right, f.bottom});
    return out;
}

}  // namespace

TEST(DetectFaces, SameFacesWithAnyNumberOfThreads) {
    const Pixmap& photo = test::facePhoto("dlib_2008_002079.png").pixels;
    DetectorSettings single = shippedSettings();
    single.threads = 1;
    const auto expected = boxes(detectFaces(photo, single));
    DetectorSettings both = shippedSettings();
    both.threads = 2;
    EXPECT_EQ(boxes(detectFaces(photo, both)), expected);
    EXPECT_EQ(boxes(detectFaces(photo)), expected);
}

TEST(DetectFacesInBmp, SnapshotBytesGiveTheSameFacesAsThePixels) {
    const Pixmap& photo = test::facePhoto("tracking_faces.png").pixels;
    const std::vector<uint8_t> bmp = encodeBmp(fromPixmap(photo));
    const auto faces = detectFacesInBmp(bmp);
    EXPECT_EQ(boxes(faces), boxes(detectFaces(photo)));
    EXPECT_EQ(faces.size(), 3u);
}

TEST(DetectFacesInBmp, BadSnapshotsThrowTheReadersMessage) {
    const std::vector<uint8_t> good = encodeBmp(fromPixmap(Pixmap::create(64, 48)));
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});                                                // empty file
    bad.push_back({good.begin(), good.begin() + 20});                 // header cut
    bad.push_back({good.begin(), good.end() - 100});                  // rows cut
    std::vector<uint8_t> huge = good;                                 // 100000 x 100000 pixels
    const int32_t big = 100000;
    std::memcpy(huge.data() + 18, &big, 4);
    std::memcpy(huge.data() + 22, &big, 4);
    bad.push_back(huge);
    std::vector<uint8_t> notBmp = good;
    notBmp[0] = 'X';
    bad.push_back(notBmp);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        try {
            detectFacesInBmp(bad[i]);
            ADD_FAILURE() << "case " << i << " was accepted";
        } catch (const Error& e) {
            EXPECT_FALSE(e.message().empty());
        }
    }
}

// Screenshots of documents and text, and photos of text: no face at all.
TEST(DetectFacesQuality, FaceFreeScreensGiveNoFace) {
    for (const char* file : {"human_typedoc.png", "skimage_text.png", "opencv_scenetext01.png",
                             "opencv_scenetext02.png", "opencv_scenetext03.png"}) {
        EXPECT_TRUE(detectFaces(test::facePhoto(file).pixels).empty()) << file;
    }
}

// A face alone on a mostly plain screen: global histogram equalisation would squeeze its
// shades into a few grey levels and lose it.
TEST(DetectFacesQuality, FaceOnAPlainScreenIsFound) {
    const test::Photo& photo = test::facePhoto("dlib_2008_001322.png");
    const Pixmap screen = tools::facesScreen(1920, 1080, 1, {{&photo.pixels, &photo.truth}});
    const auto faces = detectFaces(screen);
    ASSERT_EQ(faces.size(), 1u);
    // The face fills the middle of a 360-pixel cell at the top left.
    EXPECT_NEAR((faces[0].left + faces[0].right) / 2, 180, 30);
    EXPECT_NEAR((faces[0].top + faces[0].bottom) / 2, 180, 30);
}

// The goal on the annotated photos: recall >= 0.97 with at most 2 false faces in all.
TEST(DetectFacesQuality, ShippedDetectorOnTheDevSet) {
    tools::Score total;
    for (const auto& p : test::facePhotos()) {
        const tools::Score s = tools::score(boxes(detectFaces(p.pixels)), p.truth);
        total.faces += s.faces;
        total.found += s.found;
        total.falses += s.falses;
    }
    EXPECT_GE(static_cast<double>(total.found) / total.faces, 0.97) << total.found << " of " << total.faces;
    EXPECT_LE(total.falses, 2);
}
