#pragma once
// The face model's layer tables and weights, generated at build time from the .tflite file
// by tools/tflite_to_cpp.py. Weights keep TFLite's layouts and are stored as fp16 bits:
//   convolution  [out][kernel][kernel][in]
//   depthwise    [kernel][kernel][channels]
//   bias         [out]
#include <cstdint>

namespace tavvy::detector::cnn_model {

struct Conv {
    int32_t size;         // input width and height (square)
    int32_t inChannels;
    int32_t outChannels;
    int32_t kernel;       // 1, 3 or 5; SAME padding
    int32_t stride;       // 1 or 2
    uint32_t weights;     // offset into kWeightsFp16
    uint32_t bias;        // offset into kWeightsFp16
};

// depthwise 3x3 -> 1x1 convolution, plus the residual (the input, 2x2 max-pooled when
// stride is 2, zero-padded to the output channels), then ReLU.
struct Block {
    int32_t stride;
    Conv depthwise;
    Conv pointwise;
};

// A 1x1 convolution reading the output of block `source`.
struct Head {
    int32_t source;
    Conv conv;
};

extern const Conv kStem;  // 5x5 stride 2, then ReLU
extern const int32_t kBlockCount;
extern const Block kBlocks[];
// Classificators of the 16x16 grid (2 anchors a cell) and of the 8x8 grid (6 a cell), then
// the regressors (16 values an anchor) in the same order.
extern const Head kHeads[4];
extern const uint32_t kWeightCount;
extern const uint16_t kWeightsFp16[];

}  // namespace tavvy::detector::cnn_model
