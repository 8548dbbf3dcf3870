#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "image/draw.h"

using namespace tavvy;

namespace {

// A picture whose pixel (x, y) is R = x, G = y, B = 200, with the given alpha everywhere.
PngPicture coordinatePicture(int32_t w, int32_t h, PngTransparency kind, uint8_t alpha = 255) {
    PngPicture p;
    p.width = w;
    p.height = h;
    p.transparency = kind;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.rgba.insert(p.rgba.end(), {uint8_t(x), uint8_t(y), 200, alpha});
    return p;
}

Pixmap filled(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r, uint8_t x) {
    Pixmap p = Pixmap::create(w, h);
    for (std::size_t i = 0; i < p.bgra.size(); i += 4) {
        p.bgra[i] = b;
        p.bgra[i + 1] = g;
        p.bgra[i + 2] = r;
        p.bgra[i + 3] = x;
    }
    return p;
}

// Counts the surface calls and keeps every rectangle asked for.
class RecordingSurface final : public Surface {
public:
    explicit RecordingSurface(Pixmap& p) : inner_(p), pixmap_(p) {}
    int32_t width() const override { return pixmap_.width; }
    int32_t height() const override { return pixmap_.height; }
    Pixmap read(const IntRect& a) override {
        reads.push_back(a);
        return inner_.read(a);
    }
    void write(const IntRect& a, const Pixmap& p) override {
        writes.push_back(a);
        inner_.write(a, p);
    }
    std::vector<IntRect> reads, writes;

private:
    PixmapSurface inner_;
    Pixmap& pixmap_;
};

}  // namespace

TEST(Draw, BlendAtItsExtremesAndBetween) {
    const struct {
        uint8_t d, s, a, want;
    } cases[] = {
        {17, 230, 0, 17},    {0, 255, 0, 0},     // alpha 0 keeps the surface
        {17, 230, 255, 230}, {255, 0, 255, 0},   // alpha 255 puts the picture
        {0, 255, 128, 128},  {255, 0, 128, 127}, // (128*255 + 127) / 255 and (127*255 + 127) / 255
        {100, 200, 77, 130}, {200, 100, 1, 200}, {0, 255, 1, 1}, {255, 255, 128, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(blendChannel(c.d, c.s, c.a), c.want) << int(c.d) << " " << int(c.s) << " " << int(c.a);
    // Exhaustively within the 0..255 range and symmetric at the ends.
    for (int d = 0; d < 256; d += 5)
        for (int s = 0; s < 256; s += 3) {
            EXPECT_EQ(blendChannel(d, s, 0), d);
            EXPECT_EQ(blendChannel(d, s, 255), s);
        }
}

TEST(Draw, NearestNeighbourTableForEnlargingAndShrinking) {
    const struct {
        int32_t W, w;
        std::vector<int> columns;
    } cases[] = {
        {4, 10, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},  // x * 4 / 10
        {10, 4, {0, 2, 5, 7}},                     // x * 10 / 4
        {3, 3, {0, 1, 2}},                         // 1:1
        {7, 1, {0}},
        {1, 5, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.W * 100 + c.w);
        // Columns along x, rows along y with the same table.
        const PngPicture pic = coordinatePicture(c.W, c.W, PngTransparency::None);
        Pixmap target = filled(c.w, c.w, 1, 1, 1, 9);
        PixmapSurface s(target);
        drawPicture(s, {0, 0, c.w, c.w}, pic);
        for (int32_t y = 0; y < c.w; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                const uint8_t* px = target.at(x, y);
                ASSERT_EQ(px[2], c.columns[x]) << "x " << x;  // R holds the source column
                ASSERT_EQ(px[1], c.columns[y]) << "y " << y;  // G holds the source row
                ASSERT_EQ(px[0], 200);
                ASSERT_EQ(px[3], 0);  // covering writes leave X as 0
            }
    }
}

// A rectangle hanging over any edge draws exactly what the unclipped drawing puts inside the
// surface: the scaling counts from the rectangle's own top-left, not from the visible part.
TEST(Draw, ClippingAtEveryEdge) {
    const PngPicture pic = coordinatePicture(13, 11, PngTransparency::PerPixel, 180);
    const IntRect rects[] = {
        {-7, 3, 9, 15},     // left
        {4, -9, 18, 12},    // top
        {12, 2, 31, 17},    // right
        {3, 14, 16, 35},    // bottom
        {-5, -6, 27, 29},   // all four
        {-30, -30, -2, 5},  // entirely outside: nothing
        {20, 0, 40, 20},    // starts at the right edge: nothing
    };
    for (const IntRect& r : rects) {
        SCOPED_TRACE(::testing::Message() << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom);
        Pixmap small = filled(20, 20, 10, 20, 30, 77);
        Pixmap big = filled(100, 100, 10, 20, 30, 77);
        RecordingSurface s(small);
        PixmapSurface b(big);
        drawPicture(s, r, pic);
        drawPicture(b, {r.Left + 40, r.Top + 40, r.Right + 40, r.Bottom + 40}, pic);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x)
                ASSERT_EQ(0, std::memcmp(small.at(x, y), big.at(x + 40, y + 40), 4)) << x << "," << y;
        // Only the visible part is read and written.
        const IntRect visible{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, 20), std::min(r.Bottom, 20)};
        if (visible.Left < visible.Right && visible.Top < visible.Bottom) {
            EXPECT_EQ(s.reads, std::vector<IntRect>{visible});
            EXPECT_EQ(s.writes, std::vector<IntRect>{visible});
        } else {
            EXPECT_TRUE(s.reads.empty() && s.writes.empty());
        }
    }
    // Spot check at the left edge, 1:1: surface column 0 shows picture column 7.
    Pixmap t = filled(5, 5, 0, 0, 0, 0);
    PixmapSurface ts(t);
    drawPicture(ts, {-7, 0, 6, 11}, coordinatePicture(13, 11, PngTransparency::None));
    EXPECT_EQ(t.at(0, 0)[2], 7);
    EXPECT_EQ(t.at(4, 3)[2], 11);
    EXPECT_EQ(t.at(4, 3)[1], 3);
}

