// The cascade stage against OpenCV 4.6 (Debian's libopencv-dev), which is where the trained
// cascades come from: same picture preparation, same windows, same grouping.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <tuple>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/grey.h"
#include "detector/scan.h"
#include "detector_test_data.h"

using namespace tavvy;
using namespace tavvy::detector;

namespace {

// Each test gives the same input to a tavvy function and to its OpenCV counterpart and compares
// the results. Resizing, equalising, grouping and raw cascade windows must match exactly, while
// luma may differ by one grey level and grouped detections are compared by overlap. Pixels cross
// to OpenCV as a copied matrix, and windows come back as sorted tuples, so the order in which
// either side reports them doesn't matter. In the scan tests both cascades get one grey, equalised
// picture, which keeps differences in picture preparation out of the comparison.
cv::Mat asMat(const GreyImage& g) { return cv::Mat(g.height, g.width, CV_8UC1, const_cast<uint8_t*>(g.pixels.data())).clone(); }

// The standard fixes the output of mt19937, so a seed gives the same picture on every platform.
// Each pixel is the top byte of one 32-bit draw.
GreyImage noise(int32_t w, int32_t h, unsigned seed) {
    GreyImage g;
    g.width = w;
    g.height = h;
    g.pixels.resize(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(seed);
    for (auto& v : g.pixels) v = static_cast<uint8_t>(rng() >> 24);
    return g;
}

// Loaded on the first call, then shared by the tests that need it.
cv::CascadeClassifier& opencvCascade() {
    static cv::CascadeClassifier cascade(TAVVY_CASCADE_FILE);
    return cascade;
}

// Duplicates are kept, so comparing two results also compares how often each window occurs. The
// ordering is also what std::set_difference requires of its inputs.
std::vector<std::tuple<int, int, int, int>> sorted(const std::vector<Window>& ws) {
    std::vector<std::tuple<int, int, int, int>> out;
    for (const auto& w : ws) out.emplace_back(w.x, w.y, w.width, w.height);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Window> fromCv(const std::vector<cv::Rect>& rs) {
    std::vector<Window> out;
    for (const auto& r : rs) out.push_back({r.x, r.y, r.width, r.height});
    return out;
}

}  // namespace

// The pyramid's resize: every level must be OpenCV's bit-exact bilinear (INTER_LINEAR_EXACT),
// or windows near a stage threshold flip.
TEST(GreyReference, ResizeMatchesOpenCvBitExactLinear) {
    const GreyImage source = noise(203, 117, 7);
    // The first sizes follow a 1.1 pyramid: 203/1.1 = 184.5 gives 185, and 203/1.21 = 167.8 gives
    // 168. The rest cover strong shrinking, single rows and columns, and enlarging.
    const struct { int w, h; } sizes[] = {{203, 117}, {185, 106}, {168, 97}, {101, 58}, {24, 24}, {1, 1}, {202, 1}, {1, 116}, {250, 140}};
    for (const auto& s : sizes) {
        const GreyImage ours = resizeLinear(source, s.w, s.h);
        cv::Mat theirs;
        cv::resize(asMat(source), theirs, cv::Size(s.w, s.h), 0, 0, cv::INTER_LINEAR_EXACT);
        // Must stop the test on a mismatch, because std::equal below reads as many bytes from
        // OpenCV's buffer as our picture has.
        ASSERT_EQ(ours.pixels.size(), theirs.total());
        EXPECT_TRUE(std::equal(ours.pixels.begin(), ours.pixels.end(), theirs.data)) << s.w << "x" << s.h;
    }
}

TEST(GreyReference, EqualizeMatchesOpenCv) {
    GreyImage skewed = noise(97, 61, 3);
    // v / 4 is 0 to 63, so the levels run from 40 to 103.
    for (auto& v : skewed.pixels) v = static_cast<uint8_t>(40 + v / 4);  // narrow band, gaps
    GreyImage constant = noise(13, 9, 1);
    // With a single level there are no pixels above the lowest one, so the usual equalising
    // formula would divide by zero; this covers that case.
    std::fill(constant.pixels.begin(), constant.pixels.end(), uint8_t{77});
    for (GreyImage g : {skewed, constant, noise(64, 64, 9)}) {
        cv::Mat theirs;
        cv::equalizeHist(asMat(g), theirs);
        // Works in place on the loop's own copy, so OpenCV's result has to be taken first.
        equalizeHistogram(g);
        EXPECT_TRUE(std::equal(g.pixels.begin(), g.pixels.end(), theirs.data));
    }
}

TEST(GreyReference, LumaWithinOneOfOpenCv) {
    const Pixmap& photo = test::facePhoto("skimage_astronaut.png").pixels;
    const GreyImage ours = toGrey(photo);
    // Wraps the photo's memory without copying, which relies on rows having no padding; cvtColor
    // only reads it.
    cv::Mat bgra(photo.height, photo.width, CV_8UC4, const_cast<uint8_t*>(photo.bgra.data())), theirs;
    cv::cvtColor(bgra, theirs, cv::COLOR_BGRA2GRAY);
    int worst = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i) worst = std::max(worst, std::abs(ours.pixels[i] - theirs.data[i]));
    EXPECT_LE(worst, 1);
}

// Grouping: clusters of jittered windows at several sizes, some nested, some lonely.
TEST(GroupReference, SameGroupsAsGroupRectangles) {
    // One generator runs through all trials, so a trial's windows depend on the draws of those
    // before it.
    std::mt19937 rng(42);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<Window> windows;
        const int clusters = 1 + static_cast<int>(rng() % 8);
        for (int c = 0; c < clusters; ++c) {
            const int size = 24 + static_cast<int>(rng() % 150), x = static_cast<int>(rng() % 600), y = static_cast<int>(rng() % 400);
            const int members = 1 + static_cast<int>(rng() % 9);
            for (int m = 0; m < members; ++m) {
                // For size 60, jitter is 10 and s falls between 55 and 64.
                const int jitter = std::max(1, size / 6), s = size + static_cast<int>(rng() % jitter) - jitter / 2;
                // Braces evaluate left to right, so x is drawn before y with any compiler.
                windows.push_back({x + static_cast<int>(rng() % jitter), y + static_cast<int>(rng() % jitter), s, s});
            }
            // Two identical windows form a group that, on its own, survives only at neighbours 1,
            // since a group needs more members than the threshold.
            if (rng() % 3 == 0)  // a smaller face inside this one
                for (int m = 0; m < 2; ++m) windows.push_back({x + size / 4, y + size / 4, size / 3, size / 3});
        }
        for (int neighbours : {1, 2, 3, 5}) {
            // Rebuilt for each threshold because groupRectangles overwrites its input with the
            // result.
            std::vector<cv::Rect> rects;
            for (const auto& w : windows) rects.emplace_back(w.x, w.y, w.width, w.height);
            std::vector<int> weights;
            cv::groupRectangles(rects, weights, neighbours, 0.2);
            std::vector<Window> ours;
            for (const auto& g : groupWindows(windows, neighbours)) ours.push_back(g.window);
            EXPECT_EQ(sorted(ours), sorted(fromCv(rects))) << "trial " << trial << ", neighbours " << neighbours;
        }
    }
}

