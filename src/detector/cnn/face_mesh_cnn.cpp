// The face-presence check's inference: weights re-laid out once for the detector network's
// kernels, activations in HWC buffers whose channel count is rounded up to kLanes (the padding
// channels stay zero). A 192x192 crop is small enough to keep two whole layers, so the network
// runs layer by layer between two buffers of the caller's workspace.
#include "detector/cnn/face_mesh_cnn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "detector/cnn/cnn_kernels.h"
#include "detector/cnn/face_mesh_model_data.h"

namespace tavvy::detector {
namespace {

namespace m = mesh_model;

int roundUp(int n) { return (n + cnn::kLanes - 1) / cnn::kLanes * cnn::kLanes; }

float weight(uint32_t index) { return cnn::halfToFloat(m::kWeightsFp16[index]); }

// Where a workspace keeps what: the input, two layers, a depthwise output row, a max-pooled
// row, and the flag's output.
struct WorkspaceLayout {
    std::size_t input = 0, layer = 0, row = 0, total = 0;
};

WorkspaceLayout workspaceLayout() {
    WorkspaceLayout w;
    w.input = static_cast<std::size_t>(kFaceMeshInputSize) * kFaceMeshInputSize * 3;
    const int stemSize = m::kStem.size / m::kStem.stride;
    w.layer = static_cast<std::size_t>(stemSize) * stemSize * roundUp(m::kStem.outChannels);
    for (int s = 0; s < m::kStageCount; ++s) {
        const m::Stage& st = m::kStages[s];
        const std::size_t out = static_cast<std::size_t>(st.pointwise.size);
        w.layer = std::max(w.layer, out * out * roundUp(st.pointwise.outChannels));
        w.row = std::max(w.row, out * roundUp(st.pointwise.inChannels));
    }
    w.total = w.input + 2 * w.layer + 2 * w.row + cnn::kLanes;
    return w;
}

float sigmoid(float logit) {
    logit = std::clamp(logit, -100.0f, 100.0f);
    return 1.0f / (1.0f + std::exp(-logit));
}

bool usableBox(const RectF& box) {
    return std::isfinite(box.left) && std::isfinite(box.top) && std::isfinite(box.right) && std::isfinite(box.bottom) &&
           box.right > box.left && box.bottom > box.top;
}

}  // namespace

FaceMeshCnn::Workspace::Workspace() : floats_(workspaceLayout().total) {}

FaceMeshCnn::FaceMeshCnn(const cnn::Kernels& kernels) : kernels_(&kernels) {
    auto take = [this](std::size_t count) {
        const std::size_t at = params_.size();
        params_.resize(at + count, 0.0f);
        return at;
    };
    // A KxK convolution as a matrix [K*K * tapStride][outStride]: row t * tapStride + i holds
    // input channel i of tap t (rows for padding channels stay zero).
    auto conv = [&](const m::Conv& c, int tapStride, int stride) {
        Layer l;
        l.size = c.size;
        l.inChannels = c.inChannels;
        l.outChannels = c.outChannels;
        l.stride = stride;
        l.inStride = roundUp(c.inChannels);
        l.outStride = roundUp(c.outChannels);
        const int taps = c.kernel * c.kernel;
        l.weights = take(static_cast<std::size_t>(taps) * tapStride * l.outStride);
        l.bias = take(l.outStride);
        for (int o = 0; o < c.outChannels; ++o) {
            params_[l.bias + o] = weight(c.bias + o);
            for (int t = 0; t < taps; ++t)
                for (int i = 0; i < c.inChannels; ++i)
                    params_[l.weights + (static_cast<std::size_t>(t) * tapStride + i) * l.outStride + o] =
                        weight(c.weights + (static_cast<uint32_t>(o) * taps + t) * c.inChannels + i);
        }
        return l;
    };
    auto slopes = [&](Layer& l, uint32_t from) {
        l.slopes = take(l.outStride);
        for (int o = 0; o < l.outChannels; ++o) params_[l.slopes + o] = weight(from + o);
    };

    stem_ = conv(m::kStem, m::kStem.inChannels, m::kStem.stride);
    slopes(stem_, m::kStemSlopes);
    for (int s = 0; s < m::kStageCount; ++s) {
        const m::Stage& st = m::kStages[s];
        Layer l = conv(st.pointwise, roundUp(st.pointwise.inChannels), st.stride);
        slopes(l, st.slopes);
        l.block = st.block != 0;
        if (l.block) {
            const m::Conv& dw = st.depthwise;
            l.size = dw.size;
            l.dwWeights = take(static_cast<std::size_t>(9) * l.inStride);
            l.dwBias = take(l.inStride);
            for (int c = 0; c < dw.inChannels; ++c) {
                params_[l.dwBias + c] = weight(dw.bias + c);
                for (int t = 0; t < 9; ++t)
                    params_[l.dwWeights + static_cast<std::size_t>(t) * l.inStride + c] =
                        weight(dw.weights + static_cast<uint32_t>(t) * dw.inChannels + c);
            }
        }
        stages_.push_back(l);
    }
    flag_ = conv(m::kFlag, roundUp(m::kFlag.inChannels), 1);
}

float FaceMeshCnn::forward(const float* input, Workspace& ws, std::vector<std::vector<float>>* layers) const {
    const cnn::Kernels& k = *kernels_;
    const WorkspaceLayout w = workspaceLayout();
    if (ws.floats_.size() < w.total) ws.floats_.resize(w.total);  // a workspace is made full size
    float* cur = ws.floats_.data() + w.input;
    float* next = cur + w.layer;
    float* dwRow = next + w.layer;
    float* pooled = dwRow + w.row;
    float* flagOut = pooled + w.row;
    const float* p = params_.data();

    auto record = [&](const float* map, int size, int channels, int stride) {
        if (!layers) return;
        std::vector<float>& v = layers->emplace_back(static_cast<std::size_t>(size) * size * channels);
        for (int i = 0; i < size * size; ++i)
            std::copy_n(map + static_cast<std::size_t>(i) * stride, channels,
                        v.data() + static_cast<std::size_t>(i) * channels);
    };

    // Stem: output row y reads input rows 2y .. 2y+2 (the last one past the bottom edge is zeros).
    const int n = stem_.size, stemOut = n / 2;
    for (int y = 0; y < stemOut; ++y) {
        const float* rows[3];
        for (int r = 0; r < 3; ++r)
            rows[r] = 2 * y + r < n ? input + static_cast<std::size_t>(2 * y + r) * n * 3 : nullptr;
        k.stem3PreluRow(rows, n, 0, stemOut, p + stem_.weights, p + stem_.bias, p + stem_.slopes, stem_.outStride,
                        cur + static_cast<std::size_t>(y) * stemOut * stem_.outStride);
    }
    record(cur, stemOut, stem_.outChannels, stem_.outStride);

    for (const Layer& l : stages_) {
        const int size = l.size, out = size / l.stride;
        if (!l.block) {
            k.pointwisePrelu(cur, size * size, l.inStride, l.inStride, p + l.weights, p + l.bias, l.outStride, nullptr,
                             0, p + l.slopes, next);
        } else {
            auto row = [&](int y) {
                return y < 0 || y >= size ? nullptr : cur + static_cast<std::size_t>(y) * size * l.inStride;
            };
            for (int y = 0; y < out; ++y) {
                const float* rows[3];
                const float* residual;
                if (l.stride == 1) {
                    for (int r = 0; r < 3; ++r) rows[r] = row(y - 1 + r);
                    residual = rows[1];
                } else {
                    for (int r = 0; r < 3; ++r) rows[r] = row(2 * y + r);
                    k.maxPoolRow(rows[0], rows[1], l.inStride, 0, out, pooled);
                    residual = pooled;
                }
                k.depthwiseRow(rows, size, l.inStride, l.stride, 0, out, p + l.dwWeights, p + l.dwBias, dwRow);
                k.pointwisePrelu(dwRow, out, l.inStride, l.inStride, p + l.weights, p + l.bias, l.outStride, residual,
                                 l.inStride, p + l.slopes, next + static_cast<std::size_t>(y) * out * l.outStride);
            }
        }
        std::swap(cur, next);
        record(cur, out, l.outChannels, l.outStride);
    }

    // The flag's kernel covers the whole last map: one "pixel" of size * size * inStride inputs.
    const int flagInputs = flag_.size * flag_.size * flag_.inStride;
    k.pointwise(cur, 1, flagInputs, flagInputs, p + flag_.weights, p + flag_.bias, flag_.outStride, nullptr, 0, false,
                flagOut);
    return flagOut[0];
}

float FaceMeshCnn::presence(const Pixmap& image, const RectF& box, float rollDegrees, Workspace& ws) const {
    if (!usableBox(box)) return 0.0f;
    if (ws.floats_.size() < workspaceLayout().total) ws.floats_.resize(workspaceLayout().total);
    faceMeshCrop(image, box, rollDegrees, ws.input());
    return sigmoid(forward(ws.input(), ws));
}

void faceMeshCrop(const Pixmap& image, const RectF& box, float rollDegrees, float* input) {
    constexpr int n = kFaceMeshInputSize;
    const bool hasPixels = image.width > 0 && image.height > 0 &&
                           image.bgra.size() >= static_cast<std::size_t>(image.width) * image.height * 4;
    if (!hasPixels || !usableBox(box)) {
        std::fill_n(input, static_cast<std::size_t>(n) * n * 3, 0.0f);
        return;
    }
    const double side = kFaceMeshCropScale * std::max(double(box.right) - box.left, double(box.bottom) - box.top);
    const double cx = (double(box.left) + box.right) / 2, cy = (double(box.top) + box.bottom) / 2;
    const double angle = std::isfinite(rollDegrees) ? rollDegrees * (3.14159265358979323846 / 180.0) : 0.0;
    // The crop's x axis runs along the eye line: (cos, sin) on screen, y downwards.
    const double step = side / n, c = std::cos(angle) * step, s = std::sin(angle) * step;
    // Source position of a crop pixel's centre, in the picture's pixel-centre coordinates.
    const double limitX = image.width + 1.0, limitY = image.height + 1.0;
    for (int v = 0; v < n; ++v) {
        const double dv = v + 0.5 - n / 2.0;
        float* dst = input + static_cast<std::size_t>(v) * n * 3;
        for (int u = 0; u < n; ++u, dst += 3) {
            const double du = u + 0.5 - n / 2.0;
            // Clamped first so that far-away crops stay in int range; a tap outside adds black.
            const double sx = std::clamp(cx + c * du - s * dv - 0.5, -2.0, limitX);
            const double sy = std::clamp(cy + s * du + c * dv - 0.5, -2.0, limitY);
            const double fx = std::floor(sx), fy = std::floor(sy);
            const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
            const float wx = static_cast<float>(sx - fx), wy = static_cast<float>(sy - fy);
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (int ty = 0; ty < 2; ++ty) {
                const int y = y0 + ty;
                if (y < 0 || y >= image.height) continue;
                const float wRow = ty ? wy : 1.0f - wy;
                const uint8_t* row = image.row(y);
                for (int tx = 0; tx < 2; ++tx) {
                    const int x = x0 + tx;
                    if (x < 0 || x >= image.width) continue;
                    const float weightXY = wRow * (tx ? wx : 1.0f - wx);
                    const uint8_t* px = row + static_cast<std::size_t>(x) * 4;
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += weightXY * px[2 - ch];  // B, G, R -> R, G, B
                }
            }
            for (int ch = 0; ch < 3; ++ch) dst[ch] = sum[ch] / 255.0f;
        }
    }
}

}  // namespace tavvy::detector
