#include "image/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace tavvy {
namespace {

void checkInside(const IntRect& area, int32_t width, int32_t height) {
    if (area.left < 0 || area.top < 0 || area.left > area.right || area.top > area.bottom || area.right > width ||
        area.bottom > height)
        throw Error("Rectangle (" + std::to_string(area.left) + ", " + std::to_string(area.top) + ", " +
                    std::to_string(area.right) + ", " + std::to_string(area.bottom) + ") lies outside the surface");
}

// An angle in degrees taken into -180..180 (180 rather than -180).
double wrapDegrees(double degrees) {
    const double a = std::remainder(degrees, 360.0);
    return a == -180.0 ? 180.0 : a;
}

// floor(a / b) for b > 0.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Narrows [lo, hi) to the X where 0 <= f0 + k * X < limit.
void keepWhereInside(int64_t f0, int64_t k, int64_t limit, int64_t& lo, int64_t& hi) {
    if (k == 0) {
        if (f0 < 0 || f0 >= limit) hi = lo;
    } else if (k > 0) {
        lo = std::max(lo, -floorDiv(f0, k));                 // X >= ceil(-f0 / k)
        hi = std::min(hi, floorDiv(limit - 1 - f0, k) + 1);  // X <= floor((limit - 1 - f0) / k)
    } else {
        lo = std::max(lo, floorDiv(f0 - limit, -k) + 1);     // X > (f0 - limit) / -k
        hi = std::min(hi, floorDiv(f0, -k) + 1);             // X <= f0 / -k
    }
}

enum class Put { Blend, SkipTransparent, Cover };

// One destination pixel from the picture's RGBA pixel s, as drawPicture's three kinds do it.
template <Put kind>
inline void putPixel(uint8_t* d, const uint8_t* s) {
    if constexpr (kind == Put::Blend) {
        const uint8_t a = s[3];
        d[0] = blendChannel(d[0], s[2], a);
        d[1] = blendChannel(d[1], s[1], a);
        d[2] = blendChannel(d[2], s[0], a);
    } else {
        if (kind == Put::SkipTransparent && s[3] == 0) return;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 0;
    }
}

// Calls draw(std::integral_constant<Put, kind>{}) with the kind of drawing the picture's
// transparency asks for.
template <typename Draw>
void withPut(PngTransparency transparency, Draw&& draw) {
    switch (transparency) {
        case PngTransparency::PerPixel: draw(std::integral_constant<Put, Put::Blend>{}); break;
        case PngTransparency::Single: draw(std::integral_constant<Put, Put::SkipTransparent>{}); break;
        case PngTransparency::None: draw(std::integral_constant<Put, Put::Cover>{}); break;
    }
}

// Rows [top, bottom) of the upright drawing into pixels (whose first row is surface row top):
// surface row y takes picture row (y - rect's top) * H / h, column i of pixels picture column
// columns[i].
template <Put kind>
void drawUprightRows(Pixmap& pixels, const PngPicture& picture, int64_t rectTop, int64_t h, int64_t top, int64_t bottom,
                     const std::vector<uint32_t>& columns) {
    const std::size_t srcStride = static_cast<std::size_t>(picture.width) * 4;
    for (int64_t y = top; y < bottom; ++y) {
        const int64_t sy = (y - rectTop) * picture.height / h;
        const uint8_t* src = picture.rgba.data() + static_cast<std::size_t>(sy) * srcStride;
        uint8_t* d = pixels.row(static_cast<int32_t>(y - top));
        for (uint32_t sx : columns) {
            putPixel<kind>(d, src + static_cast<std::size_t>(sx) * 4);
            d += 4;
        }
    }
}

struct TurnedRow {
    int64_t y, lo, hi;  // surface row and its columns [lo, hi) inside the turned rectangle
    int64_t fx, fy;     // rect column and row (half pixels, fixed point) at the centre of (lo, y)
};

// Bits of the bilinear weights: a sample point's place between two pixel centres in 1/256ths.
constexpr int kWeightBits = 8;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

// One destination pixel from the four picture pixels around a sample point (p00 left above, p01
// right of it, p10 below, p11 below right), weighted by wx, wy (in 1/256ths towards p01 and p10).
// Colours are weighted by their alpha, so a transparent pixel's colour never shows. With all four
// pixels equal, or a weight of zero or one, this is exactly putPixel's pixel.
template <Put kind>
inline void putBilinear(uint8_t* d, const uint8_t* p00, const uint8_t* p01, const uint8_t* p10, const uint8_t* p11,
                        uint32_t wx, uint32_t wy) {
    if constexpr (kind != Put::Cover) {
        if ((p00[3] | p01[3] | p10[3] | p11[3]) == 0) return;  // outside the mask's shape
    }
    uint32_t v00, v01, v10, v11;
    std::memcpy(&v00, p00, 4);
    std::memcpy(&v01, p01, 4);
    std::memcpy(&v10, p10, 4);
    std::memcpy(&v11, p11, 4);
    if (v00 == v01 && v00 == v10 && v00 == v11) return putPixel<kind>(d, p00);  // inside a flat area
    const uint32_t w00 = (kWeightOne - wx) * (kWeightOne - wy), w01 = wx * (kWeightOne - wy);
    const uint32_t w10 = (kWeightOne - wx) * wy, w11 = wx * wy;  // the four sum to 2^16
    if constexpr (kind == Put::Cover) {
        for (int c = 0; c < 3; ++c)
            d[2 - c] = static_cast<uint8_t>((w00 * p00[c] + w01 * p01[c] + w10 * p10[c] + w11 * p11[c] + 0x8000u) >> 16);
        d[3] = 0;
    } else {
        // blendChannel, ((255 - a) * d + a * s + 127) / 255, with alpha and the colours weighted
        // by it carried at 2^16 times their size. Every sum stays below 255 * 255 * 2^16 +
        // 127 * 2^16 < 2^32, and dividing by 255 * 2^16 is shifting by 16, then dividing by 255.
        const uint32_t m00 = w00 * p00[3], m01 = w01 * p01[3], m10 = w10 * p10[3], m11 = w11 * p11[3];
        const uint32_t alpha = m00 + m01 + m10 + m11;
        if (alpha == 0) return;  // only the sample's transparent neighbours count
        const uint32_t rest = (uint32_t{255} << 16) - alpha;
        for (int c = 0; c < 3; ++c) {
            const uint32_t sum = rest * d[2 - c] + m00 * p00[c] + m01 * p01[c] + m10 * p10[c] + m11 * p11[c] +
                                 (uint32_t{127} << 16);
            d[2 - c] = static_cast<uint8_t>((sum >> 16) / 255);
        }
        if (kind == Put::SkipTransparent) d[3] = 0;
    }
}

// The turned rows, each surface pixel sampled bilinearly between the four rect pixels around its
// centre turned back. fx and fy count half pixels in fixed point; one rect pixel's centre lies at
// an odd number of half pixels, so (f - one) >> shift is the rect pixel left of (above) the point
// and the bits below the shift its place towards the next. The tables hold, for every rect column
// (row) from firstColumn - 1 (firstRow - 1) on, that pixel's offset: the picture's pixel of the
// scale rule, the edge pixel for the rect's outside neighbours.
template <Put kind>
void drawTurnedRows(Pixmap& pixels, int64_t left, int64_t top, const std::vector<TurnedRow>& rows, int64_t kx,
                    int64_t ky, const uint8_t* rgba, const std::vector<std::size_t>& rowOffsets, int64_t firstRow,
                    const std::vector<uint32_t>& columnOffsets, int64_t firstColumn) {
    constexpr int shift = kTurnBits + 1;  // half pixels in fixed point to whole rect pixels
    constexpr int64_t one = int64_t{1} << kTurnBits;
    constexpr int64_t fractionMask = (int64_t{1} << shift) - 1;
    // Plain pointers and offsets counted from the first column and row in reach: the pixel
    // writes may alias anything, so nothing is re-read from the vectors inside the loop.
    const std::size_t* const rowTable = rowOffsets.data();
    const uint32_t* const columnTable = columnOffsets.data();
    const int64_t fxBase = ((firstColumn - 1) << shift) + one, fyBase = ((firstRow - 1) << shift) + one;
    for (const TurnedRow& r : rows) {
        uint8_t* d = pixels.row(static_cast<int32_t>(r.y - top)) + (r.lo - left) * 4;
        uint8_t* const end = d + (r.hi - r.lo) * 4;
        int64_t fx = r.fx - fxBase, fy = r.fy - fyBase;  // never negative: the tables start one before
        for (; d != end; fx += kx, fy += ky, d += 4) {
            const std::size_t* row = rowTable + (fy >> shift);
            const uint32_t* column = columnTable + (fx >> shift);
            const uint8_t* above = rgba + row[0];
            const uint8_t* below = rgba + row[1];
            putBilinear<kind>(d, above + column[0], above + column[1], below + column[0], below + column[1],
                              static_cast<uint32_t>((fx & fractionMask) >> (shift - kWeightBits)),
                              static_cast<uint32_t>((fy & fractionMask) >> (shift - kWeightBits)));
        }
    }
}

}  // namespace

