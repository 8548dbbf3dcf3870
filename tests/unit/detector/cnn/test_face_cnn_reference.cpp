// The optimised network against a slow, direct reading of the same layer tables: plain
// NHWC tensors without channel padding, double accumulators, TFLite's SAME padding rule,
// and an fp16 decoding of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "detector/cnn/face_cnn.h"
#include "detector/cnn/model_data.h"

namespace tavvy::detector {
namespace {

namespace m = cnn_model;

double fp16(uint16_t h) {
    const int sign = (h >> 15) ? -1 : 1;
    const int e = (h >> 10) & 31;
    const int f = h & 1023;
    if (e == 0) return sign * std::ldexp(f, -24);
    return sign * std::ldexp(1024 + f, e - 25);
}

struct Tensor {
    int h = 0, w = 0, c = 0;
    std::vector<double> v;
    Tensor(int h_, int w_, int c_) : h(h_), w(w_), c(c_), v(static_cast<size_t>(h_) * w_ * c_, 0.0) {}
    double& at(int y, int x, int k) { return v[(static_cast<size_t>(y) * w + x) * c + k]; }
    double get(int y, int x, int k) const {
        if (y < 0 || y >= h || x < 0 || x >= w) return 0.0;
        return v[(static_cast<size_t>(y) * w + x) * c + k];
    }
};

int samePadBefore(int in, int k, int stride) {
    const int out = (in + stride - 1) / stride;
    return std::max((out - 1) * stride + k - in, 0) / 2;
}

// Regular or depthwise convolution as TFLite defines it.
Tensor conv(const Tensor& in, const m::Conv& c, bool depthwise) {
    const int k = c.kernel, s = c.stride;
    const int pad = samePadBefore(in.h, k, s);
    Tensor out((in.h + s - 1) / s, (in.w + s - 1) / s, c.outChannels);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            for (int o = 0; o < out.c; ++o) {
                double sum = fp16(m::kWeightsFp16[c.bias + o]);
                for (int ky = 0; ky < k; ++ky)
                    for (int kx = 0; kx < k; ++kx) {
                        const int iy = y * s - pad + ky, ix = x * s - pad + kx;
                        if (depthwise) {
                            sum += in.get(iy, ix, o) * fp16(m::kWeightsFp16[c.weights + (ky * k + kx) * in.c + o]);
                        } else {
                            for (int i = 0; i < in.c; ++i)
                                sum += in.get(iy, ix, i) *
                                       fp16(m::kWeightsFp16[c.weights + ((o * k + ky) * k + kx) * in.c + i]);
                        }
                    }
                out.at(y, x, o) = sum;
            }
    return out;
}

Tensor relu(Tensor t) {
    for (double& v : t.v) v = std::max(v, 0.0);
    return t;
}

struct Reference {
    std::vector<Tensor> layers;
    std::vector<double> logits, regressors;
};

Reference referenceForward(const std::vector<float>& input) {
    Tensor x(128, 128, 3);
    for (size_t i = 0; i < input.size(); ++i) x.v[i] = input[i];
    Reference r;
    x = relu(conv(x, m::kStem, false));
    r.layers.push_back(x);
    std::vector<Tensor> heads(4, Tensor(0, 0, 0));
    for (int b = 0; b < m::kBlockCount; ++b) {
        const m::Block& block = m::kBlocks[b];
        Tensor y = conv(conv(x, block.depthwise, true), block.pointwise, false);
        for (int yy = 0; yy < y.h; ++yy)
            for (int xx = 0; xx < y.w; ++xx)
                for (int k = 0; k < x.c; ++k) {  // channels beyond x.c: zero padding
                    double res = x.get(yy, xx, k);
                    if (block.stride == 2)
                        res = std::max({x.get(2 * yy, 2 * xx, k), x.get(2 * yy, 2 * xx + 1, k),
                                        x.get(2 * yy + 1, 2 * xx, k), x.get(2 * yy + 1, 2 * xx + 1, k)});
                    y.at(yy, xx, k) += res;
                }
        x = relu(y);
        r.layers.push_back(x);
        for (int h = 0; h < 4; ++h)
            if (m::kHeads[h].source == b) heads[h] = conv(x, m::kHeads[h].conv, false);
    }
    // Reshape and concatenate: the classificators of both grids, then the regressors.
    for (int h = 0; h < 4; ++h) {
        std::vector<double>& dst = h < 2 ? r.logits : r.regressors;
        dst.insert(dst.end(), heads[h].v.begin(), heads[h].v.end());
    }
    return r;
}

std::vector<float> pseudoRandomInput(uint32_t seed) {
    std::vector<float> v(128 * 128 * 3);
    uint32_t s = seed;
    for (float& f : v) {
        s = s * 1664525u + 1013904223u;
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
                const double d = std::hypot(x - 64.0, y - 60.0) / 40.0;
                v[(y * 128 + x) * 3 + c] =
                    static_cast<float>(std::clamp(std::cos(d * 3.0 + c) * (1.0 - d * 0.3) + (x - y) / 400.0, -1.0, 1.0));
            }
    return v;
}

void expectClose(const std::vector<float>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    double scale = 0;
    for (double w : want) scale = std::max(scale, std::abs(w));
    const double tolerance = 1e-4 * std::max(scale, 1.0);
    size_t bad = 0;
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const double err = std::abs(got[i] - want[i]);
        worst = std::max(worst, err);
        if (!(err <= tolerance)) ++bad;
    }
    EXPECT_EQ(bad, 0u) << what << ": worst error " << worst << " for values up to " << scale;
}

TEST(FaceCnnReference, EveryLayerAndBothOutputsMatchTheDirectImplementation) {
    const FaceCnn cnn;
    for (const std::vector<float>& input : {pseudoRandomInput(1), pseudoRandomInput(77), smoothInput()}) {
        const Reference ref = referenceForward(input);
        CnnRawOutput out;
        std::vector<std::vector<float>> layers;
        cnn.forward(input.data(), out, &layers);
        ASSERT_EQ(layers.size(), ref.layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            expectClose(layers[i], ref.layers[i].v, "activations");
        }
        EXPECT_EQ(out.logits.size(), 896u);
        EXPECT_EQ(out.regressors.size(), 896u * 16u);
        expectClose(out.logits, ref.logits, "logits");
        expectClose(out.regressors, ref.regressors, "regressors");
    }
}

}  // namespace
}  // namespace tavvy::detector
