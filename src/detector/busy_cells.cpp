/*
 * Sorts the picture into cells worth searching and cells that are not, then turns the worthwhile
 * ones into rectangles on a pyramid level. busyCells judges the cells row by row on the worker
 * team and spreads the result to neighbours, busyGroups flood-fills that map into boxes counted in
 * cells, and levelParts scales those boxes to level pixels, aligns them to 16 and merges them. The
 * grey conversion feeds the cell test alone. The calls build on one another in that order, and the
 * map, boxes and parts are handed over by value or reference, with no state kept between calls.
 */
#include "detector/busy_cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavvy::detector {

namespace {

// A pixel's grey (B, G, R weights of 0.114, 0.587, 0.299 in 14 bits).
inline uint8_t greyOf(const uint8_t* p) {
    // The weights add up to 16384, so white stays exactly 255 after the shift and the result needs
    // no clamp; adding 8192, half of that, rounds to nearest.
    return static_cast<uint8_t>((p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + 8192) >> 14);
}

// The greys of n pixels (B, G, R, X) from p on.
void greys(const uint8_t* p, int n, uint8_t* out) {
    int i = 0;
#if defined(__SSE2__)
    // 16 pixels at a time: each pixel's B, G, R, X as 16-bit lanes, B * 1868 + G * 9617 and
    // R * 4899 + X * 0 from one multiply-add, the two added; the same whole numbers as greyOf.
    const __m128i zero = _mm_setzero_si128(), weights = _mm_setr_epi16(1868, 9617, 4899, 0, 1868, 9617, 4899, 0),
                  half = _mm_set1_epi32(8192);
    // The multiply-add leaves two sums per pixel side by side, blue with green and then red. The
    // first shuffle gathers the even lanes and the second the odd ones, so one addition finishes
    // four pixels; the float casts merely reinterpret bits for the shuffle.
    auto four = [&](const uint8_t* q) {  // the greys of 4 pixels as 32-bit lanes
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights));
        const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights));
        const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                          _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
        return _mm_srli_epi32(_mm_add_epi32(sum, half), 14);
    };
    for (; i + 16 <= n; i += 16) {
        const uint8_t* q = p + 4 * i;
        // Both packs saturate, but the greys are at most 255, so they narrow without change and
        // keep the pixel order.
        const __m128i g =
            _mm_packus_epi16(_mm_packs_epi32(four(q), four(q + 16)), _mm_packs_epi32(four(q + 32), four(q + 48)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), g);
    }
#endif
    // Takes what the blocks of 16 left over, or the whole run without SSE2: for 20 pixels, one
    // block and then 4 here.
    for (; i < n; ++i) out[i] = greyOf(p + 4 * i);
}

// Marks the busy cells of one row of cells in `raw`. A cell at a time: its greys first, then its
// grey range, and its histogram only when the range leaves it in doubt.
void cellRow(const PixelView& image, const CellMap& map, int r, uint8_t* raw) {
    std::array<uint8_t, kCell * kCell> grey;
    const int y0 = r * kCell, y1 = std::min(image.height, y0 + kCell);
    for (int c = 0; c < map.columns; ++c) {
        // The last column may be narrower: a picture 100 pixels wide has 4 columns, the last with
        // n = 4. Rows are stored n apart rather than kCell apart, so the first `count` greys have
        // no gaps and the loops below can treat them as one run.
        const int n = std::min(kCell, image.width - c * kCell);
        int count = 0;
        for (int y = y0; y < y1; ++y, count += n) {
            const uint8_t* p = image.row(y) + static_cast<std::size_t>(c) * kCell * 4;
            greys(p, n, grey.data() + count);
        }
        uint8_t lo = 255, hi = 0;
        for (int i = 0; i < count; ++i) {
            lo = std::min(lo, grey[static_cast<std::size_t>(i)]);
            hi = std::max(hi, grey[static_cast<std::size_t>(i)]);
        }
        // Skipping leaves the cell's byte at the 0 the caller filled in, so `raw` must arrive
        // zeroed.
        if (hi - lo < 32) continue;  // plain
        // Four histograms filled in turn: in a run of one grey level, each count no longer waits
        // for the one before it.
        std::array<std::array<int, 16>, 4> part{};
        int i = 0;
        for (; i + 4 <= count; i += 4)
            for (int k = 0; k < 4; ++k) ++part[static_cast<std::size_t>(k)][grey[static_cast<std::size_t>(i + k)] >> 4];
        // The last one to three greys all go to the first histogram, which is harmless because the
        // four are summed next.
        for (; i < count; ++i) ++part[0][grey[static_cast<std::size_t>(i)] >> 4];
        std::array<int, 16> h;
        for (int b = 0; b < 16; ++b) h[static_cast<std::size_t>(b)] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
        std::partial_sort(h.begin(), h.begin() + 2, h.end(), std::greater<int>());
        // Whole-number form of a three-quarters share, free of rounding: in a full cell of 1024
        // pixels, 768 in the two fullest levels skip it and 767 leave it busy. Cut-off cells use
        // their own smaller count.
        if (4 * (h[0] + h[1]) >= 3 * count) continue;  // text-like
        raw[c] = 1;
    }
}

// Widened before multiplying, so that the area of a large rectangle does not overflow int.
long long pixelsOf(const IntRect& r) { return static_cast<long long>(r.width()) * r.height(); }

// Overlapping or sharing an edge or a corner.
bool touching(const IntRect& a, const IntRect& b) {
    // Right and bottom are exclusive, so equality means the rectangles meet without sharing a
    // pixel; `<` would leave such neighbours separate.
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

int roundUp16(int n) { return (n + 15) / 16 * 16; }

}  // namespace

