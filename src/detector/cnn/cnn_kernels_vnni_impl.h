// The detector's stem on whole numbers, included by cnn_kernels_avx512.cpp and
// cnn_kernels_avx2.cpp after cnn_kernels_impl.h (in their namespaces, compiled with AVX-512 VNNI
// or AVX-VNNI allowed; only the sets for processors with it hold stemRowQ). vpdpbusd multiplies
// quads of 8-bit pixel values by quads of 8-bit weights and adds the four products to a 32-bit
// sum, exactly: four times the multiply-adds of a float FMA of the same width, and no rounding
// at all until the sum becomes a float.
//
// A row's 16 values from a window's first one are its 5 pixels (15 values) and the next
// pixel's red, whose weight is zero: 4 quads read straight from the row, no patch gathered. The
// sum of weights times p becomes the sum of weights times 2p - 255 (the float input times 255)
// by doubling it and taking back 255 times the weights of the taps inside the rows: the same
// for every pixel of a row but its first and last, whose windows reach into the padding.
#include <immintrin.h>

#include <algorithm>

namespace tavvy::detector::cnn::TAVVY_CNN_ISA {
namespace {

#if defined(__AVX512VNNI__)
static_assert(WL == 16, "the build of 16-float vectors");

// P output pixels from ox x (Z vectors of 16 channels, then one of 8 when Y) from channel o0;
// `taken`: what the taps outside take back, per channel.
template <int P, int Z, bool Y>
inline void stemQTile(const uint8_t* const rows[5], int ox, const int32_t* weights, const int32_t* taken,
                      const float* factor, const float* bias, int outStride, float* out, int o0) {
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
        const uint8_t* base = rows[ky] + static_cast<std::ptrdiff_t>(2 * ox - 1) * 3;
        asm("" : "+r"(base));  // one register for all its reads below (not one of its own for each)
        const int32_t* w = weights + static_cast<std::ptrdiff_t>(ky) * kStemQQuadsPerRow * outStride + o0;
#pragma GCC unroll 1
        for (int j = 0; j < kStemQQuadsPerRow; ++j, w += outStride) {
            __m512i wz[ZA];
            __m256i wy = _mm256_setzero_si256();
#pragma GCC unroll 4
            for (int z = 0; z < Z; ++z) wz[z] = _mm512_loadu_si512(w + z * 16);
            if constexpr (Y) wy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + Z * 16));
#pragma GCC unroll 16
            for (int p = 0; p < P; ++p) {
                int32_t quad;
                __builtin_memcpy(&quad, base + p * 6 + 4 * j, sizeof quad);
                const __m512i x = _mm512_set1_epi32(quad);
#pragma GCC unroll 4
                for (int z = 0; z < Z; ++z) accZ[p][z] = _mm512_dpbusd_epi32(accZ[p][z], x, wz[z]);
                if constexpr (Y) accY[p] = _mm256_dpbusd_epi32(accY[p], _mm256_set1_epi32(quad), wy);
            }
        }
    }
    // (2 sum - taken) * factor + bias in one rounding (the build fuses them), then ReLU (in
    // vector arithmetic: GCC 12's intrinsics for these warn of their undefined pass-through)
    typedef int vi16 __attribute__((vector_size(64)));
    typedef int vi8 __attribute__((vector_size(32)));
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
        float* at = out + static_cast<std::ptrdiff_t>(p) * outStride + o0;
#pragma GCC unroll 4
        for (int z = 0; z < Z; ++z) {
            const vi16 t = reinterpret_cast<vi16>(_mm512_loadu_si512(taken + o0 + z * 16));
            const vw sum = __builtin_convertvector(reinterpret_cast<vi16>(accZ[p][z]) * 2 - t, vw);
            store(at + z * 16, relu(sum * load<vw>(factor + o0 + z * 16) + load<vw>(bias + o0 + z * 16)));
        }
        if constexpr (Y) {
            const vi8 t = reinterpret_cast<vi8>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(taken + o0 + Z * 16)));
            const vf sum = __builtin_convertvector(reinterpret_cast<vi8>(accY[p]) * 2 - t, vf);
            store(at + Z * 16, relu(sum * load<vf>(factor + o0 + Z * 16) + load<vf>(bias + o0 + Z * 16)));
        }
    }
}

// Every output channel of P pixels, 24 at a time (the model's count), then 8 (only these two
// tiles are built: a third of 32 channels alone took 75 KB of code).
template <int P>
inline void stemQPixels(const uint8_t* const rows[5], int ox, const int32_t* weights, const int32_t* taken,
                        const float* factor, const float* bias, int outStride, float* out) {
    for (int o = 0; o < outStride;) {
        if (outStride - o >= 24) {
            stemQTile<P, 1, true>(rows, ox, weights, taken, factor, bias, outStride, out, o);
            o += 24;
        } else {
            stemQTile<P, 0, true>(rows, ox, weights, taken, factor, bias, outStride, out, o);
            o += 8;
        }
    }
}

