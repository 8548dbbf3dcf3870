#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "cnn_test_support.h"
#include "detector/cnn/face_cnn.h"
#include "test_pixmap.h"
#include "test_rect.h"

namespace tavvy::detector {
namespace {

// ---- anchors and decoding ----

TEST(CnnAnchors, GridsInOutputOrder) {
    const std::span<const Point> a = cnnAnchors();
    ASSERT_EQ(a.size(), 896u);
    struct Case {
        size_t index;
        float x, y;
    };
    for (const Case c : {Case{0, 4, 4}, Case{1, 4, 4}, Case{2, 12, 4}, Case{32, 4, 12}, Case{511, 124, 124},
                         Case{512, 8, 8}, Case{517, 8, 8}, Case{518, 24, 8}, Case{560, 8, 24}, Case{895, 120, 120}}) {
        EXPECT_FLOAT_EQ(a[c.index].x, c.x) << c.index;
        EXPECT_FLOAT_EQ(a[c.index].y, c.y) << c.index;
    }
}

TEST(CnnDecode, BoxesAndKeypointsAreOffsetsFromTheAnchorAndScoresFiltered) {
    const std::vector<Point> anchors = {{10, 20}, {50, 60}, {90, 100}};
    const std::vector<float> logits = {0.0f, -5.0f, 2.0f};  // 0.5, 0.0067, 0.881
    std::vector<float> reg(3 * 16, 0.0f);
    for (int i = 0; i < 3; ++i) {
        float* r = &reg[i * 16];
        r[0] = 1.0f + i;    // dx
        r[1] = -2.0f;       // dy
        r[2] = 8.0f;        // w
        r[3] = 6.0f + i;    // h
        for (int k = 0; k < 6; ++k) {
            r[4 + 2 * k] = static_cast<float>(k);
            r[5 + 2 * k] = -static_cast<float>(k);
        }
    }
    const std::vector<CnnFace> faces = decodeCnnOutput(logits, reg, anchors, 0.5f);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_FLOAT_EQ(faces[0].score, 0.5f);
    EXPECT_FLOAT_EQ(faces[0].box.left, 7.0f);  // centre (11, 18), 8 x 6
    EXPECT_FLOAT_EQ(faces[0].box.right, 15.0f);
    EXPECT_FLOAT_EQ(faces[0].box.top, 15.0f);
    EXPECT_FLOAT_EQ(faces[0].box.bottom, 21.0f);
    EXPECT_FLOAT_EQ(faces[1].score, 1.0f / (1.0f + std::exp(-2.0f)));
    EXPECT_FLOAT_EQ(faces[1].box.left, 89.0f);  // centre (93, 98), 8 x 8
    EXPECT_FLOAT_EQ(faces[1].box.top, 94.0f);
    EXPECT_FLOAT_EQ(faces[1].box.bottom, 102.0f);
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(faces[1].keypoints[k].x, 90.0f + k);
        EXPECT_FLOAT_EQ(faces[1].keypoints[k].y, 100.0f - k);
    }
    // Saturated and NaN logits: no overflow, NaN never passes.
    const std::vector<float> extreme = {1e30f, -1e30f, std::nanf("")};
    const std::vector<CnnFace> e = decodeCnnOutput(extreme, reg, anchors, 0.0f);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FLOAT_EQ(e[0].score, 1.0f);
    EXPECT_GE(e[1].score, 0.0f);
    EXPECT_LT(e[1].score, 1e-30f);
}

CnnFace box(float score, float l, float t, float r, float b) {
    CnnFace f{score, {l, t, r, b}, {}};
    for (int k = 0; k < 6; ++k) f.keypoints[k] = {l + k, t};
    return f;
}

TEST(CnnWeightedNms, MergesOverlapsByScoreWeightAndKeepsTheBestScore) {
    // IoU 50/150 = 0.33 merges, 40/160 = 0.25 does not; the far box stands alone.
    const std::vector<CnnFace> merged = weightedNms({box(0.6f, 5, 0, 15, 10), box(0.2f, 100, 100, 110, 110),
                                                     box(0.9f, 0, 0, 10, 10), box(0.3f, -6, 0, 4, 10)});
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_FLOAT_EQ(merged[0].score, 0.9f);
    EXPECT_FLOAT_EQ(merged[0].box.left, (0.9f * 0 + 0.6f * 5) / 1.5f);
    EXPECT_FLOAT_EQ(merged[0].box.right, (0.9f * 10 + 0.6f * 15) / 1.5f);
    EXPECT_FLOAT_EQ(merged[0].keypoints[2].x, (0.9f * 2 + 0.6f * 7) / 1.5f);
    EXPECT_FLOAT_EQ(merged[0].box.top, 0.0f);
    // (-6..4) overlaps the best box by 0.25 only, so it leads a group of its own
    EXPECT_FLOAT_EQ(merged[1].score, 0.3f);
    EXPECT_FLOAT_EQ(merged[1].box.left, -6.0f);
    EXPECT_FLOAT_EQ(merged[2].score, 0.2f);
    EXPECT_FLOAT_EQ(merged[2].box.left, 100.0f);
    EXPECT_TRUE(weightedNms({}).empty());
}

TEST(CnnWeightedNms, GroupsAroundTheBestBoxNotTransitively) {
    // b overlaps a (IoU 0.43) and c overlaps b, but c does not overlap a: c stays separate.
    const std::vector<CnnFace> merged =
        weightedNms({box(0.9f, 0, 0, 10, 10), box(0.8f, 4, 0, 14, 10), box(0.7f, 8, 0, 18, 10)});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_FLOAT_EQ(merged[0].box.left, 0.8f * 4 / 1.7f);
    EXPECT_FLOAT_EQ(merged[1].box.left, 8.0f);
}

// ---- crop ----

Pixmap gradient(int w, int h) {
    return tavvy::test::paintedPixmap(w, h, [](int32_t x, int32_t y, uint8_t* px) {
        px[0] = static_cast<uint8_t>(x);        // B
        px[1] = static_cast<uint8_t>(y);        // G
        px[2] = static_cast<uint8_t>(x ^ y);    // R
        px[3] = 0;
    });
}

float expected(int v) { return v / 127.5f - 1.0f; }

TEST(CnnCrop, CopiesRgbAtScaleOneAndReadsOutsideAsBlack) {
    const Pixmap img = gradient(200, 150);
    std::vector<float> in(128 * 128 * 3);
    // Crop centred at (100, 80), side 128: input (u, v) is pixel (36 + u, 16 + v); rows past
    // 149 are outside.
    cropToCnnInput(img, 100, 80, 128, in.data());
    for (int v : {0, 5, 127})
        for (int u : {0, 63, 127}) {
            const float* px = &in[(v * 128 + u) * 3];
            const int x = 36 + u, y = 16 + v;
            if (y < 150) {
                EXPECT_FLOAT_EQ(px[0], expected(x ^ y)) << u << "," << v;
                EXPECT_FLOAT_EQ(px[1], expected(y));
                EXPECT_FLOAT_EQ(px[2], expected(x));
            } else {
                EXPECT_FLOAT_EQ(px[0], -1.0f) << u << "," << v;
                EXPECT_FLOAT_EQ(px[2], -1.0f);
            }
        }
}

TEST(CnnCrop, HalvesBetweenPixelPairsWhenTheSideIsDouble) {
    const Pixmap img = gradient(256, 256);
    std::vector<float> in(128 * 128 * 3);
    cropToCnnInput(img, 128, 128, 256, in.data());
    // Input (u, v) samples the centre of pixels 2u..2u+1, 2v..2v+1: the mean of x and y.
    for (int v : {0, 40, 127})
        for (int u : {0, 77, 127}) {
            EXPECT_FLOAT_EQ(in[(v * 128 + u) * 3 + 1], expected(2 * v) + 0.5f / 127.5f);
            EXPECT_FLOAT_EQ(in[(v * 128 + u) * 3 + 2], expected(2 * u) + 0.5f / 127.5f);
        }
}

TEST(CnnCrop, FarAwayOrInvalidSquaresAndEmptyPicturesGiveABlackInputAndNoFace) {
    const Pixmap img = gradient(64, 64);
    const FaceCnn cnn;
    CnnWorkspace workspace;
    std::vector<float> in(128 * 128 * 3);
    for (const float c : {-1e30f, 1e9f, std::nanf("")}) {
        cropToCnnInput(img, c, 10, 50, in.data());
        EXPECT_TRUE(std::all_of(in.begin(), in.end(), [](float v) { return v == -1.0f; })) << c;
    }
    cropToCnnInput(Pixmap{}, 0, 0, 50, in.data());  // no pixels at all
    EXPECT_TRUE(std::all_of(in.begin(), in.end(), [](float v) { return v == -1.0f; }));
    for (const float side : {0.0f, -5.0f, std::nanf(""), INFINITY})
        EXPECT_TRUE(detectInCrop(cnn, img, 32, 32, side, 0.0f, workspace).empty()) << side;
}

// ---- the model on photos ----

using test::loadPng;

TEST(FaceCnnPhotos, FindsTheAstronautsFaceFromDifferentCropsAtTheSamePlace) {
    const Pixmap img = loadPng("skimage_astronaut.png");
    const FaceCnn cnn;
    CnnWorkspace workspace;
    // faces.json: [178, 80, 266, 170]. Crops about twice the face, shifted and scaled.
    struct Crop {
        float cx, cy, side;
    };
    for (const Crop c : {Crop{222, 125, 180}, Crop{210, 140, 230}, Crop{240, 110, 150}}) {
        const std::vector<CnnFace> faces = detectInCrop(cnn, img, c.cx, c.cy, c.side, 0.5f, workspace);
        ASSERT_FALSE(faces.empty()) << c.cx << "," << c.cy << "," << c.side;
        EXPECT_GE(faces[0].score, 0.9f);
        const RectF& b = faces[0].box;
        EXPECT_GE(iou(b, RectF{178, 80, 266, 170}), 0.6f) << testing::PrintToString(b);
        // eyes above the nose, nose above the mouth, all inside the box
        const auto& k = faces[0].keypoints;
        EXPECT_LT(k[0].y, k[2].y);
        EXPECT_LT(k[2].y, k[3].y);
        for (const Point& p : k) {
            EXPECT_GT(p.x, 150.0f);
            EXPECT_LT(p.x, 290.0f);
        }
    }
}

// Every crop of the text picture at three sizes, overlapping by three quarters, stays below
// the score from which the detector keeps a candidate (about 0.6; measured here: at most 0.54,
// on 60 px squares of single letters). The astronaut scores above 0.9.
TEST(FaceCnnPhotos, FindsNoFaceInText) {
    const Pixmap img = loadPng("skimage_text.png");
    const FaceCnn cnn;
    CnnWorkspace workspace;
    float best = 0;
    for (float side : {60.0f, 120.0f, 172.0f})
        for (float cy = side / 4; cy <= 172 - side / 4; cy += side / 4)
            for (float cx = side / 4; cx <= 448 - side / 4; cx += side / 4)
                for (const CnnFace& f : detectInCrop(cnn, img, cx, cy, side, 0.0f, workspace)) best = std::max(best, f.score);
    EXPECT_LT(best, 0.6f);
}


// ---- bfloat16 arithmetic against floats ----

// Where the processor has AVX-512 BF16 the blocks' 1x1 convolutions round their inputs and
// weights to bfloat16 (8 significant bits: each off by at most 2^-9 of itself, so each layer's
// sums by about 2^-8 of their terms' magnitudes). Through 16 blocks that moves a logit by up
// to a few percent of itself: under a hundredth of a score (measured: at most 0.008 on these
// crops, where a logit moves by up to 0.2), a tenth of a pixel on a box; the faces stay.
class FaceCnnBf16 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fast.usesBf16()) GTEST_SKIP() << "no AVX-512 BF16 here: the network runs in floats";
    }
    const FaceCnn fast{CnnPrecision::Fastest};
    const FaceCnn exact{CnnPrecision::Float32};
    CnnWorkspace workspace;
};

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Every anchor's score, the boxes of the likely ones and the merged faces on photo crops (a
// face, faces, text).
TEST_F(FaceCnnBf16, CropOutputsStayWithinRoundingOfTheFloatNetwork) {
    struct Crop {
        const char* picture;
        float cx, cy, side;
    };
    std::vector<float> input(static_cast<std::size_t>(kCnnInputSize) * kCnnInputSize * 3);
    float worstScore = 0, worstRegressor = 0;
    for (const Crop c : {Crop{"skimage_astronaut.png", 222, 125, 180}, Crop{"dlib_bald_guys.png", 300, 200, 400},
                         Crop{"opencv_messi5.png", 200, 140, 260}, Crop{"skimage_text.png", 120, 86, 172}}) {
        SCOPED_TRACE(c.picture);
        cropToCnnInput(loadPng(c.picture), c.cx, c.cy, c.side, input.data());
        CnnRawOutput a, b;
        exact.forward(input.data(), a);
        fast.forward(input.data(), b);
        ASSERT_EQ(a.logits.size(), b.logits.size());
        ASSERT_EQ(a.regressors.size(), b.regressors.size());
        for (std::size_t i = 0; i < a.logits.size(); ++i) {
            worstScore = std::max(worstScore, std::abs(sigmoid(a.logits[i]) - sigmoid(b.logits[i])));
            if (std::max(a.logits[i], b.logits[i]) < 0) continue;  // boxes of anchors scoring >= 0.5
            for (int r = 0; r < kCnnRegressorsPerAnchor; ++r) {
                const std::size_t at = i * kCnnRegressorsPerAnchor + r;
                worstRegressor = std::max(worstRegressor, std::abs(a.regressors[at] - b.regressors[at]));
            }
        }
        const std::vector<CnnFace> want = exact.run(input.data(), 0.5f, workspace);
        const std::vector<CnnFace> got = fast.run(input.data(), 0.5f, workspace);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].score, want[i].score, 0.01f) << "face " << i;
            EXPECT_GE(iou(got[i].box, want[i].box), 0.95f) << "face " << i;
        }
    }
    EXPECT_LE(worstScore, 0.01f);
    EXPECT_LE(worstRegressor, 0.5f);  // input pixels of 128
}

