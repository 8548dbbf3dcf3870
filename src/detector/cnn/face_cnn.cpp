// The face verifier's inference: weights re-laid out once for the kernels, activations in
// HWC buffers whose channel count is rounded up to kLanes (the padding channels stay zero,
// which keeps the inner loops free of remainders).
#include "detector/cnn/face_cnn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "detector/cnn/cnn_kernels.h"
#include "detector/cnn/model_data.h"

namespace tavvy::detector {
namespace {

namespace m = cnn_model;

int roundUp(int n) { return (n + cnn::kLanes - 1) / cnn::kLanes * cnn::kLanes; }

// IEEE 754 half to float, subnormals and infinities included.
float halfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // subnormal: normalise the mantissa
        exponent = 113;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

float weight(uint32_t index) { return halfToFloat(m::kWeightsFp16[index]); }

float sigmoid(float logit) {
    logit = std::clamp(logit, -100.0f, 100.0f);
    return 1.0f / (1.0f + std::exp(-logit));
}

float iou(const CnnFace& a, const CnnFace& b) {
    const float w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const float h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (!(w > 0 && h > 0)) return 0;
    const float inter = w * h;
    const float uni = (a.right - a.left) * (a.bottom - a.top) + (b.right - b.left) * (b.bottom - b.top) - inter;
    return uni > 0 ? inter / uni : 0;
}

}  // namespace

FaceCnn::FaceCnn() {
    auto take = [this](std::size_t count) {
        const std::size_t at = params_.size();
        params_.resize(at + count, 0.0f);
        return at;
    };
    // A KxK (or 1x1) convolution as a matrix [K*K*in][outStride]; a 1x1 one reads padded
    // input channels, which get zero rows.
    auto convLayer = [&](const m::Conv& c, int inRows) {
        Layer l;
        l.size = c.size;
        l.inChannels = c.inChannels;
        l.outChannels = c.outChannels;
        l.stride = c.stride;
        l.inStride = roundUp(c.inChannels);
        l.outStride = roundUp(c.outChannels);
        l.weights = take(static_cast<std::size_t>(inRows) * l.outStride);
        l.bias = take(l.outStride);
        const int taps = c.kernel * c.kernel;
        for (int o = 0; o < c.outChannels; ++o) {
            params_[l.bias + o] = weight(c.bias + o);
            for (int t = 0; t < taps; ++t)
                for (int i = 0; i < c.inChannels; ++i) {
                    const int row = c.kernel == 1 ? i : t * c.inChannels + i;
                    params_[l.weights + static_cast<std::size_t>(row) * l.outStride + o] =
                        weight(c.weights + (static_cast<uint32_t>(o) * taps + t) * c.inChannels + i);
                }
        }
        return l;
    };

    stem_ = convLayer(m::kStem, m::kStem.kernel * m::kStem.kernel * m::kStem.inChannels);
    for (int b = 0; b < m::kBlockCount; ++b) {
        const m::Block& block = m::kBlocks[b];
        Layer l = convLayer(block.pointwise, roundUp(block.pointwise.inChannels));
        l.size = block.depthwise.size;
        l.stride = block.stride;
        const m::Conv& dw = block.depthwise;
        l.dwWeights = take(static_cast<std::size_t>(9) * l.inStride);
        l.dwBias = take(l.inStride);
        for (int c = 0; c < dw.inChannels; ++c) {
            params_[l.dwBias + c] = weight(dw.bias + c);
            for (int t = 0; t < 9; ++t)
                params_[l.dwWeights + static_cast<std::size_t>(t) * l.inStride + c] =
                    weight(dw.weights + static_cast<uint32_t>(t) * dw.inChannels + c);
        }
        blocks_.push_back(l);
    }
    for (int h = 0; h < 4; ++h) {
        heads_[h] = convLayer(m::kHeads[h].conv, roundUp(m::kHeads[h].conv.inChannels));
        headSource_[h] = m::kHeads[h].source;
    }
}

void FaceCnn::forward(const float* input, CnnRawOutput& out, std::vector<std::vector<float>>* layers) const {
    const cnn::Kernels& k = cnn::cnnKernels();
    const float* p = params_.data();
    std::size_t largest = static_cast<std::size_t>(stem_.size / 2) * (stem_.size / 2) * stem_.outStride;
    for (const Layer& l : blocks_)
        largest = std::max(largest, static_cast<std::size_t>(l.size) * l.size * std::max(l.inStride, l.outStride));
    // Three activation buffers, kept per thread between runs: every kernel writes all the
    // floats it later reads, so their old contents never matter.
    thread_local std::vector<float> scratch;
    if (scratch.size() < 3 * largest) scratch.resize(3 * largest);
    float* x = scratch.data();
    float* t = x + largest;
    float* y = t + largest;

    auto record = [layers](const float* data, int size, int channels, int stride) {
        if (!layers) return;
        std::vector<float>& v = layers->emplace_back(static_cast<std::size_t>(size) * size * channels);
        for (int i = 0; i < size * size; ++i)
            std::copy_n(data + static_cast<std::size_t>(i) * stride, channels, v.data() + static_cast<std::size_t>(i) * channels);
    };

    k.stemConv(input, stem_.size, p + stem_.weights, p + stem_.bias, stem_.outStride, x);
    int size = stem_.size / 2;
    record(x, size, stem_.outChannels, stem_.outStride);

    std::vector<float> headOut[4];
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        const Layer& l = blocks_[b];
        const int outSize = l.size / l.stride;
        k.depthwise3x3(x, l.size, l.inStride, l.stride, p + l.dwWeights, p + l.dwBias, t);
        if (l.stride == 2) {
            // the residual path: 2x2 max-pool of the block input, into y for now
            k.maxPool2x2(x, l.size, l.inStride, y);
            std::swap(x, y);
        }
        k.pointwise(t, outSize * outSize, l.inStride, l.inStride, p + l.weights, p + l.bias, l.outStride,
                    x, l.inStride, true, y);
        std::swap(x, y);
        record(x, outSize, l.outChannels, l.outStride);
        for (int h = 0; h < 4; ++h) {
            if (headSource_[h] != static_cast<int>(b)) continue;
            const Layer& hl = heads_[h];
            headOut[h].resize(static_cast<std::size_t>(outSize) * outSize * hl.outStride);
            k.pointwise(x, outSize * outSize, hl.inStride, hl.inStride, p + hl.weights, p + hl.bias,
                        hl.outStride, nullptr, 0, false, headOut[h].data());
        }
    }

