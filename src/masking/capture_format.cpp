/*
 * Picks the PNG encoder by the snapshot's depth and, for palette depths, first reduces the masked
 * pixels to indices through a per-colour memo, so the palette search runs once for each distinct
 * colour.
 */
#include "masking/capture_format.h"

#include <limits>
#include <unordered_map>

#include "core/error.h"
#include "image/png.h"

namespace tavvy {

namespace {

// Squared distance over blue, green and red; an entry's top byte is ignored. On a tie the lowest
// index wins.
uint8_t nearestEntry(const std::vector<uint32_t>& palette, uint8_t b, uint8_t g, uint8_t r) {
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int db = int(palette[i] & 0xFF) - b, dg = int(palette[i] >> 8 & 0xFF) - g, dr = int(palette[i] >> 16 & 0xFF) - r;
        const int d = db * db + dg * dg + dr * dr;
        if (d < bestDistance) bestDistance = d, best = static_cast<int>(i);
        if (d == 0) break;
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

std::vector<uint8_t> encodeCapture(const Dib& snapshot, const Pixmap& masked, unsigned threads) {
    if (snapshot.bitsPerPixel >= 16) return encodePngRgb(masked, threads);

    const int depth = snapshot.bitsPerPixel;
    std::vector<uint32_t> palette = snapshot.palette;
    // encodePngPalette throws unless there are exactly 2^depth entries. A short palette gains
    // black ones, which pixels can then match: 200 colours at depth 8 become 256.
    palette.resize(std::size_t{1} << depth, 0);
    std::vector<uint8_t> indices(static_cast<std::size_t>(masked.width) * masked.height);
    std::unordered_map<uint32_t, uint8_t> seen;  // screens repeat few colours: map each once
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const uint8_t* px = masked.bgra.data() + 4 * i;
        const uint32_t key = uint32_t{px[0]} | uint32_t{px[1]} << 8 | uint32_t{px[2]} << 16;
        auto it = seen.find(key);
        if (it == seen.end()) it = seen.emplace(key, nearestEntry(palette, px[0], px[1], px[2])).first;
        indices[i] = it->second;
    }
    return encodePngPalette(masked.width, masked.height, indices, depth, palette, threads);
}

}  // namespace tavvy
