// The optimised network against a slow, direct reading of the same layer tables (see
// cnn_test_support.h), in floats (the bfloat16 arithmetic is checked against it in
// test_face_cnn.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cnn_test_support.h"
#include "detector/cnn/face_cnn.h"
#include "detector/cnn/model_data.h"

namespace tavvy::detector {
namespace {

namespace m = cnn_model;

using test::fp16;
using test::Tensor;

Tensor conv(const Tensor& in, const m::Conv& c, bool depthwise) {
    return test::conv(in, c, depthwise, m::kWeightsFp16);
}

// Takes its tensor by value, so the caller's copy keeps its negative values.
Tensor relu(Tensor t) {
    for (double& v : t.v) v = std::max(v, 0.0);
    return t;
}

// layers[0] is the stem's output and layers[b + 1] that of block b, after the activation; the test
// compares them by index with the layers FaceCnn::forward returns.
struct Reference {
    std::vector<Tensor> layers;
    std::vector<double> logits, regressors;
};

// The input holds height x width x 3 floats, row by row with the channels interleaved. The copy
// loop runs over the input's length, so a longer one would write past the tensor.
Reference referenceForward(const std::vector<float>& input, int height = 128, int width = 128) {
    Tensor x(height, width, 3);
    for (size_t i = 0; i < input.size(); ++i) x.v[i] = input[i];
    Reference r;
    x = relu(conv(x, m::kStem, false));
    r.layers.push_back(x);
    std::vector<Tensor> heads(4, Tensor(0, 0, 0));
    for (int b = 0; b < m::kBlockCount; ++b) {
        const m::Block& block = m::kBlocks[b];
        // No activation stands between the depthwise and pointwise convolutions: relu comes only
        // after the residual is added. x must keep the block's input until then, hence the
        // separate y.
        Tensor y = conv(conv(x, block.depthwise, true), block.pointwise, false);
        test::addResidual(y, x, block.stride);
        x = relu(y);
        r.layers.push_back(x);
        // A head reads the activated output of its source block, so it has to be computed here,
        // before the next round replaces x.
        for (int h = 0; h < 4; ++h)
            if (m::kHeads[h].source == b) heads[h] = conv(x, m::kHeads[h].conv, false);
    }
    // Reshape and concatenate: the classificators of both grids, then the regressors.
    for (int h = 0; h < 4; ++h) {
        // Heads 0 and 1 hold logits, 2 and 3 regressors. Appending both pairs in the same grid
        // order lets anchor i find its 16 regressors from i * 16.
        std::vector<double>& dst = h < 2 ? r.logits : r.regressors;
        dst.insert(dst.end(), heads[h].v.begin(), heads[h].v.end());
    }
    return r;
}

// A linear congruential generator whose uint32_t state wraps modulo 2^32, so a seed gives the same
// input on any platform.
std::vector<float> pseudoRandomInput(uint32_t seed, std::size_t floats = 128 * 128 * 3) {
    std::vector<float> v(floats);
    uint32_t s = seed;
    for (float& f : v) {
        s = s * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; the result runs from -1 to just below 1.
        f = static_cast<float>(s >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    }
    return v;
}

// A smooth picture (blobs and gradients) drives the network more like a photo than noise does.
std::vector<float> smoothInput() {
    std::vector<float> v(128 * 128 * 3);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            for (int c = 0; c < 3; ++c) {
                // Rings around (64, 60), with c shifting their phase so that the channels differ.
                // The clamp matters even at the centre: for c = 0 the sum there is 1 + 4 / 400 =
                // 1.01.
                const double d = std::hypot(x - 64.0, y - 60.0) / 40.0;
                v[(y * 128 + x) * 3 + c] =
                    static_cast<float>(std::clamp(std::cos(d * 3.0 + c) * (1.0 - d * 0.3) + (x - y) / 400.0, -1.0, 1.0));
            }
    return v;
}

void expectClose(const std::vector<float>& got, const std::vector<double>& want, const char* what) {
    EXPECT_TRUE(test::closeTo(got, want)) << what;
}

// Layers are compared in the order they run, so the first one reported shows where the two
// implementations part.
TEST(FaceCnnReference, EveryLayerAndBothOutputsMatchTheDirectImplementation) {
    const FaceCnn cnn(CnnPrecision::Float32);
    CnnWorkspace workspace;
    for (const std::vector<float>& input : {pseudoRandomInput(1), pseudoRandomInput(77), smoothInput()}) {
        const Reference ref = referenceForward(input);
        CnnRawOutput out;
        std::vector<std::vector<float>> layers;
        cnn.forward(input.data(), out, &layers);
        // Fatal on a mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(layers.size(), ref.layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            expectClose(layers[i], ref.layers[i].v, "activations");
        }
        // 16 x 16 cells of 2 anchors and 8 x 8 cells of 6: 512 + 384 = 896.
        EXPECT_EQ(out.logits.size(), 896u);
        EXPECT_EQ(out.regressors.size(), 896u * 16u);
        expectClose(out.logits, ref.logits, "logits");
        expectClose(out.regressors, ref.regressors, "regressors");
    }
}

// The whole-picture pass on a picture that is neither square nor 128 pixels: every anchor's
// score and box against the direct implementation, and bands of rows that together give
// exactly the floats of one pass (in either arithmetic, the stem on whole numbers too where the
// processor has it: the picture's 8-bit pixels are given both ways).
TEST(FaceCnnReference, WholePicturePassMatchesTheDirectImplementationAndBandsAddUp) {
    // Both are multiples of 16, so the stride 16 grid divides the picture evenly into 3 x 5 cells.
    const int height = 48, width = 80;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(height) * width * 3);
    std::vector<float> input(pixels.size());
    uint32_t s = 5;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        pixels[i] = static_cast<uint8_t>(s >> 24);
        // Maps 0 to -1 and 255 to 1. The reference reads these floats, so they must describe the
        // same picture as the bytes.
        input[i] = pixels[i] / 127.5f - 1.0f;
    }
    const Reference ref = referenceForward(input, height, width);
    // Both callbacks write the pixels x0 up to but not including x1 of row y, three values a
    // pixel. They capture the buffers by reference, so input and pixels must outlive the scans.
    const CnnInput in{width, height,
                      [&](int y, int x0, int x1, float* row) {
        std::copy(input.begin() + (y * width + x0) * 3, input.begin() + (y * width + x1) * 3, row);
                      },
                      [&](int y, int x0, int x1, uint8_t* row) {
        for (int i = (y * width + x0) * 3; i < (y * width + x1) * 3; ++i) *row++ = pixels[static_cast<std::size_t>(i)];
    }};
    for (const CnnPrecision precision : {CnnPrecision::Float32, CnnPrecision::Fastest}) {
        SCOPED_TRACE(precision == CnnPrecision::Float32 ? "floats" : "fastest");
        const FaceCnn cnn(precision);
        CnnWorkspace workspace;
        std::vector<uint64_t> keys;
        // The threshold of 0 keeps even the least likely anchors, so that position i in the result
        // is anchor i; the upper row limit lies far beyond this picture's grid.
        const std::vector<CnnFace> all = cnn.scan(in, 0.0f, workspace, 0, 1 << 30, &keys);
        // Stride 8: 6 x 10 cells of 2 anchors; stride 16: 3 x 5 cells of 6.
        ASSERT_EQ(all.size(), 6u * 10 * 2 + 3u * 5 * 6);
        ASSERT_EQ(ref.logits.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(keys[i], i);
            // The reference computes in floats, so the fastest network, which may round, is held
            // only to the key and band checks.
            if (precision != CnnPrecision::Float32) continue;
            const bool fine = i < 120;
            // Anchors of one cell are consecutive, and cells run row by row. Anchor 25 is in fine
            // cell 12, column 2, centred at x = 2.5 * 8 = 20; anchor 133 is in coarse cell (133 -
            // 120) / 6 = 2, centred at x = 2.5 * 16 = 40.
            const std::size_t cell = fine ? i / 2 : (i - 120) / 6;
            const int gridWidth = fine ? 10 : 5;
            const float stride = fine ? 8.0f : 16.0f;
            // Regressor 0 is the box centre's x offset from the anchor in pixels, and regressor 2
            // the box width.
            const double cx = (static_cast<double>(cell % gridWidth) + 0.5) * stride + ref.regressors[i * 16];
            const double w = ref.regressors[i * 16 + 2];
            EXPECT_NEAR(all[i].score, 1.0 / (1.0 + std::exp(-ref.logits[i])), 1e-4) << "anchor " << i;
            EXPECT_NEAR((all[i].box.left + all[i].box.right) / 2, cx, 1e-2) << "anchor " << i;
            EXPECT_NEAR(all[i].box.right - all[i].box.left, w, 1e-2) << "anchor " << i;
        }
        std::vector<CnnFace> banded;
        std::vector<uint64_t> bandKeys;
        // The ranges meet at 1 and end at 3, the number of coarse grid rows (48 / 16), so no row
        // is left out or scanned twice.
        for (auto [from, to] : {std::pair{0, 1}, std::pair{1, 3}}) {
            std::vector<uint64_t> k;
            const std::vector<CnnFace> part = cnn.scan(in, 0.0f, workspace, from, to, &k);
            banded.insert(banded.end(), part.begin(), part.end());
            bandKeys.insert(bandKeys.end(), k.begin(), k.end());
        }
        // Joined bands need not follow the single pass's order, where the whole fine grid precedes
        // the coarse one. Sorting indices by key restores it and leaves faces and keys paired.
        std::vector<std::size_t> order(banded.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bandKeys[a] < bandKeys[b]; });
        ASSERT_EQ(banded.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            const CnnFace& a = all[i];
            const CnnFace& b = banded[order[i]];
            EXPECT_EQ(bandKeys[order[i]], keys[i]);
            // Exact equality on purpose: splitting the scan into bands may not change even the
            // last bit of these values.
            EXPECT_TRUE(a.score == b.score && a.box == b.box && a.keypoints[3].x == b.keypoints[3].x)
                << "anchor " << i;
        }
    }
}

}  // namespace
}  // namespace tavvy::detector
