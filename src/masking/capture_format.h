#pragma once
// "Tavvy.png": the masked snapshot in the format of the display it came from.
#include <cstdint>
#include <vector>

#include "core/pixmap.h"
#include "image/bmp.h"

namespace tavvy {

// From a snapshot of 16 bits per pixel or more: 8-bit truecolour. Below that: a palette picture
// with the snapshot's full palette, each pixel (masks included) mapped to its nearest entry.
// threads as for encodePngRgb: 0 compresses on every core.
std::vector<uint8_t> encodeCapture(const Dib& snapshot, const Pixmap& masked, unsigned threads = 0);

}  // namespace tavvy