    // Heads 0 and 1 hold one logit per anchor, heads 2 and 3 kCnnRegressorsPerAnchor each.
    out.logits.clear();
    out.regressors.clear();
    for (int h = 0; h < 4; ++h) {
        const Layer& hl = heads_[h];
        std::vector<float>& dst = h < 2 ? out.logits : out.regressors;
        for (int i = 0; i < hl.size * hl.size; ++i)
            dst.insert(dst.end(), headOut[h].begin() + static_cast<std::ptrdiff_t>(i) * hl.outStride,
                       headOut[h].begin() + static_cast<std::ptrdiff_t>(i) * hl.outStride + hl.outChannels);
    }
}

std::vector<CnnFace> FaceCnn::run(const float* input, float minScore) const {
    CnnRawOutput raw;
    forward(input, raw);
    return weightedNms(decodeCnnOutput(raw.logits, raw.regressors, cnnAnchors(), minScore));
}

std::span<const Point> cnnAnchors() {
    static const std::vector<Point> anchors = [] {
        std::vector<Point> a;
        for (int h = 0; h < 2; ++h) {
            const m::Conv& c = m::kHeads[h].conv;
            const float stride = static_cast<float>(kCnnInputSize) / c.size;
            for (int row = 0; row < c.size; ++row)
                for (int col = 0; col < c.size; ++col)
                    for (int k = 0; k < c.outChannels; ++k)
                        a.push_back({(col + 0.5f) * stride, (row + 0.5f) * stride});
        }
        return a;
    }();
    return anchors;
}

std::vector<CnnFace> decodeCnnOutput(std::span<const float> logits, std::span<const float> regressors,
                                     std::span<const Point> anchors, float minScore) {
    std::vector<CnnFace> faces;
    const std::size_t n = std::min({logits.size(), anchors.size(), regressors.size() / kCnnRegressorsPerAnchor});
    for (std::size_t i = 0; i < n; ++i) {
        const float score = sigmoid(logits[i]);
        if (!(score >= minScore)) continue;
        const float* r = regressors.data() + i * kCnnRegressorsPerAnchor;
        const Point a = anchors[i];
        CnnFace f;
        f.score = score;
        const float cx = a.x + r[0], cy = a.y + r[1];
        f.left = cx - r[2] / 2;
        f.right = cx + r[2] / 2;
        f.top = cy - r[3] / 2;
        f.bottom = cy + r[3] / 2;
        for (int k = 0; k < 6; ++k) f.keypoints[k] = {a.x + r[4 + 2 * k], a.y + r[5 + 2 * k]};
        faces.push_back(f);
    }
    return faces;
}

