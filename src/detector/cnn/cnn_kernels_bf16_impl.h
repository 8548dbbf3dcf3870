// The 1x1 convolutions on bfloat16 pairs, included by cnn_kernels_avx512.cpp after
// cnn_kernels_impl.h (in its namespace, compiled with AVX-512 BF16 allowed): the set for
// processors with AVX-512 BF16 is the AVX-512 set with these two added. vdpbf16ps multiplies
// 16 pairs of bfloat16 by 16 others and adds both products of each pair to a float: 32
// multiply-adds an instruction where a float FMA does 16. A tile rounds its pixels' inputs to
// bfloat16 pairs once (vcvtne2ps2bf16), then each pair of input channels costs one broadcast a
// pixel and one weight vector a run of 16 output channels. The instructions round to nearest
// even and read subnormals as zero whatever the floating-point control word says: the same
// processor always gives the same floats.
#include <immintrin.h>

namespace tavvy::detector::cnn::TAVVY_CNN_ISA {
namespace {

// A tile's inputs as bfloat16 pairs: kPairStride words a pixel.
constexpr int kPairStride = kMaxBf16Inputs / 2;
// Most pixels a tile holds (the narrowest outputs).
constexpr int kMaxPairTile = 16;

// Rounds `count` inputs of each of P pixels to bfloat16 pairs (x[p * kPairStride + j] holds
// inputs 2j and 2j + 1; a last odd input gets a zero beside it), 32 at a time.
template <int P>
inline void toPairs(const float* in, int inStride, int count, uint32_t* x) {
    for (int p = 0; p < P; ++p) {
        const float* src = in + static_cast<std::ptrdiff_t>(p) * inStride;
        uint32_t* dst = x + p * kPairStride;
        for (int i = 0; i < count; i += 32) {
            const int n = count - i;
            const __mmask16 lo = n >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << n) - 1);
            const __mmask16 hi = n >= 32  ? __mmask16(0xffff)
                                 : n > 16 ? static_cast<__mmask16>((1u << (n - 16)) - 1)
                                          : __mmask16(0);
            const __m512bh v =
                _mm512_cvtne2ps_pbh(_mm512_maskz_loadu_ps(hi, src + i + 16), _mm512_maskz_loadu_ps(lo, src + i));
            _mm512_storeu_si512(dst + i / 2, reinterpret_cast<__m512i>(v));
        }
    }
}

// P pixels x V vectors of 16 output channels from o0, the last one cut at outStride: the float
// kernels' maskedTile with each pair of products from one instruction.
template <int P, int V>
inline void pairTile(Act act, const uint32_t* x, int pairs, const uint32_t* weights, const float* bias, int outStride,
                     const float* residual, int residualStride, const float* slopes, float* out, int o0) {
    __mmask16 lanes[V];
    __m512 acc[P][V];
    startTile<P, V>(bias, outStride, o0, lanes, acc);
    const uint32_t* w = weights + o0;
    for (int j = 0; j < pairs; ++j, w += outStride) {
        __m512bh wv[V];
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
            wv[v] = reinterpret_cast<__m512bh>(v + 1 < V ? _mm512_loadu_si512(w + v * 16)
                                                         : _mm512_maskz_loadu_epi32(lanes[v], w + v * 16));
        }
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
            const __m512bh xv = reinterpret_cast<__m512bh>(_mm512_set1_epi32(static_cast<int>(x[p * kPairStride + j])));
#pragma GCC unroll 16
            for (int v = 0; v < V; ++v) acc[p][v] = _mm512_dpbf16_ps(acc[p][v], xv, wv[v]);
        }
    }
    finishTile<P, V>(act, acc, lanes, outStride, residual, residualStride, slopes, out, o0);
}

// All output channels of P pixels.
template <int P, int MaxV>
inline void pairPixels(Act act, const uint32_t* x, int pairs, const uint32_t* weights, const float* bias, int outStride,
                       const float* residual, int residualStride, const float* slopes, float* out) {
    channelTiles<MaxV>(outStride, [&]<int V>(int o0) {
        pairTile<P, V>(act, x, pairs, weights, bias, outStride, residual, residualStride, slopes, out, o0);
    });
}

// Tiles of P pixels, then single ones; at most MaxV vectors of outputs a tile. Kept apart from
// its callers (noipa) so that the compiler makes no copy of it for each activation.
template <int P, int MaxV>
__attribute__((noipa)) void pairRows(Act act, const float* in, int pixels, int inStride, int inCount,
                                     const uint32_t* weights, const float* bias, int outStride, const float* residual,
                                     int residualStride, const float* slopes, float* out) {
    uint32_t x[kMaxPairTile * kPairStride];
    const int pairs = (inCount + 1) / 2;
    int p = 0;
    for (; p + P <= pixels; p += P) {
        toPairs<P>(in + static_cast<std::ptrdiff_t>(p) * inStride, inStride, inCount, x);
        pairPixels<P, MaxV>(act, x, pairs, weights, bias, outStride,
                            residual ? residual + static_cast<std::ptrdiff_t>(p) * residualStride : nullptr,
                            residualStride, slopes, out + static_cast<std::ptrdiff_t>(p) * outStride);
    }
    for (; p < pixels; ++p) {
        toPairs<1>(in + static_cast<std::ptrdiff_t>(p) * inStride, inStride, inCount, x);
        pairPixels<1, MaxV>(act, x, pairs, weights, bias, outStride,
                            residual ? residual + static_cast<std::ptrdiff_t>(p) * residualStride : nullptr,
                            residualStride, slopes, out + static_cast<std::ptrdiff_t>(p) * outStride);
    }
}

void pointwiseBf16Act(Act act, const float* in, int pixels, int inStride, int inCount, const uint32_t* weights,
                      const float* bias, int outStride, const float* residual, int residualStride, const float* slopes,
                      float* out) {
    byTileShape(outStride, [&]<int P, int MaxV>() {
        pairRows<P, MaxV>(act, in, pixels, inStride, inCount, weights, bias, outStride, residual, residualStride,
                          slopes, out);
    });
}

void pointwiseBf16(const float* in, int pixels, int inStride, int inCount, const uint32_t* weights, const float* bias,
                   int outStride, const float* residual, int residualStride, bool doRelu, float* out) {
    if (doRelu)
        pointwiseBf16Act(Act::Relu, in, pixels, inStride, inCount, weights, bias, outStride, residual, residualStride,
                         nullptr, out);
    else
        pointwiseBf16Act(Act::None, in, pixels, inStride, inCount, weights, bias, outStride, residual, residualStride,
                         nullptr, out);
}

void pointwisePreluBf16(const float* in, int pixels, int inStride, int inCount, const uint32_t* weights,
                        const float* bias, int outStride, const float* residual, int residualStride,
                        const float* slopes, float* out) {
    pointwiseBf16Act(Act::Prelu, in, pixels, inStride, inCount, weights, bias, outStride, residual, residualStride,
                     slopes, out);
}

}  // namespace
}  // namespace tavvy::detector::cnn::TAVVY_CNN_ISA
