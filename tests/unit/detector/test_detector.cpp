// The detector's own behaviour: grouping rules, scan edge cases, thread independence, the BMP
// path's errors and the shipped configuration's quality on the annotated photos.
#include <gtest/gtest.h>

#include <cstring>

#include "core/error.h"
#include "detector/engine.h"
#include "detector/grey.h"
#include "detector/scan.h"
#include "detector_test_data.h"
#include "image/bmp.h"

using namespace tavvy;
using namespace tavvy::detector;

namespace {

GreyImage greyOf(const Pixmap& p) {
    GreyImage g = toGrey(p);
    equalizeHistogram(g);
    return g;
}

std::vector<tools::Box> boxes(const std::vector<Face>& faces) {
    std::vector<tools::Box> out;
    for (const auto& f : faces) out.push_back({f.left, f.top, f.right, f.bottom});
    return out;
}

}  // namespace

TEST(GroupWindows, MergesNeighboursIntoTheirMeanAndDropsLoneWindows) {
    const std::vector<Window> windows = {
        {100, 100, 40, 40}, {102, 101, 40, 40}, {104, 99, 42, 42},  // one face, three windows
        {400, 50, 30, 30},                                          // alone
    };
    const auto groups = groupWindows(windows, 1);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].window, (Window{102, 100, 41, 41}));
    EXPECT_EQ(groups[0].neighbours, 3);
    // Without grouping every window stays, unchanged.
    EXPECT_EQ(groupWindows(windows, 0).size(), windows.size());
}

TEST(GroupWindows, SimilarityIsTransitiveAndSmallGroupsInsideStrongOnesGo) {
    // A chain where the ends are not similar to each other still makes one group.
    std::vector<Window> chain;
    for (int i = 0; i < 6; ++i) chain.push_back({100 + 6 * i, 100, 50, 50});
    EXPECT_EQ(groupWindows(chain, 1).size(), 1u);

    // Two windows on a mouth inside a face found by six: the weak inner group is dropped.
    std::vector<Window> nested(6, Window{200, 200, 90, 90});
    nested.push_back({230, 260, 30, 30});
    nested.push_back({231, 261, 30, 30});
    const auto groups = groupWindows(nested, 1);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].window.width, 90);
}

TEST(ScanCascade, NothingOnFlatTinyOrEmptyPictures) {
    GreyImage flat;
    flat.width = 320;
    flat.height = 240;
    flat.pixels.assign(320 * 240, 128);  // no variance: every window is skipped
    EXPECT_TRUE(scanCascade(builtinCascade(), flat, {}).empty());
    for (auto [w, h] : {std::pair{23, 100}, std::pair{100, 23}, std::pair{1, 1}}) {
        GreyImage tiny;
        tiny.width = w;
        tiny.height = h;
        tiny.pixels.assign(static_cast<std::size_t>(w) * h, 0);
        EXPECT_TRUE(scanCascade(builtinCascade(), tiny, {}).empty()) << w << "x" << h;
    }
    EXPECT_TRUE(detectFaces(Pixmap{}).empty());
}

// One thread without AVX2 is the plain reference; more threads and the eight-window pass must
// give the very same windows in the same order.
TEST(ScanCascade, SameWindowsWithAnyNumberOfThreadsWithOrWithoutAvx2) {
    for (const char* file : {"dlib_2007_007763.png", "opencv_scenetext02.png"}) {
        const GreyImage grey = greyOf(test::facePhoto(file).pixels);
        ScanSettings plain;
        plain.threads = 1;
        plain.vector = false;
        const auto expected = scanCascade(builtinCascade(), grey, plain);
        ASSERT_GT(expected.size(), 20u);
        for (int threads : {1, 2, 3, 7}) {
            ScanSettings s;
            s.threads = threads;
            EXPECT_EQ(scanCascade(builtinCascade(), grey, s), expected) << file << ", " << threads << " threads";
        }
    }
}

TEST(ScanCascade, MinSizeAndMaxSizeBoundTheWindows) {
    const GreyImage grey = greyOf(test::facePhoto("dlib_2007_007763.png").pixels);
    ScanSettings s;
    s.minSize = 40;
    s.maxSize = 60;
    const auto windows = scanCascade(builtinCascade(), grey, s);
    ASSERT_FALSE(windows.empty());
    for (const auto& w : windows) {
        EXPECT_GE(w.width, 40);
        EXPECT_LE(w.width, 60);
    }
}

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
    if (!hasVerifier()) GTEST_SKIP() << "built without the verifier";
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
