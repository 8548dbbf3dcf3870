/*
 * Checks the bitmap encoder and decoder and the conversions between Dib and Pixmap. Pictures with
 * predictable bytes go through encodeBmp, and the tests then inspect the raw file, decode it again
 * or patch a field first. The fixed offsets rest on a 14-byte file header followed by a 40-byte
 * information header, so the colour table or the pixel rows begin at 54. Dib rows run bottom-up
 * and Pixmap rows top-down, which is why expected pixel lists appear in swapped row order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error.h"
#include "image/bmp.h"
#include "test_error.h"

using namespace tavvy;

namespace {

// Does no bounds check, so at + 3 must lie inside b. The top byte is cast before its shift because
// a promoted int would overflow for values of 128 and up.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

Dib makeDib(int32_t w, int32_t h, uint16_t bpp) {
    Dib d;
    d.width = w;
    d.height = h;
    d.bitsPerPixel = bpp;
    d.bits.resize(Dib::stride(w, bpp) * h);
    // Fills the row padding too. The step 37 is odd, so 256 consecutive bytes all differ and a
    // shifted or swapped row shows up in a comparison; byte 7 is 270 mod 256 = 14.
    for (std::size_t i = 0; i < d.bits.size(); ++i) d.bits[i] = static_cast<uint8_t>(i * 37 + 11);
    // Only depths up to 8 get a table, always with the full 2^bpp entries. From entry 191 on, the
    // sum carries into the top byte, so that byte is not zero throughout.
    if (bpp <= 8)
        for (uint32_t i = 0; i < (1u << bpp); ++i) d.palette.push_back(0x00010203u * i + 0x00400000u);
    return d;
}

}  // namespace

TEST(Bmp, StrideIsPaddedToFourBytes) {
    // A row's bits are rounded up to whole 32-bit units: 33 pixels of 1 bit need two units, 8
    // bytes.
    EXPECT_EQ(Dib::stride(1, 1), 4u);
    EXPECT_EQ(Dib::stride(33, 1), 8u);
    EXPECT_EQ(Dib::stride(3, 4), 4u);
    EXPECT_EQ(Dib::stride(9, 4), 8u);
    EXPECT_EQ(Dib::stride(5, 8), 8u);
    EXPECT_EQ(Dib::stride(3, 16), 8u);
    EXPECT_EQ(Dib::stride(3, 24), 12u);
    EXPECT_EQ(Dib::stride(1, 24), 4u);
    EXPECT_EQ(Dib::stride(7, 32), 28u);
}

TEST(Bmp, HeadersOfATrueColourSnapshot) {
    const Dib d = makeDib(3, 2, 24);
    const auto file = encodeBmp(d);
    // Each row is 9 bytes padded to 12, and two rows make the 24.
    ASSERT_EQ(file.size(), 14u + 40u + 24u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(file, 2), file.size());
    EXPECT_EQ(le32(file, 10), 54u);  // no colour table for true colour
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), 3u);
    EXPECT_EQ(le32(file, 22), 2u);  // positive: bottom-up
    EXPECT_EQ(file[26] | (file[27] << 8), 1);
    EXPECT_EQ(file[28] | (file[29] << 8), 24);
    EXPECT_EQ(le32(file, 30), 0u);  // BI_RGB
    EXPECT_EQ(le32(file, 34), 24u);
    // Rows are stored exactly as the Dib holds them, padding included.
    EXPECT_EQ(0, std::memcmp(file.data() + 54, d.bits.data(), 24));
}

TEST(Bmp, EightBitsCarryTheirColourTable) {
    const Dib d = makeDib(5, 3, 8);
    const auto file = encodeBmp(d);
    EXPECT_EQ(le32(file, 10), 54u + 256u * 4u);
    EXPECT_EQ(le32(file, 54 + 4 * 7), d.palette[7]);
    EXPECT_EQ(file.size(), 54u + 1024u + 8u * 3u);
}

TEST(Bmp, RoundTripsEveryDepth) {
    for (uint16_t bpp : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bpp);
        // Width 13 leaves padding at every depth except 32: 39 bytes become 40 at 24 bits, for
        // instance.
        const Dib d = makeDib(13, 7, bpp);
        const Dib back = decodeBmp(encodeBmp(d));
        EXPECT_EQ(back.width, 13);
        EXPECT_EQ(back.height, 7);
        EXPECT_EQ(back.bitsPerPixel, bpp);
        EXPECT_EQ(back.palette, d.palette);
        EXPECT_EQ(back.bits, d.bits);
    }
}

TEST(Bmp, ToPixmapFlipsRowsAndExpandsEachDepth) {
    // 2 x 2 pictures; the file's first row is the picture's bottom row.
    Dib d32 = makeDib(2, 2, 32);
    // The fourth byte, 99, must not reach the Pixmap, where it becomes 0.
    d32.bits = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99};
    Pixmap p = toPixmap(d32);
    EXPECT_EQ(p.bgra, (std::vector<uint8_t>{7, 8, 9, 0, 10, 11, 12, 0, 1, 2, 3, 0, 4, 5, 6, 0}));

    Dib d24 = makeDib(2, 2, 24);
    d24.bits = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    EXPECT_EQ(toPixmap(d24).bgra, (std::vector<uint8_t>{7, 8, 9, 0, 10, 11, 12, 0, 1, 2, 3, 0, 4, 5, 6, 0}));

    // 5-5-5: red 31 -> 255, green 16 -> 132, blue 1 -> 8.
    Dib d16 = makeDib(1, 1, 16);
    // Repeating the top bits below gives green 16 * 8 + 16 / 4 = 132. The word is 0x7E01, stored
    // low byte first.
    const uint16_t v = (31 << 10) | (16 << 5) | 1;
    d16.bits = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0};
    EXPECT_EQ(toPixmap(d16).bgra, (std::vector<uint8_t>{8, 132, 255, 0}));

    Dib d4 = makeDib(3, 1, 4);
    d4.palette.assign(16, 0);
    d4.palette[0xA] = 0x00332211;
    d4.palette[0x5] = 0x00665544;
    // The high nibble is the left pixel, so the indices read A, 5, A; the last nibble lies beyond
    // the width.
    d4.bits = {0xA5, 0xA0, 0, 0};
    EXPECT_EQ(toPixmap(d4).bgra, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0, 0x11, 0x22, 0x33, 0}));

    Dib d1 = makeDib(10, 1, 1);
    d1.palette = {0x00000000, 0x00FFFFFF};
    // The highest bit is the leftmost pixel, so 0x40 in the second byte is pixel 8 + 1 = 9.
    d1.bits = {0x80, 0x40, 0, 0};  // pixels 0 and 9 are white
    const Pixmap p1 = toPixmap(d1);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(p1.at(x, 0)[0], (x == 0 || x == 9) ? 255 : 0) << x;
}

TEST(Bmp, FromPixmapIsBottomUp32Bits) {
    Pixmap p = Pixmap::create(1, 2);
    p.bgra = {1, 2, 3, 4, 5, 6, 7, 8};
    const Dib d = fromPixmap(p);
    EXPECT_EQ(d.bitsPerPixel, 32);
    EXPECT_EQ(d.bits, (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
    // fromPixmap keeps the fourth bytes 4 and 8, but toPixmap clears them, so the trip back ends
    // in zeros.
    EXPECT_EQ(toPixmap(decodeBmp(encodeBmp(d))).bgra, (std::vector<uint8_t>{1, 2, 3, 0, 5, 6, 7, 0}));
}

TEST(Bmp, ReadsTopDownFiles) {
    const Dib d = makeDib(2, 3, 24);
    auto file = encodeBmp(d);
    // Same rows stored top-down with a negative height.
    const int32_t neg = -3;
    std::memcpy(file.data() + 22, &neg, 4);
    const std::size_t stride = Dib::stride(2, 24);
    // File row 0 takes Dib row 2, the picture's top row.
    for (int y = 0; y < 3; ++y) std::memcpy(file.data() + 54 + y * stride, d.bits.data() + (2 - y) * stride, stride);
    const Dib back = decodeBmp(file);
    // Decoding turns the negative height positive and the rows bottom-up again.
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.bits, d.bits);
}

TEST(Bmp, RefusesDamagedFilesWithAMessage) {
    const auto good = encodeBmp(makeDib(4, 4, 8));
    // Patches a copy with the low bytes of value in little-endian order, leaving good intact for
    // the next case.
    auto with = [&](std::size_t at, uint32_t value, int bytes) {
        auto f = good;
        for (int i = 0; i < bytes; ++i) f[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "Bitmap image is invalid: the file does not start with a bitmap header"},
        {"not BM", with(0, 'X', 1), "Bitmap image is invalid: the file does not start with a bitmap header"},
        {"headers cut", std::vector<uint8_t>(good.begin(), good.begin() + 30),
         "Bitmap image is invalid: the file ends inside its headers"},
        {"table cut", std::vector<uint8_t>(good.begin(), good.begin() + 54 + 100),
         "Bitmap image is invalid: the colour table is cut short"},
        {"rows cut", std::vector<uint8_t>(good.begin(), good.end() - 1),
         "Bitmap image is invalid: the file ends inside its pixel rows"},
        {"huge width", with(18, 100000, 4),
         "Bitmap image is too large: 100000 x 4 pixels, above the limit of 134217728 pixels and 16384 pixels a side"},
        {"height -2^31", with(22, 0x80000000u, 4),
         "Bitmap image is too large: 4 x 2147483648 pixels, above the limit of 134217728 pixels and 16384 pixels a side"},
        {"zero height", with(22, 0, 4), "Bitmap image is invalid: picture size 4 x 0 is out of range"},
        {"RLE", with(30, 1, 4), "Bitmap image is invalid: compressed bitmaps are not supported"},
        {"bpp 2", with(28, 2, 2), "Bitmap image is invalid: unsupported bits per pixel 2"},
        {"header size", with(14, 12, 4), "Bitmap image is invalid: unsupported information header size 12"},
        {"clrUsed", with(46, 257, 4), "Bitmap image is invalid: colour table is larger than the depth allows"},
        {"offBits past end", with(10, 0x7fffffff, 4), "Bitmap image is invalid: the file ends inside its pixel rows"},
    };
    // The exact messages also pin the order of checks. The huge width file lacks the rows it
    // claims, yet must fail on size: 100000 x 4 is under the pixel limit but over the side limit.
    // Height -2^31 has no positive int32_t counterpart, yet is reported as 2147483648.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERROR(decodeBmp(c.bytes), c.message);
    }
    auto trueColour = encodeBmp(makeDib(4, 4, 24));
    trueColour[10] = 20;  // pixel rows said to start inside the information header
    EXPECT_ERROR(decodeBmp(trueColour), "Bitmap image is invalid: the pixel rows start inside the headers");
    // 16384 x 16384 at 32 bits is exactly 1 GiB of pixels: over the limit, refused before reading rows.
    auto big = encodeBmp(makeDib(1, 1, 32));
    // Offsets 18 and 22 hold width and height. Each side is exactly at its limit, so only the
    // product, 268435456 pixels, is too large.
    for (int at : {18, 22}) {
        const uint32_t v = 16384;
        std::memcpy(big.data() + at, &v, 4);
    }
    EXPECT_ERROR(decodeBmp(big),
                 "Bitmap image is too large: 16384 x 16384 pixels, above the limit of 134217728 pixels and 16384 pixels a side");
}
