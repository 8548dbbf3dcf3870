// The face-presence check's inference: weights re-laid out once for the detector network's
// kernels, activations in HWC buffers whose channel count is rounded up to kLanes (the padding
// channels stay zero). A 192x192 crop is small enough to keep two whole layers, so the network
// runs layer by layer between two buffers of the caller's workspace.
#include "detector/cnn/face_mesh_cnn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define TAVVY_CROP_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detector/cnn/cnn_kernels.h"
#include "detector/cnn/face_mesh_model_data.h"

namespace tavvy::detector {
namespace {

namespace m = mesh_model;

int roundUp(int n) { return (n + cnn::kLanes - 1) / cnn::kLanes * cnn::kLanes; }

// Stored weights: the weight at model offset `at` is fp16[at - from], or floats[at - from].
struct StoredWeights {
    const uint16_t* fp16;
    const float* floats;
    uint32_t from;
    float operator()(uint32_t at) const { return fp16 ? cnn::halfToFloat(fp16[at - from]) : floats[at - from]; }
};

// What the head's roll needs, back from int8 (see face_mesh_model_data.h).
std::vector<float> rollWeights() {
    std::vector<float> w(m::kRollWeightCount);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<float>(m::kRollWeightsInt8[i]) * cnn::halfToFloat(m::kRollScalesFp16[i / m::kRollBlock]);
    return w;
}

double degreesOf(double dx, double dy) { return std::atan2(dy, dx) * (180.0 / 3.14159265358979323846); }

double wrapDegrees(double d) { return d - 360.0 * std::floor((d + 180.0) / 360.0); }

// Where a workspace keeps what: the input, two maps of the stem and trunk, two of a branch, a
// depthwise output row, a max-pooled row, a branch's output, and the landmarks for presence().
struct WorkspaceLayout {
    std::size_t input = 0, map = 0, branchMap = 0, row = 0, output = 0, marks = 0, total = 0;
};

WorkspaceLayout workspaceLayout() {
    WorkspaceLayout w;
    w.input = static_cast<std::size_t>(kFaceMeshInputSize) * kFaceMeshInputSize * 3;
    const std::size_t stemSize = static_cast<std::size_t>(m::kStem.size / m::kStem.stride);
    w.map = stemSize * stemSize * roundUp(m::kStem.outChannels);
    auto fit = [&](const m::Stage* stages, int count, std::size_t& map) {
        for (int s = 0; s < count; ++s) {
            const std::size_t out = static_cast<std::size_t>(stages[s].pointwise.size);
            map = std::max(map, out * out * roundUp(stages[s].pointwise.outChannels));
            w.row = std::max(w.row, out * roundUp(stages[s].pointwise.inChannels));
        }
    };
    fit(m::kTrunk, m::kTrunkCount, w.map);
    fit(m::kFlagStages, m::kFlagStagesCount, w.branchMap);
    fit(m::kLandmarkStages, m::kLandmarkStagesCount, w.branchMap);
    w.output = static_cast<std::size_t>(roundUp(std::max(m::kFlag.outChannels, m::kLandmarks.outChannels)));
    w.marks = static_cast<std::size_t>(kFaceMeshLandmarks) * 3;
    w.total = w.input + 2 * w.map + 2 * w.branchMap + 2 * w.row + w.output + w.marks;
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

// Where the crop lies: a crop point (u, v), in crop pixels from the crop's centre, is the
// picture point (cx + c * u - s * v, cy + s * u + c * v). The crop's x axis runs along the eye
// line: (cos, sin) of the roll on screen, y downwards.
struct CropFrame {
    double cx, cy, c, s;
};

CropFrame cropFrame(const RectF& box, float rollDegrees) {
    const double side = kFaceMeshCropScale * std::max(double(box.right) - box.left, double(box.bottom) - box.top);
    const double angle = std::isfinite(rollDegrees) ? rollDegrees * (3.14159265358979323846 / 180.0) : 0.0;
    const double step = side / kFaceMeshInputSize;
    return {(double(box.left) + box.right) / 2, (double(box.top) + box.bottom) / 2, std::cos(angle) * step,
            std::sin(angle) * step};
}

}  // namespace

FaceMeshCnn::Workspace::Workspace() : floats_(workspaceLayout().total) {}

FaceMeshCnn::FaceMeshCnn(const uint16_t* landmarkWeights, const cnn::Kernels& kernels, CnnPrecision precision)
    : kernels_(&kernels) {
    auto take = [this](std::size_t count) {
        const std::size_t at = params_.size();
        params_.resize(at + count, 0.0f);
        return at;
    };
    // A KxK convolution as a matrix [K*K * tapStride][outStride]: row t * tapStride + i holds
    // input channel i of tap t (rows for padding channels stay zero).
    auto conv = [&](const StoredWeights& weight, const m::Conv& c, int tapStride, int stride) {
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
    auto slopes = [&](const StoredWeights& weight, Layer& l, uint32_t from) {
        l.slopes = take(l.outStride);
        for (int o = 0; o < l.outChannels; ++o) params_[l.slopes + o] = weight(from + o);
    };
    auto stages = [&](const StoredWeights& weight, const m::Stage* table, int count) {
        std::vector<Layer> out;
        for (int s = 0; s < count; ++s) {
            const m::Stage& st = table[s];
            Layer l = conv(weight, st.pointwise, roundUp(st.pointwise.inChannels), st.stride);
            slopes(weight, l, st.slopes);
            l.block = st.block != 0;
            if (l.block) {
                const m::Conv& dw = st.depthwise;
                l.size = dw.size;
                l.dwWeights = take(static_cast<std::size_t>(9) * l.inStride);
                l.dwBias = take(l.inStride);
                cnn::layOutDepthwise(
                    [](const void* stored, uint32_t at) { return (*static_cast<const StoredWeights*>(stored))(at); },
                    &weight, dw.weights, dw.bias, dw.inChannels, l.inStride, params_.data() + l.dwWeights,
                    params_.data() + l.dwBias);
            }
            out.push_back(l);
        }
        return out;
    };

    const StoredWeights flagWeights{m::kWeightsFp16, nullptr, 0};
    stem_ = conv(flagWeights, m::kStem, m::kStem.inChannels, m::kStem.stride);
    slopes(flagWeights, stem_, m::kStemSlopes);
    trunk_ = stages(flagWeights, m::kTrunk, m::kTrunkCount);
    flagStages_ = stages(flagWeights, m::kFlagStages, m::kFlagStagesCount);
    flag_ = conv(flagWeights, m::kFlag, roundUp(m::kFlag.inChannels), 1);
    const std::vector<float> roll = rollWeights();
    const StoredWeights rollStored{nullptr, roll.data(), m::kLandmarkWeightsFrom};
    rollStages_ = stages(rollStored, m::kLandmarkStages, m::kLandmarkStagesCount);
    rollMarks_ = conv(rollStored, m::kRollMarks, roundUp(m::kRollMarks.inChannels), 1);
    if (landmarkWeights) {
        const StoredWeights markWeights{landmarkWeights, nullptr, m::kLandmarkWeightsFrom};
        landmarkStages_ = stages(markWeights, m::kLandmarkStages, m::kLandmarkStagesCount);
        landmarks_ = conv(markWeights, m::kLandmarks, roundUp(m::kLandmarks.inChannels), 1);
    }
    // As in the face network, the first stages stay in floats: their errors pass through all
    // the others.
    constexpr std::size_t kFloatStages = 2;
    if (precision == CnnPrecision::Fastest && kernels.pointwisePreluBf16) {
        auto pack = [&](std::vector<Layer>& layers, std::size_t from) {
            for (std::size_t i = from; i < layers.size(); ++i) {
                Layer& l = layers[i];
                if (l.inStride > cnn::kMaxBf16Inputs) continue;
                l.bf16 = true;
                l.pairs = appendBf16Pairs(packed_, params_.data() + l.weights, l.inStride, l.outStride);
            }
        };
        pack(trunk_, kFloatStages);
        pack(flagStages_, 0);
        pack(landmarkStages_, 0);
        pack(rollStages_, 0);
    }
}

namespace {

void record(std::vector<std::vector<float>>* layers, const float* map, int size, int channels, int stride) {
    if (!layers) return;
    std::vector<float>& v = layers->emplace_back(static_cast<std::size_t>(size) * size * channels);
    for (int i = 0; i < size * size; ++i)
        std::copy_n(map + static_cast<std::size_t>(i) * stride, channels,
                    v.data() + static_cast<std::size_t>(i) * channels);
}

}  // namespace

const float* FaceMeshCnn::runStages(const std::vector<Layer>& stages, const float* in, float* ping, float* pong,
                                    float* dwRow, float* pooled, std::vector<std::vector<float>>* layers) const {
    const cnn::Kernels& k = *kernels_;
    const float* p = params_.data();
    const float* cur = in;
    for (const Layer& l : stages) {
        float* next = ping;
        std::swap(ping, pong);
        const int size = l.size, out = size / l.stride;
        // The 1x1 convolution of `pixels` pixels from `from`, plus `residual`, into `to`.
        auto pointwise = [&](const float* from, int pixels, const float* residual, int residualStride, float* to) {
            if (l.bf16)
                k.pointwisePreluBf16(from, pixels, l.inStride, l.inStride, packed_.data() + l.pairs, p + l.bias,
                                     l.outStride, residual, residualStride, p + l.slopes, to);
            else
                k.pointwisePrelu(from, pixels, l.inStride, l.inStride, p + l.weights, p + l.bias, l.outStride, residual,
                                 residualStride, p + l.slopes, to);
        };
        if (!l.block) {
            pointwise(cur, size * size, nullptr, 0, next);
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
                pointwise(dwRow, out, residual, l.inStride, next + static_cast<std::size_t>(y) * out * l.outStride);
            }
        }
        cur = next;
        record(layers, cur, out, l.outChannels, l.outStride);
    }
    return cur;
}

// The kernel covers the whole last map: one "pixel" of size * size * inStride inputs.
void FaceMeshCnn::wholeMap(const Layer& l, const float* in, float* out) const {
    const int inputs = l.size * l.size * l.inStride;
    const float* p = params_.data();
    kernels_->pointwise(in, 1, inputs, inputs, p + l.weights, p + l.bias, l.outStride, nullptr, 0, false, out);
}

float FaceMeshCnn::forward(const float* input, Workspace& ws, float* landmarks,
                           std::vector<std::vector<float>>* layers) const {
    return run(input, ws, landmarks, nullptr, layers);
}

float FaceMeshCnn::run(const float* input, Workspace& ws, float* landmarks, float* rollMarks,
                       std::vector<std::vector<float>>* layers) const {
    const cnn::Kernels& k = *kernels_;
    const WorkspaceLayout w = workspaceLayout();
    if (ws.floats_.size() < w.total) ws.floats_.resize(w.total);  // a workspace is made full size
    float* a = ws.floats_.data() + w.input;
    float* b = a + w.map;
    float* c = b + w.map;
    float* d = c + w.branchMap;
    float* dwRow = d + w.branchMap;
    float* pooled = dwRow + w.row;
    float* out = pooled + w.row;
    const float* p = params_.data();

    // Stem: output row y reads input rows 2y .. 2y+2 (the last one past the bottom edge is zeros).
    const int n = stem_.size, stemOut = n / 2;
    for (int y = 0; y < stemOut; ++y) {
        const float* rows[3];
        for (int r = 0; r < 3; ++r)
            rows[r] = 2 * y + r < n ? input + static_cast<std::size_t>(2 * y + r) * n * 3 : nullptr;
        k.stem3PreluRow(rows, n, 0, stemOut, p + stem_.weights, p + stem_.bias, p + stem_.slopes, stem_.outStride,
                        a + static_cast<std::size_t>(y) * stemOut * stem_.outStride);
    }
    record(layers, a, stemOut, stem_.outChannels, stem_.outStride);
    const float* trunk = runStages(trunk_, a, b, a, dwRow, pooled, layers);

    wholeMap(flag_, runStages(flagStages_, trunk, c, d, dwRow, pooled, layers), out);
    const float logit = out[0];
    if (landmarks) {
        const std::size_t count = static_cast<std::size_t>(kFaceMeshLandmarks) * 3;
        if (!hasLandmarks()) {
            std::fill_n(landmarks, count, std::numeric_limits<float>::quiet_NaN());
        } else {
            wholeMap(landmarks_, runStages(landmarkStages_, trunk, c, d, dwRow, pooled, layers), out);
            std::copy_n(out, count, landmarks);
        }
    }
    if (rollMarks) {
        wholeMap(rollMarks_, runStages(rollStages_, trunk, c, d, dwRow, pooled, nullptr), out);
        std::copy_n(out, m::kRollMarks.outChannels, rollMarks);
    }
    return logit;
}

float FaceMeshCnn::presence(const PixelView& image, const RectF& box, float rollDegrees, Workspace& ws,
                            std::span<Point> landmarks) const {
    const bool marks = landmarks.size() >= static_cast<std::size_t>(kFaceMeshLandmarks);
    if (!usableBox(box)) {
        if (marks) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            std::fill_n(landmarks.begin(), kFaceMeshLandmarks, Point{nan, nan});
        }
        return 0.0f;
    }
    const WorkspaceLayout w = workspaceLayout();
    if (ws.floats_.size() < w.total) ws.floats_.resize(w.total);
    faceMeshCrop(image, box, rollDegrees, ws.input());
    if (!marks) return sigmoid(forward(ws.input(), ws));
    float* xyz = ws.floats_.data() + (w.total - w.marks);
    const float logit = forward(ws.input(), ws, xyz);
    const CropFrame f = cropFrame(box, rollDegrees);
    for (int i = 0; i < kFaceMeshLandmarks; ++i) {
        const double u = xyz[3 * i] - kFaceMeshInputSize / 2.0, v = xyz[3 * i + 1] - kFaceMeshInputSize / 2.0;
        landmarks[static_cast<std::size_t>(i)] = {static_cast<float>(f.cx + f.c * u - f.s * v),
                                                  static_cast<float>(f.cy + f.s * u + f.c * v)};
    }
    return sigmoid(logit);
}

FaceMeshCnn::Look FaceMeshCnn::look(const PixelView& image, const RectF& box, float rollDegrees, Workspace& ws) const {
    if (!usableBox(box)) return {0.0f, std::numeric_limits<float>::quiet_NaN()};
    const WorkspaceLayout w = workspaceLayout();
    if (ws.floats_.size() < w.total) ws.floats_.resize(w.total);
    faceMeshCrop(image, box, rollDegrees, ws.input());
    float marks[12];
    const float logit = run(ws.input(), ws, nullptr, marks, nullptr);
    // In the crop, whose x axis runs along the candidate's eye line: the eye line from the
    // right eye's middle to the left eye's, the mouth line from its right corner to its left.
    const double eyes =
        degreesOf((marks[4] + marks[6]) - (marks[0] + marks[2]), (marks[5] + marks[7]) - (marks[1] + marks[3]));
    const double mouth = degreesOf(marks[10] - marks[8], marks[11] - marks[9]);
    const double roll =
        wrapDegrees(eyes + wrapDegrees(mouth - eyes) / 2 + (std::isfinite(rollDegrees) ? rollDegrees : 0.0));
    return {sigmoid(logit), std::isfinite(roll) ? static_cast<float>(roll) : std::numeric_limits<float>::quiet_NaN()};
}

namespace {

#if defined(__SSE2__)
// Crop pixels u .. u + 3 of a row when all their taps lie inside the picture (false, nothing
// written, when one does not), computed as the one-pixel path below computes each: every lane
// a multiply, then an add, in the same order, so the floats are the same.
bool cropFour(const PixelView& image, double rowX, double rowY, double c, double s, int u, double lastX,
              double lastY, float scale, float* dst) {
    float wx[4], wy[4];
    int32_t a0[4], a1[4], b0[4], b1[4];  // B, G, R, X at (x0, y0), (x0 + 1, y0), ... y0 + 1
    for (int p = 0; p < 4; ++p) {
        const double sx = rowX + c * (u + p), sy = rowY + s * (u + p);
        if (!(sx >= 0 && sx < lastX && sy >= 0 && sy < lastY)) return false;
        const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
        wx[p] = static_cast<float>(sx - x0);
        wy[p] = static_cast<float>(sy - y0);
        const uint8_t* a = image.row(y0) + static_cast<std::size_t>(x0) * 4;
        const uint8_t* b = image.row(y0 + 1) + static_cast<std::size_t>(x0) * 4;
        std::memcpy(&a0[p], a, 4);
        std::memcpy(&a1[p], a + 4, 4);
        std::memcpy(&b0[p], b, 4);
        std::memcpy(&b1[p], b + 4, 4);
    }
    // Lanes built from registers: a 16-byte load of four 4-byte stores would wait for them.
    auto lanes = [](const float* v) { return _mm_set_ps(v[3], v[2], v[1], v[0]); };
    auto pixels = [](const int32_t* v) { return _mm_set_epi32(v[3], v[2], v[1], v[0]); };
    const __m128 one = _mm_set1_ps(1.0f), x = lanes(wx), y = lanes(wy);
    const __m128 w00 = _mm_mul_ps(_mm_sub_ps(one, y), _mm_sub_ps(one, x)), w01 = _mm_mul_ps(_mm_sub_ps(one, y), x),
                 w10 = _mm_mul_ps(y, _mm_sub_ps(one, x)), w11 = _mm_mul_ps(y, x);
    const __m128i pa0 = pixels(a0), pa1 = pixels(a1), pb0 = pixels(b0), pb1 = pixels(b1);
    const __m128i byte = _mm_set1_epi32(255);
    alignas(16) float out[3][4];
    for (int ch = 0; ch < 3; ++ch) {  // R, G, B from B, G, R
        const __m128i shift = _mm_cvtsi32_si128(8 * (2 - ch));
        auto channel = [&](__m128i px) { return _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(px, shift), byte)); };
        __m128 sum = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(w00, channel(pa0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(w01, channel(pa1)));
        sum = _mm_add_ps(sum, _mm_mul_ps(w10, channel(pb0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(w11, channel(pb1)));
        _mm_store_ps(out[ch], _mm_mul_ps(sum, _mm_set1_ps(scale)));
    }
    for (int p = 0; p < 4; ++p)
        for (int ch = 0; ch < 3; ++ch) dst[3 * p + ch] = out[ch][p];
    return true;
}
#endif

#ifdef TAVVY_CROP_AVX2
// What the sums of eight crop pixels need: their taps (B, G, R, X at (x0, y0), (x0 + 1, y0),
// (x0, y0 + 1), (x0 + 1, y0 + 1)) and their fractions wx, wy.
struct Eight {
    __m256i taps[4];
    __m256 x, y;
};

// Crop pixels u .. u + 7's taps and fractions as the one-pixel path finds them (positions in
// doubles, four to a register), or false when a tap lies outside.
__attribute__((target("avx2"), always_inline)) inline bool fetchEight(const PixelView& image, double rowX, double rowY,
                                                                      double c, double s, int u, double lastX,
                                                                      double lastY, Eight& e) {
    __m128i xi[2], yi[2];
    __m128 wx[2], wy[2];
    int inside = 15;
    for (int h = 0; h < 2; ++h) {
        const __m256d at = _mm256_add_pd(_mm256_set1_pd(u + 4 * h), _mm256_set_pd(3, 2, 1, 0));
        const __m256d sx = _mm256_add_pd(_mm256_set1_pd(rowX), _mm256_mul_pd(_mm256_set1_pd(c), at));
        const __m256d sy = _mm256_add_pd(_mm256_set1_pd(rowY), _mm256_mul_pd(_mm256_set1_pd(s), at));
        const __m256d zero = _mm256_setzero_pd();
        inside &= _mm256_movemask_pd(_mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(sx, zero, _CMP_GE_OQ), _mm256_cmp_pd(sx, _mm256_set1_pd(lastX), _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(sy, zero, _CMP_GE_OQ), _mm256_cmp_pd(sy, _mm256_set1_pd(lastY), _CMP_LT_OQ))));
        xi[h] = _mm256_cvttpd_epi32(sx);  // truncated as the cast does (both >= 0 where used)
        yi[h] = _mm256_cvttpd_epi32(sy);
        wx[h] = _mm256_cvtpd_ps(_mm256_sub_pd(sx, _mm256_cvtepi32_pd(xi[h])));
        wy[h] = _mm256_cvtpd_ps(_mm256_sub_pd(sy, _mm256_cvtepi32_pd(yi[h])));
    }
    if (inside != 15) return false;
    e.x = _mm256_set_m128(wx[1], wx[0]);
    e.y = _mm256_set_m128(wy[1], wy[0]);
    // A pixel's two taps of a row in one 8-byte load (faster than gathering them), its four in
    // q[p / 4][p % 4].
    __m128i q[2][4];
    for (int h = 0; h < 2; ++h) {
        alignas(16) int32_t xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), xi[h]);
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), yi[h]);
        for (int p = 0; p < 4; ++p) {
            const uint8_t* a = image.row(ys[p]) + static_cast<std::size_t>(xs[p]) * 4;
            q[h][p] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + image.stride)));
        }
    }
    // Pixels 0 .. 3 in the low halves, 4 .. 7 in the high ones; then each tap's eight pixels.
    __m256i t[4];
    for (int p = 0; p < 4; ++p) t[p] = _mm256_set_m128i(q[1][p], q[0][p]);
    const __m256i a01 = _mm256_unpacklo_epi32(t[0], t[1]), b01 = _mm256_unpackhi_epi32(t[0], t[1]),
                  a23 = _mm256_unpacklo_epi32(t[2], t[3]), b23 = _mm256_unpackhi_epi32(t[2], t[3]);
    e.taps[0] = _mm256_unpacklo_epi64(a01, a23);
    e.taps[1] = _mm256_unpackhi_epi64(a01, a23);
    e.taps[2] = _mm256_unpacklo_epi64(b01, b23);
    e.taps[3] = _mm256_unpackhi_epi64(b01, b23);
    return true;
}

