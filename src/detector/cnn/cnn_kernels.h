#pragma once
// The compute kernels of the face networks (the detector's and the face-presence check's), one
// output row at a time, over HWC float rows whose channel stride is a multiple of kLanes
// (padding channels hold zeros and stay zero). Each kernel is built three times, for plain
// x86-64, for AVX2 with FMA, and for AVX-512; cnnKernels() picks the one the processor runs.
// All add in the same order; the vector builds fuse each multiply with its add, so they agree
// with the plain one to rounding (the same processor always gives the same floats, whatever the
// operating system or the number of threads).
//
// Row conventions: a row is `width` pixels; a null row pointer stands for a row of zeros
// outside the input (SAME padding). Every kernel writes output pixels [x0, x1) densely from
// `out` (out[0] is pixel x0), so a caller can split a row between threads.
#include <cstddef>
#include <cstdint>

namespace tavvy::detector::cnn {

inline constexpr int kLanes = 8;

struct Kernels {
    // 5x5 stride-2 convolution of a 3-channel input, SAME padding (one zero row and column
    // before, two after), then ReLU. rows: input rows 2y-1 .. 2y+3 for output row y, each
    // `width` (even) pixels of 3 floats. weights: [(ky * 5 + kx) * 3 + c][outStride].
    void (*stemRow)(const float* const rows[5], int width, int x0, int x1, const float* weights, const float* bias,
                    int outStride, float* out);

    // 3x3 depthwise convolution, no activation. Stride 1: rows y-1, y, y+1 and one zero
    // column on each side; stride 2 (width even): rows 2y, 2y+1, 2y+2 and one zero column
    // after. weights: [ky * 3 + kx][channels].
    void (*depthwiseRow)(const float* const rows[3], int width, int channels, int stride, int x0, int x1,
                         const float* weights, const float* bias, float* out);

    // 2x2 stride-2 max-pool of input rows a and b (both present).
    void (*maxPoolRow)(const float* a, const float* b, int channels, int x0, int x1, float* out);

    // 1x1 convolution over `pixels` pixels: out = W * in + bias, plus the residual when there
    // is one (residualStride <= outStride channels a pixel), then ReLU when asked.
    // weights: [inCount][outStride]; the input has inStride >= inCount floats a pixel.
    void (*pointwise)(const float* in, int pixels, int inStride, int inCount, const float* weights, const float* bias,
                      int outStride, const float* residual, int residualStride, bool relu, float* out);

    // The face landmark model's: a 3x3 stride-2 convolution of a 3-channel input, SAME padding
    // (one zero row and column after), then PReLU. rows: input rows 2y .. 2y+2 for output row
    // y (the last null at the bottom edge), each `width` (even) pixels of 3 floats. weights:
    // [(ky * 3 + kx) * 3 + c][outStride]; slopes: [outStride].
    void (*stem3PreluRow)(const float* const rows[3], int width, int x0, int x1, const float* weights,
                          const float* bias, const float* slopes, int outStride, float* out);

    // pointwise with PReLU (negative sums times their channel's slope, slopes: [outStride])
    // in place of ReLU.
    void (*pointwisePrelu)(const float* in, int pixels, int inStride, int inCount, const float* weights,
                           const float* bias, int outStride, const float* residual, int residualStride,
                           const float* slopes, float* out);

    // Only in sets for processors with AVX-512 BF16 (null elsewhere): pointwise and
    // pointwisePrelu with each input and weight rounded to bfloat16 (8 significant bits, nearest
    // even; subnormals read as zero), their products summed in floats, bias, residual and
    // activation in floats as there. weights: packed by packBf16Pairs. inCount <= kMaxBf16Inputs.
    // `out` must not overlap `in` or `residual` (the networks' layers never do).
    void (*pointwiseBf16)(const float* in, int pixels, int inStride, int inCount, const uint32_t* weights,
                          const float* bias, int outStride, const float* residual, int residualStride, bool relu,
                          float* out);
    void (*pointwisePreluBf16)(const float* in, int pixels, int inStride, int inCount, const uint32_t* weights,
                               const float* bias, int outStride, const float* residual, int residualStride,
                               const float* slopes, float* out);

    // Only in sets for processors with AVX-512 VNNI or AVX-VNNI (null elsewhere): stemRow on
    // whole numbers.
    // rows: input rows 2y-1 .. 2y+3 for output row y (null outside the picture) of `width`
    // pixels, each pixel's R, G, B as its 8-bit values p (the float input is p / 127.5 - 1),
    // with kStemQPadBefore pixels of zeros before the row and kStemQPadAfter after it (SAME
    // padding read in place). weights: packed by packStemQ (outStride at most kMaxStemQChannels);
    // factor: its factors. Each output's sum of whole-number weights times 2p - 255 over the
    // taps inside the rows is exact; the output is sum * factor + bias (one rounding), then ReLU.
    void (*stemRowQ)(const uint8_t* const rows[5], int width, int x0, int x1, const int32_t* weights,
                     const float* factor, const float* bias, int outStride, float* out);

