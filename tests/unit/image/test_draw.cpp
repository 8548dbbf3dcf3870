#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/error.h"
#include "test_error.h"
#include "image/draw.h"
#include "test_rect.h"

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
        SCOPED_TRACE(::testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
        Pixmap small = filled(20, 20, 10, 20, 30, 77);
        Pixmap big = filled(100, 100, 10, 20, 30, 77);
        RecordingSurface s(small);
        PixmapSurface b(big);
        drawPicture(s, r, pic);
        drawPicture(b, {r.left + 40, r.top + 40, r.right + 40, r.bottom + 40}, pic);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x)
                ASSERT_EQ(0, std::memcmp(small.at(x, y), big.at(x + 40, y + 40), 4)) << x << "," << y;
        // Only the visible part is read and written.
        const IntRect visible{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, 20), std::min(r.bottom, 20)};
        if (visible.left < visible.right && visible.top < visible.bottom) {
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
        drawPicture(s, r, pic, 30.0);  // turned too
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
    EXPECT_ERROR(s.read({-1, 0, 2, 2}), "Rectangle (-1, 0, 2, 2) lies outside the surface");
    EXPECT_ERROR(s.read({0, 0, 5, 2}), "Rectangle (0, 0, 5, 2) lies outside the surface");
    EXPECT_ERROR(s.write({2, 2, 4, 4}, Pixmap::create(1, 2)), "Pixel block does not match the rectangle it is written to");
    s.write({2, 2, 4, 4}, filled(2, 2, 1, 2, 3, 4));
    EXPECT_EQ(s.read({3, 3, 4, 4}).bgra, (std::vector<uint8_t>{1, 2, 3, 4}));
}

namespace {

// The turned drawing the slow way: every surface pixel, its centre turned back with the same
// fixed-point turn, tested against the rectangle on its own; then sampled bilinearly between the
// four rect pixels around that point (their picture pixels by the scale rule, the rect's edge
// pixels beyond its sides), weights in 1/256ths, colours weighted by alpha. No runs, no tables.
void referenceTurned(Pixmap& target, const IntRect& r, const PngPicture& p, double roll) {
    const Turn t = turnFor(roll);
    const int64_t one = int64_t{1} << kTurnBits;
    const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
    if (w <= 0 || h <= 0) return;
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    auto pixel = [&](int64_t column, int64_t row) {
        const int64_t sx = std::clamp<int64_t>(column, 0, w - 1) * p.width / w;
        const int64_t sy = std::clamp<int64_t>(row, 0, h - 1) * p.height / h;
        return &p.rgba[static_cast<std::size_t>(sy * p.width + sx) * 4];
    };
    for (int32_t y = 0; y < target.height; ++y)
        for (int32_t x = 0; x < target.width; ++x) {
            const int64_t dx = 2 * int64_t{x} + 1 - (int64_t{r.left} + r.right);
            const int64_t dy = 2 * int64_t{y} + 1 - (int64_t{r.top} + r.bottom);
            const int64_t fx = w * one + t.cos * dx + t.sin * dy;
            const int64_t fy = h * one - t.sin * dx + t.cos * dy;
            if (fx < 0 || fx >= 2 * w * one || fy < 0 || fy >= 2 * h * one) continue;
            const int64_t c0 = floorDiv(fx - one, 2 * one), r0 = floorDiv(fy - one, 2 * one);
            const int64_t wx = (fx - one - c0 * 2 * one) * 256 / (2 * one), wy = (fy - one - r0 * 2 * one) * 256 / (2 * one);
            const uint8_t* s[4] = {pixel(c0, r0), pixel(c0 + 1, r0), pixel(c0, r0 + 1), pixel(c0 + 1, r0 + 1)};
            const int64_t weight[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
            uint8_t* d = target.at(x, y);
            if (p.transparency == PngTransparency::None) {
                for (int c = 0; c < 3; ++c) {
                    int64_t sum = 0;
                    for (int k = 0; k < 4; ++k) sum += weight[k] * s[k][c];
                    d[2 - c] = static_cast<uint8_t>((sum + 32768) / 65536);
                }
                d[3] = 0;
                continue;
            }
            int64_t a = 0;
            for (int k = 0; k < 4; ++k) a += weight[k] * s[k][3];
            if (a == 0) continue;
            for (int c = 0; c < 3; ++c) {
                int64_t covered = 0;
                for (int k = 0; k < 4; ++k) covered += weight[k] * s[k][3] * s[k][c];
                d[2 - c] = static_cast<uint8_t>(((255 * 65536 - a) * d[2 - c] + covered + 127 * 65536) / (255 * 65536));
            }
            if (p.transparency == PngTransparency::Single) d[3] = 0;
        }
}

// A picture of distinct pixels: R = x, G = y, B from both, alpha (or the transparent pixels of a
// one-colour picture) varying too.
PngPicture patternPicture(int32_t w, int32_t h, PngTransparency kind) {
    PngPicture p = coordinatePicture(w, h, kind);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = &p.rgba[static_cast<std::size_t>(y * w + x) * 4];
            px[2] = static_cast<uint8_t>(x * 7 + y * 13);
            if (kind == PngTransparency::PerPixel) px[3] = static_cast<uint8_t>((x * 37 + y * 91) % 256);
            if (kind == PngTransparency::Single) px[3] = (x + 2 * y) % 5 == 0 ? 0 : 255;
        }
    return p;
}

Pixmap noise(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Pixmap p = Pixmap::create(w, h);
    for (auto& b : p.bgra) b = static_cast<uint8_t>(rng());
    return p;
}

constexpr PngTransparency kKinds[] = {PngTransparency::PerPixel, PngTransparency::Single, PngTransparency::None};

}  // namespace

