// The face-presence network: its crop, the optimised network against a slow, direct reading
// of the same layer tables (cnn_test_support.h), and the model on photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "cnn_test_support.h"
#include "detector/cnn/face_mesh_cnn.h"
#include "detector/cnn/face_mesh_model_data.h"
#include "test_pixmap.h"

namespace tavvy::detector {
namespace {

namespace m = mesh_model;
using test::Tensor;

constexpr int kN = kFaceMeshInputSize;

// The model's weights in one array, as the tables' offsets count them: the face flag's part,
// then the landmark branch's own.
const uint16_t* allWeights() {
    static const std::vector<uint16_t> all = [] {
        std::vector<uint16_t> v(m::kWeightsFp16, m::kWeightsFp16 + m::kLandmarkWeightsFrom);
        v.insert(v.end(), m::kLandmarkWeightsFp16,
                 m::kLandmarkWeightsFp16 + (m::kWeightCount - m::kLandmarkWeightsFrom));
        return v;
    }();
    return all.data();
}

Tensor conv(const Tensor& in, const m::Conv& c, bool depthwise) { return test::conv(in, c, depthwise, allWeights()); }

Tensor prelu(Tensor t, uint32_t slopes) {
    for (size_t i = 0; i < t.v.size(); ++i) {
        double& v = t.v[i];
        if (v < 0) v *= test::fp16(allWeights()[slopes + i % static_cast<size_t>(t.c)]);
    }
    return t;
}

struct Reference {
    std::vector<Tensor> layers;  // stem, trunk, flag branch, landmark branch
    double logit = 0;
    std::vector<double> landmarks;
};

Tensor stages(Tensor x, const m::Stage* table, int count, std::vector<Tensor>& layers) {
    for (int s = 0; s < count; ++s) {
        const m::Stage& st = table[s];
        if (st.block) {
            Tensor y = conv(conv(x, st.depthwise, true), st.pointwise, false);
            test::addResidual(y, x, st.stride);
            x = prelu(y, st.slopes);
        } else {
            x = prelu(conv(x, st.pointwise, false), st.slopes);
        }
        layers.push_back(x);
    }
    return x;
}

// VALID: the kernel covers the whole map.
std::vector<double> wholeMap(const Tensor& x, const m::Conv& c) {
    EXPECT_TRUE(x.h == c.kernel && x.w == c.kernel && x.c == c.inChannels);
    std::vector<double> out(static_cast<size_t>(c.outChannels));
    for (int o = 0; o < c.outChannels; ++o) {
        out[o] = test::fp16(allWeights()[c.bias + o]);
        for (size_t i = 0; i < x.v.size(); ++i)
            out[o] += x.v[i] * test::fp16(allWeights()[c.weights + o * x.v.size() + i]);
    }
    return out;
}

Reference referenceForward(const std::vector<float>& input) {
    Tensor x(kN, kN, 3);
    for (size_t i = 0; i < input.size(); ++i) x.v[i] = input[i];
    Reference r;
    x = prelu(conv(x, m::kStem, false), m::kStemSlopes);
    r.layers.push_back(x);
    x = stages(x, m::kTrunk, m::kTrunkCount, r.layers);
    r.logit = wholeMap(stages(x, m::kFlagStages, m::kFlagStagesCount, r.layers), m::kFlag).at(0);
    r.landmarks = wholeMap(stages(x, m::kLandmarkStages, m::kLandmarkStagesCount, r.layers), m::kLandmarks);
    return r;
}

std::vector<float> cropOf(const Pixmap& image, const RectF& box, float roll) {
    std::vector<float> in(static_cast<size_t>(kN) * kN * 3);
    faceMeshCrop(image, box, roll, in.data());
    return in;
}

// A picture whose pixels tell where they are: B = x, G = y, R = x + y (mod 256).
// The picture turned a quarter clockwise on screen: (x, y) goes to (h - 1 - y, x).
Pixmap quarterTurnClockwise(const Pixmap& p) {
    Pixmap turned = Pixmap::create(p.height, p.width);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) std::memcpy(turned.at(p.height - 1 - y, x), p.at(x, y), 4);
    return turned;
}

Pixmap positions(int w, int h) {
    Pixmap p = Pixmap::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.at(x, y);
            px[0] = static_cast<uint8_t>(x);
            px[1] = static_cast<uint8_t>(y);
            px[2] = static_cast<uint8_t>(x + y);
        }
    return p;
}

