// The kernels' bodies, included once per instruction set by cnn_kernels_<isa>.cpp with
// TAVVY_CNN_ISA (a namespace name) and TAVVY_CNN_VECTOR (floats a vector) defined, and
// optionally TAVVY_CNN_WIDE (floats of the wider vectors that cover channels in whole runs of
// that many: 16 with AVX-512; the channel padding stays kLanes, so a run's last kLanes channels
// may take a narrower vector). With AVX-512 the 1x1 convolutions take masked tiles instead
// (maskedTile).
// Everything here lives in that namespace and includes no library header with inline
// functions, so no AVX2 code can stand in for a shared inline function elsewhere.
#include <cstddef>

#include "detector/cnn/cnn_kernels.h"
#if defined(__AVX512F__)
#include <immintrin.h>  // (intrinsics only: always inlined, no shared copies)
#endif

namespace tavvy::detector::cnn::TAVVY_CNN_ISA {
namespace {

constexpr int VL = TAVVY_CNN_VECTOR;
constexpr int kTile = 4;  // pixels a 1x1 tile of whole vectors holds (16 vector registers)
static_assert(kLanes % VL == 0, "channel padding must fill whole vectors");
#ifdef TAVVY_CNN_WIDE
constexpr int WL = TAVVY_CNN_WIDE;
#else
constexpr int WL = VL;
#endif
static_assert(WL % VL == 0, "wide vectors hold whole narrow ones");
typedef float vf __attribute__((vector_size(VL * sizeof(float))));
typedef float vw __attribute__((vector_size(WL * sizeof(float))));

template <typename V>
constexpr int kFloats = static_cast<int>(sizeof(V) / sizeof(float));

template <typename V = vf>
inline V load(const float* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <typename V>
inline void store(float* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}
template <typename V>
inline V relu(V v) {
    return v > V{} ? v : V{};
}
// PReLU: negative values scaled by their channel's slope (a plain multiply: nothing to fuse).
template <typename V>
inline V prelu(V v, V slope) {
    return v > V{} ? v : v * slope;
}

// What follows a 1x1 convolution's sum: nothing, ReLU, or PReLU with per-channel slopes (a
// template argument, so that the inner loops carry no test for it).
enum class Act { None, Relu, Prelu };

template <Act A, typename V>
inline V activate(V v, const float* slopes, int o) {
    if constexpr (A == Act::Relu) return relu(v);
    if constexpr (A == Act::Prelu) return prelu(v, load<V>(slopes + o));
    return v;
}

// P pixels x NB vectors (of type V) of output channels starting at o0, accumulated in registers.
template <int P, int NB, Act A, typename V>
inline void pointwiseTile(const float* in, int inStride, int inCount, const float* weights, const float* bias,
                          int outStride, const float* residual, int residualStride, const float* slopes, float* out,
                          int o0) {
    constexpr int L = kFloats<V>;
    V acc[P][NB];
    for (int b = 0; b < NB; ++b) {
        const V bv = load<V>(bias + o0 + b * L);
        for (int p = 0; p < P; ++p) acc[p][b] = bv;
    }
    const float* w = weights + o0;
    for (int i = 0; i < inCount; ++i, w += outStride) {
        V wv[NB];
        for (int b = 0; b < NB; ++b) wv[b] = load<V>(w + b * L);
        for (int p = 0; p < P; ++p) {
            const float a = in[static_cast<std::ptrdiff_t>(p) * inStride + i];
            for (int b = 0; b < NB; ++b) acc[p][b] += a * wv[b];
        }
    }
    for (int p = 0; p < P; ++p)
        for (int b = 0; b < NB; ++b) {
            const int o = o0 + b * L;
            V v = acc[p][b];
            if (residual && o < residualStride)
                v += load<V>(residual + static_cast<std::ptrdiff_t>(p) * residualStride + o);
            store(out + static_cast<std::ptrdiff_t>(p) * outStride + o, activate<A>(v, slopes, o));
        }
}

// Output channels [from, to) in runs of three, two or one wide vectors, then what is left in
// narrow ones (less than a wide vector: at most one narrow one where wide vectors hold two).
template <int P, Act A>
inline void pointwiseRuns(const float* in, int inStride, int inCount, const float* weights, const float* bias,
                          int outStride, const float* residual, int residualStride, const float* slopes, float* out,
                          int from, int to) {
    int o = from;
    for (; o + 3 * WL <= to; o += 3 * WL)
        pointwiseTile<P, 3, A, vw>(in, inStride, inCount, weights, bias, outStride, residual, residualStride, slopes,
                                   out, o);
    if (to - o >= 2 * WL) {
        pointwiseTile<P, 2, A, vw>(in, inStride, inCount, weights, bias, outStride, residual, residualStride, slopes,
                                   out, o);
        o += 2 * WL;
    } else if (to - o >= WL) {
        pointwiseTile<P, 1, A, vw>(in, inStride, inCount, weights, bias, outStride, residual, residualStride, slopes,
                                   out, o);
        o += WL;
    }
    for (; o < to; o += VL)
        pointwiseTile<P, 1, A, vf>(in, inStride, inCount, weights, bias, outStride, residual, residualStride, slopes,
                                   out, o);
}

// The channels with a residual and those without (a block whose channels grow adds none to the
// new ones) in separate runs, so that no vector straddles the residual's end.
template <int P, Act A>
inline void pointwisePixels(const float* in, int inStride, int inCount, const float* weights, const float* bias,
                            int outStride, const float* residual, int residualStride, const float* slopes, float* out) {
    const int split = residual && residualStride < outStride ? residualStride : outStride;
    pointwiseRuns<P, A>(in, inStride, inCount, weights, bias, outStride, residual, residualStride, slopes, out, 0,
                        split);
    if (split < outStride)
        pointwiseRuns<P, A>(in, inStride, inCount, weights, bias, outStride, residual, residualStride, slopes, out,
                            split, outStride);
}

#if defined(__AVX512F__)
// With AVX-512 a 1x1 tile covers all the output channels of its pixels at once, in 16-float
// vectors whose last one a mask cuts at outStride (a multiple of 8), the residual's end cut by
// another: each input is read once a pixel. (Runs of whole vectors, as above, read it once a
// run: a 24-channel output took a run of 16 and one of 8, a 32-channel one with a residual on
// its first 24 three runs.) Every channel adds in the same order as there: the same floats.

// The lanes of a 16-channel vector from channel o that lie below `end`.
inline __mmask16 lanesBelow(int o, int end) {
    const int n = end - o;
    return n >= 16 ? __mmask16(0xffff) : n <= 0 ? __mmask16(0) : static_cast<__mmask16>((1u << n) - 1);
}

// A tile's sums out: plus the residual on the channels below residualStride, then the activation
// (chosen at run time, once a vector: one build of each tile serves all three). Straight from
// the registers: a masked load of what a masked store has just written waits for the store to
// reach the cache, and a pass through memory cost 6% of the network's time.
template <int P, int V>
inline void finishTile(Act act, __m512 (&acc)[P][V], const __mmask16 (&lanes)[V], int outStride,
                       const float* residual, int residualStride, const float* slopes, float* out, int o0) {
    const __m512 zero = _mm512_setzero_ps();
    __mmask16 withResidual[V];
    __m512 slope[V];
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        withResidual[v] = residual ? lanes[v] & lanesBelow(o0 + v * 16, residualStride) : __mmask16(0);
        slope[v] = act == Act::Prelu ? _mm512_maskz_loadu_ps(lanes[v], slopes + o0 + v * 16) : zero;
    }
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
            const int o = o0 + v * 16;
            __m512 sum = acc[p][v];
            if (withResidual[v]) {
                const float* r = residual + static_cast<std::ptrdiff_t>(p) * residualStride + o;
                sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(withResidual[v], r));
            }
            // NaN, -0 give +0 as v > 0 ? v : 0 (the masked form: GCC 12 warns of the plain one's
            // undefined pass-through)
            if (act == Act::Relu) sum = _mm512_mask_max_ps(sum, __mmask16(0xffff), sum, zero);
            if (act == Act::Prelu)
                sum = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(sum, zero, _CMP_GT_OQ), _mm512_mul_ps(sum, slope[v]),
                                           sum);
            _mm512_mask_storeu_ps(out + static_cast<std::ptrdiff_t>(p) * outStride + o, lanes[v], sum);
        }
}

