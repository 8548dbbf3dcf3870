#pragma once
// PNG reader and writer over zlib. Bytes in, bytes out: no file access here.
#include <cstdint>
#include <span>
#include <vector>

#include "core/pixmap.h"

namespace tavvy {

// How a decoded picture carries transparency; decides how it is drawn.
enum class PngTransparency {
    None,      // opaque: stretched over the rectangle
    Single,    // one transparent colour (grey/colour with tRNS, palette with exactly one entry < 255)
    PerPixel,  // colour+alpha, grey+alpha, palette with more than one tRNS entry < 255
};

struct PngPicture {
    int32_t width = 0;
    int32_t height = 0;
    PngTransparency transparency = PngTransparency::None;
    // Top-down, 4 bytes per pixel R, G, B, A; 16-bit samples by their high byte; palette,
    // grey and tRNS expanded (for Single, transparent pixels have A = 0, the others 255).
    std::vector<uint8_t> rgba;
};

// Throws tavvy::Error with the message the user sees. Never reads out of bounds, never
// allocates more than the picture's checked size. A valid picture of more than maxPixels
// pixels (or more than kMaxDimension a side) is refused as too large, with the limit:
// "PNG image is too large: W x H pixels, above the limit of N pixels and 16384 pixels a side".
PngPicture decodePng(std::span<const uint8_t> bytes, uint64_t maxPixels = kMaxPixels);

// Decodes the same files with the same checks straight into out, in its B, G, R, X order (X = 0:
// the transparency is dropped), reusing out's memory when it is large enough: no picture in
// between. A file refused early leaves out as it was; one refused while its image data is
// inflated leaves out resized, its pixels partly written. For the tools that look at pictures
// whole (the detector's); masks keep decodePng.
void decodePngInto(std::span<const uint8_t> bytes, Pixmap& out, uint64_t maxPixels = kMaxPixels);

// The reader's own message for a file that does not start with the PNG signature.
void checkPngSignature(std::span<const uint8_t> head);

// Judges a file by its first bytes and its size before the rest is read, with decodePng's own
// checks and messages as far as the head reaches: the signature, each chunk wholly in the head
// (a header above maxPixels is refused as too large), and every chunk length that the head
// shows against the file's size ("... unexpected end of the file.").
void checkPngHead(std::span<const uint8_t> head, uint64_t fileSize, uint64_t maxPixels = kMaxPixels);

// Capture format: 8-bit truecolour without alpha (the X byte is dropped), IHDR IDAT IEND,
// zlib level 7 / window 15 / memLevel 8 / default strategy, Sub filter on every row, no
// interlace, IDAT chunks of 65535 bytes with a shorter last one.
// threads: how many threads compress at once, 0 for every core; with 1 (and for pictures
// too small to be worth splitting) the file is one deflate stream. Otherwise the stream is made
// of segments compressed side by side: the same pixels, format and settings, a slightly larger
// file (see png_encode.cpp).
std::vector<uint8_t> encodePngRgb(const Pixmap& surface, unsigned threads = 0);

// Palette pictures for displays below 16 bits per pixel: indices top-down, one byte per
// pixel, bitDepth 1, 4 or 8, palette of (1 << bitDepth) entries given as B, G, R, X.
std::vector<uint8_t> encodePngPalette(int32_t width, int32_t height, std::span<const uint8_t> indices,
                                      int bitDepth, std::span<const uint32_t> paletteBgrx, unsigned threads = 0);

}  // namespace tavvy
