#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "image/png.h"
#include "libpng_ref.h"
#include "test_pixmap.h"
#include "test_util.h"

using namespace tavvy;
using namespace tavvy::test;

namespace {

// Something like a screen: flat panels, gradients, text-like stripes and a noisy photo area,
// big enough that the compressed data spans several IDAT chunks.
Pixmap screenLike(int32_t w, int32_t h) {
    uint32_t seed = 99;
    return paintedPixmap(w, h, [&](int32_t x, int32_t y, uint8_t* px) {
        if (x < w / 3) {
            px[0] = 240, px[1] = 240, px[2] = 240;
            if ((y / 12) % 2 && (x * 7 + y) % 5 == 0) px[0] = px[1] = px[2] = 20;
        } else if (x < 2 * w / 3) {
            px[0] = static_cast<uint8_t>(x), px[1] = static_cast<uint8_t>(y), px[2] = static_cast<uint8_t>(x + y);
        } else {
            seed = seed * 1664525u + 1013904223u;
            px[0] = static_cast<uint8_t>(seed >> 24), px[1] = static_cast<uint8_t>(seed >> 16),
            px[2] = static_cast<uint8_t>(seed >> 8);
        }
        px[3] = static_cast<uint8_t>(x * 31 + y);  // X: must not reach the file
    });
}

std::vector<uint8_t> rgbOf(const Pixmap& p) {
    std::vector<uint8_t> rgb;
    for (std::size_t i = 0; i < p.bgra.size(); i += 4) rgb.insert(rgb.end(), {p.bgra[i + 2], p.bgra[i + 1], p.bgra[i]});
    return rgb;
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png) {
    std::vector<Chunk> out;
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t n = png[pos] << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        out.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                       std::vector<uint8_t>(png.begin() + pos + 8, png.begin() + pos + 8 + n)});
        pos += 12 + n;
    }
    return out;
}

std::vector<uint8_t> inflateAll(const std::vector<uint8_t>& z, std::size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, z.data(), z.size()), Z_OK);
    out.resize(size);
    return out;
}

// The capture format's framing: IHDR first, IDAT chunks of 65535 bytes but the last, IEND; the
// zlib stream's header as the single stream writes it. Returns the joined zlib stream.
std::vector<uint8_t> checkFraming(const std::vector<uint8_t>& png, const std::string& afterIhdr = "") {
    const auto chunks = chunksOf(png);
    EXPECT_GE(chunks.size(), 3u);
    if (chunks.size() < 3) return {};
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    std::size_t first = 1;
    if (!afterIhdr.empty()) {
        EXPECT_EQ(chunks[first++].type, afterIhdr);
    }
    std::vector<uint8_t> z;
    for (std::size_t i = first; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT") << i;
        if (i + 2 < chunks.size()) EXPECT_EQ(chunks[i].data.size(), 65535u) << i;
        else
            EXPECT_LT(chunks[i].data.size(), 65535u);
        z.insert(z.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    EXPECT_GE(z.size(), 2u);
    if (z.size() >= 2) {
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0xDA);
    }
    return z;
}

// Palette indices of a w x h picture at depth bits: runs of slowly changing indices (a new one
// every `step` pixels) between stretches of pseudo-random ones, one stretch in `period` runs of
// `run` pixels.
std::vector<uint8_t> paletteIndices(int32_t w, int32_t h, int depth, uint32_t seed, std::size_t run,
                                    std::size_t period, std::size_t step) {
    std::vector<uint8_t> indices(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        indices[i] = static_cast<uint8_t>(((i / run) % period ? (i / step) : (seed >> 16)) & ((1u << depth) - 1));
    }
    return indices;
}

}  // namespace

// libpng at the capture settings writes exactly the same file. The picture's filtered data is
// far above 16 KiB, so libpng keeps the 15-bit window instead of shrinking it to the data size
// (which it does for small pictures); for those the files differ only in the zlib header.
TEST(PngEncode, SameBytesAsLibpng) {
    const Pixmap p = screenLike(700, 500);
    const auto ours = encodePngRgb(p, 1);
    const auto ref = libpngEncodeRgb(700, 500, rgbOf(p));
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(ours.size(), ref.size());
    EXPECT_TRUE(ours == ref);
    // The comparison sees the settings: libpng's own choice for filtered rows differs.
    RefWriteOptions filtered;
    filtered.strategy = Z_FILTERED;
    EXPECT_FALSE(ours == libpngEncodeRgb(700, 500, rgbOf(p), filtered));
}

