// The two builds of the kernels (plain x86-64, and AVX2 with fused multiply-add) must agree to
// rounding, so that scores hardly depend on the processor; max-pooling does no arithmetic and
// agrees bit for bit. The AVX2 build runs only where the processor has AVX2 and FMA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "detector/cnn/cnn_kernels.h"

namespace tavvy::detector::cnn {
namespace {

std::vector<float> noise(std::size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float& f : v) {
        seed = seed * 1664525u + 1013904223u;
        f = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    }
    return v;
}

// Padding channels of a buffer are zero, as the network keeps them.
std::vector<float> activations(int pixels, int channels, int stride, uint32_t seed) {
    std::vector<float> v = noise(static_cast<std::size_t>(pixels) * stride, seed);
    for (int p = 0; p < pixels; ++p)
        for (int c = channels; c < stride; ++c) v[static_cast<std::size_t>(p) * stride + c] = 0;
    return v;
}

// Equal to rounding: a fused multiply-add rounds once where a multiply and an add round twice.
bool sameToRounding(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::abs(a[i] - b[i]) <= 1e-5f * (1.0f + std::abs(a[i])))) return false;
    return true;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(CnnKernels, PointwiseWithReluOrPreluMatchesPlainLoopsIncludingTheTailPixels) {
    // 7 pixels: a tile of 4 and three single ones; 12 inputs to 24 outputs, residual 16 wide.
    const int pixels = 7, in = 12, out = 24, res = 16;
    const std::vector<float> x = noise(pixels * in, 3), w = noise(in * out, 4), b = noise(out, 5),
                             r = noise(pixels * res, 6);
    const std::vector<float> slopes = noise(out, 7);
    std::vector<float> got(pixels * out);
    for (const Kernels* k : {&cnnKernels(), &kGenericKernels})
        for (const bool prelu : {false, true}) {
            if (prelu)
                k->pointwisePrelu(x.data(), pixels, in, in, w.data(), b.data(), out, r.data(), res, slopes.data(),
                                  got.data());
            else
                k->pointwise(x.data(), pixels, in, in, w.data(), b.data(), out, r.data(), res, true, got.data());
            for (int p = 0; p < pixels; ++p)
                for (int o = 0; o < out; ++o) {
                    float want = b[o];
                    for (int i = 0; i < in; ++i) want += x[p * in + i] * w[i * out + o];
                    if (o < res) want += r[p * res + o];
                    want = want > 0 ? want : prelu ? want * slopes[o] : 0;
                    EXPECT_NEAR(got[p * out + o], want, 1e-5f * (1.0f + std::abs(want)))
                        << k->name << (prelu ? " PReLU" : " ReLU") << " pixel " << p << " channel " << o;
                }
        }
}

// The 3x3 depthwise step against plain loops: the pixels whose window lies inside the input take
// a path of their own, those at the edges (SAME padding: a zero column each side at stride 1,
// one after at stride 2) and under a missing row another; rows cut in blocks of 16 pixels, parts
// of a row (x0 > 0), widths that are no multiple of a block.
TEST(CnnKernels, DepthwiseMatchesPlainLoopsInsideAndAtTheEdges) {
    struct Case {
        int width, channels, stride, x0, x1;
        int missing;  // the row that is missing (outside the picture), -1 for none
    };
    for (const Case c : {Case{37, 24, 1, 0, 37, -1}, Case{37, 24, 1, 5, 33, 0}, Case{46, 40, 2, 0, 23, 2},
                         Case{46, 8, 2, 17, 23, -1}, Case{2, 16, 1, 0, 2, -1}, Case{34, 88, 1, 0, 34, 2}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.channels) + " / " + std::to_string(c.stride) +
                     ", pixels " + std::to_string(c.x0) + " to " + std::to_string(c.x1));
        const std::vector<float> x = noise(3 * static_cast<std::size_t>(c.width) * c.channels, 41);
        const std::vector<float> w = noise(9 * static_cast<std::size_t>(c.channels), 42), b = noise(c.channels, 43);
        const float* rows[3];
        for (int r = 0; r < 3; ++r)
            rows[r] = r == c.missing ? nullptr : x.data() + static_cast<std::size_t>(r) * c.width * c.channels;
        for (const Kernels* k : {&cnnKernels(), &kGenericKernels}) {
            std::vector<float> got(static_cast<std::size_t>(c.x1 - c.x0) * c.channels, -7.0f);
            k->depthwiseRow(rows, c.width, c.channels, c.stride, c.x0, c.x1, w.data(), b.data(), got.data());
            int bad = 0;
            for (int ox = c.x0; ox < c.x1; ++ox)
                for (int ch = 0; ch < c.channels; ++ch) {
                    double want = b[ch];
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx) {
                            const int ix = ox * c.stride - (c.stride == 1 ? 1 : 0) + kx;
                            if (!rows[ky] || ix < 0 || ix >= c.width) continue;
                            want += static_cast<double>(rows[ky][static_cast<std::size_t>(ix) * c.channels + ch]) *
                                    w[static_cast<std::size_t>(ky * 3 + kx) * c.channels + ch];
                        }
                    const float g = got[static_cast<std::size_t>(ox - c.x0) * c.channels + ch];
                    if (!(std::abs(g - want) <= 1e-5 * (1 + std::abs(want))) && bad++ < 3)
                        ADD_FAILURE() << k->name << " pixel " << ox << " channel " << ch << ": " << g << ", want "
                                      << want;
                }
        }
    }
}

