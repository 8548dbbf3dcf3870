/*
 * Each loop is written once as a template on the pixel size and forced inline into one wrapper per
 * instruction set, so both builds come from the same source. The public calls pick a wrapper at
 * run time through cnn::haveAvx2().
 */
#include "detector/pixel_rows.h"

#include "detector/cnn/cnn_kernels.h"

namespace tavvy::detector {

namespace {

// Inlining lets the body take on its caller's target. __restrict promises the compiler that dst
// does not overlap src.
template <int Bytes>
[[gnu::always_inline]] inline void inputLoop(const uint8_t* __restrict src, int n, uint8_t* __restrict dst) {
    constexpr int kRed = redIndex(Bytes);
    for (int i = 0; i < n; ++i) {
        dst[3 * i] = src[Bytes * i + kRed];
        dst[3 * i + 1] = src[Bytes * i + 1];
        dst[3 * i + 2] = src[Bytes * i + 2 - kRed];
    }
}

// n counts output pixels, so both rows must hold at least 2n pixels.
template <int Bytes>
[[gnu::always_inline]] inline void halveLoop(const uint8_t* __restrict a, const uint8_t* __restrict b, int n,
                                             uint8_t* __restrict dst) {
    constexpr int kRed = redIndex(Bytes);
    for (int x = 0; x < n; ++x)
        for (int c = 0; c < 3; ++c) {
            // For 4-byte pixels, x = 5 and red: 4 * 2 * 5 + 2 = 42, the red of pixel 10; adding
            // Bytes gives 46, that of pixel 11.
            const int i = Bytes * 2 * x + (c == 1 ? 1 : c == 0 ? kRed : 2 - kRed);
            // Adding 2 rounds halves up: a sum of 6 gives 8 >> 2 = 2. The largest, 1020 + 2, gives
            // 255, so the cast loses nothing.
            dst[3 * x + c] = static_cast<uint8_t>((a[i] + a[i + Bytes] + b[i] + b[i + Bytes] + 2) >> 2);
        }
}

#if defined(__x86_64__) || defined(__i386__)
#define TAVVY_PIXEL_ROWS_AVX2 1
__attribute__((target("avx2"))) void inputPixelsAvx2(const uint8_t* src, int pixelBytes, int n, uint8_t* dst) {
    // Any size other than 4 is handled as 3.
    if (pixelBytes == 4) inputLoop<4>(src, n, dst);
    else inputLoop<3>(src, n, dst);
}

__attribute__((target("avx2"))) void halvePixelsAvx2(const uint8_t* a, const uint8_t* b, int pixelBytes, int n,
                                                     uint8_t* dst) {
    if (pixelBytes == 4) halveLoop<4>(a, b, n, dst);
    else halveLoop<3>(a, b, n, dst);
}
#endif

}  // namespace

namespace plain {

// (Not copied into the calls below: one copy of each loop.)
[[gnu::noinline]] void inputPixels(const uint8_t* src, int pixelBytes, int n, uint8_t* dst) {
    if (pixelBytes == 4) inputLoop<4>(src, n, dst);
    else inputLoop<3>(src, n, dst);
}

[[gnu::noinline]] void halvePixels(const uint8_t* a, const uint8_t* b, int pixelBytes, int n, uint8_t* dst) {
    if (pixelBytes == 4) halveLoop<4>(a, b, n, dst);
    else halveLoop<3>(a, b, n, dst);
}

}  // namespace plain

void inputPixels(const uint8_t* src, int pixelBytes, int n, uint8_t* dst) {
#ifdef TAVVY_PIXEL_ROWS_AVX2
    // Checked before the call, since AVX2 instructions would fault on a processor without them.
    if (cnn::haveAvx2()) return inputPixelsAvx2(src, pixelBytes, n, dst);
#endif
    plain::inputPixels(src, pixelBytes, n, dst);
}

void halvePixels(const uint8_t* a, const uint8_t* b, int pixelBytes, int n, uint8_t* dst) {
#ifdef TAVVY_PIXEL_ROWS_AVX2
    if (cnn::haveAvx2()) return halvePixelsAvx2(a, b, pixelBytes, n, dst);
#endif
    plain::halvePixels(a, b, pixelBytes, n, dst);
}

}  // namespace tavvy::detector
