// The face detector network's inference: weights re-laid out once for the kernels, activations in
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

float weight(uint32_t index) { return cnn::halfToFloat(m::kWeightsFp16[index]); }

float sigmoid(float logit) {
    logit = std::clamp(logit, -100.0f, 100.0f);
    return 1.0f / (1.0f + std::exp(-logit));
}

}  // namespace

std::size_t appendBf16Pairs(std::vector<uint32_t>& packed, const float* weights, int inCount, int outStride) {
    const std::size_t at = packed.size();
    packed.resize(at + static_cast<std::size_t>((inCount + 1) / 2) * outStride);
    cnn::packBf16Pairs(weights, inCount, outStride, packed.data() + at);
    return at;
}

FaceCnn::FaceCnn(CnnPrecision precision) {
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
        cnn::layOutDepthwise(cnn::fp16Weight, m::kWeightsFp16, dw.weights, dw.bias, dw.inChannels, l.inStride,
                             params_.data() + l.dwWeights, params_.data() + l.dwBias);
        blocks_.push_back(l);
    }
    // The blocks' 1x1 convolutions on bfloat16 pairs, but the stem and the first blocks stay in
    // floats: their errors pass through every later layer. Measured on the development sets (three
    // sets, twelve placements): every block in bfloat16 found 5 more faces and 5 more false ones
    // than floats; the stem too lost 11 of those faces (and its cost is mostly gathering
    // patches); from the third block on, 3 more faces and as many false ones as floats.
    constexpr std::size_t kFloatBlocks = 2;
    const bool fits =
        std::all_of(blocks_.begin(), blocks_.end(), [](const Layer& l) { return l.inStride <= cnn::kMaxBf16Inputs; });
    if (precision == CnnPrecision::Fastest && cnn::cnnKernels().pointwiseBf16 && fits) {
        for (std::size_t b = kFloatBlocks; b < blocks_.size(); ++b) {
            Layer& l = blocks_[b];
            l.bf16 = true;
            l.pairs = appendBf16Pairs(packed_, params_.data() + l.weights, l.inStride, l.outStride);
        }
    }
    // The stem on whole numbers: its sums are exact and its weights keep 8 bits each against
    // their channel's largest, each colour's adding up to its exact sum (eval_faces against 16
    // bits: 5 more of 5556 faces found, 2 more false ones in 684 screens).
    if ((precision == CnnPrecision::Fastest || precision == CnnPrecision::WholeNumberStem) &&
        cnn::cnnKernels().stemRowQ && stem_.outStride <= cnn::kMaxStemQChannels) {
        stemWeights_.resize(cnn::stemQPackedSize(stem_.outStride));
        stemFactor_.resize(static_cast<std::size_t>(stem_.outStride));
        cnn::packStemQ(params_.data() + stem_.weights, stem_.outStride, stemWeights_.data(), stemFactor_.data());
    }
    for (int h = 0; h < 4; ++h) {
        heads_[h] = convLayer(m::kHeads[h].conv, roundUp(m::kHeads[h].conv.inChannels));
        headSource_[h] = m::kHeads[h].source;
    }
}