// A photo's pixels as the network's input, as floats and as whole numbers (fillPixels).
CnnInput photoInput(const Pixmap& img, bool wholeNumbers) {
    CnnInput in{img.width / 16 * 16,
                img.height / 16 * 16,
                [&img](int y, int x0, int x1, float* row) {
        const uint8_t* px = img.row(y);
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) *row++ = px[x * 4 + 2 - c] / 127.5f - 1.0f;
                },
                {}};
    if (wholeNumbers)
        in.fillPixels = [&img](int y, int x0, int x1, uint8_t* row) {
            const uint8_t* px = img.row(y);
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) *row++ = px[x * 4 + 2 - c];
        };
    return in;
}

// Whether each face of `from` scoring >= 0.6 has one in `to` at IoU >= 0.9 whose score is within
// `slack`; both merged from the anchors scoring >= 0.5, so that a face near 0.6 is not missed
// for lying just on the other side of it in `to`.
void expectEachLikelyFaceIn(const std::vector<CnnFace>& from, const std::vector<CnnFace>& to, float slack) {
    for (const CnnFace& f : from) {
        if (f.score < 0.6f) continue;
        const auto match = std::find_if(to.begin(), to.end(), [&](const CnnFace& g) {
            return iou(f.box, g.box) >= 0.9f && std::abs(f.score - g.score) <= slack;
        });
        EXPECT_NE(match, to.end()) << f.score << " " << testing::PrintToString(f.box);
    }
}