TEST(CnnKernelsBf16, RoundsFloatsToNearestEvenBfloat16) {
    struct Case {
        uint32_t bits;
        uint16_t want;
    };
    for (const Case c : {Case{0x3f800000u, 0x3f80u},   // 1 exactly
                         Case{0x3f808000u, 0x3f80u},   // a tie goes to the even neighbour, down
                         Case{0x3f818000u, 0x3f82u},   // and up
                         Case{0x3f808001u, 0x3f81u},   // past the tie
                         Case{0xbf80ffffu, 0xbf81u},   // negative, rounds away from zero
                         Case{0x7f7fffffu, 0x7f80u},   // the largest float rounds to infinity
                         Case{0xff800000u, 0xff80u},   // infinity stays
                         Case{0x7f800001u, 0x7fc0u},   // a signalling NaN becomes a quiet one
                         Case{0x00400000u, 0x0000u},   // a subnormal reads as zero
                         Case{0x80000001u, 0x8000u}}) {
        float f;
        std::memcpy(&f, &c.bits, sizeof f);
        EXPECT_EQ(floatToBf16(f), c.want) << std::hex << c.bits;
    }
}

#if defined(TAVVY_CNN_HAVE_AVX2)

// A float rounded to bfloat16 and back.
float viaBf16(float f) {
    const uint32_t bits = static_cast<uint32_t>(floatToBf16(f)) << 16;
    float r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

// The bfloat16 1x1 convolution against the plain float kernel: each product is off by at most
// (2^-8 + 2^-18) of itself (both factors off by 2^-9 of theirs), so an output by that much of
// the sum of its products' magnitudes, plus the floats' own rounding. Against the same sums
// with the factors rounded here first, only the floats' rounding is left: that checks the
// pairing of inputs and the rounding of the processor's conversion.
TEST(CnnKernelsBf16, PointwiseIsThePlainOneWithFactorsRoundedToBfloat16) {
    if (!haveAvx512Bf16()) GTEST_SKIP() << "no AVX-512 BF16 here";
    const Kernels& k = kAvx512Bf16Kernels;
    struct Case {
        int pixels, inStride, inCount, outStride, residualStride;
        bool relu;
    };
    for (const Case c : {Case{64, 75, 75, 24, 0, true},      // an odd count of inputs
                         Case{1027, 32, 32, 40, 32, true},  // tail pixels; a residual narrower than the output
                         Case{13, 88, 88, 8, 0, false}, Case{64, 96, 96, 96, 96, true},
                         Case{6, 24, 20, 56, 48, true},     // fewer inputs than their stride
                         Case{9, 512, 512, 16, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.pixels) + " px, " + std::to_string(c.inCount) + " -> " +
                     std::to_string(c.outStride));
        std::vector<float> x = activations(c.pixels, c.inCount, c.inStride, 21);
        x[5] = 1.00390625f;  // halfway between two bfloat16 values
        const std::vector<float> w = noise(static_cast<std::size_t>(c.inCount) * c.outStride, 22);
        const std::vector<float> bias = noise(c.outStride, 23), slopes = noise(c.outStride, 24);
        const std::vector<float> r = noise(static_cast<std::size_t>(c.pixels) * (c.residualStride + 1), 25);
        const float* res = c.residualStride ? r.data() : nullptr;
        std::vector<uint32_t> packed(static_cast<std::size_t>((c.inCount + 1) / 2) * c.outStride);
        packBf16Pairs(w.data(), c.inCount, c.outStride, packed.data());
        for (const bool prelu : {false, true}) {
            std::vector<float> want(static_cast<std::size_t>(c.pixels) * c.outStride), got(want.size());
            if (prelu) {
                kGenericKernels.pointwisePrelu(x.data(), c.pixels, c.inStride, c.inCount, w.data(), bias.data(),
                                               c.outStride, res, c.residualStride, slopes.data(), want.data());
                k.pointwisePreluBf16(x.data(), c.pixels, c.inStride, c.inCount, packed.data(), bias.data(),
                                     c.outStride, res, c.residualStride, slopes.data(), got.data());
            } else {
                kGenericKernels.pointwise(x.data(), c.pixels, c.inStride, c.inCount, w.data(), bias.data(),
                                          c.outStride, res, c.residualStride, c.relu, want.data());
                k.pointwiseBf16(x.data(), c.pixels, c.inStride, c.inCount, packed.data(), bias.data(), c.outStride,
                                res, c.residualStride, c.relu, got.data());
            }
            int bad = 0, badRounded = 0;
            for (int p = 0; p < c.pixels; ++p)
                for (int o = 0; o < c.outStride; ++o) {
                    double magnitude = std::abs(bias[o]), rounded = bias[o];
                    for (int i = 0; i < c.inCount; ++i) {
                        const float xi = x[static_cast<std::size_t>(p) * c.inStride + i];
                        const float wi = w[static_cast<std::size_t>(i) * c.outStride + o];
                        magnitude += std::abs(static_cast<double>(xi) * wi);
                        rounded += static_cast<double>(viaBf16(xi)) * viaBf16(wi);
                    }
                    if (res && o < c.residualStride) {
                        const float ri = r[static_cast<std::size_t>(p) * c.residualStride + o];
                        magnitude += std::abs(ri);
                        rounded += ri;
                    }
                    const double gain = prelu ? std::max(1.0, std::abs(static_cast<double>(slopes[o]))) : 1.0;
                    if (rounded < 0) rounded = prelu ? rounded * slopes[o] : c.relu ? 0 : rounded;
                    const double floatsOwn = (c.inCount + 3) * std::ldexp(1.0, -23) * magnitude * gain;
                    const std::size_t at = static_cast<std::size_t>(p) * c.outStride + o;
                    if (!(std::abs(got[at] - want[at]) <=
                          (std::ldexp(1.0, -8) + std::ldexp(1.0, -18)) * magnitude * gain + floatsOwn) &&
                        bad++ < 3)
                        ADD_FAILURE() << "pixel " << p << " channel " << o << ": " << got[at] << ", in floats "
                                      << want[at];
                    if (!(std::abs(got[at] - rounded) <= floatsOwn) && badRounded++ < 3)
                        ADD_FAILURE() << "pixel " << p << " channel " << o << ": " << got[at]
                                      << ", with the factors rounded here " << rounded;
                }
        }
    }
}

// The stem on whole numbers against the plain float stem on the same pixels (as floats
// p / 127.5 - 1), and against the exact sums of its own 8-bit weights times 2p - 255. Each weight
// is off by at most a step of its channel's scale (largest weight / 127), and each colour's add
// up to within half a step, so an output by at most 75 steps plus the floats' own rounding (a
// flat window by 1.5); with the weights read back from the packed quads here, only the final
// conversion's rounding is left (that checks the quads, the padding, the row windows and what
// the taps outside take back). Rows: at the picture's top (two rows missing), inside, at its
// bottom; outputs from the row's start, from inside it and to its end, tiles of several pixels
// and single ones; channel counts taking every shape of tile (24 is the model's). Each build of
// it (AVX-512 VNNI, AVX-VNNI) the processor runs, and where it runs both, the same floats from
// both.
TEST(CnnKernelsVnni, WholeNumberStemIsTheFloatStemWithinItsWeightsRounding) {
    std::vector<const Kernels*> builds;
    if (haveAvx512Vnni()) builds.push_back(&kAvx512VnniKernels);
    if (haveAvxVnni()) builds.push_back(&kAvx2VnniKernels);
    if (builds.empty()) GTEST_SKIP() << "no AVX-512 VNNI or AVX-VNNI here";
    const int width = 52, outWidth = width / 2, pad = kStemQPadBefore * 3;
    const std::size_t paddedRow = static_cast<std::size_t>(kStemQPadBefore + width + kStemQPadAfter) * 3;
    // 8 rows of pixels: noise, but one row all 255 and one all 0 (the largest sums).
    std::vector<uint8_t> pixels(8 * static_cast<std::size_t>(width) * 3);
    uint32_t seed = 31;
    for (uint8_t& p : pixels) {
        seed = seed * 1664525u + 1013904223u;
        p = static_cast<uint8_t>(seed >> 24);
    }
    std::fill_n(pixels.begin() + 2 * width * 3, width * 3, uint8_t(255));
    std::fill_n(pixels.begin() + 5 * width * 3, width * 3, uint8_t(0));
    std::vector<float> floats(pixels.size());
    std::vector<uint8_t> whole(8 * paddedRow, 0);
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < width * 3; ++i) {
            const int p = pixels[static_cast<std::size_t>(y * width * 3 + i)];
            floats[static_cast<std::size_t>(y * width * 3 + i)] = p / 127.5f - 1.0f;
            whole[y * paddedRow + pad + static_cast<std::size_t>(i)] = static_cast<uint8_t>(p);
        }
    for (const int outStride : {24, 8, 16, 40}) {
        SCOPED_TRACE(std::to_string(outStride) + " channels");
        std::vector<float> w = noise(75 * static_cast<std::size_t>(outStride), 32);
        const std::vector<float> bias = noise(static_cast<std::size_t>(outStride), 33);
        for (int i = 0; i < 75; ++i) w[static_cast<std::size_t>(i) * outStride] = 1.0f;  // every weight the largest
        w[static_cast<std::size_t>(7) * outStride + 1] = 0;                              // and a channel's
        std::vector<int32_t> packed(stemQPackedSize(outStride));
        std::vector<float> factor(static_cast<std::size_t>(outStride));
        packStemQ(w.data(), outStride, packed.data(), factor.data());
        // The weights as whole numbers, read back: [ky][value][channel], value 15 the zero.
        auto weightOf = [&](int ky, int v, int o) {
            const uint32_t quad =
                static_cast<uint32_t>(packed[static_cast<std::size_t>(ky * kStemQQuadsPerRow + v / 4) * outStride + o]);
            return static_cast<int>(static_cast<int8_t>(quad >> (8 * (v % 4))));
        };
        for (int o = 0; o < outStride; ++o) {
            int largest = 0;
            const double step = 255.0 * factor[o];
            double colourOff[3] = {0, 0, 0}, colourSize[3] = {0, 0, 0};
            for (int ky = 0; ky < 5; ++ky) {
                EXPECT_EQ(weightOf(ky, 15, o), 0);
                for (int v = 0; v < 15; ++v) {
                    largest = std::max(largest, std::abs(weightOf(ky, v, o)));
                    const float wf = w[static_cast<std::size_t>(ky * 15 + v) * outStride + o];
                    // within a step, plus the factor's own rounding to float
                    EXPECT_LE(std::abs(weightOf(ky, v, o) * step - wf), step + std::ldexp(1.0, -23) * std::abs(wf));
                    colourOff[v % 3] += weightOf(ky, v, o) * step - wf;
                    colourSize[v % 3] += std::abs(wf);
                }
            }
            EXPECT_EQ(largest, 127) << "channel " << o;
            for (int c = 0; c < 3; ++c)  // each colour's weights add up to within half a step
                EXPECT_LE(std::abs(colourOff[c]), 0.5 * step + std::ldexp(1.0, -22) * colourSize[c])
                    << "channel " << o << " colour " << c;
        }
        for (const int top : {-1, 2, 5}) {  // output row: input rows top - 1 .. top + 3 (of 0..7 here)
            for (const auto& [x0, x1] :
                 {std::pair{0, outWidth}, std::pair{3, outWidth - 2}, std::pair{outWidth - 1, outWidth},
                  std::pair{0, 1}, std::pair{1, outWidth - 1}}) {
                const float* rows[5];
                const uint8_t* rowsQ[5];
                for (int r = 0; r < 5; ++r) {
                    const int y = top - 1 + r;
                    const bool inside = y >= 0 && y < 8;
                    rows[r] = inside ? floats.data() + static_cast<std::size_t>(y) * width * 3 : nullptr;
                    rowsQ[r] = inside ? whole.data() + y * paddedRow + pad : nullptr;
                }
                const std::size_t outs = static_cast<std::size_t>(x1 - x0) * outStride;
                std::vector<float> want(outs), first;
                kGenericKernels.stemRow(rows, width, x0, x1, w.data(), bias.data(), outStride, want.data());
                for (const Kernels* k : builds) {
                    SCOPED_TRACE(k->name);
                    std::vector<float> got(outs, -7.0f);
                    k->stemRowQ(rowsQ, width, x0, x1, packed.data(), factor.data(), bias.data(), outStride, got.data());
                    if (first.empty()) first = got;
                    EXPECT_TRUE(sameBits(got, first)) << "rows from " << top - 1 << ", pixels " << x0 << " to " << x1;
                    int bad = 0;
                    for (int ox = x0; ox < x1; ++ox)
                        for (int o = 0; o < outStride; ++o) {
                            long long sum = 0;
                            double magnitude = std::abs(bias[static_cast<std::size_t>(o)]);
                            for (int ky = 0; ky < 5; ++ky)
                                for (int v = 0; v < 15; ++v) {
                                    const int ix = 2 * ox - 1 + v / 3, y = top - 1 + ky;
                                    if (y < 0 || y >= 8 || ix < 0 || ix >= width) continue;
                                    const int q =
                                        2 * pixels[static_cast<std::size_t>((y * width + ix) * 3 + v % 3)] - 255;
                                    sum += static_cast<long long>(q) * weightOf(ky, v, o);
                                    magnitude += std::abs(w[static_cast<std::size_t>(ky * 15 + v) * outStride + o]);
                                }
                            const double exact = std::max(0.0, static_cast<double>(sum) * factor[o] + bias[o]);
                            const double step = 255.0 * factor[o];  // the largest weight / 127
                            const std::size_t at = static_cast<std::size_t>(ox - x0) * outStride + o;
                            const double floatsOwn = 80 * std::ldexp(1.0, -24) * magnitude;
                            if (!(std::abs(got[at] - want[at]) <= 75 * step + floatsOwn) && bad++ < 3)
                                ADD_FAILURE() << "pixel " << ox << " channel " << o << ": " << got[at] << ", in floats "
                                              << want[at];
                            if (!(std::abs(got[at] - exact) <=
                                  2 * std::ldexp(1.0, -24) * (std::abs(sum * factor[o]) + magnitude)) &&
                                bad++ < 3)
                                ADD_FAILURE() << "pixel " << ox << " channel " << o << ": " << got[at]
                                              << ", exact sums " << exact;
                        }
                }
            }
        }
    }
}