// One pass of the network down a band of a picture's rows. Layer 0 is the input, layer 1 the
// stem's output, layer 2 + b block b's output. Each layer keeps a ring of the rows its one
// consumer reads at once, the newest of which it has just asked for: five input rows for the
// 5x5 stem, three rows for a 3x3 depthwise step. A band of the coarsest grid's rows starts
// each layer at the first row its consumer reads (every row depends only on the picture, so
// a band gives exactly the values of a pass over the whole picture) and reports each grid's
// anchors only for the rows of its band.
class CnnRun {
public:
    CnnRun(const FaceCnn& net, const CnnInput& input, float minScore, std::vector<float>& block,
           std::vector<uint8_t>& pixels)
        : net_(net), input_(input), wholeNumbers_(net.usesWholeNumberStem() && input.fillPixels) {
        minLogit_ = minScore <= 0 ? -1e30f : minScore >= 1 ? 1e30f : std::log(minScore / (1 - minScore));
        const int blocks = static_cast<int>(net.blocks_.size());
        layers_ = 2 + blocks;
        width_.resize(layers_);
        height_.resize(layers_);
        stride_.resize(layers_);
        scale_.resize(layers_);
        width_[0] = input.width;
        height_[0] = input.height;
        stride_[0] = 3;
        scale_[0] = 1;
        width_[1] = input.width / 2;
        height_[1] = input.height / 2;
        stride_[1] = net.stem_.outStride;
        scale_[1] = 2;
        for (int b = 0; b < blocks; ++b) {
            const auto& l = net.blocks_[b];
            width_[2 + b] = width_[1 + b] / l.stride;
            height_[2 + b] = height_[1 + b] / l.stride;
            stride_[2 + b] = l.outStride;
            scale_[2 + b] = scale_[1 + b] * l.stride;
        }
        // All buffers in one block of the caller's workspace, kept between passes: every kernel
        // writes all the floats it later reads, so old contents never matter, and a member of
        // the team allocates (and the system zeroes) its buffers once, not on every call.
        std::size_t widest = 0, floats = 0;
        std::vector<std::size_t> at(layers_);
        for (int l = 0; l < layers_; ++l) {
            at[l] = floats;
            if (l > 0 || !wholeNumbers_) floats += static_cast<std::size_t>(ringRows(l)) * width_[l] * stride_[l];
            if (l > 0)
                widest = std::max(widest, static_cast<std::size_t>(width_[l]) * std::max(stride_[l], stride_[l - 1]));
        }
        int maxHead = 0;
        for (const auto& h : net.heads_) maxHead = std::max(maxHead, h.outStride);
        const std::size_t heads = static_cast<std::size_t>(width_[1]) * maxHead;
        const std::size_t total = floats + 2 * widest + heads + static_cast<std::size_t>(maxHead);
        if (block.size() < total) {
            block.clear();
            block.shrink_to_fit();
            block.resize(total);
        }
        float* base = block.data();
        ring_.resize(layers_);
        for (int l = 0; l < layers_; ++l) ring_[l] = base + at[l];
        depthwise_ = base + floats;
        pooled_ = depthwise_ + widest;
        heads_ = pooled_ + widest;
        regressors_ = heads_ + heads;
        next_.assign(layers_, 0);
        if (wholeNumbers_) {
            pixelStride_ = static_cast<std::size_t>(cnn::kStemQPadBefore + width_[0] + cnn::kStemQPadAfter) * 3;
            const std::size_t need = static_cast<std::size_t>(ringRows(0)) * pixelStride_;
            if (pixels.size() < need) {
                pixels.clear();
                pixels.shrink_to_fit();
                pixels.resize(need);
            }
            pixels_ = pixels.data();
        }
    }

    int coarsestRows() const { return height_[layers_ - 1]; }

    // Keeps every anchor's logit and regressors (and, with layers, every layer's output) laid
    // out as the crop model's outputs are. For a pass over the whole picture only.
    void keepEverything(CnnRawOutput* raw, std::vector<std::vector<float>>* layers) {
        raw_ = raw;
        layersOut_ = layers;
        raw_->logits.assign(anchorCount(0) + anchorCount(1), 0.0f);
        raw_->regressors.assign(raw_->logits.size() * kCnnRegressorsPerAnchor, 0.0f);
        if (layers)
            for (int l = 1; l < layers_; ++l)
                layers->emplace_back(static_cast<std::size_t>(width_[l]) * height_[l] * channels(l));
    }

    // Rows [from, to) of the coarsest grid, and the matching rows of the finer one.
    void band(int from, int to, std::vector<CnnFace>& faces, std::vector<uint64_t>& keys) {
        faces_ = &faces;
        keys_ = &keys;
        const int last = layers_ - 1;
        // Where each layer starts: the first row its consumer reads.
        next_[last] = from;
        for (int l = last; l >= 1; --l) {
            const int first = next_[l];
            const int stride = l == 1 ? 2 : net_.blocks_[l - 2].stride;
            const int before = l == 1 ? 1 : stride == 1 ? 1 : 0;
            next_[l - 1] = std::max(0, first * stride - before);
        }
        for (int g = 0; g < 2; ++g) {
            const int src = 2 + net_.headSource_[g];
            const int ratio = scale_[last] / scale_[src];
            emitFrom_[g] = from * ratio;
            emitTo_[g] = to >= coarsestRows() ? height_[src] : to * ratio;
            // A finer grid's source layer may start before its first reported row.
            next_[src] = std::min(next_[src], emitFrom_[g]);
        }
        for (int y = from; y < to; ++y) ensure(last, y);
        for (int g = 0; g < 2; ++g) ensure(2 + net_.headSource_[g], emitTo_[g] - 1);
    }

private:
    static int ringRows(int layer) { return layer == 0 ? 5 : 3; }

