// The first-generation detector's cascade stage, kept for comparison: grouping rules, scan
// edge cases and thread independence.
#include <gtest/gtest.h>

#include "detector/grey.h"
#include "detector/scan.h"
#include "detector_test_data.h"

using namespace tavvy;
using namespace tavvy::detector;

namespace {

GreyImage greyOf(const Pixmap& p) {
    GreyImage g = toGrey(p);
    equalizeHistogram(g);
    return g;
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