TEST(PngEncode, CaptureFormat) {
    const Pixmap p = screenLike(700, 500);
    const auto png = encodePngRgb(p, 1);
    const auto chunks = chunksOf(png);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.front().data, ihdr(700, 500, 8, 2));  // 8-bit truecolour, no interlace
    EXPECT_EQ(chunks.back().type, "IEND");
    std::vector<uint8_t> z;
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chunks[i].type, "IDAT");
        if (i + 2 < chunks.size())
            EXPECT_EQ(chunks[i].data.size(), 65535u);
        else
            EXPECT_LT(chunks[i].data.size(), 65535u);
        z.insert(z.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    EXPECT_EQ(z[0], 0x78);  // deflate, 32 KiB window
    EXPECT_EQ(z[1], 0xDA);  // level 7 and above
    const std::size_t rowBytes = 1 + 700 * 3;
    const auto raw = inflateAll(z, rowBytes * 500);
    ASSERT_EQ(raw.size(), rowBytes * 500);
    for (int y = 0; y < 500; ++y) ASSERT_EQ(raw[y * rowBytes], 1) << "row " << y;  // Sub

    // Both readers get the pixels back, the X byte dropped.
    RefImage ref;
    ASSERT_TRUE(libpngDecode(png, ref));
    const PngPicture pic = decodePng(png);
    EXPECT_EQ(pic.rgba, ref.rgba);
    EXPECT_EQ(pic.transparency, PngTransparency::None);
    for (int32_t y = 0; y < 500; y += 7)
        for (int32_t x = 0; x < 700; x += 3) {
            const uint8_t* s = p.at(x, y);
            const uint8_t* d = &pic.rgba[(static_cast<std::size_t>(y) * 700 + x) * 4];
            ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0] && d[3] == 255) << x << "," << y;
        }
}

TEST(PngEncode, TinyPicturesKeepTheFullWindow) {
    Pixmap p = Pixmap::create(1, 1);
    p.bgra = {1, 2, 3, 4};
    const auto png = encodePngRgb(p);
    const auto chunks = chunksOf(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].data[0], 0x78);
    EXPECT_EQ(decodePng(png).rgba, (std::vector<uint8_t>{3, 2, 1, 255}));
}

TEST(PngEncode, PalettePicturesMatchLibpng) {
    for (int depth : {1, 4, 8}) {
        SCOPED_TRACE(depth);
        const int32_t w = 1203, h = 211;  // odd width: the last byte of a row is partly padding
        const std::vector<uint8_t> indices = paletteIndices(w, h, depth, 7, 50, 3, 9);
        std::vector<uint32_t> palette(std::size_t{1} << depth);
        std::vector<uint8_t> paletteRgb;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i] = static_cast<uint32_t>(i * 0x010305 + 0x203040);  // B, G, R, X
            paletteRgb.insert(paletteRgb.end(), {uint8_t(palette[i] >> 16), uint8_t(palette[i] >> 8), uint8_t(palette[i])});
        }
        const auto ours = encodePngPalette(w, h, indices, depth, palette, 1);
        EXPECT_TRUE(ours == libpngEncodePalette(w, h, indices, depth, paletteRgb));
        const auto chunks = chunksOf(ours);
        ASSERT_GE(chunks.size(), 4u);
        EXPECT_EQ(chunks[1].type, "PLTE");
        EXPECT_EQ(chunks[1].data, paletteRgb);
        const PngPicture pic = decodePng(ours);
        for (std::size_t i = 0; i < indices.size(); i += 97) {
            const uint32_t c = palette[indices[i]];
            ASSERT_EQ(pic.rgba[4 * i], uint8_t(c >> 16)) << i;
            ASSERT_EQ(pic.rgba[4 * i + 2], uint8_t(c)) << i;
        }
    }
}

TEST(PngEncode, RefusesBadArguments) {
    const std::vector<uint32_t> pal2(2), pal16(16);
    const std::vector<uint8_t> idx = {0, 1, 2, 1};
    EXPECT_ERROR(encodePngPalette(2, 2, idx, 1, pal2), "Palette index 2 is past the palette");
    EXPECT_ERROR(encodePngPalette(2, 2, idx, 4, pal2), "The palette must have 16 entries");
    EXPECT_ERROR(encodePngPalette(2, 2, idx, 3, pal16),
                 "Palette pictures have 1, 2, 4 or 8 bits per pixel, not 3");
    EXPECT_ERROR(encodePngPalette(3, 2, idx, 4, pal16), "Pixel buffer does not match the picture size");
    EXPECT_ERROR(encodePngRgb(Pixmap()), "Picture size 0 x 0 is out of range");
}

