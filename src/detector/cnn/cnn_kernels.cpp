#include "detector/cnn/cnn_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(TAVVY_CNN_HAVE_AVX2)
#include <cpuid.h>
#endif

namespace tavvy::detector::cnn {

namespace {

#if defined(TAVVY_CNN_HAVE_AVX2)
// CPUID leaf 7 subleaf 1's EAX (0 where the processor has no such subleaf).
unsigned leaf7Subleaf1() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || eax < 1) return 0;
    if (!__get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx)) return 0;
    return eax;
}
#endif

}  // namespace

bool haveAvxVnni() {
#if defined(TAVVY_CNN_HAVE_AVX2)
    static const bool have = [] {
        // The library's AVX2 check includes the operating system's saving of the registers.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && ((leaf7Subleaf1() >> 4) & 1u) != 0;
    }();
    return have;
#else
    return false;
#endif
}

bool haveAvx512Vnni() {
#if defined(TAVVY_CNN_HAVE_AVX2)
    static const bool have = [] {
        // The library's AVX-512 checks include the operating system's saving of the registers.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512vnni");
    }();
    return have;
#else
    return false;
#endif
}

bool haveAvx512Bf16() {
#if defined(TAVVY_CNN_HAVE_AVX2)
    static const bool have = [] { return haveAvx512Vnni() && ((leaf7Subleaf1() >> 5) & 1u) != 0; }();
    return have;
#else
    return false;
#endif
}

const Kernels& cnnKernels() {
#if defined(TAVVY_CNN_HAVE_AVX2)
    static const Kernels& chosen = []() -> const Kernels& {
        __builtin_cpu_init();
        if (haveAvx512Bf16()) return kAvx512Bf16Kernels;
        if (haveAvx512Vnni()) return kAvx512VnniKernels;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return kAvx512Kernels;
        if (haveAvxVnni()) return kAvx2VnniKernels;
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

uint16_t floatToBf16(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    if ((bits & 0x7fffffffu) > 0x7f800000u) return static_cast<uint16_t>((bits >> 16) | 0x40u);  // quiet NaN
    if ((bits & 0x7f800000u) == 0) return static_cast<uint16_t>((bits >> 16) & 0x8000u);         // subnormal: zero
    bits += 0x7fffu + ((bits >> 16) & 1u);
    return static_cast<uint16_t>(bits >> 16);
}

void packBf16Pairs(const float* weights, int inCount, int outStride, uint32_t* out) {
    const int pairs = (inCount + 1) / 2;
    for (int j = 0; j < pairs; ++j)
        for (int o = 0; o < outStride; ++o) {
            auto at = [&](int i) {
                return i < inCount ? floatToBf16(weights[static_cast<std::size_t>(i) * outStride + o]) : uint16_t(0);
            };
            out[static_cast<std::size_t>(j) * outStride + o] =
                static_cast<uint32_t>(at(2 * j)) | static_cast<uint32_t>(at(2 * j + 1)) << 16;
        }
}

void packStemQ(const float* weights, int outStride, int32_t* pairs, float* factor) {
    for (int o = 0; o < outStride; ++o) {
        auto w = [&](int ky, int v) {  // value v of kernel row ky: pixel v / 3, channel v % 3
            return v < 15 ? weights[static_cast<std::size_t>(ky * 15 + v) * outStride + o] : 0.0f;
        };
        double largest = 0;
        for (int ky = 0; ky < 5; ++ky)
            for (int v = 0; v < 15; ++v) largest = std::max(largest, std::abs(static_cast<double>(w(ky, v))));
        const double scale = largest > 0 && std::isfinite(largest) ? 32767.0 / largest : 1.0;
        factor[o] = static_cast<float>(1.0 / (255.0 * scale));
        for (int ky = 0; ky < 5; ++ky)
            for (int j = 0; j < kStemQPairsPerRow; ++j) {
                auto q = [&](int v) {
                    const double r = std::nearbyint(static_cast<double>(w(ky, v)) * scale);
                    return static_cast<uint16_t>(static_cast<int16_t>(std::clamp(r, -32767.0, 32767.0)));
                };
                pairs[static_cast<std::size_t>(ky * kStemQPairsPerRow + j) * outStride + o] =
                    static_cast<int32_t>(static_cast<uint32_t>(q(2 * j)) | static_cast<uint32_t>(q(2 * j + 1)) << 16);
            }
    }
}

float fp16Weight(const void* fp16, uint32_t index) { return halfToFloat(static_cast<const uint16_t*>(fp16)[index]); }

void layOutDepthwise(StoredWeightReader read, const void* source, uint32_t weights, uint32_t bias, int channels,
                     int stride, float* outWeights, float* outBias) {
    for (int c = 0; c < channels; ++c) {
        outBias[c] = read(source, bias + static_cast<uint32_t>(c));
        for (int t = 0; t < 9; ++t)
            outWeights[static_cast<std::size_t>(t) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(c)] =
                read(source, weights + static_cast<uint32_t>(t * channels + c));
    }
}

}  // namespace tavvy::detector::cnn