TEST(DrawTurned, TurnIsExactAtQuarterTurnsAndWrapsAround) {
    const int64_t one = int64_t{1} << kTurnBits;
    const struct {
        double degrees;
        int64_t cos, sin;
    } exact[] = {{0, one, 0}, {90, 0, one}, {180, -one, 0}, {-180, -one, 0}, {-90, 0, -one},
                 {270, 0, -one}, {450, 0, one}, {-360, one, 0}};
    for (const auto& e : exact) {
        const Turn t = turnFor(e.degrees);
        EXPECT_EQ(t.cos, e.cos) << e.degrees;
        EXPECT_EQ(t.sin, e.sin) << e.degrees;
    }
    for (double d : {30.0, -30.0, 8.0, 135.0, -171.5, 390.0}) {
        const Turn t = turnFor(d);
        EXPECT_NEAR(double(t.cos) / one, std::cos(d * M_PI / 180), 1.0 / one) << d;
        EXPECT_NEAR(double(t.sin) / one, std::sin(d * M_PI / 180), 1.0 / one) << d;
    }
}

// Below the threshold (and for angles that are not numbers) the mask is the upright one, pixel
// for pixel; at 0 degrees the turned drawing itself gives the upright pixels too.
TEST(DrawTurned, SmallRollsAndZeroGiveTheUprightPixels) {
    const IntRect rects[] = {{5, 4, 29, 22}, {-7, -5, 14, 17}, {20, 18, 45, 41}, {3, 2, 4, 3}};
    for (PngTransparency kind : kKinds) {
        const PngPicture pic = patternPicture(11, 9, kind);
        for (const IntRect& r : rects) {
            SCOPED_TRACE(::testing::Message() << int(kind) << " " << r.left << "," << r.top);
            Pixmap upright = noise(32, 28, 5);
            PixmapSurface us(upright);
            drawPicture(us, r, pic);
            for (double roll : {0.0, 7.99, -7.99, 365.0, -352.5, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()}) {
                Pixmap t = noise(32, 28, 5);
                PixmapSurface ts(t);
                drawPicture(ts, r, pic, roll);
                EXPECT_EQ(t.bgra, upright.bgra) << roll;
            }
            Pixmap z = noise(32, 28, 5);
            PixmapSurface zs(z);
            drawPictureTurned(zs, r, pic, 0.0);
            EXPECT_EQ(z.bgra, upright.bgra);
            if (r.width() > 4) {  // from the threshold on, the mask turns
                Pixmap at = noise(32, 28, 5);
                PixmapSurface as(at);
                drawPicture(as, r, pic, 8.0);
                EXPECT_NE(at.bgra, upright.bgra);
            }
        }
    }
}

