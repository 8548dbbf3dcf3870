#pragma once
// The face CNN (MediaPipe's short-range face detector, weights compiled in). It is fully
// convolutional: on a 128x128 crop it gives its 896 anchors, on a larger picture the same two
// grids (stride 8 with 2 anchors a cell, stride 16 with 6) over the whole picture.
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "core/pixmap.h"
#include "detector/engine.h"

namespace tavvy::detector {

struct CnnFace {
    float score;  // sigmoid of the anchor's logit, 0..1
    RectF box;
    std::array<Point, 6> keypoints;  // right eye, left eye, nose, mouth, right ear, left ear
};

inline constexpr int kCnnInputSize = 128;           // input width and height
inline constexpr int kCnnRegressorsPerAnchor = 16;  // dx, dy, w, h, then 6 keypoints (x, y)

// Raw model outputs, in anchor order (16x16 grid with 2 anchors a cell, then 8x8 with 6).
struct CnnRawOutput {
    std::vector<float> logits;      // one per anchor
    std::vector<float> regressors;  // kCnnRegressorsPerAnchor per anchor, in input pixels
};

// Centre of each anchor in input pixels, in the order of CnnRawOutput.
std::span<const Point> cnnAnchors();

// Anchors whose sigmoid(logit) >= minScore, as boxes in input pixels: centre = anchor + (dx, dy),
// size (w, h), keypoints = anchor + offset. `regressors` holds kCnnRegressorsPerAnchor values
// per anchor.
std::vector<CnnFace> decodeCnnOutput(std::span<const float> logits, std::span<const float> regressors,
                                     std::span<const Point> anchors, float minScore);

// Weighted non-maximum suppression: repeatedly takes the best remaining face, groups every
// remaining face whose IoU with it exceeds iouThreshold (itself included), and emits the
// score-weighted mean of the group's boxes and keypoints with the best face's score.
// Results come best first.
std::vector<CnnFace> weightedNms(std::vector<CnnFace> faces, float iouThreshold = 0.3f);

// A picture for the network: width x height pixels, both multiples of 16. fill(y, x0, x1, out)
// writes the model's input for pixels [x0, x1) of row y: R, G, B in [-1, 1], 3 floats a pixel
// from out[0]. Rows are asked for in order, each once per pass; the network pads with zeros
// beyond the input. A picture of 8-bit pixels p, whose input is p / 127.5 - 1, may also give
// fillPixels, which writes the same row as the 8-bit values p themselves, 3 a pixel (128, just
// above the input's 0, where fill gives 0 past the picture's edge); a network whose stem runs on
// whole numbers (FaceCnn::usesWholeNumberStem) then reads those instead.
struct CnnInput {
    int width = 0, height = 0;
    std::function<void(int y, int x0, int x1, float* out)> fill;
    std::function<void(int y, int x0, int x1, uint8_t* out)> fillPixels;
};

// A pass's working memory, kept by its caller from pass to pass (one per thread): the rows each
// layer keeps, and a crop's input. Reused memory is already faulted in; nothing in it carries
// over from one pass to the next.
struct CnnWorkspace {
    std::vector<float> rows;
    std::vector<uint8_t> pixels;  // the input's rows as whole numbers
    std::vector<float> crop;
};

// The arithmetic of the network's blocks' 1x1 convolutions (most of its work).
enum class CnnPrecision {
    // Inputs and weights rounded to bfloat16 where the processor has AVX-512 BF16 (but in the first
    // two blocks), else floats; and the stem on whole numbers where it has AVX-512 VNNI or AVX-VNNI
    // and the input gives them (CnnInput::fillPixels).
    Fastest,
    // Floats on every processor: the reference the faster arithmetic is checked against.
    Float32,
    // Floats but the stem as in Fastest: to check that arithmetic on its own.
    WholeNumberStem,
};

// A 1x1 convolution's weights ([inCount][outStride] floats) packed as bfloat16 pairs
// (cnn::packBf16Pairs) onto the end of `packed`; returns where they begin.
std::size_t appendBf16Pairs(std::vector<uint32_t>& packed, const float* weights, int inCount, int outStride);

// Holds the weights only: every method may be called from several threads at once, each with
// its own workspace.
class FaceCnn {
public:
    // Dequantises the compiled-in weights once (and packs them for bfloat16 when it is used).
    explicit FaceCnn(CnnPrecision precision = CnnPrecision::Fastest);