// A tile's start: the lanes of its V vectors from channel o0 (the last one cut at outStride), and
// each of its P pixels' sums at the bias. (Every loop over pixels and vectors in a tile is
// unrolled whole, so that the sums stay in registers.)
template <int P, int V>
inline void startTile(const float* bias, int outStride, int o0, __mmask16 (&lanes)[V], __m512 (&acc)[P][V]) {
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        lanes[v] = lanesBelow(o0 + v * 16, outStride);
        const __m512 b = _mm512_maskz_loadu_ps(lanes[v], bias + o0 + v * 16);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) acc[p][v] = b;
    }
}

// Output channels in tiles of three 16-float vectors (two and two for the last four), at most
// MaxV (what the caller's channel counts need: fewer tiles compiled): tile.template
// operator()<V>(o0) for each.
template <int MaxV, typename Tile>
inline void channelTiles(int outStride, Tile&& tile) {
    for (int o = 0; o < outStride;) {
        const int left = (outStride - o + 15) / 16;
        const int wanted = left == 4 ? 2 : left < 3 ? left : 3;
        const int v = wanted < MaxV ? wanted : MaxV;
        if constexpr (MaxV >= 3)
            if (v == 3) tile.template operator()<3>(o);
        if constexpr (MaxV >= 2)
            if (v == 2) tile.template operator()<2>(o);
        if (v == 1) tile.template operator()<1>(o);
        o += v * 16;
    }
}