Turn turnFor(double rollDegrees) {
    constexpr int64_t one = int64_t{1} << kTurnBits;
    if (!std::isfinite(rollDegrees)) return {};
    const double a = wrapDegrees(rollDegrees);
    if (a == 0.0) return {one, 0};
    if (a == 90.0) return {0, one};
    if (a == 180.0) return {-one, 0};
    if (a == -90.0) return {0, -one};
    const double radians = a * (std::numbers::pi / 180.0);
    return {std::llround(std::cos(radians) * one), std::llround(std::sin(radians) * one)};
}

void drawPicture(Surface& surface, const IntRect& rect, const PngPicture& picture, double rollDegrees) {
    if (std::isfinite(rollDegrees) && std::fabs(wrapDegrees(rollDegrees)) >= kUprightBelowDegrees)
        drawPictureTurned(surface, rect, picture, rollDegrees);
    else
        drawPicture(surface, rect, picture);
}

// In half-pixel units the rect's centre is (cx2, cy2) = (left + right, top + bottom) and the
// centre of surface pixel (X, Y) is (2X + 1, 2Y + 1). Turning that centre back about the rect's
// centre and counting from the rect's top-left corner gives, times 2^kTurnBits,
//   fx = w * 2^k + cos * dx + sin * dy,   fy = h * 2^k - sin * dx + cos * dy,
// with dx = 2X + 1 - cx2, dy = 2Y + 1 - cy2: inside when 0 <= fx < 2w * 2^k and 0 <= fy < 2h * 2^k,
// at rect column fx >> (k + 1) and row fy >> (k + 1). Both are linear in X, so each surface row
// has one exact run of inside pixels, found with integer division; the walk along it adds.
void drawPictureTurned(Surface& surface, const IntRect& rect, const PngPicture& picture, double rollDegrees) {
    const int64_t w = static_cast<int64_t>(rect.right) - rect.left;
    const int64_t h = static_cast<int64_t>(rect.bottom) - rect.top;
    if (w <= 0 || h <= 0 || picture.width <= 0 || picture.height <= 0) return;
    if (picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) return;

    const Turn t = turnFor(rollDegrees);
    constexpr int64_t one = int64_t{1} << kTurnBits;
    const int64_t cx2 = static_cast<int64_t>(rect.left) + rect.right;
    const int64_t cy2 = static_cast<int64_t>(rect.top) + rect.bottom;
    const int64_t limitX = 2 * w * one, limitY = 2 * h * one;

    // The turned rect's bounding box on the surface, generous by more than the rounding of the
    // fixed-point turn can move a corner (the runs themselves are exact).
    int64_t ex = std::abs(t.cos) * w + std::abs(t.sin) * h;
    int64_t ey = std::abs(t.sin) * w + std::abs(t.cos) * h;
    ex += (ex >> 18) + 2 * one;
    ey += (ey >> 18) + 2 * one;
    const int64_t boxLeft = std::max<int64_t>(floorDiv(cx2 * one - ex, 2 * one) - 1, 0);
    const int64_t boxRight = std::min<int64_t>(floorDiv(cx2 * one + ex, 2 * one) + 2, surface.width());
    const int64_t boxTop = std::max<int64_t>(floorDiv(cy2 * one - ey, 2 * one) - 1, 0);
    const int64_t boxBottom = std::min<int64_t>(floorDiv(cy2 * one + ey, 2 * one) + 2, surface.height());
    if (boxLeft >= boxRight || boxTop >= boxBottom) return;

    // Each row's run, the area they cover and the rect columns and rows they reach.
    const int64_t kx = 2 * t.cos, ky = -2 * t.sin;
    std::vector<TurnedRow> rows;
    int64_t left = boxRight, right = boxLeft;
    int64_t firstColumn = INT64_MAX, lastColumn = INT64_MIN, firstRow = INT64_MAX, lastRow = INT64_MIN;
    for (int64_t y = boxTop; y < boxBottom; ++y) {
        const int64_t dy = 2 * y + 1 - cy2, dx0 = 1 - cx2;
        const int64_t fx0 = w * one + t.cos * dx0 + t.sin * dy;
        const int64_t fy0 = h * one - t.sin * dx0 + t.cos * dy;
        int64_t lo = boxLeft, hi = boxRight;
        keepWhereInside(fx0, kx, limitX, lo, hi);
        keepWhereInside(fy0, ky, limitY, lo, hi);
        if (lo >= hi) continue;
        const TurnedRow r{y, lo, hi, fx0 + kx * lo, fy0 + ky * lo};
        rows.push_back(r);
        left = std::min(left, lo);
        right = std::max(right, hi);
        for (int64_t x : {lo, hi - 1}) {
            const int64_t column = (fx0 + kx * x) >> (kTurnBits + 1), row = (fy0 + ky * x) >> (kTurnBits + 1);
            firstColumn = std::min(firstColumn, column);
            lastColumn = std::max(lastColumn, column);
            firstRow = std::min(firstRow, row);
            lastRow = std::max(lastRow, row);
        }
    }
    if (rows.empty()) return;

    // The scale rule of the upright drawing, for the rect columns and rows in reach and one more
    // on each side (a sample point's neighbours; outside the rect, the rect's edge pixels).
    const std::size_t srcStride = static_cast<std::size_t>(picture.width) * 4;
    const std::size_t reachWidth = static_cast<std::size_t>(lastColumn - firstColumn + 3);
    const std::size_t reachHeight = static_cast<std::size_t>(lastRow - firstRow + 3);
    std::vector<uint32_t> columnOffsets(reachWidth);
    for (std::size_t i = 0; i < reachWidth; ++i) {
        const int64_t c = std::clamp<int64_t>(firstColumn - 1 + static_cast<int64_t>(i), 0, w - 1);
        columnOffsets[i] = static_cast<uint32_t>(c * picture.width / w * 4);
    }
    std::vector<std::size_t> rowOffsets(reachHeight);
    for (std::size_t i = 0; i < reachHeight; ++i) {
        const int64_t r = std::clamp<int64_t>(firstRow - 1 + static_cast<int64_t>(i), 0, h - 1);
        rowOffsets[i] = static_cast<std::size_t>(r * picture.height / h) * srcStride;
    }

    // A picture larger than the part in reach is scaled first, row by row as the upright drawing
    // reads it: the turned walk then crosses a small block instead of leaping through a big
    // picture (one cache miss per pixel). Smaller pictures are walked as they are.
    const uint8_t* rgba = picture.rgba.data();
    std::unique_ptr<uint8_t[]> scaled;  // every byte is written before it is read: not zeroed first
    if (reachWidth * reachHeight < static_cast<std::size_t>(picture.width) * picture.height) {
        scaled.reset(new uint8_t[reachWidth * reachHeight * 4]);
        uint8_t* out = scaled.get();
        for (std::size_t r = 0; r < reachHeight; ++r) {
            const uint8_t* src = rgba + rowOffsets[r];
            for (uint32_t offset : columnOffsets) {
                std::memcpy(out, src + offset, 4);
                out += 4;
            }
            rowOffsets[r] = r * reachWidth * 4;
        }
        for (std::size_t c = 0; c < reachWidth; ++c) columnOffsets[c] = static_cast<uint32_t>(c * 4);
        rgba = scaled.get();
    }

    const int64_t top = rows.front().y, bottom = rows.back().y + 1;
    const IntRect area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                       static_cast<int32_t>(bottom)};
    Pixmap pixels = surface.read(area);  // every kind: pixels beside the turned rect stay as they are
    withPut(picture.transparency, [&](auto kind) {
        drawTurnedRows<kind.value>(pixels, left, top, rows, kx, ky, rgba, rowOffsets, firstRow, columnOffsets,
                                   firstColumn);
    });
    surface.write(area, pixels);
}