    int channels(int l) const { return l == 1 ? net_.stem_.outChannels : net_.blocks_[l - 2].outChannels; }

    std::size_t anchorCount(int g) const {
        const int src = 2 + net_.headSource_[g];
        return static_cast<std::size_t>(width_[src]) * height_[src] * net_.heads_[g].outChannels;
    }

    // Row y of the input as whole numbers, from its first pixel (its padding around it).
    uint8_t* pixelRowAt(int y) {
        return pixels_ + static_cast<std::size_t>(y % ringRows(0)) * pixelStride_ + cnn::kStemQPadBefore * 3;
    }
    const uint8_t* pixelRowOrNull(int y) { return y < 0 || y >= height_[0] ? nullptr : pixelRowAt(y); }

    float* rowAt(int l, int y) { return ring_[l] + static_cast<std::size_t>(y % ringRows(l)) * width_[l] * stride_[l]; }
    const float* rowOrNull(int l, int y) { return y < 0 || y >= height_[l] ? nullptr : rowAt(l, y); }

    void ensure(int l, int y) {
        y = std::min(y, height_[l] - 1);
        while (next_[l] <= y) {
            make(l, next_[l]);
            ++next_[l];
        }
    }

    void make(int l, int y) {
        const cnn::Kernels& k = cnn::cnnKernels();
        const float* p = net_.params_.data();
        float* out = l == 0 && wholeNumbers_ ? nullptr : rowAt(l, y);  // (no float input then)
        if (l == 0 && wholeNumbers_) {
            uint8_t* row = pixelRowAt(y);
            input_.fillPixels(y, 0, width_[0], row);
            std::fill_n(row - cnn::kStemQPadBefore * 3, cnn::kStemQPadBefore * 3, uint8_t(0));
            std::fill_n(row + static_cast<std::size_t>(width_[0]) * 3, cnn::kStemQPadAfter * 3, uint8_t(0));
        } else if (l == 0) {
            input_.fill(y, 0, width_[0], out);
        } else if (l == 1 && wholeNumbers_) {
            ensure(0, 2 * y + 3);
            const uint8_t* rows[5];
            for (int r = 0; r < 5; ++r) rows[r] = pixelRowOrNull(2 * y - 1 + r);
            k.stemRowQ(rows, width_[0], 0, width_[1], net_.stemWeights_.data(), net_.stemFactor_.data(),
                       p + net_.stem_.bias, net_.stem_.outStride, out);
        } else if (l == 1) {
            ensure(0, 2 * y + 3);
            const float* rows[5];
            for (int r = 0; r < 5; ++r) rows[r] = rowOrNull(0, 2 * y - 1 + r);
            const auto& s = net_.stem_;
            k.stemRow(rows, width_[0], 0, width_[1], p + s.weights, p + s.bias, s.outStride, out);
        } else {
            const int b = l - 2, in = l - 1;
            const auto& blk = net_.blocks_[b];
            const float* rows[3];
            const float* residual;
            if (blk.stride == 1) {
                ensure(in, y + 1);
                for (int r = 0; r < 3; ++r) rows[r] = rowOrNull(in, y - 1 + r);
                residual = rows[1];
            } else {
                ensure(in, 2 * y + 2);
                for (int r = 0; r < 3; ++r) rows[r] = rowOrNull(in, 2 * y + r);
                k.maxPoolRow(rows[0], rows[1], blk.inStride, 0, width_[l], pooled_);
                residual = pooled_;
            }
            k.depthwiseRow(rows, width_[in], blk.inStride, blk.stride, 0, width_[l], p + blk.dwWeights, p + blk.dwBias,
                           depthwise_);
            if (blk.bf16)
                k.pointwiseBf16(depthwise_, width_[l], blk.inStride, blk.inStride, net_.packed_.data() + blk.pairs,
                                p + blk.bias, blk.outStride, residual, blk.inStride, true, out);
            else
                k.pointwise(depthwise_, width_[l], blk.inStride, blk.inStride, p + blk.weights, p + blk.bias,
                            blk.outStride, residual, blk.inStride, true, out);
            for (int g = 0; g < 2; ++g)
                if (net_.headSource_[g] == b && y >= emitFrom_[g] && y < emitTo_[g]) heads(g, l, y, out);
        }
        if (layersOut_ && l > 0) record(l, y);
    }

