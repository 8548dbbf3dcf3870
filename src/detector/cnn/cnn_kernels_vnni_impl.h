// The detector's stem on whole numbers, included by cnn_kernels_avx512.cpp and
// cnn_kernels_avx2.cpp after cnn_kernels_impl.h (in their namespaces, compiled with AVX-512 VNNI
// or AVX-VNNI allowed; only the sets for processors with it hold stemRowQ). vpdpwssd multiplies
// pairs of 16-bit integers by pairs of others and adds both products of each pair to a 32-bit
// sum, exactly: twice the multiply-adds of a float FMA of the same width, and no rounding at all
// until the sum becomes a float.
//
// A row's 16 values from a window's first one are its 5 pixels (15 values) and the next
// pixel's red, whose weight is zero: 8 pairs read straight from the row, no patch gathered.
#include <immintrin.h>

namespace tavvy::detector::cnn::TAVVY_CNN_ISA {
namespace {

#if defined(__AVX512VNNI__)
static_assert(WL == 16, "the build of 16-float vectors");

// P output pixels from ox x (Z vectors of 16 channels, then one of 8 when Y) from channel o0.
template <int P, int Z, bool Y>
inline void stemQTile(const int16_t* const rows[5], int ox, const int32_t* weights, const float* factor,
                      const float* bias, int outStride, float* out, int o0) {
    constexpr int ZA = Z > 0 ? Z : 1;
    __m512i accZ[P][ZA];
    __m256i accY[P];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
#pragma GCC unroll 4
        for (int z = 0; z < ZA; ++z) accZ[p][z] = _mm512_setzero_si512();
        accY[p] = _mm256_setzero_si256();
    }
    for (int ky = 0; ky < 5; ++ky) {
        if (!rows[ky]) continue;  // outside the picture: zeros
        const int16_t* base = rows[ky] + static_cast<std::ptrdiff_t>(2 * ox - 1) * 3;
        asm("" : "+r"(base));  // one register for all its reads below (not one of its own for each)
        const int32_t* w = weights + static_cast<std::ptrdiff_t>(ky) * kStemQPairsPerRow * outStride + o0;
#pragma GCC unroll 1
        for (int j = 0; j < kStemQPairsPerRow; ++j, w += outStride) {
            __m512i wz[ZA];
            __m256i wy = _mm256_setzero_si256();
#pragma GCC unroll 4
            for (int z = 0; z < Z; ++z) wz[z] = _mm512_loadu_si512(w + z * 16);
            if constexpr (Y) wy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + Z * 16));
#pragma GCC unroll 16
            for (int p = 0; p < P; ++p) {
                // The pixels' pair broadcast from memory by the instruction itself (the compiler
                // would move it through a general register first).
                const auto& pair = *reinterpret_cast<const int16_t(*)[2]>(base + p * 6 + 2 * j);
#pragma GCC unroll 4
                for (int z = 0; z < Z; ++z)
                    asm("vpdpwssd %[x]%{1to16%}, %[w], %[acc]"
                        : [acc] "+v"(accZ[p][z])
                        : [w] "v"(wz[z]), [x] "m"(pair));
                if constexpr (Y)
                    asm("vpdpwssd %[x]%{1to8%}, %[w], %[acc]" : [acc] "+v"(accY[p]) : [w] "v"(wy), [x] "m"(pair));
            }
        }
    }
    // sum * factor + bias in one rounding (the build fuses them), then ReLU (in vector
    // arithmetic: GCC 12's intrinsics for these warn of their undefined pass-through)
    typedef int vi16 __attribute__((vector_size(64)));
    typedef int vi8 __attribute__((vector_size(32)));
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
        float* at = out + static_cast<std::ptrdiff_t>(p) * outStride + o0;
#pragma GCC unroll 4
        for (int z = 0; z < Z; ++z) {
            const vw sum = __builtin_convertvector(reinterpret_cast<vi16>(accZ[p][z]), vw);
            store(at + z * 16, relu(sum * load<vw>(factor + o0 + z * 16) + load<vw>(bias + o0 + z * 16)));
        }
        if constexpr (Y) {
            const vf sum = __builtin_convertvector(reinterpret_cast<vi8>(accY[p]), vf);
            store(at + Z * 16, relu(sum * load<vf>(factor + o0 + Z * 16) + load<vf>(bias + o0 + Z * 16)));
        }
    }
}

