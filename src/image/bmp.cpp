/*
 * Converts pictures between three forms: the bytes of a BMP file, a Dib holding the stored rows
 * bottom-up at the file's depth, and a top-down Pixmap of B, G, R, X pixels. Reading goes through
 * readHeaders, which checks the headers, the colour table's place and the row sizes against the
 * file; the offsets in the BmpHeaders it returns then drive the copies without further bounds
 * checks, so it has to run first. expandRow does the depth conversion for both decodeBmpInto and
 * toPixmap. Functions that take a Dib or Pixmap check its buffer size themselves. A refusal is
 * thrown as an Error, and no state is kept between calls.
 */
#include "image/bmp.h"

#include <cstring>
#include <string>

#include "core/error.h"

namespace tavvy {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;

[[noreturn]] void fail(const std::string& what) { throw Error("Bitmap image is invalid: " + what); }

// Writes the low 16 bits, low byte first whatever the machine's byte order. Neither this nor put32
// checks bounds: out must already reach past the field.
void put16(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// Each byte is widened to unsigned before its shift: left as int, a top byte of 0x80 or more
// shifted by 24 would not fit the sign bit.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The depths below 8 all divide 8, so a palette index never straddles two bytes; expandRow depends
// on that.
bool supportedDepth(uint32_t bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Bytes of pixel rows for a Dib, refusing sizes beyond the pixel limits.
std::size_t checkedBitsSize(int64_t width, int64_t height, uint32_t bpp) {
    // The limits are judged at 4 bytes per pixel whatever the stored depth, so a 1-bit file is
    // held to the size of its expanded picture. A side below 1 gets its own message.
    if (!checkedImageBytes(width, height, 4)) {
        if (width < 1 || height < 1)
            fail("picture size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range");
        throw Error("Bitmap image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, above the limit of " + std::to_string(kMaxPixels) + " pixels and " +
                    std::to_string(kMaxDimension) + " pixels a side");
    }
    // The narrowing casts rely on the check above having bounded both sides.
    return Dib::stride(static_cast<int32_t>(width), static_cast<uint16_t>(bpp)) * static_cast<std::size_t>(height);
}

}  // namespace

// Rounds the row's bits up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32
// = 3 words, 12 bytes. The product is 64-bit so a wide row cannot overflow it, and a negative
// width counts as 0.
std::size_t Dib::stride(int32_t width, uint16_t bitsPerPixel) {
    const uint64_t bits = static_cast<uint64_t>(width < 0 ? 0 : width) * bitsPerPixel;
    return static_cast<std::size_t>(((bits + 31) / 32) * 4);
}

std::vector<uint8_t> encodeBmp(const Dib& dib) {
    if (!supportedDepth(dib.bitsPerPixel)) fail("unsupported bits per pixel " + std::to_string(dib.bitsPerPixel));
    const std::size_t bitsSize = checkedBitsSize(dib.width, dib.height, dib.bitsPerPixel);
    if (dib.bits.size() != bitsSize) fail("pixel rows do not match the picture size");
    // Stays 0 above 8 bits per pixel, so a palette left in such a Dib is neither checked nor
    // written.
    std::size_t colours = 0;
    if (dib.bitsPerPixel <= 8) {
        colours = dib.palette.size();
        // At 4 bits per pixel, for example, 1 to 16 entries are accepted.
        if (colours == 0 || colours > (std::size_t{1} << dib.bitsPerPixel)) fail("colour table size does not match the depth");
    }
    // With a full 8-bit table this is 14 + 40 + 256 * 4 = 1078.
    const std::size_t offBits = kFileHeaderSize + kInfoHeaderSize + colours * 4;
    const std::size_t fileSize = offBits + bitsSize;
    // The zero fill supplies the header fields that are not written below, such as the reserved
    // words and the resolution.
    std::vector<uint8_t> out(fileSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<uint32_t>(fileSize));
    put32(out, 10, static_cast<uint32_t>(offBits));
    put32(out, 14, kInfoHeaderSize);
    put32(out, 18, static_cast<uint32_t>(dib.width));
    // A positive height marks the rows as bottom-up, which is how the Dib holds them, so they can
    // be copied as one block.
    put32(out, 22, static_cast<uint32_t>(dib.height));
    put16(out, 26, 1);                      // planes
    put16(out, 28, dib.bitsPerPixel);
    put32(out, 30, 0);                      // BI_RGB
    put32(out, 34, static_cast<uint32_t>(bitsSize));
    // Resolution stays 0; colours used: 0 means the full table of the depth.
    const bool fullTable = dib.bitsPerPixel <= 8 && colours == (std::size_t{1} << dib.bitsPerPixel);
    // readHeaders turns a 0 here back into the full table; a 16-entry table at 8 bits is written
    // as 16.
    put32(out, 46, fullTable ? 0 : static_cast<uint32_t>(colours));
    for (std::size_t i = 0; i < colours; ++i) put32(out, kFileHeaderSize + kInfoHeaderSize + i * 4, dib.palette[i]);
    if (bitsSize) std::memcpy(out.data() + offBits, dib.bits.data(), bitsSize);
    return out;
}

// The length is tested before either byte is read, so an empty or one-byte head is refused with
// the same message.
void checkBmpSignature(std::span<const uint8_t> head) {
    if (head.size() < 2 || head[0] != 'B' || head[1] != 'M') fail("the file does not start with a bitmap header");
}

namespace {

// What the headers and the colour table say, checked against the file's size.
struct BmpHeaders {
    int32_t width = 0;
    int32_t height = 0;  // positive
    // Set when the file's height field is negative.
    bool topDown = false;
    uint16_t bpp = 0;
    // offBits counts from the start of the file; bitsSize is stride times height, row padding
    // included.
    std::size_t offBits = 0, bitsSize = 0, stride = 0;
    // tableAt also counts from the start of the file; colours is 0 above 8 bits per pixel and at
    // most 256 otherwise.
    std::size_t tableAt = 0, colours = 0;
};

// head holds the file's first bytes: all of them, or at least kBmpHeadBytes, which covers the
// largest headers and colour table. fileSize is the whole file's size.
BmpHeaders readHeaders(std::span<const uint8_t> head, uint64_t fileSize) {
    checkBmpSignature(head);
    // The furthest fixed field read below ends at byte 50, so 54 bytes of head cover them all.
    if (fileSize < kFileHeaderSize + kInfoHeaderSize || head.size() < kFileHeaderSize + kInfoHeaderSize)
        fail("the file ends inside its headers");
    const uint8_t* p = head.data();
    const uint32_t offBits = get32(p + 10);
    const uint32_t infoSize = get32(p + 14);
    // BITMAPINFOHEADER and its later extensions (V4, V5) share the first 40 bytes.
    if (infoSize < kInfoHeaderSize || infoSize > 1024) fail("unsupported information header size " + std::to_string(infoSize));
    if (fileSize < kFileHeaderSize + infoSize) fail("the file ends inside its headers");
    const int32_t width = static_cast<int32_t>(get32(p + 18));
    const int32_t rawHeight = static_cast<int32_t>(get32(p + 22));
    const uint32_t planes = get16(p + 26);
    const uint32_t bpp = get16(p + 28);
    const uint32_t compression = get32(p + 30);
    const uint32_t clrUsed = get32(p + 46);
    if (planes != 1) fail("plane count is not 1");
    if (!supportedDepth(bpp)) fail("unsupported bits per pixel " + std::to_string(bpp));
    if (compression != 0) fail("compressed bitmaps are not supported");
    // Negated in 64 bits because the lowest 32-bit value has no positive counterpart in 32 bits.
    const int64_t height = rawHeight < 0 ? -static_cast<int64_t>(rawHeight) : rawHeight;

    BmpHeaders h;
    // Has to come before the casts and the stride below, which assume sides within the limits.
    h.bitsSize = checkedBitsSize(width, height, bpp);
    h.width = width;
    h.height = static_cast<int32_t>(height);
    h.topDown = rawHeight < 0;
    h.bpp = static_cast<uint16_t>(bpp);
    h.stride = Dib::stride(width, h.bpp);
    h.offBits = offBits;
    // The table follows the header's declared size, not a fixed 40 bytes. At most it ends at 14 +
    // 1024 + 256 * 4 = 2062, well within kBmpHeadBytes.
    h.tableAt = kFileHeaderSize + infoSize;
    if (bpp <= 8) {
        const std::size_t maxColours = std::size_t{1} << bpp;
        if (clrUsed > maxColours) fail("colour table is larger than the depth allows");
        // A count of 0 means the full table: 16 entries at 4 bits, which with a 40-byte header end
        // at 54 + 64 = 118, the lowest offBits then accepted.
        h.colours = clrUsed ? clrUsed : maxColours;
        if (h.tableAt + h.colours * 4 > fileSize || h.tableAt + h.colours * 4 > offBits)
            fail("the colour table is cut short");
    }
    // Matters for the depths without a table; for the others the table check above is already at
    // least as strict. A gap before the rows is allowed.
    if (offBits < h.tableAt) fail("the pixel rows start inside the headers");
    // The pixel rows' declared size against the file's: a header that promises more than the
    // file holds is refused before any row is read.
    if (offBits > fileSize || fileSize - offBits < h.bitsSize) fail("the file ends inside its pixel rows");
    return h;
}

// One stored row of each direct-colour depth to B, G, R, X pixels (X = 0).
void expand32(const uint8_t* src, uint8_t* dst, int32_t width) {
    // Whole pixels at once, X cleared (a screen snapshot is mostly this).
    for (int32_t x = 0; x < width; ++x) {
        uint32_t v;
        // Copied through memcpy because offBits is the file's choice, so a row may start at an
        // address not aligned for uint32_t.
        std::memcpy(&v, src + 4 * x, 4);
        v &= 0x00FFFFFFu;  // the bytes are B, G, R, X in memory: X is the top byte
        std::memcpy(dst + 4 * x, &v, 4);
    }
}

void expand24(const uint8_t* src, uint8_t* dst, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        dst[4 * x] = src[3 * x];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x + 2];
        dst[4 * x + 3] = 0;
    }
}

void expand16(const uint8_t* src, uint8_t* dst, int32_t width) {
    // 5-5-5: x rrrrr ggggg bbbbb, each 5-bit value widened by repeating its top bits.
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = src[2 * x] | (src[2 * x + 1] << 8);
        const uint32_t b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
        // Repeating the top bits makes the range reach both ends: 0 stays 0, 31 becomes 248 | 7 =
        // 255, and 16 becomes 128 | 4 = 132.
        dst[4 * x] = static_cast<uint8_t>((b << 3) | (b >> 2));
        dst[4 * x + 1] = static_cast<uint8_t>((g << 3) | (g >> 2));
        dst[4 * x + 2] = static_cast<uint8_t>((r << 3) | (r >> 2));
        dst[4 * x + 3] = 0;
    }
}