// A quarter and a half turn move every pixel of the scaled picture to its exact place
// (rectangle sides of equal parity, so pixel centres land on pixel centres), for every kind.
TEST(DrawTurned, QuarterAndHalfTurnsGiveTheExactTurnedPicture) {
    const IntRect r{6, 9, 16, 15};  // 10 x 6, centre (11, 12)
    for (PngTransparency kind : kKinds) {
        for (const auto& [W, H] : {std::pair{10, 6}, std::pair{4, 3}}) {  // 1:1 and scaled up
            const PngPicture pic = patternPicture(W, H, kind);
            for (int degrees : {90, 180, -90}) {
                SCOPED_TRACE(::testing::Message() << int(kind) << " " << W << " " << degrees);
                Pixmap t = noise(24, 24, 9);
                const Pixmap before = t;
                PixmapSurface ts(t);
                drawPicture(ts, r, pic, degrees);
                Pixmap expected = before;
                for (int32_t v = 0; v < 6; ++v)
                    for (int32_t u = 0; u < 10; ++u) {
                        // (u, v) counted from the rect's top-left, turned clockwise about its centre.
                        int32_t X, Y;
                        if (degrees == 180) X = 16 - 1 - u, Y = 15 - 1 - v;
                        else if (degrees == 90) X = 11 + 3 - v - 1, Y = 12 - 5 + u;
                        else X = 11 - 3 + v, Y = 12 + 5 - u - 1;
                        const uint8_t* s = &pic.rgba[static_cast<std::size_t>((v * H / 6) * W + u * W / 10) * 4];
                        uint8_t* d = expected.at(X, Y);
                        if (kind == PngTransparency::PerPixel) {
                            for (int c = 0; c < 3; ++c) d[c] = blendChannel(d[c], s[2 - c], s[3]);
                        } else if (kind == PngTransparency::None || s[3] != 0) {
                            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
                        }
                    }
                ASSERT_EQ(t.bgra, expected.bgra);
            }
        }
    }
    // Clockwise on screen: a quarter turn puts the picture's top row at the right.
    Pixmap t = filled(24, 24, 0, 0, 0, 0);
    PixmapSurface ts(t);
    drawPicture(ts, r, coordinatePicture(10, 6, PngTransparency::None), 90);
    EXPECT_EQ(t.at(13, 7)[1], 0);  // G = source row 0 on the rightmost column
    EXPECT_EQ(t.at(8, 7)[1], 5);
    EXPECT_EQ(t.at(13, 7)[2], 0);  // R = source column 0 at the top
    EXPECT_EQ(t.at(13, 16)[2], 9);
}

