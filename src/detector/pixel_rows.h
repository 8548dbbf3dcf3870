#pragma once
// The detector's per-pixel loops over rows of 8-bit pixels: the network's input and the
// pyramid's halving. Each is built twice, for any processor and, on x86-64, for those with AVX2,
// where the compiler vectorises the moves between three-byte and four-byte pixels that plain
// x86-64 has no shuffle for; the calls below pick the second where the processor runs it. Both
// give the same numbers (whole-number arithmetic only).
#include <cstdint>

namespace tavvy::detector {

// Where red lies in a pixel of `pixelBytes` bytes: the pyramid's own levels hold R, G, B (3
// bytes), the picture read in place B, G, R, X (4). Blue is at 2 minus that, green at 1.
constexpr int redIndex(int pixelBytes) { return pixelBytes == 4 ? 2 : 0; }

// n pixels of `pixelBytes` (3 or 4) bytes from src as the network's whole-number input: R, G,
// B, 3 bytes a pixel from dst.
void inputPixels(const uint8_t* src, int pixelBytes, int n, uint8_t* dst);

// n pixels of the next level from two rows a and b of `pixelBytes` (3 or 4) bytes a pixel: each
// R, G, B the rounded mean of the 2x2 square below it (pixels 2x and 2x + 1 of both rows).
void halvePixels(const uint8_t* a, const uint8_t* b, int pixelBytes, int n, uint8_t* dst);

// The builds for any processor, for checking the others.
namespace plain {
void inputPixels(const uint8_t* src, int pixelBytes, int n, uint8_t* dst);
void halvePixels(const uint8_t* a, const uint8_t* b, int pixelBytes, int n, uint8_t* dst);
}  // namespace plain

}  // namespace tavvy::detector