    // The two heads of grid g on row y of layer l.
    void heads(int g, int l, int y, const float* row) {
        const cnn::Kernels& k = cnn::cnnKernels();
        const float* p = net_.params_.data();
        const auto& cls = net_.heads_[g];
        const auto& reg = net_.heads_[g + 2];
        const int anchors = cls.outChannels, inStride = stride_[l];
        k.pointwise(row, width_[l], inStride, inStride, p + cls.weights, p + cls.bias, cls.outStride, nullptr, 0, false,
                    heads_);
        const float stride = static_cast<float>(scale_[l]);
        const std::size_t gridBase = g == 0 ? 0 : anchorCount(0);
        for (int x = 0; x < width_[l]; ++x) {
            const float* logits = heads_ + static_cast<std::size_t>(x) * cls.outStride;
            bool any = raw_ != nullptr;
            for (int a = 0; a < anchors; ++a) any = any || logits[a] >= minLogit_;
            if (!any) continue;
            k.pointwise(row + static_cast<std::size_t>(x) * inStride, 1, inStride, inStride, p + reg.weights,
                        p + reg.bias, reg.outStride, nullptr, 0, false, regressors_);
            const std::size_t cell = static_cast<std::size_t>(y) * width_[l] + x;
            const Point centre{(static_cast<float>(x) + 0.5f) * stride, (static_cast<float>(y) + 0.5f) * stride};
            for (int a = 0; a < anchors; ++a) {
                const float* r = regressors_ + a * kCnnRegressorsPerAnchor;
                const std::size_t anchor = gridBase + cell * anchors + a;
                if (raw_) {
                    raw_->logits[anchor] = logits[a];
                    std::copy_n(r, kCnnRegressorsPerAnchor, raw_->regressors.data() + anchor * kCnnRegressorsPerAnchor);
                }
                if (!(logits[a] >= minLogit_) || !faces_) continue;
                const std::vector<CnnFace> one = decodeCnnOutput(
                    std::span(logits + a, 1), std::span(r, kCnnRegressorsPerAnchor), std::span(&centre, 1), 0.0f);
                if (one.empty()) continue;
                faces_->push_back(one[0]);
                keys_->push_back(anchor);
            }
        }
    }

    void record(int l, int y) {
        std::vector<float>& v = (*layersOut_)[static_cast<std::size_t>(l - 1)];
        const int c = channels(l);
        const float* row = rowAt(l, y);
        for (int x = 0; x < width_[l]; ++x)
            std::copy_n(row + static_cast<std::size_t>(x) * stride_[l], c,
                        v.data() + (static_cast<std::size_t>(y) * width_[l] + x) * c);
    }

    const FaceCnn& net_;
    const CnnInput& input_;
    const bool wholeNumbers_;  // the input's rows as whole numbers, for the stem on them
    uint8_t* pixels_ = nullptr;
    std::size_t pixelStride_ = 0;
    float minLogit_ = 0;
    int layers_ = 0;
    std::vector<int> width_, height_, stride_, scale_, next_;
    std::vector<float*> ring_;
    float *depthwise_ = nullptr, *pooled_ = nullptr, *heads_ = nullptr, *regressors_ = nullptr;
    int emitFrom_[2] = {0, 0}, emitTo_[2] = {0, 0};
    std::vector<CnnFace>* faces_ = nullptr;
    std::vector<uint64_t>* keys_ = nullptr;
    CnnRawOutput* raw_ = nullptr;
    std::vector<std::vector<float>>* layersOut_ = nullptr;
};

int FaceCnn::coarsestRows(int height) { return height / 16; }

std::vector<CnnFace> FaceCnn::scan(const CnnInput& input, float minScore, CnnWorkspace& workspace, int from, int to,
                                   std::vector<uint64_t>* keys) const {
    std::vector<CnnFace> faces;
    std::vector<uint64_t> ownKeys;
    if (input.width <= 0 || input.height <= 0 || input.width % 16 || input.height % 16) return faces;
    to = std::min(to, coarsestRows(input.height));
    if (from >= to) return faces;
    CnnRun pass(*this, input, minScore, workspace.rows, workspace.pixels);
    pass.band(from, to, faces, keys ? *keys : ownKeys);
    return faces;
}