    // Whether the blocks' 1x1 convolutions (all but the first two's) run on bfloat16 pairs.
    bool usesBf16() const { return !packed_.empty(); }

    // Whether the stem runs on whole numbers (cnn::Kernels::stemRowQ) for inputs with fillPixels.
    bool usesWholeNumberStem() const { return !stemWeights_.empty(); }

    // Every anchor of the picture scoring >= minScore, decoded in the picture's pixels (anchor
    // centres at (col + 0.5) * stride), not merged; in grid, row, column, anchor order, with
    // each anchor's index in that order in `keys` when given. The network runs down the picture
    // a row at a time: each layer keeps only the few rows its next layer reads, so memory grows
    // with the width, not the height. [from, to) limits the pass to a band of the coarsest
    // grid's rows (see coarsestRows) and the finer grid's rows under them: bands that cover a
    // picture give together exactly the anchors of one pass over it, so threads can share a
    // picture band by band.
    std::vector<CnnFace> scan(const CnnInput& input, float minScore, CnnWorkspace& workspace, int from = 0,
                              int to = 1 << 30, std::vector<uint64_t>* keys = nullptr) const;

    // Rows of the coarsest grid (stride 16) of a picture `height` pixels high.
    static int coarsestRows(int height);

    // input: 128*128*3 floats, HWC, RGB, values in [-1, 1]. Returns decoded, weighted-NMS
    // merged detections with score >= minScore, in input pixel coordinates (0..128).
    std::vector<CnnFace> run(const float* input, float minScore, CnnWorkspace& workspace) const;

    // The network alone. With `layers`, also stores the output of the stem and of every
    // block (after its ReLU) as height x width x channels floats, for checking.
    void forward(const float* input, CnnRawOutput& out, std::vector<std::vector<float>>* layers = nullptr) const;

private:
    friend class CnnRun;
    struct Layer {
        int size = 0, inChannels = 0, outChannels = 0, stride = 1;
        int inStride = 0, outStride = 0;        // channel counts rounded up to kLanes
        std::size_t dwWeights = 0, dwBias = 0;  // [9][inStride], [inStride]
        std::size_t weights = 0, bias = 0;      // [in][outStride], [outStride]
        bool bf16 = false;                      // 1x1 weights also in packed_, from `pairs`,
        std::size_t pairs = 0;                  // as bfloat16 pairs (and used)
    };
    std::vector<float> params_;         // all weights, re-laid out for the kernels
    std::vector<uint32_t> packed_;      // the blocks' 1x1 weights for pointwiseBf16, when used
    std::vector<int32_t> stemWeights_;  // the stem's weights for stemRowQ, when used (packStemQ)
    std::vector<float> stemFactor_;     // and its factors
    Layer stem_;                        // weights [75][outStride]
    std::vector<Layer> blocks_;
    std::array<Layer, 4> heads_;
    std::array<int, 4> headSource_{};
};

// Crops the square of side `side` centred at (cx, cy) from a B,G,R,X pixmap, bilinear-resizes
// it to 128x128 and runs the model; returns detections mapped back to image coordinates.
// Pixels outside the image read as black (0, which the model sees as -1). A side that is not
// a positive finite number gives no detection.
std::vector<CnnFace> detectInCrop(const FaceCnn& cnn, const PixelView& image, float cx, float cy, float side,
                                  float minScore, CnnWorkspace& workspace);

// The 128x128x3 model input (RGB in [-1, 1]) for that crop; detectInCrop's first step.
void cropToCnnInput(const PixelView& image, float cx, float cy, float side, float* input);

}  // namespace tavvy::detector