    const char* name;
};

// A build's float set with its faster kernels added under another name (the sets of one build
// share their float kernels).
constexpr Kernels withFaster(Kernels floats, const char* name, decltype(Kernels::stemRowQ) stemRowQ,
                             decltype(Kernels::pointwiseBf16) pointwiseBf16 = nullptr,
                             decltype(Kernels::pointwisePreluBf16) pointwisePreluBf16 = nullptr) {
    floats.stemRowQ = stemRowQ;
    floats.pointwiseBf16 = pointwiseBf16;
    floats.pointwisePreluBf16 = pointwisePreluBf16;
    floats.name = name;
    return floats;
}

inline constexpr int kMaxBf16Inputs = 512;

// The whole-number stem's layout: each of its 5 rows of weights as 4 quads of 8-bit weights (15
// weights and a zero), and the zero pixels a row of the input needs around it.
inline constexpr int kStemQQuadsPerRow = 4;
inline constexpr int kStemQPadBefore = 1;
inline constexpr int kStemQPadAfter = 3;
inline constexpr int kMaxStemQChannels = 64;

// The 32-bit values packStemQ writes for a stem of outStride channels.
constexpr std::size_t stemQPackedSize(int outStride) {
    return static_cast<std::size_t>(5 * kStemQQuadsPerRow + 25) * static_cast<std::size_t>(outStride);
}

extern const Kernels kGenericKernels;
#if defined(TAVVY_CNN_HAVE_AVX2)
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx2VnniKernels;
extern const Kernels kAvx512Kernels;
extern const Kernels kAvx512VnniKernels;
extern const Kernels kAvx512Bf16Kernels;
#endif

// Whether this processor runs AVX2, the operating system saving the 256-bit registers (for the
// detector's per-pixel loops built a second time for it; false off x86).
bool haveAvx2();

// Whether this processor runs kAvx2VnniKernels: AVX2, FMA and AVX-VNNI (CPUID leaf 7 subleaf 1,
// EAX bit 4), the operating system saving the 256-bit registers.
bool haveAvxVnni();

// Whether this processor runs kAvx512VnniKernels: AVX-512 F, VL and VNNI, the operating system
// saving the 512-bit registers.
bool haveAvx512Vnni();

// Whether this processor runs kAvx512Bf16Kernels: AVX-512 F, VL and VNNI, BF16 (CPUID leaf 7
// subleaf 1, EAX bit 5), and the operating system saving the 512-bit registers.
bool haveAvx512Bf16();

// The fastest set this processor runs (decided once).
const Kernels& cnnKernels();

// IEEE 754 half (the models' stored weights) to float, subnormals and infinities included.
float halfToFloat(uint16_t h);

// A float rounded to bfloat16 (its top 16 bits), to nearest, ties to even, as the processor's
// conversion does; a NaN stays a NaN.
uint16_t floatToBf16(float f);

// A 1x1 convolution's weights [inCount][outStride] as pointwiseBf16 reads them:
// [(inCount + 1) / 2][outStride] pairs, input 2j's bfloat16 in the low half of pair j and input
// 2j + 1's in the high half (zero past inCount).
void packBf16Pairs(const float* weights, int inCount, int outStride, uint32_t* out);

// The stem's float weights ([(ky * 5 + kx) * 3 + c][outStride], as stemRow reads them) as
// stemRowQ reads them: each output channel's weights times its own scale (the largest one
// becomes 127), rounded to 8-bit integers W, in quads [ky][kStemQQuadsPerRow][outStride] (weight
// 4j + i of a row in byte i of quad j; the 16th zero); then each tap's 255 * (W_R + W_G + W_B)
// as [ky][kx][outStride] (what a tap outside the rows takes back from the sum of 2p - 255); and
// factor[o] = 1 / (255 * scale). Rounding turns a weight by less than a step (1 / scale) and
// leaves each colour's weights adding up to within half a step of their exact sum. A stem
// output's sum is then at most 3 * 75 * 255 * 127 in size, inside 32 bits, and differs from the
// float weights' by less than 75 / scale, over a flat window by at most 1.5 / scale.
void packStemQ(const float* weights, int outStride, int32_t* packed, float* factor);

// A model's stored weight `index` as a float (`source`: the stored weights, as the reader knows them).
using StoredWeightReader = float (*)(const void* source, uint32_t index);

// The weight reader of a model's fp16 array.
float fp16Weight(const void* fp16, uint32_t index);

// A model's 3x3 depthwise layer laid out for depthwiseRow: its stored weights (9 taps of
// `channels`, from index `weights`, read through `read`) as [tap][stride] floats and its bias
// (from index `bias`) as `stride` floats; padding channels are left as they are (zero).
void layOutDepthwise(StoredWeightReader read, const void* source, uint32_t weights, uint32_t bias, int channels,
                     int stride, float* outWeights, float* outBias);

}  // namespace tavvy::detector::cnn