Pixmap PixmapSurface::read(const IntRect& area) {
    checkInside(area, target_.width, target_.height);
    Pixmap out = Pixmap::create(area.width(), area.height());
    for (int32_t y = 0; y < out.height; ++y)
        std::memcpy(out.row(y), target_.at(area.left, area.top + y), static_cast<std::size_t>(out.width) * 4);
    return out;
}

void PixmapSurface::write(const IntRect& area, const Pixmap& pixels) {
    checkInside(area, target_.width, target_.height);
    if (pixels.width != area.width() || pixels.height != area.height())
        throw Error("Pixel block does not match the rectangle it is written to");
    for (int32_t y = 0; y < pixels.height; ++y)
        std::memcpy(target_.at(area.left, area.top + y), pixels.row(y), static_cast<std::size_t>(pixels.width) * 4);
}

void drawPicture(Surface& surface, const IntRect& rect, const PngPicture& picture) {
    // 64-bit: a rectangle may reach past both ends of the 32-bit range.
    const int64_t w = static_cast<int64_t>(rect.right) - rect.left;
    const int64_t h = static_cast<int64_t>(rect.bottom) - rect.top;
    if (w <= 0 || h <= 0 || picture.width <= 0 || picture.height <= 0) return;
    if (picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) return;

    const int64_t left = std::max<int64_t>(rect.left, 0), top = std::max<int64_t>(rect.top, 0);
    const int64_t right = std::min<int64_t>(rect.right, surface.width());
    const int64_t bottom = std::min<int64_t>(rect.bottom, surface.height());
    if (left >= right || top >= bottom) return;
    const IntRect area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                       static_cast<int32_t>(bottom)};

    // Source column of every visible destination column, counted from the unclipped left edge.
    std::vector<uint32_t> columns(static_cast<std::size_t>(right - left));
    for (int64_t x = left; x < right; ++x)
        columns[static_cast<std::size_t>(x - left)] = static_cast<uint32_t>((x - rect.left) * picture.width / w);

    const bool opaque = picture.transparency == PngTransparency::None;
    Pixmap pixels = opaque ? Pixmap::create(area.width(), area.height()) : surface.read(area);
    withPut(picture.transparency,
            [&](auto kind) { drawUprightRows<kind.value>(pixels, picture, rect.top, h, top, bottom, columns); });
    surface.write(area, pixels);
}

}  // namespace tavvy
