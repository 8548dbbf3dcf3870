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

bool haveAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
#else
    return false;
#endif
}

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

void packStemQ(const float* weights, int outStride, int32_t* packed, float* factor) {
    int32_t* sums = packed + static_cast<std::ptrdiff_t>(5 * kStemQQuadsPerRow) * outStride;
    for (int o = 0; o < outStride; ++o) {
        auto w = [&](int ky, int v) {  // value v of kernel row ky: pixel v / 3, channel v % 3
            return v < 15 ? weights[static_cast<std::size_t>(ky * 15 + v) * outStride + o] : 0.0f;
        };
        double largest = 0;
        for (int ky = 0; ky < 5; ++ky)
            for (int v = 0; v < 15; ++v) largest = std::max(largest, std::abs(static_cast<double>(w(ky, v))));
        const double scale = largest > 0 && std::isfinite(largest) ? 127.0 / largest : 1.0;
        factor[o] = static_cast<float>(1.0 / (255.0 * scale));
        // Each weight rounded to nearest, then, for each colour, the roundings that gain the
        // least turned the other way until the colour's weights add up to within half a step of
        // their exact sum: a flat area of the picture (most of any 5x5 window) then gives its
        // exact output to within half a step a colour, not the sum of 25 roundings.
        int q[5][16] = {};  // [ky][value], value 15 the zero
        for (int c = 0; c < 3; ++c) {
            double exact[25], off = 0;  // off: rounded minus exact, summed
            for (int t = 0; t < 25; ++t) {
                exact[t] = static_cast<double>(w(t / 5, t % 5 * 3 + c)) * scale;
                q[t / 5][t % 5 * 3 + c] = static_cast<int>(std::clamp(std::nearbyint(exact[t]), -127.0, 127.0));
                off += q[t / 5][t % 5 * 3 + c] - exact[t];
            }
            while (std::abs(off) > 0.5) {
                const int step = off > 0 ? -1 : 1;
                int best = -1;
                double bestCost = 1;  // a turn that costs a whole step or more gains nothing
                for (int t = 0; t < 25; ++t) {
                    const int turned = q[t / 5][t % 5 * 3 + c] + step;
                    const double cost = std::abs(turned - exact[t]);
                    if (std::abs(turned) <= 127 && cost < bestCost) bestCost = cost, best = t;
                }
                if (best < 0) break;
                q[best / 5][best % 5 * 3 + c] += step;
                off += step;
            }
        }
        for (int ky = 0; ky < 5; ++ky) {
            for (int j = 0; j < kStemQQuadsPerRow; ++j) {
                uint32_t quad = 0;
                for (int i = 0; i < 4; ++i)
                    quad |= static_cast<uint32_t>(static_cast<uint8_t>(q[ky][4 * j + i])) << (8 * i);
                packed[static_cast<std::size_t>(ky * kStemQQuadsPerRow + j) * outStride + o] =
                    static_cast<int32_t>(quad);
            }
            for (int kx = 0; kx < 5; ++kx)
                sums[static_cast<std::size_t>(ky * 5 + kx) * outStride + o] =
                    255 * (q[ky][3 * kx] + q[ky][3 * kx + 1] + q[ky][3 * kx + 2]);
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
