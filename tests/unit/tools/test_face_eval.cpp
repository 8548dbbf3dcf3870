// The detector's measuring tools: placing a picture on a screen (boxes follow the pixels),
// scoring against annotations, the annotated sets themselves, and the inputs the benchmark and
// the fuzzer rely on (a face-free UI screen, seed pictures that hold faces).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "detector/engine.h"
#include "face_eval.h"
#include "face_picture.h"
#include "source_paths.h"
#include "test_error.h"
#include "test_rect.h"

using namespace tavvy;

namespace {

// A 50x40 blue picture with one red face box and one green ignore box.
struct Marked {
    Pixmap pixels;
    tools::AnnotatedImage truth;
};

Marked marked() {
    Marked m;
    m.pixels = Pixmap::create(50, 40);
    auto paint = [&](const IntRect& b, uint8_t blue, uint8_t green, uint8_t red) {
        for (int32_t y = 0; y < m.pixels.height; ++y)
            for (int32_t x = 0; x < m.pixels.width; ++x)
                if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) {
                    m.pixels.at(x, y)[0] = blue, m.pixels.at(x, y)[1] = green, m.pixels.at(x, y)[2] = red;
                }
    };
    paint({0, 0, 50, 40}, 255, 0, 0);
    m.truth.faces = {{10, 5, 30, 25}};
    m.truth.ignore = {{35, 20, 45, 35}};
    paint(m.truth.faces[0], 0, 0, 255);
    paint(m.truth.ignore[0], 0, 255, 0);
    return m;
}

int channel(const Pixmap& p, int32_t x, int32_t y, int c) { return p.at(x, y)[c]; }

}  // namespace

// Wherever a placement puts and scales the picture, the placed boxes cover the pixels they
// covered before: inside a face box it is red, just outside it is not; the rest is screen grey.
TEST(PlacePicture, BoxesFollowThePixelsAtEveryPlacement) {
    const Marked m = marked();
    const auto placements = tools::standardPlacements();
    ASSERT_EQ(placements.size(), 12u);
    for (const auto& p : placements) {
        SCOPED_TRACE(tools::placementName(p));
        const tools::ComposedScreen s = tools::placePicture(m.pixels, m.truth, p);
        EXPECT_EQ(s.pixels.width, 1920);
        EXPECT_EQ(s.pixels.height, 1080);
        ASSERT_EQ(s.truth.faces.size(), 1u);
        ASSERT_EQ(s.truth.ignore.size(), 1u);
        const IntRect f = s.truth.faces[0], g = s.truth.ignore[0];
        EXPECT_NEAR(f.width(), 20 * p.scale, 1);
        for (int32_t y = f.top + 1; y < f.bottom - 1; ++y)
            for (int32_t x = f.left + 1; x < f.right - 1; ++x)
                ASSERT_GT(channel(s.pixels, x, y, 2), 200) << x << "," << y;
        for (int32_t x = f.left + 1; x < f.right - 1; ++x) {
            EXPECT_LT(channel(s.pixels, x, f.top - 2, 2), 60);
            EXPECT_LT(channel(s.pixels, x, f.bottom + 1, 2), 60);
        }
        EXPECT_GT(channel(s.pixels, (g.left + g.right) / 2, (g.top + g.bottom) / 2, 1), 200);
        EXPECT_EQ(channel(s.pixels, p.dx + 1, p.dy + 1, 0), 255);  // the picture's own blue corner
        EXPECT_EQ(channel(s.pixels, 1919, 1079, 0), tools::kScreenGrey);
        if (p.dx > 0) {
            EXPECT_EQ(channel(s.pixels, p.dx - 1, p.dy + 1, 0), tools::kScreenGrey);
        }
    }
}

// A screen-sized picture is its own screen at 1@0,0; otherwise the screen grows so that the
// placed picture stays whole (no face is cut off at any placement).
TEST(PlacePicture, ScreenSizedPicturesStayWhole) {
    Pixmap screen = Pixmap::create(1920, 1080);
    for (std::size_t i = 0; i < screen.bgra.size(); ++i) screen.bgra[i] = static_cast<uint8_t>(i * 7 % 251);
    tools::AnnotatedImage truth;
    truth.faces = {{1800, 1000, 1920, 1080}};
    const auto same = tools::placePicture(screen, truth, {1.0, 0, 0});
    EXPECT_EQ(same.pixels.bgra, screen.bgra);
    EXPECT_EQ(same.truth.faces[0], (IntRect{1800, 1000, 1920, 1080}));
    const auto grown = tools::placePicture(screen, truth, {1.25, 41, 63});
    EXPECT_EQ(grown.pixels.width, 41 + 2400);
    EXPECT_EQ(grown.pixels.height, 63 + 1350);
    EXPECT_EQ(grown.truth.faces[0], (IntRect{41 + 2250, 63 + 1250, 41 + 2400, 63 + 1350}));
}