// The crop pixel (u, v) as R, G, B in 0..255, or nothing when it should be black.
void expectCropPixel(const std::vector<float>& in, int u, int v, int x, int y, bool inside) {
    const float* px = &in[(static_cast<size_t>(v) * kN + u) * 3];
    const float want[3] = {inside ? static_cast<float>((x + y) & 255) : 0.0f,
                           inside ? static_cast<float>(y & 255) : 0.0f, inside ? static_cast<float>(x & 255) : 0.0f};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(px[c] * 255.0f, want[c], 1e-3f) << "crop pixel " << u << "," << v << " channel " << c;
}

// A 128 px box makes a 192 px crop: one crop pixel a picture pixel, so every sample lands on a
// pixel centre. Turned by +90 degrees (a head tilted clockwise onto its right shoulder), the
// crop's rows run up the picture's columns: its x axis is the eye line, pointing down.
TEST(FaceMeshCrop, SamplesTheSquareAroundTheBoxTurnedByTheRollAndBlackOutside) {
    const Pixmap img = positions(300, 200);
    const RectF box{100, 36, 228, 164};  // centre (164, 100); the crop spans x 68..260, y 4..196
    const std::vector<float> upright = cropOf(img, box, 0.0f);
    for (const auto& [u, v] : {std::pair{0, 0}, std::pair{191, 0}, std::pair{37, 120}, std::pair{191, 191}})
        expectCropPixel(upright, u, v, 68 + u, 4 + v, true);
    const std::vector<float> turned = cropOf(img, box, 90.0f);
    for (const auto& [u, v] : {std::pair{0, 0}, std::pair{191, 0}, std::pair{37, 120}, std::pair{100, 191}}) {
        const int x = 164 + 95 - v, y = 100 + u - 96;  // picture pixel under the crop's pixel centre
        expectCropPixel(turned, u, v, x, y, y >= 0 && y < 200);
    }
    // A box whose crop sticks out of the picture on the left: black there, pixels inside.
    const std::vector<float> edge = cropOf(img, RectF{-40, 36, 88, 164}, 0.0f);
    expectCropPixel(edge, 0, 50, -72, 54, false);
    expectCropPixel(edge, 130, 50, 58, 54, true);

    const FaceMeshCnn net;
    FaceMeshCnn::Workspace ws;
    for (const RectF bad :
         {RectF{10, 10, 10, 50}, RectF{10, 10, 5, 50}, RectF{0, 0, NAN, 20}, RectF{0, 0, INFINITY, 20}}) {
        const std::vector<float> in = cropOf(img, bad, 0.0f);
        EXPECT_TRUE(std::all_of(in.begin(), in.end(), [](float v) { return v == 0.0f; }));
        EXPECT_EQ(net.presence(img, bad, 0.0f, ws), 0.0f);
    }
    const std::vector<float> none = cropOf(Pixmap{}, box, 0.0f);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float v) { return v == 0.0f; }));
}

