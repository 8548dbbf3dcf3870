#pragma once
// The verifier's compute kernels over HWC float buffers whose channel stride is a multiple of
// kLanes (padding channels hold zeros and stay zero). Each kernel is built twice, for plain
// x86-64 and for AVX2; cnnKernels() picks the one the processor runs. Both builds add and
// multiply in the same order without fused multiply-add, so they give the same floats.
#include <cstddef>

namespace tavvy::detector::cnn {

inline constexpr int kLanes = 8;

struct Kernels {
    // 5x5 stride-2 convolution with SAME padding (1 before, 2 after) of a size x size x 3
    // input, then ReLU. weights: [(ky * 5 + kx) * 3 + c][outStride].
    void (*stemConv)(const float* input, int size, const float* weights, const float* bias, int outStride,
                     float* out);

    // 3x3 depthwise convolution, SAME padding, stride 1 or 2 (size even), no activation.
    // weights: [ky * 3 + kx][channels].
    void (*depthwise3x3)(const float* in, int size, int channels, int stride, const float* weights,
                         const float* bias, float* out);

    // 2x2 stride-2 max-pool (size even).
    void (*maxPool2x2)(const float* in, int size, int channels, float* out);

    // 1x1 convolution over `pixels` pixels: out = W * in + bias, plus the residual when there
    // is one (residualStride <= outStride channels a pixel), then ReLU when asked.
    // weights: [inCount][outStride]; the input has inStride >= inCount floats a pixel.
    void (*pointwise)(const float* in, int pixels, int inStride, int inCount, const float* weights,
                      const float* bias, int outStride, const float* residual, int residualStride, bool relu,
                      float* out);

    const char* name;
};

extern const Kernels kGenericKernels;
#if defined(TAVVY_CNN_HAVE_AVX2)
extern const Kernels kAvx2Kernels;
#endif

// The fastest set this processor runs (decided once).
const Kernels& cnnKernels();

}  // namespace tavvy::detector::cnn