// P pixels x V vectors of 16 output channels from o0, the last one cut at outStride.
template <int P, int V>
inline void maskedTile(Act act, const float* in, int inStride, int inCount, const float* weights, const float* bias,
                       int outStride, const float* residual, int residualStride, const float* slopes, float* out,
                       int o0) {
    __mmask16 lanes[V];
    __m512 acc[P][V];
    startTile<P, V>(bias, outStride, o0, lanes, acc);
    const float* w = weights + o0;
    for (int i = 0; i < inCount; ++i, w += outStride) {
        __m512 wv[V];
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            wv[v] = v + 1 < V ? _mm512_loadu_ps(w + v * 16) : _mm512_maskz_loadu_ps(lanes[v], w + v * 16);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
            const __m512 a = _mm512_set1_ps(in[static_cast<std::ptrdiff_t>(p) * inStride + i]);
#pragma GCC unroll 16
            for (int v = 0; v < V; ++v) acc[p][v] = _mm512_fmadd_ps(a, wv[v], acc[p][v]);
        }
    }
    finishTile<P, V>(act, acc, lanes, outStride, residual, residualStride, slopes, out, o0);
}

// All output channels of P pixels.
template <int P, int MaxV>
inline void maskedPixels(Act act, const float* in, int inStride, int inCount, const float* weights, const float* bias,
                         int outStride, const float* residual, int residualStride, const float* slopes, float* out) {
    channelTiles<MaxV>(outStride, [&]<int V>(int o0) {
        maskedTile<P, V>(act, in, inStride, inCount, weights, bias, outStride, residual, residualStride, slopes, out,
                         o0);
    });
}

// Tiles of P pixels, then single ones. Kept apart from its callers (noipa) so that
// the compiler makes no copy of it for each activation.
template <int P, int MaxV>
__attribute__((noipa)) void maskedRows(Act act, const float* in, int pixels, int inStride, int inCount,
                                       const float* weights, const float* bias, int outStride, const float* residual,
                                       int residualStride, const float* slopes, float* out) {
    const auto at = [](int p) { return static_cast<std::ptrdiff_t>(p); };
    int p = 0;
    for (; p + P <= pixels; p += P)
        maskedPixels<P, MaxV>(act, in + at(p) * inStride, inStride, inCount, weights, bias, outStride,
                              residual ? residual + at(p) * residualStride : nullptr, residualStride, slopes,
                              out + at(p) * outStride);
    for (; p < pixels; ++p)
        maskedPixels<1, MaxV>(act, in + at(p) * inStride, inStride, inCount, weights, bias, outStride,
                              residual ? residual + at(p) * residualStride : nullptr, residualStride, slopes,
                              out + at(p) * outStride);
}