namespace {

CnnInput cropInput(const float* input) {
    CnnInput in;  // floats of any value: no whole numbers (fillPixels)
    in.width = in.height = kCnnInputSize;
    in.fill = [input](int y, int x0, int x1, float* row) {
        std::copy(input + (static_cast<std::size_t>(y) * kCnnInputSize + x0) * 3,
                  input + (static_cast<std::size_t>(y) * kCnnInputSize + x1) * 3, row);
    };
    return in;
}

}  // namespace

void FaceCnn::forward(const float* input, CnnRawOutput& out, std::vector<std::vector<float>>* layers) const {
    const CnnInput in = cropInput(input);
    std::vector<float> block;
    std::vector<uint8_t> pixels;
    CnnRun pass(*this, in, 1.0f, block, pixels);
    pass.keepEverything(&out, layers);
    std::vector<CnnFace> none;
    std::vector<uint64_t> keys;
    pass.band(0, pass.coarsestRows(), none, keys);
}

std::vector<CnnFace> FaceCnn::run(const float* input, float minScore, CnnWorkspace& workspace) const {
    return weightedNms(scan(cropInput(input), minScore, workspace));
}

std::span<const Point> cnnAnchors() {
    static const std::vector<Point> anchors = [] {
        std::vector<Point> a;
        for (int h = 0; h < 2; ++h) {
            const m::Conv& c = m::kHeads[h].conv;
            const float stride = static_cast<float>(kCnnInputSize) / static_cast<float>(c.size);
            for (int row = 0; row < c.size; ++row)
                for (int col = 0; col < c.size; ++col)
                    for (int k = 0; k < c.outChannels; ++k)
                        a.push_back(
                            {(static_cast<float>(col) + 0.5f) * stride, (static_cast<float>(row) + 0.5f) * stride});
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
        f.box = {cx - r[2] / 2, cy - r[3] / 2, cx + r[2] / 2, cy + r[3] / 2};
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
            if (used[j] || (j != i && !(iou(faces[i].box, faces[j].box) > iouThreshold))) continue;
            used[j] = true;
            const CnnFace& f = faces[j];
            const double w = f.score;
            total += w;
            l += w * f.box.left;
            t += w * f.box.top;
            r += w * f.box.right;
            b += w * f.box.bottom;
            for (int k = 0; k < 6; ++k) {
                kp[2 * k] += w * f.keypoints[k].x;
                kp[2 * k + 1] += w * f.keypoints[k].y;
            }
        }
        CnnFace m = faces[i];
        if (total > 0) {
            m.box = {static_cast<float>(l / total), static_cast<float>(t / total), static_cast<float>(r / total),
                     static_cast<float>(b / total)};
            for (int k = 0; k < 6; ++k)
                m.keypoints[k] = {static_cast<float>(kp[2 * k] / total), static_cast<float>(kp[2 * k + 1] / total)};
        }
        merged.push_back(m);
    }
    return merged;
}

void cropToCnnInput(const PixelView& image, float cx, float cy, float side, float* input) {
    constexpr int n = kCnnInputSize;
    if (image.empty() || !(std::isfinite(cx) && std::isfinite(cy) && std::isfinite(side) && side > 0)) {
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
            float s = origin + (static_cast<float>(i) + 0.5f) * scale - 0.5f;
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

std::vector<CnnFace> detectInCrop(const FaceCnn& cnn, const PixelView& image, float cx, float cy, float side,
                                  float minScore, CnnWorkspace& workspace) {
    if (!(std::isfinite(cx) && std::isfinite(cy) && std::isfinite(side) && side > 0)) return {};
    std::vector<float>& input = workspace.crop;
    input.resize(static_cast<std::size_t>(kCnnInputSize) * kCnnInputSize * 3);
    cropToCnnInput(image, cx, cy, side, input.data());
    std::vector<CnnFace> faces = cnn.run(input.data(), minScore, workspace);
    const float scale = side / kCnnInputSize;
    const float x0 = cx - side / 2, y0 = cy - side / 2;
    for (CnnFace& f : faces) {
        f.box = {x0 + f.box.left * scale, y0 + f.box.top * scale, x0 + f.box.right * scale, y0 + f.box.bottom * scale};
        for (Point& k : f.keypoints) k = {x0 + k.x * scale, y0 + k.y * scale};
    }
    return faces;
}

}  // namespace tavvy::detector