// A turned mask hanging over any edge draws exactly what the unclipped drawing puts inside the
// surface, and reads and writes only inside it.
TEST(DrawTurned, ClippedAtEverySurfaceEdge) {
    const IntRect rects[] = {
        {-9, 3, 8, 15},     // left
        {4, -11, 18, 6},    // top
        {13, 2, 31, 17},    // right
        {3, 14, 16, 33},    // bottom
        {-6, -6, 27, 27},   // all four
        {-40, -30, -12, 5}, // outside, turned corners still outside
        {22, 4, 40, 18},    // beyond the right edge, a turned corner reaches in
    };
    for (PngTransparency kind : kKinds) {
        const PngPicture pic = patternPicture(13, 11, kind);
        for (double roll : {30.0, -45.0, 90.0, 143.0}) {
            for (const IntRect& r : rects) {
                SCOPED_TRACE(::testing::Message() << int(kind) << " " << roll << " " << r.left << "," << r.top);
                Pixmap small = noise(20, 20, 3);
                Pixmap big = noise(100, 100, 4);
                for (int32_t y = 0; y < 20; ++y) std::memcpy(big.at(40, 40 + y), small.row(y), 80);
                RecordingSurface s(small);
                PixmapSurface b(big);
                drawPicture(s, r, pic, roll);
                drawPicture(b, {r.left + 40, r.top + 40, r.right + 40, r.bottom + 40}, pic, roll);
                for (int32_t y = 0; y < 20; ++y)
                    ASSERT_EQ(0, std::memcmp(small.row(y), big.at(40, 40 + y), 80)) << "row " << y;
                ASSERT_LE(s.reads.size(), 1u);
                EXPECT_EQ(s.reads, s.writes);
            }
        }
    }
}

// Any angle, size, scale, position and kind: exactly the slow per-pixel drawing; pixels outside
// the turned rectangle keep their values (X included).
TEST(DrawTurned, SameAsThePerPixelReference) {
    std::mt19937 rng(11);
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 300; ++i) {
        const PngTransparency kind = kKinds[i % 3];
        const PngPicture pic = patternPicture(between(1, 40), between(1, 40), kind);
        const int32_t left = between(-30, 50), top = between(-30, 50);
        const IntRect r{left, top, left + between(1, 60), top + between(1, 60)};
        const double roll = std::uniform_real_distribution<double>(-180, 180)(rng);
        SCOPED_TRACE(::testing::Message() << i << ": roll " << roll << " rect " << r.left << "," << r.top << ","
                                          << r.right << "," << r.bottom);
        Pixmap t = noise(64, 48, i), want = t;
        PixmapSurface ts(t);
        drawPictureTurned(ts, r, pic, roll);
        referenceTurned(want, r, pic, roll);
        ASSERT_EQ(t.bgra, want.bgra);
    }
    // Rectangles reaching past the 32-bit range on a small surface.
    const PngPicture pic = patternPicture(7, 5, PngTransparency::PerPixel);
    for (const IntRect& r : {IntRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, IntRect{INT32_MIN, -3, 9, 12},
                             IntRect{2, 3, INT32_MAX, 9}}) {
        for (double roll : {30.0, 90.0, -120.0, 0.002, -0.0015}) {  // tiny turns: far corners land near the surface
            Pixmap t = noise(16, 12, 1), want = t;
            PixmapSurface ts(t);
            drawPictureTurned(ts, r, pic, roll);
            referenceTurned(want, r, pic, roll);
            ASSERT_EQ(t.bgra, want.bgra) << roll;
        }
    }
}