// The tile shape for outStride output channels, about 24 sums whatever the width: 16 pixels of
// one vector, 12 of two, 8 of three. rows.template operator()<P, MaxV>() with it.
template <typename Rows>
inline void byTileShape(int outStride, Rows&& rows) {
    if (outStride <= 16) rows.template operator()<16, 1>();
    else if (outStride <= 32) rows.template operator()<12, 2>();
    else rows.template operator()<8, 3>();
}

template <Act A>
void pointwiseAct(const float* in, int pixels, int inStride, int inCount, const float* weights, const float* bias,
                  int outStride, const float* residual, int residualStride, const float* slopes, float* out) {
    byTileShape(outStride, [&]<int P, int MaxV>() {
        maskedRows<P, MaxV>(A, in, pixels, inStride, inCount, weights, bias, outStride, residual, residualStride,
                            slopes, out);
    });
}
#else
template <Act A>
void pointwiseAct(const float* in, int pixels, int inStride, int inCount, const float* weights, const float* bias,
                  int outStride, const float* residual, int residualStride, const float* slopes, float* out) {
    int p = 0;
    for (; p + kTile <= pixels; p += kTile)
        pointwisePixels<kTile, A>(in + static_cast<std::ptrdiff_t>(p) * inStride, inStride, inCount, weights, bias,
                                  outStride,
                                  residual ? residual + static_cast<std::ptrdiff_t>(p) * residualStride : nullptr,
                                  residualStride, slopes, out + static_cast<std::ptrdiff_t>(p) * outStride);
    for (; p < pixels; ++p)
        pointwisePixels<1, A>(in + static_cast<std::ptrdiff_t>(p) * inStride, inStride, inCount, weights, bias,
                              outStride,
                              residual ? residual + static_cast<std::ptrdiff_t>(p) * residualStride : nullptr,
                              residualStride, slopes, out + static_cast<std::ptrdiff_t>(p) * outStride);
}
#endif

void pointwise(const float* in, int pixels, int inStride, int inCount, const float* weights, const float* bias,
               int outStride, const float* residual, int residualStride, bool doRelu, float* out) {
    if (doRelu)
        pointwiseAct<Act::Relu>(in, pixels, inStride, inCount, weights, bias, outStride, residual, residualStride,
                                nullptr, out);
    else
        pointwiseAct<Act::None>(in, pixels, inStride, inCount, weights, bias, outStride, residual, residualStride,
                                nullptr, out);
}

void pointwisePrelu(const float* in, int pixels, int inStride, int inCount, const float* weights, const float* bias,
                    int outStride, const float* residual, int residualStride, const float* slopes, float* out) {
    pointwiseAct<Act::Prelu>(in, pixels, inStride, inCount, weights, bias, outStride, residual, residualStride, slopes,
                             out);
}

// A KxK stride-2 convolution of a 3-channel input with SAME padding (on an even width: (K-2)/2
// zero rows and columns before, the rest after). Gathers the KxKx3 patches of up to kChunk
// output pixels (zeros outside the input), then treats them as a 1x1 convolution with K*K*3
// inputs.
template <int K, Act A>
void stemRowOf(const float* const rows[K], int width, int x0, int x1, const float* weights, const float* bias,
               const float* slopes, int outStride, float* out) {
    constexpr int kPatch = K * K * 3;
    constexpr int kBefore = (K - 2) / 2;
    constexpr int kChunk = 48;  // whole tiles of 4, 8, 12 and 16 pixels
    float patches[kChunk * kPatch];
    for (int cx = x0; cx < x1; cx += kChunk) {
        const int n = x1 - cx < kChunk ? x1 - cx : kChunk;
        for (int i = 0; i < n; ++i) {
            const int ox = cx + i;
            float* patch = patches + i * kPatch;
            const bool inside = ox * 2 - kBefore >= 0 && ox * 2 - kBefore + K <= width;
            for (int ky = 0; ky < K; ++ky) {
                const float* row = rows[ky];
                if (row && inside) {  // the K pixels of this patch row lie side by side
                    __builtin_memcpy(patch + ky * K * 3, row + static_cast<std::ptrdiff_t>(ox * 2 - kBefore) * 3,
                                     K * 3 * sizeof(float));
                    continue;
                }
                for (int kx = 0; kx < K; ++kx) {
                    const int ix = ox * 2 - kBefore + kx;
                    float* dst = patch + (ky * K + kx) * 3;
                    if (!row || ix < 0 || ix >= width) {
                        dst[0] = dst[1] = dst[2] = 0.0f;
                    } else {
                        const float* src = row + static_cast<std::ptrdiff_t>(ix) * 3;
                        dst[0] = src[0];
                        dst[1] = src[1];
                        dst[2] = src[2];
                    }
                }
            }
        }
        pointwiseAct<A>(patches, n, kPatch, kPatch, weights, bias, outStride, nullptr, 0, slopes,
                        out + static_cast<std::ptrdiff_t>(cx - x0) * outStride);
    }
}

