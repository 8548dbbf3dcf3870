#include "detector/busy_cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

namespace tavvy::detector {

namespace {

// Marks the busy cells of one row of cells in `raw`.
void cellRow(const PixelView& image, const CellMap& map, int r, uint8_t* raw) {
    std::vector<int> lo(static_cast<std::size_t>(map.columns)), hi(static_cast<std::size_t>(map.columns));
    std::vector<std::array<int, 16>> histogram(static_cast<std::size_t>(map.columns));
    {
        std::fill(lo.begin(), lo.end(), 255);
        std::fill(hi.begin(), hi.end(), 0);
        for (auto& h : histogram) h.fill(0);
        const int y1 = std::min(image.height, (r + 1) * kCell);
        for (int y = r * kCell; y < y1; ++y) {
            const uint8_t* p = image.row(y);
            for (int c = 0; c < map.columns; ++c) {
                const int n = std::min(kCell, image.width - c * kCell);
                int l = lo[c], h = hi[c];
                std::array<int, 16>& hist = histogram[c];
                for (int i = 0; i < n; ++i, p += 4) {
                    const int grey = (p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + 8192) >> 14;
                    l = std::min(l, grey);
                    h = std::max(h, grey);
                    ++hist[grey >> 4];
                }
                lo[c] = l;
                hi[c] = h;
            }
        }
        for (int c = 0; c < map.columns; ++c) {
            if (hi[c] - lo[c] < 32) continue;
            std::array<int, 16> h = histogram[c];
            std::partial_sort(h.begin(), h.begin() + 2, h.end(), std::greater<int>());
            const int pixels = (std::min(image.width, (c + 1) * kCell) - c * kCell) * (y1 - r * kCell);
            if (4 * (h[0] + h[1]) >= 3 * pixels) continue;
            raw[c] = 1;
        }
    }
}

long long pixelsOf(const IntRect& r) { return static_cast<long long>(r.width()) * r.height(); }

// Overlapping or sharing an edge or a corner.
bool touching(const IntRect& a, const IntRect& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

int roundUp16(int n) { return (n + 15) / 16 * 16; }

}  // namespace

CellMap busyCells(const PixelView& image, Workers& team, int members) {
    CellMap map;
    map.columns = (image.width + kCell - 1) / kCell;
    map.rows = (image.height + kCell - 1) / kCell;
    std::vector<uint8_t> raw(static_cast<std::size_t>(map.columns) * map.rows, 0);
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
                    any = rr >= 0 && rr < map.rows && cc >= 0 && cc < map.columns &&
                          raw[static_cast<std::size_t>(rr) * map.columns + cc];
                }
            map.busy[static_cast<std::size_t>(r) * map.columns + c] = any;
        }
    return map;
}

std::vector<IntRect> busyGroups(const CellMap& map) {
    std::vector<IntRect> groups;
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
                            l = id;
                            stack.push_back({nc, nr});
                        }
                    }
            }
            groups.push_back(box);
        }
    return groups;
}

std::vector<IntRect> levelParts(const Level& level, const std::vector<IntRect>* groups, double pictureWidth,
                                double pictureHeight) {
    const IntRect whole{0, 0, roundUp16(level.width), roundUp16(level.height)};
    if (!groups) return {whole};
    std::vector<IntRect> parts;
    for (const IntRect& g : *groups) {
        const int margin = 16;
        const int right = std::min(g.right * kCell, static_cast<int>(pictureWidth));
        const int bottom = std::min(g.bottom * kCell, static_cast<int>(pictureHeight));
        IntRect r{static_cast<int>(std::floor(g.left * kCell * level.scaleX)) - margin,
                  static_cast<int>(std::floor(g.top * kCell * level.scaleY)) - margin,
                  static_cast<int>(std::ceil(right * level.scaleX)) + margin,
                  static_cast<int>(std::ceil(bottom * level.scaleY)) + margin};
        r.left = std::max(0, r.left / 16 * 16);
        r.top = std::max(0, r.top / 16 * 16);
        r.right = std::min(whole.right, roundUp16(r.right));
        r.bottom = std::min(whole.bottom, roundUp16(r.bottom));
        if (r.right > r.left && r.bottom > r.top) parts.push_back(r);
    }
    // Touching parts become one, until none touch.
    for (bool merged = true; merged;) {
        merged = false;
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
    if (covered * 10 >= pixelsOf(whole) * 7) return {whole};
    return parts;
}

}  // namespace tavvy::detector
