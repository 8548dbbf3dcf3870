#pragma once
// libpng as the reference the tests and benchmarks compare against.
#include <cstdint>
#include <span>
#include <vector>

namespace tavvy::test {

struct RefImage {
    uint32_t width = 0, height = 0;
    int colourType = 0, bitDepth = 0;
    int transparentEntries = -1;  // tRNS entries below 255 for palette pictures, -1 without tRNS
    bool hasTrns = false;
    std::vector<uint8_t> rgba;    // 8-bit RGBA: palette, grey and tRNS expanded, 16 bits by the high byte
};

// False when libpng refuses the file.
bool libpngDecode(std::span<const uint8_t> bytes, RefImage& out);

struct RefWriteOptions {
    int level = 7;
    int memLevel = 8;
    int windowBits = 15;
    int strategy = 0;  // Z_DEFAULT_STRATEGY
    std::size_t idatSize = 65535;
};

// 8-bit RGB rows (3 bytes per pixel), or palette indices with bitDepth and an RGB palette.
std::vector<uint8_t> libpngEncodeRgb(uint32_t width, uint32_t height, std::span<const uint8_t> rgb,
                                     const RefWriteOptions& options = {});
std::vector<uint8_t> libpngEncodePalette(uint32_t width, uint32_t height, std::span<const uint8_t> indices,
                                         int bitDepth, std::span<const uint8_t> paletteRgb,
                                         const RefWriteOptions& options = {});

}  // namespace tavvy::test