// Works in two passes: the cells are first judged into `raw`, then `busy` is filled from it.
// Growing in place would let a freshly marked cell mark its own neighbours and spread far beyond
// one cell.
CellMap busyCells(const PixelView& image, Workers& team, int members) {
    CellMap map;
    map.columns = (image.width + kCell - 1) / kCell;
    map.rows = (image.height + kCell - 1) / kCell;
    std::vector<uint8_t> raw(static_cast<std::size_t>(map.columns) * map.rows, 0);
    // Each task writes its own row's slice of `raw`, one byte per cell, so the rows need no lock
    // and their order does not matter.
    team.forEach(members, static_cast<std::size_t>(map.rows), [&](std::size_t r) {
        cellRow(image, map, static_cast<int>(r), raw.data() + r * static_cast<std::size_t>(map.columns));
    });
    map.busy.assign(raw.size(), 0);
    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.columns; ++c) {
            bool any = false;
            for (int dr = -1; dr <= 1 && !any; ++dr)
                for (int dc = -1; dc <= 1 && !any; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    // The range checks come first and short-circuit, so border cells do not read
                    // outside `raw`. A lone busy cell away from the border becomes a block of 3 x
                    // 3, or 96 pixels a side.
                    any = rr >= 0 && rr < map.rows && cc >= 0 && cc < map.columns &&
                          raw[static_cast<std::size_t>(rr) * map.columns + cc];
                }
            map.busy[static_cast<std::size_t>(r) * map.columns + c] = any;
        }
    return map;
}

// Flood fill with an explicit stack, so a large group cannot exhaust the call stack. Cells meeting
// at a corner are connected. Groups come out in the order their first cell is met, and boxes of
// separate groups may still overlap, for example when one group bends around another.
std::vector<IntRect> busyGroups(const CellMap& map) {
    std::vector<IntRect> groups;
    // -1 means not reached yet; any other value is the index the cell's group will have in
    // `groups`.
    std::vector<int> label(map.busy.size(), -1);
    std::vector<std::pair<int, int>> stack;
    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.columns; ++c) {
            if (!map.at(c, r) || label[static_cast<std::size_t>(r) * map.columns + c] >= 0) continue;
            IntRect box{c, r, c + 1, r + 1};
            const int id = static_cast<int>(groups.size());
            stack.assign(1, {c, r});
            label[static_cast<std::size_t>(r) * map.columns + c] = id;
            while (!stack.empty()) {
                const auto [cc, rr] = stack.back();
                stack.pop_back();
                box = united(box, IntRect{cc, rr, cc + 1, rr + 1});
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int nr = rr + dr, nc = cc + dc;
                        if (nr < 0 || nr >= map.rows || nc < 0 || nc >= map.columns || !map.at(nc, nr)) continue;
                        int& l = label[static_cast<std::size_t>(nr) * map.columns + nc];
                        if (l < 0) {
                            // Labelled when pushed, not when popped, so that a cell with several
                            // busy neighbours enters the stack once.
                            l = id;
                            stack.push_back({nc, nr});
                        }
                    }
            }
            groups.push_back(box);
        }
    return groups;
}

// A null `groups` means the whole level, while an empty list means nothing is busy and gives no
// parts for a level that has pixels.
std::vector<IntRect> levelParts(const Level& level, const std::vector<IntRect>* groups, double pictureWidth,
                                double pictureHeight) {
    const IntRect whole{0, 0, roundUp16(level.width), roundUp16(level.height)};
    if (!groups) return {whole};
    std::vector<IntRect> parts;
    for (const IntRect& g : *groups) {
        const int margin = 16;
        // The last cells can reach past the picture, so their far edges are cut back before
        // scaling: with a width of 100, cell edge 128 becomes 100.
        const int right = std::min(g.right * kCell, static_cast<int>(pictureWidth));
        const int bottom = std::min(g.bottom * kCell, static_cast<int>(pictureHeight));
        // Near edges round down and far edges up, so scaling does not shave off busy pixels. At
        // scale 0.5, cells 3 to 5 cover picture pixels 96 to 160, hence level pixels 48 to 80, and
        // 32 to 96 with the margin.
        IntRect r{static_cast<int>(std::floor(g.left * kCell * level.scaleX)) - margin,
                  static_cast<int>(std::floor(g.top * kCell * level.scaleY)) - margin,
                  static_cast<int>(std::ceil(right * level.scaleX)) + margin,
                  static_cast<int>(std::ceil(bottom * level.scaleY)) + margin};
        r.left = std::max(0, r.left / 16 * 16);
        r.top = std::max(0, r.top / 16 * 16);
        r.right = std::min(whole.right, roundUp16(r.right));
        r.bottom = std::min(whole.bottom, roundUp16(r.bottom));
        // Drops a box that clamping to the level left empty.
        if (r.right > r.left && r.bottom > r.top) parts.push_back(r);
    }
    // Touching parts become one, until none touch.
    for (bool merged = true; merged;) {
        merged = false;
        // A merged box can reach parts that were already compared, so the search starts over after
        // each merge. It ends because each merge shortens the list by one.
        for (std::size_t i = 0; i < parts.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < parts.size() && !merged; ++j)
                if (touching(parts[i], parts[j])) {
                    parts[i] = united(parts[i], parts[j]);
                    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
    }
    long long covered = 0;
    for (const IntRect& r : parts) covered += pixelsOf(r);
    // The parts no longer touch, so the sum counts no pixel twice. From 70% on the whole level is
    // returned: for 320 x 320, that is from 71680 pixels.
    if (covered * 10 >= pixelsOf(whole) * 7) return {whole};
    return parts;
}

}  // namespace tavvy::detector