// One stored row of any depth to B, G, R, X pixels (X = 0).
void expandRow(const uint8_t* src, uint8_t* dst, int32_t width, uint16_t bpp, const uint32_t* palette,
               std::size_t colours) {
    switch (bpp) {
        case 32: expand32(src, dst, width); break;
        case 24: expand24(src, dst, width); break;
        case 16: expand16(src, dst, width); break;
        default: {
            const unsigned mask = (1u << bpp) - 1;
            for (int32_t x = 0; x < width; ++x) {
                const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 3 starts
                // at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half of the byte.
                const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & mask;
                // An index past the colour table shows black.
                const uint32_t c = (index < colours ? palette[index] : 0) & 0x00FFFFFFu;
                std::memcpy(dst + 4 * x, &c, 4);  // B, G, R, X: the table's own byte order
            }
            break;
        }
    }
}

uint32_t paletteEntry(const uint8_t* p) { return get32(p); }

}  // namespace

// The parsed headers are dropped; what counts is whether readHeaders throws. Sharing it with the
// decoders keeps the verdict and messages the same.
void checkBmpHead(std::span<const uint8_t> head, uint64_t fileSize) { readHeaders(head, fileSize); }

Dib decodeBmp(std::span<const uint8_t> bytes) {
    const BmpHeaders h = readHeaders(bytes, bytes.size());
    const uint8_t* p = bytes.data();
    Dib dib;
    dib.width = h.width;
    dib.height = h.height;
    dib.bitsPerPixel = h.bpp;
    // Sized to the entries the file really has, so a short table stays short and the Dib passes
    // encodeBmp's palette check.
    dib.palette.resize(h.colours);
    for (std::size_t i = 0; i < h.colours; ++i) dib.palette[i] = paletteEntry(p + h.tableAt + i * 4);
    dib.bits.resize(h.bitsSize);
    // Bottom-up rows are already in Dib order and go over in one copy, padding included. Otherwise
    // the rows are flipped: with height 3, file row 0 lands in Dib row 2.
    if (!h.topDown) {
        std::memcpy(dib.bits.data(), p + h.offBits, h.bitsSize);
    } else {
        // Top-down file: store bottom-up like every other Dib.
        for (int64_t y = 0; y < h.height; ++y)
            std::memcpy(dib.bits.data() + (h.height - 1 - y) * h.stride, p + h.offBits + y * h.stride, h.stride);
    }
    return dib;
}