std::vector<CnnFace> weightedNms(std::vector<CnnFace> faces, float iouThreshold) {
    std::stable_sort(faces.begin(), faces.end(), [](const CnnFace& a, const CnnFace& b) { return a.score > b.score; });
    std::vector<CnnFace> merged;
    std::vector<bool> used(faces.size(), false);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (used[i]) continue;
        double total = 0, l = 0, t = 0, r = 0, b = 0;
        std::array<double, 12> kp{};
        for (std::size_t j = i; j < faces.size(); ++j) {
            if (used[j] || (j != i && !(iou(faces[i], faces[j]) > iouThreshold))) continue;
            used[j] = true;
            const CnnFace& f = faces[j];
            const double w = f.score;
            total += w;
            l += w * f.left;
            t += w * f.top;
            r += w * f.right;
            b += w * f.bottom;
            for (int k = 0; k < 6; ++k) {
                kp[2 * k] += w * f.keypoints[k].x;
                kp[2 * k + 1] += w * f.keypoints[k].y;
            }
        }
        CnnFace m = faces[i];
        if (total > 0) {
            m.left = static_cast<float>(l / total);
            m.top = static_cast<float>(t / total);
            m.right = static_cast<float>(r / total);
            m.bottom = static_cast<float>(b / total);
            for (int k = 0; k < 6; ++k)
                m.keypoints[k] = {static_cast<float>(kp[2 * k] / total), static_cast<float>(kp[2 * k + 1] / total)};
        }
        merged.push_back(m);
    }
    return merged;
}

void cropToCnnInput(const Pixmap& image, float cx, float cy, float side, float* input) {
    constexpr int n = kCnnInputSize;
    const bool hasPixels = image.width > 0 && image.height > 0 &&
                           image.bgra.size() >= static_cast<std::size_t>(image.width) * image.height * 4;
    if (!hasPixels || !(std::isfinite(cx) && std::isfinite(cy) && std::isfinite(side) && side > 0)) {
        std::fill_n(input, static_cast<std::size_t>(n) * n * 3, -1.0f);
        return;
    }
    const float scale = side / n;
    // The two source taps of each output column (and row) with their weights. A tap outside
    // the picture gets weight 0 and a valid index, so it adds black without a branch.
    // Coordinates are clamped first so that far-away crops stay in int range.
    struct Taps {
        int a, b;
        float wa, wb;
    };
    auto taps = [&](float origin, int limit, Taps* out) {
        for (int i = 0; i < n; ++i) {
            float s = origin + (i + 0.5f) * scale - 0.5f;
            s = std::clamp(s, -2.0f, static_cast<float>(limit) + 1.0f);
            const float f = std::floor(s);
            const int a = static_cast<int>(f);
            const float w = s - f;
            const bool aInside = a >= 0 && a < limit, bInside = a + 1 >= 0 && a + 1 < limit;
            out[i] = {aInside ? a : 0, bInside ? a + 1 : 0, aInside ? 1 - w : 0.0f, bInside ? w : 0.0f};
        }
    };
    Taps xs[n], ys[n];
    taps(cx - side / 2, image.width, xs);
    taps(cy - side / 2, image.height, ys);
    for (int v = 0; v < n; ++v) {
        const Taps ty = ys[v];
        const uint8_t* rowA = image.row(ty.a);
        const uint8_t* rowB = image.row(ty.b);
        float* dst = input + static_cast<std::size_t>(v) * n * 3;
        for (int u = 0; u < n; ++u, dst += 3) {
            const Taps tx = xs[u];
            const uint8_t* a0 = rowA + static_cast<std::size_t>(tx.a) * 4;
            const uint8_t* a1 = rowA + static_cast<std::size_t>(tx.b) * 4;
            const uint8_t* b0 = rowB + static_cast<std::size_t>(tx.a) * 4;
            const uint8_t* b1 = rowB + static_cast<std::size_t>(tx.b) * 4;
            for (int c = 0; c < 3; ++c) {  // B, G, R in the pixmap; R, G, B for the model
                const float top = tx.wa * a0[2 - c] + tx.wb * a1[2 - c];
                const float bottom = tx.wa * b0[2 - c] + tx.wb * b1[2 - c];
                dst[c] = (ty.wa * top + ty.wb * bottom) / 127.5f - 1.0f;
            }
        }
    }
}

std::vector<CnnFace> detectInCrop(const FaceCnn& cnn, const Pixmap& image, float cx, float cy, float side,
                                  float minScore) {
    if (!(std::isfinite(cx) && std::isfinite(cy) && std::isfinite(side) && side > 0)) return {};
    thread_local std::vector<float> input(static_cast<std::size_t>(kCnnInputSize) * kCnnInputSize * 3);
    cropToCnnInput(image, cx, cy, side, input.data());
    std::vector<CnnFace> faces = cnn.run(input.data(), minScore);
    const float scale = side / kCnnInputSize;
    const float x0 = cx - side / 2, y0 = cy - side / 2;
    for (CnnFace& f : faces) {
        f.left = x0 + f.left * scale;
        f.right = x0 + f.right * scale;
        f.top = y0 + f.top * scale;
        f.bottom = y0 + f.bottom * scale;
        for (Point& k : f.keypoints) k = {x0 + k.x * scale, y0 + k.y * scale};
    }
    return faces;
}

}  // namespace tavvy::detector