// Every crop pixel is the bilinear sample of the picture (black outside) at its centre's place in
// the turned square, whatever the box's position, size and roll: boxes whose samples fall
// between pixels, inside the picture (the crop's rows four pixels at a time) and across its
// edges (one at a time), on a picture of noise where a wrong weight or channel shows.
TEST(FaceMeshCrop, EveryPixelIsTheBilinearSampleAtItsPlace) {
    Pixmap img = Pixmap::create(300, 200);
    uint32_t seed = 5;
    for (uint8_t& b : img.bgra) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    auto sample = [&](double x, double y, int ch) {  // ch: 0 R, 1 G, 2 B
        const double fx = std::floor(x), fy = std::floor(y);
        double sum = 0;
        for (int ty = 0; ty < 2; ++ty)
            for (int tx = 0; tx < 2; ++tx) {
                const int px = static_cast<int>(fx) + tx, py = static_cast<int>(fy) + ty;
                if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
                sum += (tx ? x - fx : 1 - (x - fx)) * (ty ? y - fy : 1 - (y - fy)) * img.at(px, py)[2 - ch];
            }
        return sum / 255;
    };
    for (const auto& [box, roll] : {std::pair{RectF{61.3f, 40.7f, 141.9f, 130.2f}, 23.0f},
                                    std::pair{RectF{120.2f, 70.1f, 160.6f, 111.9f}, -141.0f},
                                    std::pair{RectF{220.5f, -30.2f, 330.4f, 60.8f}, 7.5f}}) {
        SCOPED_TRACE(box.left);
        const std::vector<float> in = cropOf(img, box, roll);
        const double step = kFaceMeshCropScale * std::max(box.right - box.left, box.bottom - box.top) / kN;
        const double angle = roll * 3.14159265358979323846 / 180, c = std::cos(angle) * step,
                     s = std::sin(angle) * step;
        const double cx = (double(box.left) + box.right) / 2, cy = (double(box.top) + box.bottom) / 2;
        int wrong = 0;
        for (int v = 0; v < kN; ++v)
            for (int u = 0; u < kN; ++u) {
                const double du = u + 0.5 - kN / 2.0, dv = v + 0.5 - kN / 2.0;
                const double x = cx + c * du - s * dv - 0.5, y = cy + s * du + c * dv - 0.5;
                for (int ch = 0; ch < 3; ++ch)
                    wrong += std::abs(in[(static_cast<std::size_t>(v) * kN + u) * 3 + ch] - sample(x, y, ch)) > 1e-4;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Eight pixels at a time (AVX2) and four at a time (SSE2), the crop gives the one-pixel loop's
// floats bit for bit: crops wholly inside, straddling the picture's edges (groups of eight
// partly outside), turned by odd angles, tiny and far larger than the picture, on pictures of
// odd widths, a view with padded rows and one read bottom-up (a negative stride).
TEST(FaceMeshCrop, EveryBuildGivesTheOnePixelLoopsFloats) {
    const Pixmap noise = tavvy::test::noisePixmap(301, 199, 11);
    const PixelView whole = noise;
    const PixelView padded(77, 45, noise.at(13, 20), whole.stride);
    const PixelView bottomUp(301, 199, noise.at(0, 198), -whole.stride);
    struct Case {
        PixelView image;
        RectF box;
        float roll;
    };
    const Case cases[] = {
        {whole, {61.3f, 40.7f, 141.9f, 130.2f}, 23.7f},       // inside
        {whole, {120.2f, 70.1f, 160.6f, 111.9f}, -141.3f},    // inside, turned past a quarter
        {whole, {100, 36, 228, 164}, 90.0f},                  // a quarter: the rows run down columns
        {whole, {220.5f, -30.2f, 330.4f, 60.8f}, 7.5f},       // over the top right corner
        {whole, {-20.1f, 150.3f, 40.7f, 230.9f}, -33.3f},     // over the bottom left corner
        {whole, {150.2f, 99.6f, 151.1f, 100.3f}, 61.0f},      // tiny: 192 samples across 1.35 pixels
        {whole, {-900.4f, -700.2f, 1200.7f, 800.1f}, 4.9f},   // huge: the picture a small patch
        {padded, {10.3f, 5.2f, 70.8f, 40.1f}, 12.1f},         // inside a view 77 wide
        {padded, {-5.7f, 20.3f, 40.2f, 60.9f}, 179.3f},       // over its left and bottom edges
        {bottomUp, {61.3f, 40.7f, 141.9f, 130.2f}, -23.7f},   // inside
        {bottomUp, {250.5f, 150.2f, 320.4f, 210.8f}, 44.4f},  // over the bottom right corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width << "x" << c.image.height << " box " << c.box.left << ","
                                        << c.box.top << " roll " << c.roll);
        std::vector<float> one(static_cast<size_t>(kN) * kN * 3);
        faceMeshCrop(c.image, c.box, c.roll, one.data(), 1);
        for (const int lanes : {4, 8}) {
            std::vector<float> many(one.size());
            faceMeshCrop(c.image, c.box, c.roll, many.data(), lanes);
            const auto [a, b] = std::mismatch(one.begin(), one.end(), many.begin(),
                                              [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; });
            EXPECT_TRUE(a == one.end()) << lanes << " lanes differ first at crop pixel " << (a - one.begin()) / 3
                                        << " channel " << (a - one.begin()) % 3 << ": " << *b << " for " << *a;
        }
    }
}

// Real crops: a face turned by a tilt, and text.
TEST(FaceMeshReference, EveryLayerTheFlagAndTheLandmarksMatchTheDirectImplementation) {
    const Pixmap group = test::loadPng("dlib_2008_001322.png");
    const Pixmap text = test::loadPng("skimage_text.png");
    const FaceMeshCnn net = FaceMeshCnn::withLandmarks();
    FaceMeshCnn::Workspace ws;
    for (const std::vector<float>& input :
         {cropOf(group, {232, 218, 295, 281}, -20.0f), cropOf(text, {20, 20, 120, 120}, 0.0f)}) {
        const Reference ref = referenceForward(input);
        std::vector<std::vector<float>> layers;
        std::vector<float> landmarks(3 * kFaceMeshLandmarks);
        const float logit = net.forward(input.data(), ws, landmarks.data(), &layers);
        ASSERT_EQ(layers.size(), ref.layers.size());
        for (size_t i = 0; i < layers.size(); ++i)
            EXPECT_TRUE(test::closeTo(layers[i], ref.layers[i].v)) << "layer " << i;
        EXPECT_NEAR(logit, ref.logit, 1e-3 * std::max(1.0, std::abs(ref.logit)));
        EXPECT_TRUE(test::closeTo(landmarks, ref.landmarks));
    }
}

// Faces score near 1 and text near 0. Turned a quarter clockwise, the astronaut is a face when
// the crop is turned back by +90 degrees, not when it is left as it is or turned the other way
// (by -90 the head stands on its top, which the model calls a face too: which way +90 turns is
// pinned down by FaceMeshCrop).
TEST(FaceMeshPhotos, FacesScoreHighTextLowAndTheRollTurnsTheRightWay) {
    const FaceMeshCnn net;
    FaceMeshCnn::Workspace ws;
    const Pixmap astronaut = test::loadPng("skimage_astronaut.png");
    const Pixmap group = test::loadPng("dlib_2008_001322.png");
    for (const RectF face : {RectF{104, 162, 180, 238}, RectF{232, 218, 295, 281}, RectF{344, 155, 434, 245}})
        EXPECT_GT(net.presence(group, face, 0.0f, ws), 0.99f) << face.left;
    EXPECT_GT(net.presence(astronaut, {178, 80, 266, 170}, 0.0f, ws), 0.99f);

    const Pixmap text = test::loadPng("skimage_text.png");
    float best = 0;
    for (float side : {80.0f, 120.0f})
        for (float cy = side / 2; cy <= 172 - side / 2; cy += side / 2)
            for (float cx = side / 2; cx <= 448 - side / 2; cx += side / 2)
                best = std::max(
                    best, net.presence(text, {cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2}, 0, ws));
    EXPECT_LT(best, 0.1f);

    const Pixmap turned = quarterTurnClockwise(astronaut);
    const RectF face{512.0f - 170, 178, 512.0f - 80, 266};
    EXPECT_GT(net.presence(turned, face, 90.0f, ws), 0.99f);
    EXPECT_LT(net.presence(turned, face, 0.0f, ws), 0.5f);
    EXPECT_LT(net.presence(turned, face, 180.0f, ws), 0.5f);
}

// The landmarks come back in the picture's coordinates: the eye corners (33 on the subject's
// right, 263 on the left) lie in the face box, along the head's tilt, and asking for them
// leaves the flag as it was.
TEST(FaceMeshPhotos, LandmarksLieOnTheFaceTurnedBackWithTheCrop) {
    const Pixmap astronaut = test::loadPng("skimage_astronaut.png");
    const Pixmap turned = quarterTurnClockwise(astronaut);
    const FaceMeshCnn withLandmarks = FaceMeshCnn::withLandmarks(), flagOnly;
    FaceMeshCnn::Workspace ws;
    struct Case {
        const Pixmap* picture;
        RectF face;
        float roll;
    };
    for (const Case c :
         {Case{&astronaut, {178, 80, 266, 170}, 0.0f}, Case{&turned, {512.0f - 170, 178, 512.0f - 80, 266}, 90.0f}}) {
        std::vector<Point> marks(kFaceMeshLandmarks);
        const float presence = withLandmarks.presence(*c.picture, c.face, c.roll, ws, marks);
        EXPECT_EQ(presence, flagOnly.presence(*c.picture, c.face, c.roll, ws));
        const Point right = marks[33], left = marks[263];
        for (const Point& eye : {right, left}) {
            EXPECT_GT(eye.x, c.face.left);
            EXPECT_LT(eye.x, c.face.right);
            EXPECT_GT(eye.y, c.face.top);
            EXPECT_LT(eye.y, c.face.bottom);
        }
        const double roll = std::atan2(left.y - right.y, left.x - right.x) * 180.0 / 3.14159265358979323846;
        EXPECT_NEAR(roll, c.roll, 15.0);
    }
    // A network made without landmarks, or a box without a size, gives NaN for them.
    std::vector<Point> marks(kFaceMeshLandmarks);
    flagOnly.presence(astronaut, {178, 80, 266, 170}, 0.0f, ws, marks);
    EXPECT_TRUE(std::isnan(marks[0].x) && std::isnan(marks[467].y));
    marks.assign(kFaceMeshLandmarks, Point{});
    EXPECT_EQ(withLandmarks.presence(astronaut, {178, 80, 178, 170}, 0.0f, ws, marks), 0.0f);
    EXPECT_TRUE(std::isnan(marks[0].x) && std::isnan(marks[467].y));
}

// The roll the detector takes from the presence network (its int8-stored landmark weights):
// what the whole fp16 model's eye and mouth corners give, within the int8 rounding; it turns
// with the picture, and does not lean on the roll the crop was turned by.
TEST(FaceMeshPhotos, LookGivesTheRollOfTheEyeAndMouthCornersAndTurnsWithThePicture) {
    const Pixmap astronaut = test::loadPng("skimage_astronaut.png");
    const Pixmap turned = quarterTurnClockwise(astronaut);
    const FaceMeshCnn withLandmarks = FaceMeshCnn::withLandmarks(), flagOnly;
    FaceMeshCnn::Workspace ws;
    const RectF upright{178, 80, 266, 170}, sideways{512.0f - 170, 178, 512.0f - 80, 266};
    auto degrees = [](Point from, Point to) { return std::atan2(to.y - from.y, to.x - from.x) * 180.0 / M_PI; };
    auto wrap = [](double d) { return d - 360.0 * std::floor((d + 180.0) / 360.0); };
    const float base = flagOnly.look(astronaut, upright, 0.0f, ws).roll;  // the astronaut's tilt: a few degrees
    EXPECT_GT(base, 0.5f);
    EXPECT_LT(base, 6.0f);
    struct Case {
        const Pixmap* picture;
        RectF face;
        float cropRoll;  // the eye points' guess the crop is turned by
        double turn;     // the picture's own turn
    };
    for (const Case c :
         {Case{&astronaut, upright, 0.0f, 0}, Case{&astronaut, upright, 10.0f, 0}, Case{&astronaut, upright, -6.0f, 0},
          Case{&turned, sideways, 90.0f, 90}, Case{&turned, sideways, 84.0f, 90}}) {
        const FaceMeshCnn::Look look = flagOnly.look(*c.picture, c.face, c.cropRoll, ws);
        EXPECT_EQ(look.presence, flagOnly.presence(*c.picture, c.face, c.cropRoll, ws));
        // Exactly turned, the same roll; from a guess 8 degrees off, most of the error taken back.
        const bool guessed = std::abs(c.cropRoll - c.turn - base) > 4;
        EXPECT_NEAR(wrap(look.roll - base - c.turn), 0.0, guessed ? 2.5 : 0.1) << c.cropRoll;
        std::vector<Point> marks(kFaceMeshLandmarks);
        withLandmarks.presence(*c.picture, c.face, c.cropRoll, ws, marks);
        const double eyes = degrees(Point{(marks[33].x + marks[133].x) / 2, (marks[33].y + marks[133].y) / 2},
                                    Point{(marks[362].x + marks[263].x) / 2, (marks[362].y + marks[263].y) / 2});
        const double whole = eyes + wrap(degrees(marks[61], marks[291]) - eyes) / 2;
        EXPECT_NEAR(wrap(look.roll - whole), 0.0, 0.3) << c.cropRoll;
    }
    const FaceMeshCnn::Look none = flagOnly.look(astronaut, {178, 80, 178, 170}, 0.0f, ws);
    EXPECT_EQ(none.presence, 0.0f);
    EXPECT_TRUE(std::isnan(none.roll));
}

#if defined(TAVVY_CNN_HAVE_AVX2)
// The whole network on each vector build against the plain one, on real crops.
TEST(FaceMeshKernelBuilds, VectorBuildsAgreeWithThePlainOne) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA here";
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    const Pixmap group = test::loadPng("dlib_2008_001322.png");
    const FaceMeshCnn plain = FaceMeshCnn::withLandmarks(cnn::kGenericKernels);
    FaceMeshCnn::Workspace ws;
    for (const cnn::Kernels* k : {&cnn::kAvx2Kernels, &cnn::kAvx512Kernels}) {
        if (k == &cnn::kAvx512Kernels && !avx512) continue;
        const FaceMeshCnn vector = FaceMeshCnn::withLandmarks(*k);
        for (const RectF box : {RectF{104, 162, 180, 238}, RectF{0, 0, 150, 150}}) {
            const std::vector<float> in = cropOf(group, box, 15.0f);
            std::vector<std::vector<float>> a, b;
            std::vector<float> marksA(3 * kFaceMeshLandmarks), marksB(marksA.size());
            const float logitA = plain.forward(in.data(), ws, marksA.data(), &a);
            const float logitB = vector.forward(in.data(), ws, marksB.data(), &b);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i)
                EXPECT_TRUE(test::closeTo(b[i], std::vector<double>(a[i].begin(), a[i].end())))
                    << k->name << " layer " << i;
            EXPECT_NEAR(logitA, logitB, 1e-3f * std::max(1.0f, std::abs(logitA))) << k->name;
            EXPECT_TRUE(test::closeTo(marksB, std::vector<double>(marksA.begin(), marksA.end()))) << k->name;
        }
    }
}
#endif