void decodeBmpInto(std::span<const uint8_t> bytes, Pixmap& out) {
    const BmpHeaders h = readHeaders(bytes, bytes.size());
    // 256 entries hold the largest table readHeaders lets through, with no allocation. expandRow
    // is given the real count, so entries past it are not looked up.
    uint32_t palette[256] = {};
    for (std::size_t i = 0; i < h.colours; ++i) palette[i] = paletteEntry(bytes.data() + h.tableAt + i * 4);
    // The first change to out, placed after readHeaders so that a refused file leaves it
    // untouched.
    out.reshape(h.width, h.height);
    for (int32_t y = 0; y < h.height; ++y) {
        const int32_t stored = h.topDown ? y : h.height - 1 - y;
        expandRow(bytes.data() + h.offBits + static_cast<std::size_t>(stored) * h.stride, out.row(y), h.width, h.bpp,
                  palette, h.colours);
    }
}

// The returned view points into bytes, so that buffer must stay alive and in place for as long as
// the view is used.
std::optional<PixelView> bmpRowsInPlace(std::span<const uint8_t> bytes) {
    const BmpHeaders h = readHeaders(bytes, bytes.size());
    if (h.bpp != 32) return std::nullopt;
    const uint8_t* rows = bytes.data() + h.offBits;
    // Made signed because the bottom-up case negates it; an unsigned stride would wrap to a huge
    // step.
    const auto stride = static_cast<std::ptrdiff_t>(h.stride);
    if (h.topDown) return PixelView(h.width, h.height, rows, stride);
    // Starts at the last stored row, the picture's top, and steps backwards: 2 x 3 pixels have a
    // stride of 8, so the view begins 16 bytes in and moves by -8.
    return PixelView(h.width, h.height, rows + (h.height - 1) * stride, -stride);
}

