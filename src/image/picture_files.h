#pragma once
// The picture files read whole, each with its signature and a size cap taken from the largest
// legitimate file of its kind, so that nothing larger is ever taken into memory.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/pixmap.h"
#include "core/whole_file.h"
#include "image/bmp.h"
#include "image/png.h"

namespace tavvy {

// The largest PNG file an encoder could fairly write for a picture of `pixels` pixels:
// 16-bit RGBA stored without compression (8 bytes a pixel), 1/64 more for row filters and
// zlib and chunk framing, and 16 MiB of other chunks (text, colour profiles).
constexpr uint64_t maxPngFileBytes(uint64_t pixels) { return pixels * 8 + pixels * 8 / 64 + (uint64_t{16} << 20); }

// The largest BMP file: 32 bits a pixel at the pixel limit, plus headers and a colour table.
inline constexpr uint64_t kMaxBmpFileBytes = kMaxPixelBytes + 4096;

// How much of a picture file is read first and judged with the file's size (checkPngHead,
// checkBmpHead) before the rest is read: every BMP header and colour table, and the PNG chunks
// that come before the image data in most files.
inline constexpr std::size_t kPictureHeadBytes = kBmpHeadBytes;

inline void checkMaskHead(std::span<const uint8_t> head, uint64_t fileSize) {
    checkPngHead(head, fileSize, kMaxMaskPixels);
}

// A mask picture (Masks/*.png); decode it with decodePng(bytes, kMaxMaskPixels).
inline constexpr FileKind kMaskFileKind{maxPngFileBytes(kMaxMaskPixels), kPictureHeadBytes, &checkMaskHead};

// The screen snapshot, "Bitmap.bmp".
inline constexpr FileKind kSnapshotFileKind{kMaxBmpFileBytes, kPictureHeadBytes, &checkBmpHead};

}  // namespace tavvy