// Every output channel of P pixels, 24 at a time (the model's count), then 8 (only these two
// tiles are built: a third of 32 channels alone took 75 KB of code).
template <int P>
inline void stemQPixels(const int16_t* const rows[5], int ox, const int32_t* weights, const float* factor,
                        const float* bias, int outStride, float* out) {
    for (int o = 0; o < outStride;) {
        if (outStride - o >= 24) {
            stemQTile<P, 1, true>(rows, ox, weights, factor, bias, outStride, out, o);
            o += 24;
        } else {
            stemQTile<P, 0, true>(rows, ox, weights, factor, bias, outStride, out, o);
            o += 8;
        }
    }
}

constexpr int kStemQTile = 8;
#elif defined(__AVXVNNI__)
// AVX-VNNI: 16 registers of 8 lanes, no broadcast inside the instruction. P output pixels from
// ox x V vectors of 8 channels from o0.
template <int P, int V>
inline void stemQTile8(const int16_t* const rows[5], int ox, const int32_t* weights, const float* factor,
                       const float* bias, int outStride, float* out, int o0) {
    __m256i acc[P][V];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) acc[p][v] = _mm256_setzero_si256();
    for (int ky = 0; ky < 5; ++ky) {
        if (!rows[ky]) continue;  // outside the picture: zeros
        const int16_t* base = rows[ky] + static_cast<std::ptrdiff_t>(2 * ox - 1) * 3;
        asm("" : "+r"(base));  // one register for all its reads below (not one of its own for each)
        const int32_t* w = weights + static_cast<std::ptrdiff_t>(ky) * kStemQPairsPerRow * outStride + o0;
#pragma GCC unroll 1
        for (int j = 0; j < kStemQPairsPerRow; ++j, w += outStride) {
            __m256i wv[V];
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) wv[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + v * 8));
#pragma GCC unroll 16
            for (int p = 0; p < P; ++p) {
                int32_t pair;
                __builtin_memcpy(&pair, base + p * 6 + 2 * j, sizeof pair);
                const __m256i x = _mm256_set1_epi32(pair);
#pragma GCC unroll 4
                for (int v = 0; v < V; ++v) acc[p][v] = _mm256_dpwssd_avx_epi32(acc[p][v], x, wv[v]);
            }
        }
    }
    typedef int vi8 __attribute__((vector_size(32)));
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            const int o = o0 + v * 8;
            const vf sum = __builtin_convertvector(reinterpret_cast<vi8>(acc[p][v]), vf);
            store(out + static_cast<std::ptrdiff_t>(p) * outStride + o,
                  relu(sum * load<vf>(factor + o) + load<vf>(bias + o)));
        }
}

template <int P>
inline void stemQPixels(const int16_t* const rows[5], int ox, const int32_t* weights, const float* factor,
                        const float* bias, int outStride, float* out) {
    for (int o = 0; o < outStride;) {
        if (outStride - o >= 24) {
            stemQTile8<P, 3>(rows, ox, weights, factor, bias, outStride, out, o);
            o += 24;
        } else {
            stemQTile8<P, 1>(rows, ox, weights, factor, bias, outStride, out, o);
            o += 8;
        }
    }
}

constexpr int kStemQTile = 3;  // (4 spills: 12 sums, 3 weights and a pair fill 16 registers)
#else
#error "the whole-number stem needs AVX-512 VNNI or AVX-VNNI"
#endif

void stemRowQ(const int16_t* const rows[5], int x0, int x1, const int32_t* weights, const float* factor,
              const float* bias, int outStride, float* out) {
    constexpr int kPixels = kStemQTile;
    int ox = x0;
    for (; ox + kPixels <= x1; ox += kPixels)
        stemQPixels<kPixels>(rows, ox, weights, factor, bias, outStride,
                             out + static_cast<std::ptrdiff_t>(ox - x0) * outStride);
    for (; ox < x1; ++ox)
        stemQPixels<1>(rows, ox, weights, factor, bias, outStride,
                       out + static_cast<std::ptrdiff_t>(ox - x0) * outStride);
}

}  // namespace
}  // namespace tavvy::detector::cnn::TAVVY_CNN_ISA
