#pragma once
// Drawing a mask picture scaled into a rectangle of a surface, with its transparency.
#include <cstdint>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "image/png.h"

namespace tavvy {

// Something pictures can be drawn on: a pixmap here, a device context in the Win32 layer.
class Surface {
public:
    virtual ~Surface() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // Reads / writes a rectangle that lies fully inside the surface.
    virtual Pixmap read(const IntRect& area) = 0;
    virtual void write(const IntRect& area, const Pixmap& pixels) = 0;
};

class PixmapSurface final : public Surface {
public:
    explicit PixmapSurface(Pixmap& target) : target_(target) {}
    int32_t width() const override { return target_.width; }
    int32_t height() const override { return target_.height; }
    Pixmap read(const IntRect& area) override;
    void write(const IntRect& area, const Pixmap& pixels) override;

private:
    Pixmap& target_;
};

// One colour channel of the blend: ((255 - a) * d + a * s + 127) / 255.
constexpr uint8_t blendChannel(uint8_t d, uint8_t s, uint8_t a) {
    return static_cast<uint8_t>(((255 - a) * d + a * s + 127) / 255);
}

// Draws picture scaled (nearest neighbour: destination (x, y) takes source (x*W/w, y*H/h))
// into rect, clipped to the surface; a rect of zero or negative width or height draws nothing.
// PerPixel pictures are blended, Single ones skip their transparent pixels, None covers.
void drawPicture(Surface& surface, const IntRect& rect, const PngPicture& picture);

// Masks on heads tilted less than this either way are drawn upright.
inline constexpr double kUprightBelowDegrees = 8.0;

// drawPicture on a tilted head: with |rollDegrees| (taken into -180..180) of at least
// kUprightBelowDegrees, drawPictureTurned; below it, or for an angle that is not a number,
// exactly the upright drawing.
void drawPicture(Surface& surface, const IntRect& rect, const PngPicture& picture, double rollDegrees);

// The picture scaled into rect, then rect turned about its centre by rollDegrees (positive
// clockwise on screen). A surface pixel whose centre, turned back about that centre, falls
// inside rect takes the picture's pixel of that point's column and row of rect (counted from
// rect's top-left, scaled as drawPicture does: source column = column * W / w), with the same
// blend and transparency kinds; pixels outside the turned rect are left alone. At 0 degrees
// this gives exactly drawPicture's pixels. Only the surface's pixels are visited.
void drawPictureTurned(Surface& surface, const IntRect& rect, const PngPicture& picture, double rollDegrees);

// The turn drawPictureTurned uses, as cosine and sine in fixed point (scaled by 2^kTurnBits,
// exact at multiples of 90 degrees): integer arithmetic from here on, so every build draws the
// same pixels.
inline constexpr int kTurnBits = 24;
struct Turn {
    int64_t cos = int64_t{1} << kTurnBits;
    int64_t sin = 0;
};
Turn turnFor(double rollDegrees);

}  // namespace tavvy