void stemRow(const float* const rows[5], int width, int x0, int x1, const float* weights, const float* bias,
             int outStride, float* out) {
    stemRowOf<5, Act::Relu>(rows, width, x0, x1, weights, bias, nullptr, outStride, out);
}

void stem3PreluRow(const float* const rows[3], int width, int x0, int x1, const float* weights, const float* bias,
                   const float* slopes, int outStride, float* out) {
    stemRowOf<3, Act::Prelu>(rows, width, x0, x1, weights, bias, slopes, outStride, out);
}

// Keeps a loaded vector in a register for all its uses (the compiler would fold a load of it
// into each multiply-add instead).
template <typename V>
inline void inRegister(V& v) {
#if defined(__x86_64__) || defined(__i386__)
    asm("" : "+v"(v));  // (any vector register: all 32 with AVX-512)
#else
    (void)v;
#endif
}

// Stride-1 depthwise outputs computed together: what 9 weights, the group's sums and a row of
// its inputs leave of the vector registers.
constexpr int kDepthwiseGroup = WL > VL ? 4 : 2;  // AVX-512's 32 registers, or 16

// One vector of channels (type V, from channel c) along the row, with the 9 weights held in
// registers: first the pixels whose 3x3 window lies inside the input (no bounds checks, the
// three rows' pointers stepping along), then those at the edges.
template <typename V>
inline void depthwiseChannels(const float* const rows[3], int width, int channels, int stride, int x0, int x1,
                              const float* weights, const float* bias, float* out, int c) {
    const int pad = stride == 1 ? 1 : 0;  // SAME: the odd padding column goes after the input
    V w[9];
    for (int t = 0; t < 9; ++t) w[t] = load<V>(weights + t * channels + c);
    const V b = load<V>(bias + c);
    // Inside: ox * stride - pad >= 0 and ox * stride - pad + 2 < width.
    int lo = x1, hi = x1;
    if (rows[0] && rows[1] && rows[2] && width >= 3) {
        const int last = (width - 3 + pad) / stride;
        lo = pad < x0 ? x0 : pad > x1 ? x1 : pad;
        hi = last + 1 < lo ? lo : last + 1 > x1 ? x1 : last + 1;
    }
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * channels;
    if (lo < hi) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(lo * stride - pad) * channels + c;
        const float* s0 = rows[0] + at;
        const float* s1 = rows[1] + at;
        const float* s2 = rows[2] + at;
        float* dst = out + static_cast<std::ptrdiff_t>(lo - x0) * channels + c;
        auto one = [&](std::ptrdiff_t d) {
            V acc = b;
            acc += load<V>(s0 + d) * w[0];
            acc += load<V>(s0 + d + channels) * w[1];
            acc += load<V>(s0 + d + 2 * channels) * w[2];
            acc += load<V>(s1 + d) * w[3];
            acc += load<V>(s1 + d + channels) * w[4];
            acc += load<V>(s1 + d + 2 * channels) * w[5];
            acc += load<V>(s2 + d) * w[6];
            acc += load<V>(s2 + d + channels) * w[7];
            acc += load<V>(s2 + d + 2 * channels) * w[8];
            return acc;
        };
        int ox = lo;
        if (stride == 1) {
            // G outputs side by side share all but two of the columns they read: each row's
            // G + 2 columns are loaded once for all of them (the loads, not the multiply-adds,
            // held this loop back). Each output still adds its nine taps in order.
            for (; ox + kDepthwiseGroup <= hi; ox += kDepthwiseGroup) {
                V acc[kDepthwiseGroup];
                for (int g = 0; g < kDepthwiseGroup; ++g) acc[g] = b;
                const float* const srcs[3] = {s0, s1, s2};
                for (int ky = 0; ky < 3; ++ky) {
                    V x[kDepthwiseGroup + 2];
                    for (int k = 0; k < kDepthwiseGroup + 2; ++k) {
                        x[k] = load<V>(srcs[ky] + static_cast<std::ptrdiff_t>(k) * channels);
                        inRegister(x[k]);
                    }
                    for (int g = 0; g < kDepthwiseGroup; ++g) {
                        acc[g] += x[g] * w[3 * ky];
                        acc[g] += x[g + 1] * w[3 * ky + 1];
                        acc[g] += x[g + 2] * w[3 * ky + 2];
                    }
                }
                for (int g = 0; g < kDepthwiseGroup; ++g)
                    store(dst + static_cast<std::ptrdiff_t>(g) * channels, acc[g]);
                s0 += kDepthwiseGroup * step;
                s1 += kDepthwiseGroup * step;
                s2 += kDepthwiseGroup * step;
                dst += kDepthwiseGroup * channels;
            }
        }
        for (; ox < hi; ++ox, s0 += step, s1 += step, s2 += step, dst += channels) store(dst, one(0));
    }
    for (int ox = x0; ox < x1; ++ox) {
        if (ox == lo) ox = hi;  // the inside, done above
        if (ox >= x1) break;
        const int ix0 = ox * stride - pad;
        V acc = b;
        for (int ky = 0; ky < 3; ++ky) {
            if (!rows[ky]) continue;
            for (int kx = 0; kx < 3; ++kx) {
                const int ix = ix0 + kx;
                if (ix < 0 || ix >= width) continue;
                acc += load<V>(rows[ky] + static_cast<std::ptrdiff_t>(ix) * channels + c) * w[ky * 3 + kx];
            }
        }
        store(out + static_cast<std::ptrdiff_t>(ox - x0) * channels + c, acc);
    }
}

