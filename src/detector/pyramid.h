#pragma once
// The pyramid: the picture at a first scale (bilinear), then each octave the 2x2 average of the
// one before, down to about 128 pixels across the shorter side. Only the areas the network
// will read are computed; the levels' memory is kept from call to call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "core/workers.h"

namespace tavvy::detector {

// One level: R, G, B bytes, top-down, and its scale from the picture.
struct Level {
    int width = 0, height = 0;
    double scaleX = 1, scaleY = 1;
    uint8_t* rgb = nullptr;  // in the pyramid's store
};

// The levels' sizes and scales for a picture, before any pixel is computed.
std::vector<Level> levelShapes(int width, int height, float finestScale);

class Pyramid {
public:
    // Computes, for every level of `shapes`, the pixels inside its `needed` rectangles (level
    // pixels; clipped to the level) and whatever the next level's rectangles read of it.
    // Pixels outside are left as they were. Work is shared by `members` of `team`.
    const std::vector<Level>& build(const Pixmap& image, std::vector<Level> shapes,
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