// A whole photo: the same faces at the same places, the faster network as the detector runs it
// (its stem on whole numbers where the processor has them).
TEST_F(FaceCnnBf16, WholePictureScanFindsTheSameFaces) {
    for (const char* name : {"dlib_bald_guys.png", "tracking_faces.png", "opencv_messi5.png"}) {
        SCOPED_TRACE(name);
        const Pixmap img = loadPng(name);
        const CnnInput in = photoInput(img, true);
        const std::vector<CnnFace> want = weightedNms(exact.scan(in, 0.5f, workspace));
        const std::vector<CnnFace> got = weightedNms(fast.scan(in, 0.5f, workspace));
        ASSERT_FALSE(want.empty());
        expectEachLikelyFaceIn(want, got, 0.03f);
        expectEachLikelyFaceIn(got, want, 0.03f);
    }
}

// ---- the stem on whole numbers against floats ----

// Where the processor has AVX-512 VNNI the stem sums whole-number products exactly, each weight
// kept to 8 bits (its channel's largest weight / 127 a step), each colour's adding up to within
// half a step. Against the float stem, the rest of the network in floats (bfloat16 would add its
// own rounding): every anchor's score within 0.05, the boxes of the likely ones within a pixel,
// the same faces.
TEST(FaceCnnWholeNumbers, StemOnWholeNumbersGivesTheFloatStemsAnchorsAndFaces) {
    const FaceCnn cnn{CnnPrecision::WholeNumberStem};
    if (!cnn.usesWholeNumberStem()) GTEST_SKIP() << "no AVX-512 VNNI here: the stem runs in floats";
    CnnWorkspace workspace;
    float worstScore = 0, worstBox = 0;
    for (const char* name : {"dlib_bald_guys.png", "tracking_faces.png", "skimage_astronaut.png"}) {
        SCOPED_TRACE(name);
        const Pixmap img = loadPng(name);
        std::vector<uint64_t> keysA, keysB;
        const std::vector<CnnFace> a = cnn.scan(photoInput(img, false), 0.0f, workspace, 0, 1 << 30, &keysA);
        const std::vector<CnnFace> b = cnn.scan(photoInput(img, true), 0.0f, workspace, 0, 1 << 30, &keysB);
        ASSERT_EQ(keysA, keysB);
        for (std::size_t i = 0; i < a.size(); ++i) {
            worstScore = std::max(worstScore, std::abs(a[i].score - b[i].score));
            if (std::max(a[i].score, b[i].score) < 0.5f) continue;
            for (const auto& [u, v] :
                 {std::pair{a[i].box.left, b[i].box.left}, std::pair{a[i].box.top, b[i].box.top},
                  std::pair{a[i].box.right, b[i].box.right}, std::pair{a[i].box.bottom, b[i].box.bottom}})
                worstBox = std::max(worstBox, std::abs(u - v));
        }
        auto faces = [](std::vector<CnnFace> all) {
            std::erase_if(all, [](const CnnFace& f) { return f.score < 0.5f; });
            return weightedNms(std::move(all));
        };
        const std::vector<CnnFace> want = faces(a), got = faces(b);
        ASSERT_FALSE(want.empty());
        expectEachLikelyFaceIn(want, got, 0.03f);
        expectEachLikelyFaceIn(got, want, 0.03f);
    }
    EXPECT_LE(worstScore, 0.05f);  // measured: 0.033 (with each weight rounded to nearest alone: 0.19)
    EXPECT_LE(worstBox, 1.0f);     // measured: 0.45 (3.0)
}

}  // namespace
}  // namespace tavvy::detector
