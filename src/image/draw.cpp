#include "image/draw.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/error.h"

namespace tavvy {
namespace {

void checkInside(const IntRect& area, int32_t width, int32_t height) {
    if (area.Left < 0 || area.Top < 0 || area.Left > area.Right || area.Top > area.Bottom || area.Right > width ||
        area.Bottom > height)
        throw Error("Rectangle (" + std::to_string(area.Left) + ", " + std::to_string(area.Top) + ", " +
                    std::to_string(area.Right) + ", " + std::to_string(area.Bottom) + ") lies outside the surface");
}

}  // namespace

Pixmap PixmapSurface::read(const IntRect& area) {
    checkInside(area, target_.width, target_.height);
    Pixmap out = Pixmap::create(area.width(), area.height());
    for (int32_t y = 0; y < out.height; ++y)
        std::memcpy(out.row(y), target_.at(area.Left, area.Top + y), static_cast<std::size_t>(out.width) * 4);
    return out;
}

void PixmapSurface::write(const IntRect& area, const Pixmap& pixels) {
    checkInside(area, target_.width, target_.height);
    if (pixels.width != area.width() || pixels.height != area.height())
        throw Error("Pixel block does not match the rectangle it is written to");
    for (int32_t y = 0; y < pixels.height; ++y)
        std::memcpy(target_.at(area.Left, area.Top + y), pixels.row(y), static_cast<std::size_t>(pixels.width) * 4);
}

void drawPicture(Surface& surface, const IntRect& rect, const PngPicture& picture) {
    // 64-bit: a rectangle may reach past both ends of the 32-bit range.
    const int64_t w = static_cast<int64_t>(rect.Right) - rect.Left;
    const int64_t h = static_cast<int64_t>(rect.Bottom) - rect.Top;
    if (w <= 0 || h <= 0 || picture.width <= 0 || picture.height <= 0) return;
    if (picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) return;

    const int64_t left = std::max<int64_t>(rect.Left, 0), top = std::max<int64_t>(rect.Top, 0);
    const int64_t right = std::min<int64_t>(rect.Right, surface.width());
    const int64_t bottom = std::min<int64_t>(rect.Bottom, surface.height());
    if (left >= right || top >= bottom) return;
    const IntRect area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                       static_cast<int32_t>(bottom)};

    // Source column of every visible destination column, counted from the unclipped left edge.
    std::vector<uint32_t> columns(static_cast<std::size_t>(right - left));
    for (int64_t x = left; x < right; ++x)
        columns[static_cast<std::size_t>(x - left)] = static_cast<uint32_t>((x - rect.Left) * picture.width / w);

    const bool opaque = picture.transparency == PngTransparency::None;
    Pixmap pixels = opaque ? Pixmap::create(area.width(), area.height()) : surface.read(area);
    const std::size_t srcStride = static_cast<std::size_t>(picture.width) * 4;
    for (int64_t y = top; y < bottom; ++y) {
        const int64_t sy = (y - rect.Top) * picture.height / h;
        const uint8_t* src = picture.rgba.data() + static_cast<std::size_t>(sy) * srcStride;
        uint8_t* d = pixels.row(static_cast<int32_t>(y - top));
        switch (picture.transparency) {
            case PngTransparency::PerPixel:
                for (uint32_t sx : columns) {
                    const uint8_t* s = src + static_cast<std::size_t>(sx) * 4;
                    const uint8_t a = s[3];
                    d[0] = blendChannel(d[0], s[2], a);
                    d[1] = blendChannel(d[1], s[1], a);
                    d[2] = blendChannel(d[2], s[0], a);
                    d += 4;  // d[3] stays as the surface had it
                }
                break;
            case PngTransparency::Single:
                for (uint32_t sx : columns) {
                    const uint8_t* s = src + static_cast<std::size_t>(sx) * 4;
                    if (s[3] != 0) {
                        d[0] = s[2];
                        d[1] = s[1];
                        d[2] = s[0];
                        d[3] = 0;
                    }
                    d += 4;
                }
                break;
            case PngTransparency::None:
                for (uint32_t sx : columns) {
                    const uint8_t* s = src + static_cast<std::size_t>(sx) * 4;
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    d[3] = 0;
                    d += 4;
                }
                break;
        }
    }
    surface.write(area, pixels);
}

}  // namespace tavvy