// The edges of a turned mask against bilinear sampling in floating point with the exact angle:
// every pixel within 2 of it (nearest-pixel sampling leaves notches off by up to the full
// contrast), opaque shapes and soft ones, enlarged and shrunk.
TEST(DrawTurned, EdgesFollowTheFloatingPointBilinearDrawing) {
    for (const auto& [W, rectSide] : {std::pair{40, 90}, std::pair{120, 70}}) {
        PngPicture disc;
        disc.width = disc.height = W, disc.transparency = PngTransparency::PerPixel;
        for (int y = 0; y < W; ++y)
            for (int x = 0; x < W; ++x) {
                const double rx = x + 0.5 - W / 2.0, ry = y + 0.5 - W / 2.0;
                const bool in = rx * rx + ry * ry < W * W / 6.0 || (std::abs(rx) < W / 2.5 && std::abs(ry) < W / 12.0);
                const uint8_t a = in ? 255 : x % 7 == 0 ? 90 : 0;  // hard edges, some half-transparent lines
                disc.rgba.insert(disc.rgba.end(), {uint8_t(30 + x * 2), 220, uint8_t(250 - y), a});
            }
        for (double roll : {30.0, -17.0, 45.0, 133.0}) {
            SCOPED_TRACE(::testing::Message() << W << " into " << rectSide << " at " << roll);
            const IntRect r{7, 5, 7 + rectSide, 5 + rectSide};
            Pixmap t = filled(110, 110, 40, 80, 120, 0);
            const Pixmap background = t;
            PixmapSurface ts(t);
            drawPicture(ts, r, disc, roll);

            const double c = std::cos(roll * M_PI / 180), sn = std::sin(roll * M_PI / 180);
            const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
            int worst = 0, compared = 0;
            for (int y = 0; y < 110; ++y)
                for (int x = 0; x < 110; ++x) {
                    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                    const double u = rectSide / 2.0 + c * dx + sn * dy, v = rectSide / 2.0 - sn * dx + c * dy;
                    if (u < 0.01 || v < 0.01 || u > rectSide - 0.01 || v > rectSide - 0.01) continue;
                    const double fu = u - 0.5, fv = v - 0.5;
                    const double u0 = std::floor(fu), v0 = std::floor(fv);
                    double alpha = 0, colour[3] = {};
                    for (int k = 0; k < 4; ++k) {
                        const int64_t col = std::clamp<int64_t>(int64_t(u0) + (k & 1), 0, rectSide - 1);
                        const int64_t row = std::clamp<int64_t>(int64_t(v0) + (k >> 1), 0, rectSide - 1);
                        const double weight = ((k & 1) ? fu - u0 : 1 - (fu - u0)) * ((k >> 1) ? fv - v0 : 1 - (fv - v0));
                        const uint8_t* s = &disc.rgba[static_cast<std::size_t>((row * W / rectSide) * W + col * W / rectSide) * 4];
                        alpha += weight * s[3];
                        for (int ch = 0; ch < 3; ++ch) colour[ch] += weight * s[3] * s[ch];
                    }
                    for (int ch = 0; ch < 3; ++ch) {
                        const double bg = background.at(x, y)[2 - ch];
                        const double want = (bg * (255 - alpha) + colour[ch]) / 255;
                        worst = std::max(worst, int(std::lround(std::abs(t.at(x, y)[2 - ch] - want))));
                    }
                    ++compared;
                }
            EXPECT_GT(compared, rectSide * rectSide / 2);
            EXPECT_LE(worst, 2);
        }
    }
}

// The drawn pixels of a thin bar turned by 30 degrees lie along a line 30 degrees clockwise
// from the horizontal: the angle convention the detector's roll uses.
TEST(DrawTurned, TurnsClockwiseOnScreenByTheRoll) {
    PngPicture bar;
    bar.width = 60, bar.height = 60, bar.transparency = PngTransparency::PerPixel;
    bar.rgba.assign(60 * 60 * 4, 0);
    for (int y = 27; y < 33; ++y)
        for (int x = 2; x < 58; ++x) {
            uint8_t* px = &bar.rgba[static_cast<std::size_t>(y * 60 + x) * 4];
            px[2] = 200, px[3] = 255;  // blue, opaque
        }
    for (double roll : {30.0, -30.0, 12.0}) {
        Pixmap t = filled(100, 100, 0, 0, 0, 0);
        PixmapSurface ts(t);
        drawPicture(ts, {20, 20, 80, 80}, bar, roll);
        double n = 0, mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (t.at(x, y)[3] == 0 && t.at(x, y)[0] == 200) n++, mx += x, my += y;
        mx /= n, my /= n;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (t.at(x, y)[3] == 0 && t.at(x, y)[0] == 200)
                    sxx += (x - mx) * (x - mx), syy += (y - my) * (y - my), sxy += (x - mx) * (y - my);
        EXPECT_NEAR(0.5 * std::atan2(2 * sxy, sxx - syy) * 180 / M_PI, roll, 1.0);
        EXPECT_NEAR(mx, 49.5, 0.5);  // about the rectangle's centre
        EXPECT_NEAR(my, 49.5, 0.5);
    }
}
