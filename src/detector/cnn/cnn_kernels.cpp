#include "detector/cnn/cnn_kernels.h"

#include <cstring>

namespace tavvy::detector::cnn {

const Kernels& cnnKernels() {
#if defined(TAVVY_CNN_HAVE_AVX2)
    static const Kernels& chosen = [] () -> const Kernels& {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return kAvx512Kernels;
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? kAvx2Kernels : kGenericKernels;
    }();
    return chosen;
#else
    return kGenericKernels;
#endif
}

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

void layOutDepthwise(const uint16_t* stored, uint32_t weights, uint32_t bias, int channels, int stride,
                     float* outWeights, float* outBias) {
    for (int c = 0; c < channels; ++c) {
        outBias[c] = halfToFloat(stored[bias + static_cast<uint32_t>(c)]);
        for (int t = 0; t < 9; ++t)
            outWeights[static_cast<std::size_t>(t) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(c)] =
                halfToFloat(stored[weights + static_cast<uint32_t>(t * channels + c)]);
    }
}

}  // namespace tavvy::detector::cnn