TEST(Draw, EmptyRectanglesDrawNothing) {
    const PngPicture pic = coordinatePicture(4, 4, PngTransparency::None);
    for (const IntRect& r : {IntRect{5, 5, 5, 9}, IntRect{5, 5, 9, 5}, IntRect{9, 5, 5, 9}, IntRect{5, 9, 9, 5},
                             IntRect{INT32_MIN, 0, INT32_MAX, 0}}) {
        Pixmap p = filled(10, 10, 1, 2, 3, 4);
        const Pixmap before = p;
        RecordingSurface s(p);
        drawPicture(s, r, pic);
        EXPECT_EQ(p.bgra, before.bgra);
        EXPECT_TRUE(s.reads.empty() && s.writes.empty());
    }
}

TEST(Draw, TransparencyKinds) {
    // 2 x 1 picture: left pixel red, right pixel green, with the alphas given.
    auto twoPixels = [](PngTransparency kind, uint8_t a0, uint8_t a1) {
        PngPicture p;
        p.width = 2;
        p.height = 1;
        p.transparency = kind;
        p.rgba = {255, 0, 0, a0, 0, 255, 0, a1};
        return p;
    };
    const uint8_t bg[4] = {40, 50, 60, 99};  // B, G, R, X

    {  // per-pixel: blended, X kept
        Pixmap t = filled(2, 1, bg[0], bg[1], bg[2], bg[3]);
        PixmapSurface s(t);
        drawPicture(s, {0, 0, 2, 1}, twoPixels(PngTransparency::PerPixel, 128, 0));
        EXPECT_EQ(t.bgra, (std::vector<uint8_t>{blendChannel(40, 0, 128), blendChannel(50, 0, 128),
                                                blendChannel(60, 255, 128), 99, 40, 50, 60, 99}));
    }
    {  // one transparent colour: that pixel left alone, the other covers with X = 0
        Pixmap t = filled(2, 1, bg[0], bg[1], bg[2], bg[3]);
        PixmapSurface s(t);
        drawPicture(s, {0, 0, 2, 1}, twoPixels(PngTransparency::Single, 0, 255));
        EXPECT_EQ(t.bgra, (std::vector<uint8_t>{40, 50, 60, 99, 0, 255, 0, 0}));
    }
    {  // opaque: covers everything, the surface is not even read
        Pixmap t = filled(2, 1, bg[0], bg[1], bg[2], bg[3]);
        RecordingSurface s(t);
        drawPicture(s, {0, 0, 2, 1}, twoPixels(PngTransparency::None, 255, 255));
        EXPECT_EQ(t.bgra, (std::vector<uint8_t>{0, 0, 255, 0, 0, 255, 0, 0}));
        EXPECT_TRUE(s.reads.empty());
    }
}

TEST(Draw, PixmapSurfaceRefusesRectanglesOutsideIt) {
    Pixmap p = Pixmap::create(4, 4);
    PixmapSurface s(p);
    EXPECT_THROW(s.read({-1, 0, 2, 2}), Error);
    EXPECT_THROW(s.read({0, 0, 5, 2}), Error);
    EXPECT_THROW(s.write({2, 2, 4, 4}, Pixmap::create(1, 2)), Error);
    s.write({2, 2, 4, 4}, filled(2, 2, 1, 2, 3, 4));
    EXPECT_EQ(s.read({3, 3, 4, 4}).bgra, (std::vector<uint8_t>{1, 2, 3, 4}));
}