// The detector's presence network runs its stages (but the first two) on bfloat16 pairs where
// the processor can: on faces and on what is not one, it must tell them apart as the float
// network does, its logit within 1% (and 0.05) of the float one and its roll within 0.1 degree
// (measured: 0.5% and 0.02 degree).
TEST(FaceMeshBf16, StagesOnBfloat16PairsAgreeWithFloats) {
    if (!cnn::haveAvx512Bf16()) GTEST_SKIP() << "no AVX-512 BF16 here";
    const FaceMeshCnn floats(cnn::kAvx512Bf16Kernels, CnnPrecision::Float32);
    const FaceMeshCnn pairs(cnn::kAvx512Bf16Kernels, CnnPrecision::Fastest);
    ASSERT_FALSE(floats.usesBf16());
    ASSERT_TRUE(pairs.usesBf16());
    const Pixmap group = test::loadPng("dlib_2008_001322.png");
    FaceMeshCnn::Workspace ws;
    for (const RectF box :
         {RectF{104, 162, 180, 238}, RectF{232, 218, 295, 281}, RectF{344, 155, 434, 245}, RectF{0, 0, 120, 120}}) {
        for (const float roll : {0.0f, 12.0f}) {
            const std::vector<float> in = cropOf(group, box, roll);
            const float a = floats.forward(in.data(), ws), b = pairs.forward(in.data(), ws);
            EXPECT_NEAR(b, a, 0.05f + 0.01f * std::abs(a)) << box.left << " " << roll;
            const FaceMeshCnn::Look x = floats.look(group, box, roll, ws), y = pairs.look(group, box, roll, ws);
            EXPECT_EQ(x.presence >= 0.5f, y.presence >= 0.5f) << box.left << " " << roll;
            if (x.presence >= 0.5f) {
                EXPECT_NEAR(y.roll, x.roll, 0.1f) << box.left << " " << roll;
            }
        }
    }
}