// Several threads: libpng reads the file back to the same pixels, the filtered data inflates to
// exactly the single stream's, the framing and header are the same, and the file is at most
// 0.5% larger. Shapes: a screen, and rows longer than the 32 KiB window (each segment primed
// from the end of one row).
TEST(PngEncode, ThreadsGiveTheSamePictureInTheSameFormat) {
    struct Case { int32_t w, h; unsigned threads; };
    const Case cases[] = {{1280, 720, 2}, {1280, 720, 3}, {1280, 720, 4}, {1280, 720, 7},
                          {16384, 12, 2}, {16384, 40, 4}, {200, 1000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " threads " + std::to_string(c.threads));
        const Pixmap p = screenLike(c.w, c.h);
        const auto single = encodePngRgb(p, 1);
        const auto multi = encodePngRgb(p, c.threads);
        const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(c.w);
        if (rowBytes * c.h >= std::size_t{512} << 10) {
            EXPECT_FALSE(multi == single) << "not split";
        }
        const auto z = checkFraming(multi);
        const auto zSingle = checkFraming(single);
        EXPECT_EQ(inflateAll(z, rowBytes * c.h), inflateAll(zSingle, rowBytes * c.h));  // checks Adler-32 too
        EXPECT_LE(static_cast<double>(multi.size()), single.size() * 1.005);
        RefImage ref;
        ASSERT_TRUE(libpngDecode(multi, ref));
        EXPECT_EQ(ref.rgba, decodePng(single).rgba);
        EXPECT_TRUE(decodePng(multi).rgba == ref.rgba);
    }
    // Noise repeating every 25 rows (30 KB of filtered data): each of the two segments finds its
    // start in the window before it, so splitting costs next to nothing.
    Pixmap tiled = screenLike(400, 600);
    for (int32_t y = 25; y < tiled.height; ++y) std::memcpy(tiled.row(y), tiled.row(y % 25), 400 * 4);
    for (unsigned threads : {2u, 4u}) {
        const auto single = encodePngRgb(tiled, 1), multi = encodePngRgb(tiled, threads);
        EXPECT_FALSE(multi == single);
        EXPECT_LE(static_cast<double>(multi.size()), single.size() * 1.005) << threads << " threads";
        EXPECT_TRUE(decodePng(multi).rgba == decodePng(single).rgba);
    }
    // Below 512 KiB of filtered rows (two segments' worth) the picture stays one stream.
    const Pixmap small = screenLike(300, 200);
    EXPECT_TRUE(encodePngRgb(small, 4) == encodePngRgb(small, 1));
}

TEST(PngEncode, PaletteThreadsGiveTheSamePicture) {
    for (int depth : {1, 4, 8}) {
        SCOPED_TRACE(depth);
        const int32_t w = 3001, h = 777;
        const std::vector<uint8_t> indices = paletteIndices(w, h, depth, 3, 70, 4, 13);
        std::vector<uint32_t> palette(std::size_t{1} << depth);
        for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint32_t>(i * 0x030201 + 0x102030);
        const auto single = encodePngPalette(w, h, indices, depth, palette, 1);
        const auto multi = encodePngPalette(w, h, indices, depth, palette, 2);
        if (depth == 8) {
            EXPECT_FALSE(multi == single) << "not split";
        }
        const std::size_t rowBytes = 1 + (static_cast<std::size_t>(w) * depth + 7) / 8;
        EXPECT_EQ(inflateAll(checkFraming(multi, "PLTE"), rowBytes * h), inflateAll(checkFraming(single, "PLTE"), rowBytes * h));
        EXPECT_LE(static_cast<double>(multi.size()), single.size() * 1.005);
        RefImage a, b;
        ASSERT_TRUE(libpngDecode(multi, a));
        ASSERT_TRUE(libpngDecode(single, b));
        EXPECT_TRUE(a.rgba == b.rgba);
    }
}

// A bad index in two segments: the message names the first one, as the single stream does.
TEST(PngEncode, PaletteErrorIsTheFirstOnAnyNumberOfThreads) {
    const int32_t w = 4000, h = 600;
    std::vector<uint8_t> indices(static_cast<std::size_t>(w) * h, 1);
    indices[static_cast<std::size_t>(w) * 500 + 7] = 9;   // in the last segment
    indices[static_cast<std::size_t>(w) * 100 + 3] = 5;   // in the first
    const std::vector<uint32_t> palette(4);
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        EXPECT_ERROR(encodePngPalette(w, h, indices, 2, palette, threads),
                     "Palette index 5 is past the palette");
    }
}
