#pragma once
// The face landmark model, generated at build time from face_landmark.tflite by
// tools/tflite_to_cpp.py: a stem and the trunk of stages both outputs share, then two branches
// from the trunk's output, each ending in a convolution whose kernel covers its whole last map:
// the face flag (one logit) and the 468 landmarks (x, y, z each, in input pixels). Weights keep
// TFLite's layouts and are stored as fp16 bits, as in model_data.h.
#include <cstdint>

#include "detector/cnn/model_data.h"

namespace tavvy::detector::mesh_model {

using cnn_model::Conv;

// One stage of the path, ending in PReLU (outChannels slopes from `slopes`). A block
// (`block` 1): depthwise 3x3 -> 1x1 convolution, plus the residual (the input, 2x2 max-pooled
// when stride is 2, zero-padded to the output channels). Otherwise (`block` 0) the 1x1
// convolution alone, no residual; its depthwise entry is empty.
struct Stage {
    int32_t stride;
    int32_t block;
    Conv depthwise;
    Conv pointwise;
    uint32_t slopes;
};

extern const Conv kStem;  // 3x3 stride 2 (SAME), then PReLU
extern const uint32_t kStemSlopes;
extern const int32_t kTrunkCount;
extern const Stage kTrunk[];
// Each branch's stages, then its output: a VALID convolution whose kernel covers the whole last
// map (kernel == size; its stride field is 1), one output pixel.
extern const int32_t kFlagStagesCount;
extern const Stage kFlagStages[];
extern const Conv kFlag;
extern const int32_t kLandmarkStagesCount;
extern const Stage kLandmarkStages[];
extern const Conv kLandmarks;
// The weights at offsets below kLandmarkWeightsFrom (everything the face flag needs) are
// kWeightsFp16's; the landmark branch's own, from kLandmarkWeightsFrom to kWeightCount, are
// kLandmarkWeightsFp16's (its element i is offset kLandmarkWeightsFrom + i), generated into a
// file of their own so that only programs that ask for the landmarks carry them.
extern const uint32_t kLandmarkWeightsFrom;
extern const uint32_t kWeightCount;
extern const uint16_t kWeightsFp16[];
extern const uint16_t kLandmarkWeightsFp16[];

// What the head's roll needs, in the file the face flag's weights are in: the landmark branch's
// stages (kLandmarkStages, their offsets as above) and kRollMarks, the output's rows for the x
// and y of kRollLandmarks (the right eye's outer and inner corner, the left eye's inner and
// outer corner, the mouth's right and left corner), at model offsets from kLandmarkWeightsFrom
// to kLandmarkWeightsFrom + kRollWeightCount. Element i is kRollWeightsInt8[i] times the fp16
// scale kRollScalesFp16[i / kRollBlock].
inline constexpr int kRollBlock = 32;
extern const int32_t kRollLandmarks[6];
extern const Conv kRollMarks;
extern const uint32_t kRollWeightCount;
extern const int8_t kRollWeightsInt8[];
extern const uint16_t kRollScalesFp16[];

}  // namespace tavvy::detector::mesh_model