// cropFour's sums eight pixels at a time with AVX2 (and without FMA: a fused multiply-add rounds
// once where the one-pixel path rounds twice), from pixel u of the row for as long as all the
// taps of the next eight lie inside. Returns where it stopped. The taps of all those pixels come
// first, then their sums: a loop doing both, where each eight's sums wait on its loads and those
// on its positions, took a third longer.
__attribute__((target("avx2"))) int cropEights(const PixelView& image, double rowX, double rowY, double c, double s,
                                               int u, double lastX, double lastY, float scale, float* dst) {
    constexpr int n = kFaceMeshInputSize;
    Eight eights[n / 8];
    int m = 0;
    while (u + 8 * m + 8 <= n && fetchEight(image, rowX, rowY, c, s, u + 8 * m, lastX, lastY, eights[m])) ++m;
    for (const Eight& e : std::span(eights, static_cast<std::size_t>(m))) {
        const __m256 one = _mm256_set1_ps(1.0f);
        const __m256 w[4] = {_mm256_mul_ps(_mm256_sub_ps(one, e.y), _mm256_sub_ps(one, e.x)),
                             _mm256_mul_ps(_mm256_sub_ps(one, e.y), e.x), _mm256_mul_ps(e.y, _mm256_sub_ps(one, e.x)),
                             _mm256_mul_ps(e.y, e.x)};
        __m256 rgb[3];
        for (int ch = 0; ch < 3; ++ch) {  // R, G, B: byte 2 - ch of each pixel
            const __m256i pick = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(0x80808000u) + 2 - ch),
                                                  _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12));
            __m256 sum = _mm256_setzero_ps();
            for (int k = 0; k < 4; ++k)
                sum = _mm256_add_ps(sum, _mm256_mul_ps(w[k], _mm256_cvtepi32_ps(_mm256_shuffle_epi8(e.taps[k], pick))));
            rgb[ch] = _mm256_mul_ps(sum, _mm256_set1_ps(scale));
        }
        // Into R, G, B triplets: float 8k + j of the 24 is pixel (8k + j) / 3's channel (2k + j) % 3.
        static const int32_t kPixel[3][8] = {
            {0, 0, 0, 1, 1, 1, 2, 2}, {2, 3, 3, 3, 4, 4, 4, 5}, {5, 5, 6, 6, 6, 7, 7, 7}};
        for (int k = 0; k < 3; ++k, dst += 8) {
            const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPixel[k]));
            const __m256 first = _mm256_permutevar8x32_ps(rgb[2 * k % 3], at),
                         second = _mm256_permutevar8x32_ps(rgb[(2 * k + 1) % 3], at),
                         third = _mm256_permutevar8x32_ps(rgb[(2 * k + 2) % 3], at);
            _mm256_storeu_ps(dst, _mm256_blend_ps(_mm256_blend_ps(first, second, 0x92), third, 0x24));
        }
    }
    return u + 8 * m;
}
#endif

}  // namespace

