#pragma once
// What the network tests share: the photos of tests/data/faces, and the pieces of the slow,
// direct reading of a model's layer tables that the reference tests check the optimised
// networks against (plain NHWC tensors without channel padding, double accumulators,
// TFLite's SAME padding rule, and an fp16 decoding of its own).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pixmap.h"
#include "detector/cnn/model_data.h"
#include "source_paths.h"

namespace tavvy::detector::test {

inline Pixmap loadPng(const std::string& name) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string path = tavvy::test::testData("faces/" + name);
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
    image.format = PNG_FORMAT_BGRA;
    Pixmap p = Pixmap::create(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
    if (!png_image_finish_read(&image, nullptr, p.bgra.data(), 0, nullptr)) throw std::runtime_error("bad " + path);
    return p;
}

inline double fp16(uint16_t h) {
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

inline int samePadBefore(int in, int k, int stride) {
    const int out = (in + stride - 1) / stride;
    return std::max((out - 1) * stride + k - in, 0) / 2;
}

// Regular or depthwise convolution as TFLite defines it, SAME padding, weights from `fp16w`.
inline Tensor conv(const Tensor& in, const cnn_model::Conv& c, bool depthwise, const uint16_t* fp16w) {
    const int k = c.kernel, s = c.stride;
    const int pad = samePadBefore(in.h, k, s);
    Tensor out((in.h + s - 1) / s, (in.w + s - 1) / s, c.outChannels);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            for (int o = 0; o < out.c; ++o) {
                double sum = fp16(fp16w[c.bias + o]);
                for (int ky = 0; ky < k; ++ky)
                    for (int kx = 0; kx < k; ++kx) {
                        const int iy = y * s - pad + ky, ix = x * s - pad + kx;
                        if (depthwise) {
                            sum += in.get(iy, ix, o) * fp16(fp16w[c.weights + (ky * k + kx) * in.c + o]);
                        } else {
                            for (int i = 0; i < in.c; ++i)
                                sum += in.get(iy, ix, i) * fp16(fp16w[c.weights + ((o * k + ky) * k + kx) * in.c + i]);
                        }
                    }
                out.at(y, x, o) = sum;
            }
    return out;
}

// A block's residual added to y: x (2x2 max-pooled when the block strides), whose channels
// are fewer than y's or as many (the rest is zero padding).
inline void addResidual(Tensor& y, const Tensor& x, int stride) {
    for (int yy = 0; yy < y.h; ++yy)
        for (int xx = 0; xx < y.w; ++xx)
            for (int k = 0; k < x.c; ++k) {
                double res = x.get(yy, xx, k);
                if (stride == 2)
                    res = std::max({x.get(2 * yy, 2 * xx, k), x.get(2 * yy, 2 * xx + 1, k),
                                    x.get(2 * yy + 1, 2 * xx, k), x.get(2 * yy + 1, 2 * xx + 1, k)});
                y.at(yy, xx, k) += res;
            }
}

// Equal to 1e-4 of the largest value (or of 1).
inline ::testing::AssertionResult closeTo(const std::vector<float>& got, const std::vector<double>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " values, expected " << want.size();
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
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " values off, worst error " << worst << " for values up to "
                                         << scale;
}

}  // namespace tavvy::detector::test