TEST(PlacePicture, PlacementNamesRoundTripAndNonsenseIsRefused) {
    for (const auto& p : tools::standardPlacements()) {
        tools::Placement back;
        ASSERT_TRUE(tools::parsePlacement(tools::placementName(p), back)) << tools::placementName(p);
        EXPECT_EQ(back.scale, p.scale);
        EXPECT_EQ(back.dx, p.dx);
        EXPECT_EQ(back.dy, p.dy);
    }
    tools::Placement p;
    for (const char* bad : {"", "1", "1@3", "1@3,", "1@-1,0", "0@0,0", "1@0,0x", "x@1,2", "1@0,5000"})
        EXPECT_FALSE(tools::parsePlacement(bad, p)) << bad;
}

// One-to-one and best overlap first; a detection mostly inside an ignore box counts neither way,
// one only touching it is false; IoU 0.4 is enough, just under is not.
TEST(Match, OneToOneBestFirstWithIgnoreBoxes) {
    tools::AnnotatedImage truth;
    truth.faces = {{0, 0, 100, 100}, {80, 0, 180, 100}};
    truth.ignore = {{300, 300, 400, 400}};
    const std::vector<IntRect> found = {
        {85, 0, 185, 100},    // face 2 (IoU 0.9), also face 1 (IoU 0.1)
        {0, 0, 100, 100},     // face 1 exactly
        {2, 2, 98, 98},       // face 1 again: a duplicate is false
        {310, 310, 390, 390}, // inside the ignore box
        {350, 350, 450, 450}, // a quarter inside: false
    };
    const tools::Matching m = tools::match(found, truth);
    EXPECT_EQ(m.score.faces, 2);
    EXPECT_EQ(m.score.found, 2);
    EXPECT_EQ(m.score.falses, 2);
    EXPECT_EQ(m.detections, (std::vector<tools::Outcome>{tools::Outcome::Matched, tools::Outcome::Matched,
                                                          tools::Outcome::False, tools::Outcome::Ignored,
                                                          tools::Outcome::False}));
    tools::AnnotatedImage one;
    one.faces = {{0, 0, 100, 100}};
    EXPECT_EQ(tools::score({{0, 0, 100, 40}}, one).found, 1);  // IoU 0.40
    EXPECT_EQ(tools::score({{0, 0, 100, 39}}, one).found, 0);  // IoU 0.39
}

// Both sets load with every picture, and every box is a real box inside its picture.
TEST(AnnotatedSets, LoadWholeWithBoxesInsideThePictures) {
    struct Expected {
        const char* set;
        std::size_t pictures;
        int faces, ignore;
    };
    for (const Expected& e : {Expected{"faces", 14, 47, 7}, Expected{"faces2", 25, 215, 93}}) {
        const auto set = tools::loadAnnotatedSet(test::testData(e.set));
        ASSERT_EQ(set.size(), e.pictures) << e.set;
        int faces = 0, ignore = 0;
        for (const auto& p : set) {
            EXPECT_EQ(p.set, e.set);
            for (const auto* boxes : {&p.truth.faces, &p.truth.ignore})
                for (const IntRect& b : *boxes) {
                    EXPECT_TRUE(b.left >= 0 && b.top >= 0 && b.left < b.right && b.top < b.bottom &&
                                b.right <= p.pixels.width && b.bottom <= p.pixels.height)
                        << p.truth.file << " " << testing::PrintToString(b);
                }
            faces += static_cast<int>(p.truth.faces.size());
            ignore += static_cast<int>(p.truth.ignore.size());
        }
        EXPECT_EQ(faces, e.faces) << e.set;
        EXPECT_EQ(ignore, e.ignore) << e.set;
    }
    EXPECT_ERROR(tools::loadAnnotatedSet(test::testData("no-such-set")),
                 "Cannot open file \"" + test::testData("no-such-set/faces.json") + "\". No such file or directory");
}

// The benchmark's screen of UI and text must hold no face: its goal is the cost of a screen
// the detector should mostly skip, not of one it finds faces in.
TEST(BenchmarkFrames, UiScreenHasNoFace) {
    const std::string dir = test::testData("faces/");
    const Pixmap typedoc = tools::loadPicture(dir + "human_typedoc.png");
    const Pixmap text = tools::loadPicture(dir + "skimage_text.png");
    const Pixmap ui = tools::uiScreen(1920, 1080, {&typedoc, &text});
    EXPECT_TRUE(detector::detectFaces(ui).empty());
}

// The fuzzer's face seeds: small 24 bpp BMP pictures in which the shipped detector finds a
// face, so that mutations of them run the network's decoding and merging.
TEST(FuzzSeeds, FacePicturesHoldFacesTheDetectorFinds) {
    int seeds = 0;
    for (const auto& e : std::filesystem::directory_iterator(test::sourcePath("tests/fuzz/corpus/detect_bmp"))) {
        SCOPED_TRACE(e.path().filename().string());
        const std::vector<uint8_t> bytes = tools::readFileBytes(e.path().string());
        ASSERT_GE(bytes.size(), 54u);
        EXPECT_EQ(bytes[28], 24);  // bits per pixel
        EXPECT_LE(bytes.size(), 65536u);  // scripts/fuzz's -max_len
        EXPECT_FALSE(detector::detectFacesInBmp(bytes).empty());
        ++seeds;
    }
    EXPECT_GE(seeds, 3);
}
