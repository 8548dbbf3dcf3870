/*
 * Checks that the PNG made from a masked picture follows the colour depth of its snapshot: 8-bit
 * RGB for 16, 24 and 32 bits per pixel, a palette picture for 4. The snapshot here supplies only
 * size, depth and palette; the pixels come from the separate masked Pixmap. Raw header bytes prove
 * the format, then decoding proves the colours.
 */
#include <gtest/gtest.h>

#include "image/bmp.h"
#include "image/png.h"
#include "masking/capture_format.h"
#include "test_pixmap.h"

using namespace tavvy;

namespace {

// Each colour channel has its own formula, so swapped channels show up; 0x77 in the fourth byte
// would fail the 255 alpha check if copied.
Pixmap gradient(int32_t w, int32_t h) {
    return test::paintedPixmap(w, h, [](int32_t x, int32_t y, uint8_t* px) {
        px[0] = uint8_t(x * 9), px[1] = uint8_t(y * 13), px[2] = uint8_t(x * y), px[3] = 0x77;
    });
}

}  // namespace

TEST(CaptureFormat, TrueColourDisplaysGiveRgbWithoutAlpha) {
    const Pixmap masked = gradient(7, 5);
    for (uint16_t bpp : {16, 24, 32}) {
        Dib snapshot;
        snapshot.width = 7, snapshot.height = 5, snapshot.bitsPerPixel = bpp;
        const auto png = encodeCapture(snapshot, masked);
        // Signature 8, chunk length and type 8, width and height 8: depth sits at 24, colour type
        // at 25.
        EXPECT_EQ(png[25], 2) << "colour type, bpp " << bpp;  // IHDR colour type: truecolour
        EXPECT_EQ(png[24], 8) << "bit depth";
        const PngPicture back = decodePng(png);
        ASSERT_EQ(back.transparency, PngTransparency::None);
        for (int i = 0; i < 35; ++i) {
            EXPECT_EQ(back.rgba[4 * i + 0], masked.bgra[4 * i + 2]);
            EXPECT_EQ(back.rgba[4 * i + 1], masked.bgra[4 * i + 1]);
            EXPECT_EQ(back.rgba[4 * i + 2], masked.bgra[4 * i + 0]);
            EXPECT_EQ(back.rgba[4 * i + 3], 255);
        }
    }
}

TEST(CaptureFormat, PaletteDisplaysKeepTheirFullPaletteAndMapMaskColoursToNearest) {
    Dib snapshot;
    snapshot.width = 3, snapshot.height = 1, snapshot.bitsPerPixel = 4;
    for (uint32_t i = 0; i < 16; ++i) snapshot.palette.push_back(i * 0x111111u);  // greys 0x00..0xFF
    Pixmap masked = Pixmap::create(3, 1);
    const uint8_t colours[3][3] = {{0x22, 0x22, 0x22}, {0x30, 0x30, 0x30}, {0xFF, 0x00, 0xFF}};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) masked.at(x, 0)[c] = colours[x][c];

    const auto png = encodeCapture(snapshot, masked);
    EXPECT_EQ(png[24], 4);  // bit depth of the display
    EXPECT_EQ(png[25], 3);  // palette colour type
    const PngPicture back = decodePng(png);
    ASSERT_EQ(back.width, 3);
    EXPECT_EQ(back.rgba[0], 0x22);  // exact palette colour
    EXPECT_EQ(back.rgba[4], 0x33);  // 0x30 grey goes to its nearest entry 0x33
    // The sum is 43350 there, against 44217 at both neighbours, 0x99 and 0xBB.
    EXPECT_EQ(back.rgba[8], 0xAA);  // magenta: 2(255-g)^2 + g^2 is least at g = 0xAA
}