// (One copy: GCC would clone it for presence() and look(), whose calls pass 8.)
[[gnu::noclone]] void faceMeshCrop(const PixelView& image, const RectF& box, float rollDegrees, float* input,
                                   int lanes) {
    constexpr int n = kFaceMeshInputSize;
    if (image.empty() || !usableBox(box)) {
        std::fill_n(input, static_cast<std::size_t>(n) * n * 3, 0.0f);
        return;
    }
    const CropFrame f = cropFrame(box, rollDegrees);
    // Source position of a crop pixel's centre, in the picture's pixel-centre coordinates.
    const double limitX = image.width + 1.0, limitY = image.height + 1.0;
    const double lastX = image.width - 1.0, lastY = image.height - 1.0;
    const float scale = 1.0f / 255.0f;
#ifdef TAVVY_CROP_AVX2
    const bool eight = lanes >= 8 && cnn::haveAvx2();
#endif
    for (int v = 0; v < n; ++v) {
        const double dv = v + 0.5 - n / 2.0, du0 = 0.5 - n / 2.0;
        const double rowX = f.cx + f.c * du0 - f.s * dv - 0.5, rowY = f.cy + f.s * du0 + f.c * dv - 0.5;
        float* dst = input + static_cast<std::size_t>(v) * n * 3;
        for (int u = 0; u < n; ++u, dst += 3) {
#ifdef TAVVY_CROP_AVX2
            if (eight && u % 8 == 0) {
                const int to = cropEights(image, rowX, rowY, f.c, f.s, u, lastX, lastY, scale, dst);
                if (to == n) break;
                dst += 3 * (to - u);
                u = to;
            }
#endif
#if defined(__SSE2__)
            if (lanes >= 4 && u % 4 == 0 && u + 4 <= n &&
                cropFour(image, rowX, rowY, f.c, f.s, u, lastX, lastY, scale, dst)) {
                u += 3;
                dst += 9;
                continue;
            }
#endif
            double sx = rowX + f.c * u, sy = rowY + f.s * u;
            if (sx >= 0 && sx < lastX && sy >= 0 && sy < lastY) {
                // All four taps inside (the usual case): the same sums, in the same order, as
                // below, without the tests.
                const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
                const float wx = static_cast<float>(sx - x0), wy = static_cast<float>(sy - y0);
                const uint8_t* a = image.row(y0) + static_cast<std::size_t>(x0) * 4;
                const uint8_t* b = image.row(y0 + 1) + static_cast<std::size_t>(x0) * 4;
                const float w00 = (1.0f - wy) * (1.0f - wx), w01 = (1.0f - wy) * wx, w10 = wy * (1.0f - wx),
                            w11 = wy * wx;
                for (int ch = 0; ch < 3; ++ch) {  // B, G, R -> R, G, B
                    float sum = 0.0f;
                    sum += w00 * a[2 - ch];
                    sum += w01 * a[6 - ch];
                    sum += w10 * b[2 - ch];
                    sum += w11 * b[6 - ch];
                    dst[ch] = sum * scale;
                }
                continue;
            }
            // Clamped first so that far-away crops stay in int range; a tap outside adds black.
            sx = std::clamp(sx, -2.0, limitX);
            sy = std::clamp(sy, -2.0, limitY);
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
            for (int ch = 0; ch < 3; ++ch) dst[ch] = sum[ch] * scale;
        }
    }
}

}  // namespace tavvy::detector