// Threads with workspaces of their own, and a workspace reused after other crops, give the
// floats of a fresh workspace on one thread.
TEST(FaceMeshThreads, ResultsDependNeitherOnTheThreadNorOnEarlierCalls) {
    const FaceMeshCnn net;
    const Pixmap group = test::loadPng("dlib_2008_001322.png");
    const std::vector<RectF> boxes = {
        {104, 162, 180, 238}, {232, 218, 295, 281}, {344, 155, 434, 245}, {0, 0, 120, 120}};
    std::vector<float> fresh;
    for (const RectF& b : boxes) {
        FaceMeshCnn::Workspace ws;
        fresh.push_back(net.presence(group, b, 10.0f, ws));
    }
    std::vector<float> threaded[2];
    std::vector<std::thread> team;
    for (int t = 0; t < 2; ++t)
        team.emplace_back([&, t] {
            FaceMeshCnn::Workspace ws;
            for (int round = 0; round < 2; ++round)
                for (const RectF& b : boxes) threaded[t].push_back(net.presence(group, b, 10.0f, ws));
        });
    for (std::thread& t : team) t.join();
    for (const std::vector<float>& got : threaded) {
        ASSERT_EQ(got.size(), 2 * boxes.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], fresh[i % boxes.size()]) << i;
    }
}

}  // namespace
}  // namespace tavvy::detector