// The windows the cascade accepts, before grouping, on real photos: the same set as OpenCV's
// detectMultiScale with grouping off, given the same grey picture.
TEST(ScanReference, SameRawWindowsAsDetectMultiScale) {
    for (const char* file : {"tracking_faces.png", "opencv_messi5.png", "dlib_2008_002079.png"}) {
        GreyImage grey = toGrey(test::facePhoto(file).pixels);
        equalizeHistogram(grey);
        const auto ours = scanCascade(builtinCascade(), grey, {});
        std::vector<cv::Rect> theirs;
        // A minimum of 0 neighbours turns grouping off.
        opencvCascade().detectMultiScale(asMat(grey), theirs, 1.1, 0);
        // Two empty sets would agree without testing anything.
        ASSERT_FALSE(theirs.empty()) << file;
        const auto a = sorted(ours), b = sorted(fromCv(theirs));
        std::vector<std::tuple<int, int, int, int>> onlyOurs, onlyTheirs;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyOurs));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyTheirs));
        EXPECT_TRUE(onlyOurs.empty() && onlyTheirs.empty())
            << file << ": " << a.size() << " windows here, " << b.size() << " in OpenCV; " << onlyOurs.size()
            << " only here, first " << (onlyOurs.empty() ? "-" : testing::PrintToString(onlyOurs[0])) << "; "
            << onlyTheirs.size() << " only in OpenCV, first "
            << (onlyTheirs.empty() ? "-" : testing::PrintToString(onlyTheirs[0]));
    }
}

// The agreement the cascade stage promises: at least 95% of each side's grouped detections
// matched by the other at IoU >= 0.7, on every photo and on a screen composed from them.
TEST(ScanReference, GroupedDetectionsAgreeOnPhotosAndScreen) {
    std::vector<std::pair<std::string, Pixmap>> inputs;
    std::vector<const Pixmap*> pictures;
    std::vector<const tools::AnnotatedImage*> truths;
    for (const auto& p : test::facePhotos()) {
        inputs.emplace_back(p.truth.file, p.pixels);
        // Wider photos are still tested on their own, just not placed on the screen. The two lists
        // stay parallel, one truth per picture.
        if (p.pixels.width <= 1300) {
            pictures.push_back(&p.pixels);
            truths.push_back(&p.truth);
        }
    }
    inputs.emplace_back("screen", tools::composeScreen(1920, 1080, pictures, truths).pixels);
    for (const auto& [name, pixels] : inputs) {
        GreyImage grey = toGrey(pixels);
        equalizeHistogram(grey);
        std::vector<IntRect> ours, theirs;
        for (const auto& g : groupWindows(scanCascade(builtinCascade(), grey, {}), 3))
            ours.push_back({g.window.x, g.window.y, g.window.x + g.window.width, g.window.y + g.window.height});
        std::vector<cv::Rect> found;
        // The 3 has to equal the one passed to groupWindows, or the two sides would drop different
        // groups.
        opencvCascade().detectMultiScale(asMat(grey), found, 1.1, 3);
        for (const auto& r : found) theirs.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
        // Checked in both directions, so extra detections count against us as much as missing
        // ones. With 40 on a side, one unmatched gives 0.975 and passes; three give 0.925 and
        // fail.
        EXPECT_GE(tools::matchedShare(ours, theirs, 0.7), 0.95) << name;
        EXPECT_GE(tools::matchedShare(theirs, ours, 0.7), 0.95) << name;
    }
}
