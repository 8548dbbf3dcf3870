#pragma once
// The pyramid: the picture at a first scale (bilinear), then each octave the 2x2 average of the
// one before, down to about 128 pixels across the shorter side. Only the areas the network
// will read are computed; the levels' memory is kept from call to call and only the pages of
// those areas are ever touched. A first level at the picture's own size is the picture itself,
// read in place (a bilinear resize to the same size gives back every value exactly).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "core/workers.h"
#include "detector/pixel_rows.h"  // redIndex

namespace tavvy::detector {

// One level: top-down rows of `pixelBytes` bytes a pixel, and its scale from the picture.
struct Level {
    int width = 0, height = 0;
    double scaleX = 1, scaleY = 1;
    const uint8_t* pixels = nullptr;  // the top row, in the pyramid's store or the picture's own
    std::ptrdiff_t stride = 0;        // bytes from a row to the one below it
    int pixelBytes = 3;

    // Where red, green and blue lie in a pixel.
    int red() const { return redIndex(pixelBytes); }
    int blue() const { return 2 - red(); }
    const uint8_t* at(int x, int y) const {
        return pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * pixelBytes;
    }
};

// The levels' sizes and scales for a picture, before any pixel is computed.
std::vector<Level> levelShapes(int width, int height, float finestScale);

class Pyramid {
public:
    // Computes, for every level of `shapes`, the pixels inside its `needed` rectangles (level
    // pixels; clipped to the level) and whatever the next level's rectangles read of it.
    // Pixels outside are left as they were. Work is shared by `members` of `team`.
    const std::vector<Level>& build(const PixelView& image, std::vector<Level> shapes,
                                    const std::vector<std::vector<IntRect>>& needed, Workers& team, int members);

private:
    struct Store {
        std::unique_ptr<uint8_t[]> pixels;
        std::size_t bytes = 0;
    };
    std::vector<Store> store_;
    std::vector<Level> levels_;
};

}  // namespace tavvy::detector