#endif

#if defined(TAVVY_CNN_HAVE_AVX2)

// Each vector build against the plain one.
class CnnKernelBuilds : public ::testing::TestWithParam<const Kernels*> {
protected:
    void SetUp() override {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA here";
        if (&b == &kAvx512Kernels && !(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")))
            GTEST_SKIP() << "no AVX-512 here";
    }
    const Kernels& a = kGenericKernels;
    const Kernels& b = *GetParam();
};

INSTANTIATE_TEST_SUITE_P(Vector, CnnKernelBuilds, ::testing::Values(&kAvx2Kernels, &kAvx512Kernels),
                         [](const auto& info) { return std::string(info.param->name); });

TEST_P(CnnKernelBuilds, PointwiseWithReluOrPreluAgrees) {
    struct Case {
        int pixels, inStride, inCount, outStride, residualStride;
        bool relu;
    };
    for (const Case c : {Case{64, 75, 75, 24, 0, true}, Case{1024, 32, 32, 40, 32, true}, Case{256, 88, 88, 8, 0, false},
                         Case{64, 96, 96, 96, 96, true}, Case{6, 24, 20, 56, 48, true},
                         // a residual ending inside a vector of 16, and tails of 4 and single pixels
                         Case{31, 24, 24, 32, 24, true}, Case{23, 16, 16, 16, 16, false}}) {
        const std::vector<float> x = activations(c.pixels, c.inCount, c.inStride, 1);
        const std::vector<float> w = noise(static_cast<std::size_t>(c.inCount) * c.outStride, 2);
        const std::vector<float> bias = noise(c.outStride, 3);
        const std::vector<float> r = noise(static_cast<std::size_t>(c.pixels) * (c.residualStride + 1), 4);
        std::vector<float> outA(static_cast<std::size_t>(c.pixels) * c.outStride), outB(outA.size());
        const float* res = c.residualStride ? r.data() : nullptr;
        a.pointwise(x.data(), c.pixels, c.inStride, c.inCount, w.data(), bias.data(), c.outStride, res,
                    c.residualStride, c.relu, outA.data());
        b.pointwise(x.data(), c.pixels, c.inStride, c.inCount, w.data(), bias.data(), c.outStride, res,
                    c.residualStride, c.relu, outB.data());
        EXPECT_TRUE(sameToRounding(outA, outB)) << c.pixels << " px, " << c.inCount << " -> " << c.outStride;
        const std::vector<float> slopes = noise(c.outStride, 5);
        a.pointwisePrelu(x.data(), c.pixels, c.inStride, c.inCount, w.data(), bias.data(), c.outStride, res,
                         c.residualStride, slopes.data(), outA.data());
        b.pointwisePrelu(x.data(), c.pixels, c.inStride, c.inCount, w.data(), bias.data(), c.outStride, res,
                         c.residualStride, slopes.data(), outB.data());
        EXPECT_TRUE(sameToRounding(outA, outB))
            << "PReLU " << c.pixels << " px, " << c.inCount << " -> " << c.outStride;
    }
}

TEST_P(CnnKernelBuilds, StemsDepthwiseAndPoolRowsAgree) {
    // A row at the picture's top (missing rows), one inside, and a part of a row (x0 > 0).
    const int width = 48;
    const std::vector<float> image = noise(8 * width * 3, 9), w = noise(75 * 24, 10), bias = noise(96, 11);
    for (const int x0 : {0, 5}) {
        const float* rows[5] = {nullptr, image.data(), image.data() + width * 3, image.data() + 2 * width * 3,
                                image.data() + 3 * width * 3};
        std::vector<float> stemA(width / 2 * 24), stemB(stemA.size());
        a.stemRow(rows, width, x0, width / 2, w.data(), bias.data(), 24, stemA.data());
        b.stemRow(rows, width, x0, width / 2, w.data(), bias.data(), 24, stemB.data());
        EXPECT_TRUE(sameToRounding(stemA, stemB)) << "stem from " << x0;
        // The 3x3 stem with PReLU, on the picture's last row (the third row is missing).
        const float* rows3[3] = {image.data() + 6 * width * 3, image.data() + 7 * width * 3, nullptr};
        const std::vector<float> slopes = noise(16, 14);
        std::vector<float> stem3A(width / 2 * 16), stem3B(stem3A.size());
        a.stem3PreluRow(rows3, width, x0, width / 2, w.data(), bias.data(), slopes.data(), 16, stem3A.data());
        b.stem3PreluRow(rows3, width, x0, width / 2, w.data(), bias.data(), slopes.data(), 16, stem3B.data());
        EXPECT_TRUE(sameToRounding(stem3A, stem3B)) << "3x3 stem from " << x0;
    }

    struct Case {
        int width, channels, stride;
        bool top;  // the first row is missing (top edge of the picture)
    };
    for (const Case c : {Case{64, 24, 1, false}, Case{64, 24, 1, true}, Case{64, 32, 2, false}, Case{16, 88, 2, true},
                         Case{8, 96, 1, false}}) {
        const std::vector<float> x = activations(3 * c.width, c.channels, c.channels, 12);
        const std::vector<float> dw = noise(9 * static_cast<std::size_t>(c.channels), 13);
        const float* rows[3] = {c.top ? nullptr : x.data(), x.data() + c.width * c.channels,
                                x.data() + 2 * c.width * c.channels};
        const int outWidth = c.width / c.stride;
        const std::size_t outFloats = static_cast<std::size_t>(outWidth) * c.channels;
        std::vector<float> outA(outFloats), outB(outFloats);
        a.depthwiseRow(rows, c.width, c.channels, c.stride, 0, outWidth, dw.data(), bias.data(), outA.data());
        b.depthwiseRow(rows, c.width, c.channels, c.stride, 0, outWidth, dw.data(), bias.data(), outB.data());
        EXPECT_TRUE(sameToRounding(outA, outB)) << "depthwise " << c.width << " x " << c.channels << " / " << c.stride;
        if (c.stride == 2) {
            std::vector<float> poolA(outFloats), poolB(outFloats);
            a.maxPoolRow(rows[1], rows[2], c.channels, 0, outWidth, poolA.data());
            b.maxPoolRow(rows[1], rows[2], c.channels, 0, outWidth, poolB.data());
            EXPECT_TRUE(sameBits(poolA, poolB)) << "pool " << c.width;
        }
    }
}

// The AVX-512 build adds every channel in the AVX2 build's order (its 1x1 tiles cover more
// channels and pixels at once, its depthwise steps share loads): the very same floats, so a
// processor's vector width never changes a face.
TEST(CnnKernelsAvx512, GiveTheAvx2BuildsFloats) {
    __builtin_cpu_init();
    if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma")))
        GTEST_SKIP() << "no AVX-512 here";
    const Kernels& a = kAvx2Kernels;
    const Kernels& b = kAvx512Kernels;
    for (const int outStride : {16, 24, 32, 56}) {
        const int pixels = 29, in = 24, residual = outStride > 24 ? 24 : outStride;
        const std::vector<float> x = activations(pixels, in, in, 31), w = noise(std::size_t{in} * outStride, 32),
                                 bias = noise(outStride, 33), slopes = noise(outStride, 34),
                                 r = noise(std::size_t{pixels} * residual, 35);
        std::vector<float> outA(std::size_t{pixels} * outStride), outB(outA.size());
        a.pointwise(x.data(), pixels, in, in, w.data(), bias.data(), outStride, r.data(), residual, true, outA.data());
        b.pointwise(x.data(), pixels, in, in, w.data(), bias.data(), outStride, r.data(), residual, true, outB.data());
        EXPECT_TRUE(sameBits(outA, outB)) << "ReLU to " << outStride;
        a.pointwisePrelu(x.data(), pixels, in, in, w.data(), bias.data(), outStride, nullptr, 0, slopes.data(),
                         outA.data());
        b.pointwisePrelu(x.data(), pixels, in, in, w.data(), bias.data(), outStride, nullptr, 0, slopes.data(),
                         outB.data());
        EXPECT_TRUE(sameBits(outA, outB)) << "PReLU to " << outStride;
    }
    for (const int channels : {24, 32}) {
        const int width = 37;
        const std::vector<float> x = activations(3 * width, channels, channels, 36), dw = noise(9 * channels, 37),
                                 bias = noise(channels, 38);
        const float* rows[3] = {x.data(), x.data() + width * channels, x.data() + 2 * width * channels};
        std::vector<float> outA(std::size_t{width} * channels), outB(outA.size());
        a.depthwiseRow(rows, width, channels, 1, 0, width, dw.data(), bias.data(), outA.data());
        b.depthwiseRow(rows, width, channels, 1, 0, width, dw.data(), bias.data(), outB.data());
        EXPECT_TRUE(sameBits(outA, outB)) << "depthwise " << channels;
    }
}

#endif

}  // namespace
}  // namespace tavvy::detector::cnn