// Wide vectors of channels while whole ones fit, then narrow ones; 16 pixels at a time, so that
// every vector of channels reads the same input while it is in the first-level cache (a layer's
// three rows are far larger).
void depthwiseRow(const float* const rows[3], int width, int channels, int stride, int x0, int x1,
                  const float* weights, const float* bias, float* out) {
    constexpr int kBlock = 16;
    for (int bx = x0; bx < x1; bx += kBlock) {
        const int bx1 = x1 - bx < kBlock ? x1 : bx + kBlock;
        float* dst = out + static_cast<std::ptrdiff_t>(bx - x0) * channels;
        int c = 0;
        for (; c + WL <= channels; c += WL)
            depthwiseChannels<vw>(rows, width, channels, stride, bx, bx1, weights, bias, dst, c);
        for (; c < channels; c += VL)
            depthwiseChannels<vf>(rows, width, channels, stride, bx, bx1, weights, bias, dst, c);
    }
}

template <typename V>
inline V max4(V a, V b, V c, V d) {
    const V m1 = a > b ? a : b;
    const V m2 = c > d ? c : d;
    return m1 > m2 ? m1 : m2;
}

void maxPoolRow(const float* a, const float* b, int channels, int x0, int x1, float* out) {
    for (int ox = x0; ox < x1; ++ox) {
        const float* pa = a + static_cast<std::ptrdiff_t>(2 * ox) * channels;
        const float* pb = b + static_cast<std::ptrdiff_t>(2 * ox) * channels;
        float* dst = out + static_cast<std::ptrdiff_t>(ox - x0) * channels;
        int k = 0;
        for (; k + WL <= channels; k += WL) store(dst + k, max4(load<vw>(pa + k), load<vw>(pa + channels + k),
                                                                 load<vw>(pb + k), load<vw>(pb + channels + k)));
        for (; k < channels; k += VL)
            store(dst + k, max4(load<vf>(pa + k), load<vf>(pa + channels + k), load<vf>(pb + k),
                                load<vf>(pb + channels + k)));
    }
}

// This build's float kernels as a set named `name` (no bfloat16 or whole-number kernels: the
// sets that have them add them, see withFaster).
constexpr Kernels floatKernels(const char* name) {
    return {stemRow, depthwiseRow, maxPoolRow, pointwise, stem3PreluRow, pointwisePrelu, nullptr, nullptr, nullptr, name};
}

}  // namespace
}  // namespace tavvy::detector::cnn::TAVVY_CNN_ISA
