#include "image/bmp.h"

#include <cstring>
#include <string>

#include "core/error.h"

namespace tavvy {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;

[[noreturn]] void fail(const std::string& what) { throw Error("Bitmap image is invalid: " + what); }

void put16(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool supportedDepth(uint32_t bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Bytes of pixel rows for a Dib, refusing sizes beyond the pixel limits.
std::size_t checkedBitsSize(int64_t width, int64_t height, uint32_t bpp) {
    if (!checkedImageBytes(width, height, 4)) {
        if (width < 1 || height < 1)
            fail("picture size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range");
        throw Error("Bitmap image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, above the limit of " + std::to_string(kMaxPixels) + " pixels and " +
                    std::to_string(kMaxDimension) + " pixels a side");
    }
    return Dib::stride(static_cast<int32_t>(width), static_cast<uint16_t>(bpp)) * static_cast<std::size_t>(height);
}

}  // namespace

std::size_t Dib::stride(int32_t width, uint16_t bitsPerPixel) {
    const uint64_t bits = static_cast<uint64_t>(width < 0 ? 0 : width) * bitsPerPixel;
    return static_cast<std::size_t>(((bits + 31) / 32) * 4);
}

std::vector<uint8_t> encodeBmp(const Dib& dib) {
    if (!supportedDepth(dib.bitsPerPixel)) fail("unsupported bits per pixel " + std::to_string(dib.bitsPerPixel));
    const std::size_t bitsSize = checkedBitsSize(dib.width, dib.height, dib.bitsPerPixel);
    if (dib.bits.size() != bitsSize) fail("pixel rows do not match the picture size");
    std::size_t colours = 0;
    if (dib.bitsPerPixel <= 8) {
        colours = dib.palette.size();
        if (colours == 0 || colours > (std::size_t{1} << dib.bitsPerPixel)) fail("colour table size does not match the depth");
    }
    const std::size_t offBits = kFileHeaderSize + kInfoHeaderSize + colours * 4;
    const std::size_t fileSize = offBits + bitsSize;
    std::vector<uint8_t> out(fileSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<uint32_t>(fileSize));
    put32(out, 10, static_cast<uint32_t>(offBits));
    put32(out, 14, kInfoHeaderSize);
    put32(out, 18, static_cast<uint32_t>(dib.width));
    put32(out, 22, static_cast<uint32_t>(dib.height));
    put16(out, 26, 1);                      // planes
    put16(out, 28, dib.bitsPerPixel);
    put32(out, 30, 0);                      // BI_RGB
    put32(out, 34, static_cast<uint32_t>(bitsSize));
    // Resolution stays 0; colours used: 0 means the full table of the depth.
    const bool fullTable = dib.bitsPerPixel <= 8 && colours == (std::size_t{1} << dib.bitsPerPixel);
    put32(out, 46, fullTable ? 0 : static_cast<uint32_t>(colours));
    for (std::size_t i = 0; i < colours; ++i) put32(out, kFileHeaderSize + kInfoHeaderSize + i * 4, dib.palette[i]);
    if (bitsSize) std::memcpy(out.data() + offBits, dib.bits.data(), bitsSize);
    return out;
}

void checkBmpSignature(std::span<const uint8_t> head) {
    if (head.size() < 2 || head[0] != 'B' || head[1] != 'M') fail("the file does not start with a bitmap header");
}

Dib decodeBmp(std::span<const uint8_t> bytes) {
    checkBmpSignature(bytes);
    if (bytes.size() < kFileHeaderSize + kInfoHeaderSize) fail("the file ends inside its headers");
    const uint8_t* p = bytes.data();
    const uint32_t offBits = get32(p + 10);
    const uint32_t infoSize = get32(p + 14);
    // BITMAPINFOHEADER and its later extensions (V4, V5) share the first 40 bytes.
    if (infoSize < kInfoHeaderSize || infoSize > 1024) fail("unsupported information header size " + std::to_string(infoSize));
    if (bytes.size() < kFileHeaderSize + infoSize) fail("the file ends inside its headers");
    const int32_t width = static_cast<int32_t>(get32(p + 18));
    const int32_t rawHeight = static_cast<int32_t>(get32(p + 22));
    const uint32_t planes = get16(p + 26);
    const uint32_t bpp = get16(p + 28);
    const uint32_t compression = get32(p + 30);
    const uint32_t clrUsed = get32(p + 46);
    if (planes != 1) fail("plane count is not 1");
    if (!supportedDepth(bpp)) fail("unsupported bits per pixel " + std::to_string(bpp));
    if (compression != 0) fail("compressed bitmaps are not supported");
    const int64_t height = rawHeight < 0 ? -static_cast<int64_t>(rawHeight) : rawHeight;
    const std::size_t bitsSize = checkedBitsSize(width, height, bpp);

    Dib dib;
    dib.width = width;
    dib.height = static_cast<int32_t>(height);
    dib.bitsPerPixel = static_cast<uint16_t>(bpp);

    const std::size_t tableAt = kFileHeaderSize + infoSize;
    if (bpp <= 8) {
        const std::size_t maxColours = std::size_t{1} << bpp;
        if (clrUsed > maxColours) fail("colour table is larger than the depth allows");
        const std::size_t colours = clrUsed ? clrUsed : maxColours;
        if (tableAt + colours * 4 > bytes.size() || tableAt + colours * 4 > offBits) fail("the colour table is cut short");
        dib.palette.resize(colours);
        for (std::size_t i = 0; i < colours; ++i) dib.palette[i] = get32(p + tableAt + i * 4);
    }
    if (offBits < tableAt) fail("the pixel rows start inside the headers");
    if (offBits > bytes.size() || bytes.size() - offBits < bitsSize) fail("the file ends inside its pixel rows");

    dib.bits.resize(bitsSize);
    const std::size_t stride = Dib::stride(width, dib.bitsPerPixel);
    if (rawHeight > 0) {
        std::memcpy(dib.bits.data(), p + offBits, bitsSize);
    } else {
        // Top-down file: store bottom-up like every other Dib.
        for (int64_t y = 0; y < height; ++y)
            std::memcpy(dib.bits.data() + (height - 1 - y) * stride, p + offBits + y * stride, stride);
    }
    return dib;
}

Pixmap toPixmap(const Dib& dib) {
    if (!supportedDepth(dib.bitsPerPixel)) fail("unsupported bits per pixel " + std::to_string(dib.bitsPerPixel));
    const std::size_t stride = Dib::stride(dib.width, dib.bitsPerPixel);
    if (dib.bits.size() != checkedBitsSize(dib.width, dib.height, dib.bitsPerPixel))
        fail("pixel rows do not match the picture size");
    Pixmap out = Pixmap::create(dib.width, dib.height);
    const std::size_t colours = dib.palette.size();
    for (int32_t y = 0; y < dib.height; ++y) {
        const uint8_t* src = dib.bits.data() + static_cast<std::size_t>(dib.height - 1 - y) * stride;
        uint8_t* dst = out.row(y);
        switch (dib.bitsPerPixel) {
            case 32:
                // Whole pixels at once, X cleared (a screen snapshot is mostly this).
                for (int32_t x = 0; x < dib.width; ++x) {
                    uint32_t v;
                    std::memcpy(&v, src + 4 * x, 4);
                    v &= 0x00FFFFFFu;  // the bytes are B, G, R, X in memory: X is the top byte
                    std::memcpy(dst + 4 * x, &v, 4);
                }
                break;
            case 24:
                for (int32_t x = 0; x < dib.width; ++x) {
                    dst[4 * x] = src[3 * x];
                    dst[4 * x + 1] = src[3 * x + 1];
                    dst[4 * x + 2] = src[3 * x + 2];
                }
                break;
            case 16:
                // 5-5-5: x rrrrr ggggg bbbbb, each 5-bit value widened by repeating its top bits.
                for (int32_t x = 0; x < dib.width; ++x) {
                    const uint32_t v = src[2 * x] | (src[2 * x + 1] << 8);
                    const uint32_t b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
                    dst[4 * x] = static_cast<uint8_t>((b << 3) | (b >> 2));
                    dst[4 * x + 1] = static_cast<uint8_t>((g << 3) | (g >> 2));
                    dst[4 * x + 2] = static_cast<uint8_t>((r << 3) | (r >> 2));
                }
                break;
            default: {
                const unsigned bpp = dib.bitsPerPixel;
                const unsigned mask = (1u << bpp) - 1;
                for (int32_t x = 0; x < dib.width; ++x) {
                    const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                    const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & mask;
                    // An index past the colour table shows black.
                    const uint32_t c = index < colours ? dib.palette[index] : 0;
                    dst[4 * x] = static_cast<uint8_t>(c);
                    dst[4 * x + 1] = static_cast<uint8_t>(c >> 8);
                    dst[4 * x + 2] = static_cast<uint8_t>(c >> 16);
                }
                break;
            }
        }
    }
    return out;
}

Dib fromPixmap(const Pixmap& pixmap) {
    Dib dib;
    dib.width = pixmap.width;
    dib.height = pixmap.height;
    dib.bitsPerPixel = 32;
    const std::size_t bitsSize = checkedBitsSize(pixmap.width, pixmap.height, 32);
    if (pixmap.bgra.size() != bitsSize) fail("pixel rows do not match the picture size");
    dib.bits.resize(bitsSize);
    const std::size_t stride = static_cast<std::size_t>(pixmap.width) * 4;
    for (int32_t y = 0; y < pixmap.height; ++y)
        std::memcpy(dib.bits.data() + static_cast<std::size_t>(pixmap.height - 1 - y) * stride, pixmap.row(y), stride);
    return dib;
}

}  // namespace tavvy