constexpr int kStemQTile = 8;
#elif defined(__AVXVNNI__)
// AVX-VNNI: 16 registers of 8 lanes. P output pixels from ox x V vectors of 8 channels from o0.
template <int P, int V>
inline void stemQTile8(const uint8_t* const rows[5], int ox, const int32_t* weights, const int32_t* taken,
                       const float* factor, const float* bias, int outStride, float* out, int o0) {
    __m256i acc[P][V];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) acc[p][v] = _mm256_setzero_si256();
    for (int ky = 0; ky < 5; ++ky) {
        if (!rows[ky]) continue;  // outside the picture: zeros
        const uint8_t* base = rows[ky] + static_cast<std::ptrdiff_t>(2 * ox - 1) * 3;
        asm("" : "+r"(base));  // one register for all its reads below (not one of its own for each)
        const int32_t* w = weights + static_cast<std::ptrdiff_t>(ky) * kStemQQuadsPerRow * outStride + o0;
#pragma GCC unroll 1
        for (int j = 0; j < kStemQQuadsPerRow; ++j, w += outStride) {
            __m256i wv[V];
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) wv[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + v * 8));
#pragma GCC unroll 16
            for (int p = 0; p < P; ++p) {
                int32_t quad;
                __builtin_memcpy(&quad, base + p * 6 + 4 * j, sizeof quad);
                const __m256i x = _mm256_set1_epi32(quad);
#pragma GCC unroll 4
                for (int v = 0; v < V; ++v) acc[p][v] = _mm256_dpbusd_avx_epi32(acc[p][v], x, wv[v]);
            }
        }
    }
    typedef int vi8 __attribute__((vector_size(32)));
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            const int o = o0 + v * 8;
            const vi8 t = reinterpret_cast<vi8>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(taken + o)));
            const vf sum = __builtin_convertvector(reinterpret_cast<vi8>(acc[p][v]) * 2 - t, vf);
            store(out + static_cast<std::ptrdiff_t>(p) * outStride + o,
                  relu(sum * load<vf>(factor + o) + load<vf>(bias + o)));
        }
}

template <int P>
inline void stemQPixels(const uint8_t* const rows[5], int ox, const int32_t* weights, const int32_t* taken,
                        const float* factor, const float* bias, int outStride, float* out) {
    for (int o = 0; o < outStride;) {
        if (outStride - o >= 24) {
            stemQTile8<P, 3>(rows, ox, weights, taken, factor, bias, outStride, out, o);
            o += 24;
        } else {
            stemQTile8<P, 1>(rows, ox, weights, taken, factor, bias, outStride, out, o);
            o += 8;
        }
    }
}

constexpr int kStemQTile = 3;
#else
#error "the whole-number stem needs AVX-512 VNNI or AVX-VNNI"
#endif

// What the taps outside the rows and the row's ends take back from output pixel ox's sums.
[[gnu::noinline]] void takenBack(const uint8_t* const rows[5], int width, int ox, const int32_t* sums, int outStride,
                                 int32_t* taken) {
    std::fill_n(taken, outStride, 0);
    for (int ky = 0; ky < 5; ++ky)
        for (int kx = 0; kx < 5; ++kx) {
            const int x = 2 * ox - 1 + kx;
            if (!rows[ky] || x < 0 || x >= width) continue;
            const int32_t* s = sums + static_cast<std::ptrdiff_t>(ky * 5 + kx) * outStride;
#pragma GCC unroll 1
            for (int o = 0; o < outStride; ++o) taken[o] += s[o];
        }
}

void stemRowQ(const uint8_t* const rows[5], int width, int x0, int x1, const int32_t* weights, const float* factor,
              const float* bias, int outStride, float* out) {
    const int32_t* sums = weights + static_cast<std::ptrdiff_t>(5 * kStemQQuadsPerRow) * outStride;
    alignas(64) int32_t inside[kMaxStemQChannels], atEnd[kMaxStemQChannels];
    const auto takenBy = [&](int ox, int32_t* taken) { takenBack(rows, width, ox, sums, outStride, taken); };
    // Pixels [from, to) read no padding: 2 ox - 1 >= 0 and 2 ox + 3 < width. (One call of each
    // tile: each is a few kilobytes of code.)
    const int from = std::max(x0, 1), to = std::min(x1, (width - 4) / 2 + 1);
    if (from < to) takenBy(from, inside);
    for (int ox = x0; ox < x1;) {
        float* at = out + static_cast<std::ptrdiff_t>(ox - x0) * outStride;
        const bool within = ox >= from && ox < to;
        if (within && ox + kStemQTile <= to) {
            stemQPixels<kStemQTile>(rows, ox, weights, inside, factor, bias, outStride, at);
            ox += kStemQTile;
            continue;
        }
        if (!within) takenBy(ox, atEnd);
        stemQPixels<1>(rows, ox, weights, within ? inside : atEnd, factor, bias, outStride, at);
        ++ox;
    }
}

}  // namespace
}  // namespace tavvy::detector::cnn::TAVVY_CNN_ISA