Pixmap toPixmap(const Dib& dib) {
    // A Dib can be filled in by hand without passing readHeaders, so depth and buffer size are
    // checked again before any row is read.
    if (!supportedDepth(dib.bitsPerPixel)) fail("unsupported bits per pixel " + std::to_string(dib.bitsPerPixel));
    const std::size_t stride = Dib::stride(dib.width, dib.bitsPerPixel);
    if (dib.bits.size() != checkedBitsSize(dib.width, dib.height, dib.bitsPerPixel))
        fail("pixel rows do not match the picture size");
    Pixmap out = Pixmap::create(dib.width, dib.height);
    for (int32_t y = 0; y < dib.height; ++y)
        expandRow(dib.bits.data() + static_cast<std::size_t>(dib.height - 1 - y) * stride, out.row(y), dib.width,
                  dib.bitsPerPixel, dib.palette.data(), dib.palette.size());
    return out;
}

Dib fromPixmap(const Pixmap& pixmap) {
    Dib dib;
    dib.width = pixmap.width;
    dib.height = pixmap.height;
    dib.bitsPerPixel = 32;
    const std::size_t bitsSize = checkedBitsSize(pixmap.width, pixmap.height, 32);
    // An exact match is required because the loop below copies whole rows without checking each
    // one.
    if (pixmap.bgra.size() != bitsSize) fail("pixel rows do not match the picture size");
    dib.bits.resize(bitsSize);
    // Rows of 32-bit pixels are multiples of 4 bytes already, so this equals Dib::stride and there
    // is no padding to fill. The fourth byte is copied as it stands, whereas toPixmap clears it.
    const std::size_t stride = static_cast<std::size_t>(pixmap.width) * 4;
    for (int32_t y = 0; y < pixmap.height; ++y)
        std::memcpy(dib.bits.data() + static_cast<std::size_t>(pixmap.height - 1 - y) * stride, pixmap.row(y), stride);
    return dib;
}

}  // namespace tavvy
