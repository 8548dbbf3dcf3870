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

#if !defined(__AVX512VNNI__) && !defined(__AVXVNNI__)
#error "the whole-number stem needs AVX-512 VNNI or AVX-VNNI"
#endif

// Four products of 8-bit quads added to each 32-bit lane of acc.
inline __m256i dotQuads(__m256i acc, __m256i pixels, __m256i weights) {
#if defined(__AVX512VNNI__)
    return _mm256_dpbusd_epi32(acc, pixels, weights);
#else
    return _mm256_dpbusd_avx_epi32(acc, pixels, weights);
#endif
}

// P output pixels from ox x V vectors of 8 channels from o0; `taken`: what the taps outside take
// back, per channel. (Vectors of 8 lanes in either build: one tile for both, and on the
// AVX-512 processor measured a tile of 16-lane vectors was slower, 12.1 against 10.6 us for
// cnn_bench's BM_StemRow.)
template <int P, int V>
inline void stemQTile(const uint8_t* const rows[5], int ox, const int32_t* weights, const int32_t* taken,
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
                for (int v = 0; v < V; ++v) acc[p][v] = dotQuads(acc[p][v], x, wv[v]);
            }
        }
    }
    // (2 sum - taken) * factor + bias in one rounding (the build fuses them), then ReLU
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

// Every output channel of P pixels, 24 at a time (the model's count), then 8.
template <int P>
inline void stemQPixels(const uint8_t* const rows[5], int ox, const int32_t* weights, const int32_t* taken,
                        const float* factor, const float* bias, int outStride, float* out) {
    for (int o = 0; o < outStride;) {
        if (outStride - o >= 24) {
            stemQTile<P, 3>(rows, ox, weights, taken, factor, bias, outStride, out, o);
            o += 24;
        } else {
            stemQTile<P, 1>(rows, ox, weights, taken, factor, bias, outStride, out, o);
            o += 8;
        }
    }
}

// Pixels a tile (cnn_bench BM_StemRow: with 32 registers 4 were as fast as 6 or 8; with 16, 3
// faster than 4).
constexpr int kStemQTile = WL == 16 ? 4 : 3;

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
    int32_t inside[kMaxStemQChannels], atEnd[kMaxStemQChannels];
    // Pixels [from, to) read no padding: 2 ox - 1 >= 0 and 2 ox + 3 < width. (One call of each
    // tile: each is a few kilobytes of code.)
    const int from = std::max(x0, 1), to = std::min(x1, (width - 4) / 2 + 1);
    if (from < to) takenBack(rows, width, from, sums, outStride, inside);
    for (int ox = x0; ox < x1;) {
        float* at = out + static_cast<std::ptrdiff_t>(ox - x0) * outStride;
        const bool within = ox >= from && ox < to;
        if (within && ox + kStemQTile <= to) {
            stemQPixels<kStemQTile>(rows, ox, weights, inside, factor, bias, outStride, at);
            ox += kStemQTile;
            continue;
        }
        if (!within) takenBack(rows, width, ox, sums, outStride, atEnd);
        stemQPixels<1>(rows, ox, weights, within ? inside : atEnd, factor, bias, outStride, at);
        ++ox;
    }
}

}  // namespace
}  // namespace tavvy::detector::cnn::TAVVY_CNN_ISA
