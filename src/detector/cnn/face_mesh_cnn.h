#pragma once
// The face-presence check: the face landmark model of MediaPipe's face mesh (weights compiled
// in). On a square crop around a candidate, turned so that the face stands upright, its face
// flag's sigmoid tells a face from what only looks like one to the detector (oversized boxes,
// hands, textures, rings, emoji). Its 468 landmarks come at 3% more work, for those who ask
// (FaceMeshCnn::withLandmarks).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "detector/cnn/cnn_kernels.h"
#include "detector/cnn/face_cnn.h"

namespace tavvy::detector {

inline constexpr int kFaceMeshInputSize = 192;  // input width and height
inline constexpr float kFaceMeshCropScale = 1.5f;
inline constexpr int kFaceMeshLandmarks = 468;  // x, y, z each in the model's output

// The model's input for a candidate: the square of side 1.5 x the box's longer side around the
// box's centre, turned by rollDegrees (the head's tilt, positive clockwise on screen, as
// rollFromEyes gives) so that the head stands upright, bilinear-sampled from a B,G,R,X pixmap
// to 192x192 pixels of R, G, B in [0, 1] (HWC, 192 * 192 * 3 floats). Outside the picture is
// black. A box without a finite positive size, or an empty pixmap, gives an all-black input;
// a roll that is not finite counts as 0. Where all their taps lie inside the picture, `lanes`
// pixels at a time: 8 (AVX2; 4 on a processor without it), 4 (SSE2) or 1 (the plain loop). All
// give the same floats: fewer than 8 are for checking the others.
void faceMeshCrop(const PixelView& image, const RectF& box, float rollDegrees, float* input, int lanes = 8);

// Holds the weights only: every method may be called from several threads at once, each with
// a Workspace of its own. Results depend neither on the thread nor on earlier calls.
class FaceMeshCnn {
public:
    // Dequantises the compiled-in weights of the face flag once. The kernels are the
    // processor's fastest set unless a test or benchmark asks for another.
    // With CnnPrecision::Fastest and kernels that have them, the stages' 1x1 convolutions (but
    // the first two's) run on bfloat16 pairs, as the face network's blocks do.
    explicit FaceMeshCnn(const cnn::Kernels& kernels = cnn::cnnKernels(),
                         CnnPrecision precision = CnnPrecision::Float32)
        : FaceMeshCnn(nullptr, kernels, precision) {}

    // Whether some 1x1 convolutions run on bfloat16 pairs.
    bool usesBf16() const { return !packed_.empty(); }

    // The face flag's and the landmarks' weights (2.4 MB of floats instead of 0.6). Defined in
    // a file of its own with the landmark branch's weights (three quarters of the model's), which
    // only the programs that call it carry.
    static FaceMeshCnn withLandmarks(const cnn::Kernels& kernels = cnn::cnnKernels());

    bool hasLandmarks() const { return !landmarkStages_.empty(); }

    // All the scratch memory of one call, allocated when the workspace is made and reused by
    // every call after (a call allocates nothing). One caller at a time.
    class Workspace {
    public:
        Workspace();
        float* input() { return floats_.data(); }  // room for one input (192 * 192 * 3 floats)

    private:
        friend class FaceMeshCnn;
        std::vector<float> floats_;
    };

    // The face flag's sigmoid, 0..1, on faceMeshCrop's crop of the candidate; 0 for a box
    // without a finite positive size. With room for kFaceMeshLandmarks points and a network
    // made with landmarks, also the landmarks in the picture's coordinates (pixel centres at
    // +0.5; NaN for a box without a size).
    float presence(const PixelView& image, const RectF& box, float rollDegrees, Workspace& ws,
                   std::span<Point> landmarks = {}) const;

    // The face flag's sigmoid, as presence() gives it, and the head's roll (degrees, positive
    // clockwise on screen, as rollFromEyes measures it) from the mesh's eye and mouth corners:
    // the mean direction of the line between the eyes' middles and the line between the mouth's
    // corners. Turned pictures show this roll about 2.5 times steadier than the face network's
    // two eye points (tools/eval_roll). A NaN roll for a box without a finite positive size.
    struct Look {
        float presence;
        float roll;
    };
    Look look(const PixelView& image, const RectF& box, float rollDegrees, Workspace& ws) const;

    // The network alone on a 192 * 192 * 3 input (HWC, RGB in [0, 1]; may be ws.input()): the
    // face flag's logit. With `landmarks`, also the 468 landmarks as x, y, z in input pixels
    // (3 * 468 floats; NaN from a network made without them). With `layers`, also the output
    // of the stem and of every stage (after its PReLU) as height x width x channels floats, for
    // checking: the trunk's, the flag branch's, then the landmark branch's when computed.
    float forward(const float* input, Workspace& ws, float* landmarks = nullptr,
                  std::vector<std::vector<float>>* layers = nullptr) const;

private:
    // landmarkWeights: mesh_model::kLandmarkWeightsFp16, or null for the face flag alone.
    FaceMeshCnn(const uint16_t* landmarkWeights, const cnn::Kernels& kernels,
                CnnPrecision precision = CnnPrecision::Float32);

    struct Layer {
        int size = 0;  // input width and height
        int inChannels = 0, outChannels = 0, stride = 1;
        int inStride = 0, outStride = 0;        // channel counts rounded up to kLanes
        bool block = false;                     // depthwise + 1x1 + residual; else the 1x1 alone
        std::size_t dwWeights = 0, dwBias = 0;  // [9][inStride], [inStride]
        std::size_t weights = 0, bias = 0;      // [taps * in][outStride], [outStride]
        std::size_t slopes = 0;                 // [outStride]
        bool bf16 = false;                      // 1x1 weights also in packed_, from `pairs`
        std::size_t pairs = 0;
    };
    // Runs the stages from `in`, writing them alternately to ping and pong; returns the last.
    const float* runStages(const std::vector<Layer>& stages, const float* in, float* ping, float* pong, float* dwRow,
                           float* pooled, std::vector<std::vector<float>>* layers) const;
    // forward(), and with `rollMarks` also kRollMarks' 12 outputs (x, y in input pixels).
    float run(const float* input, Workspace& ws, float* landmarks, float* rollMarks,
              std::vector<std::vector<float>>* layers) const;
    // A branch's output convolution over the whole last map `in`, into `out`.
    void wholeMap(const Layer& l, const float* in, float* out) const;

    const cnn::Kernels* kernels_;
    std::vector<float> params_;     // all weights, laid out for the kernels
    std::vector<uint32_t> packed_;  // 1x1 weights for pointwisePreluBf16, when used
    Layer stem_;                    // weights [27][outStride]
    std::vector<Layer> trunk_, flagStages_, landmarkStages_, rollStages_;
    Layer flag_, landmarks_, rollMarks_;  // weights [9 * inStride][outStride]
};

}  // namespace tavvy::detector
