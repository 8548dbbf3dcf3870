#pragma once
// The snapshot's BMP format: 14-byte file header, 40-byte BITMAPINFOHEADER, BI_RGB,
// rows bottom-up padded to 4 bytes, a colour table only at 8 bits per pixel or less.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/pixmap.h"

namespace tavvy {

struct Dib {
    int32_t width = 0;
    int32_t height = 0;           // always positive here: rows are stored bottom-up
    uint16_t bitsPerPixel = 32;   // 1, 4, 8, 16 (5-5-5), 24 or 32
    std::vector<uint32_t> palette;  // B, G, R, X entries; only for 8 bpp and less
    std::vector<uint8_t> bits;      // the pixel rows exactly as stored in the file
    static std::size_t stride(int32_t width, uint16_t bitsPerPixel);  // bytes per row, 4-aligned
};

std::vector<uint8_t> encodeBmp(const Dib& dib);

// Reads the format above (and top-down or other common BI_RGB variants if cheap); throws
// tavvy::Error for truncated files, absurd sizes and unsupported kinds.
// A valid header of a picture above the pixel limits: "Bitmap image is too large: ...".
Dib decodeBmp(std::span<const uint8_t> bytes);

// Decodes the same files straight into out, in its B, G, R, X order with X = 0, reusing out's
// memory when it is large enough: no copy of the file's rows on the way, whatever the depth.
// The same checks and messages as decodeBmp; out is left as it was when the file is refused.
void decodeBmpInto(std::span<const uint8_t> bytes, Pixmap& out);

// A 32-bit file's own rows, read where they lie in `bytes` (no copy; X as stored), after the same
// checks and messages as decodeBmp; nothing for the other depths, which need decodeBmpInto.
std::optional<PixelView> bmpRowsInPlace(std::span<const uint8_t> bytes);

// The reader's own message for a file that does not start with "BM".
void checkBmpSignature(std::span<const uint8_t> head);

// How many leading bytes hold every header and colour table a BMP file may have.
inline constexpr std::size_t kBmpHeadBytes = 4096;

// Judges a file by its first bytes (all of them, or at least kBmpHeadBytes) and its size,
// before the rest is read: decodeBmp's messages for everything its headers decide, among them a
// picture above the limits and pixel rows that the file is too short to hold.
void checkBmpHead(std::span<const uint8_t> head, uint64_t fileSize);

// Expands any Dib to a B, G, R, X pixmap (X = 0).
Pixmap toPixmap(const Dib& dib);

// A 32 bpp Dib of the pixmap.
Dib fromPixmap(const Pixmap& pixmap);

}  // namespace tavvy
