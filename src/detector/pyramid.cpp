#include "detector/pyramid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavvy::detector {

namespace {

// Pixel (x, y) of rows `width` pixels long, counted from the first.
std::size_t pixelIndex(int width, int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// The two source taps of an output coordinate and the weight of the second in 1/256.
struct Tap {
    int a, b;
    int wb;
};

Tap tapOf(int i, int in, double factor) {
    const double s = std::clamp((i + 0.5) / factor - 0.5, 0.0, in - 1.0);
    const int a = static_cast<int>(s);
    return {a, std::min(a + 1, in - 1), static_cast<int>(std::lround((s - a) * 256))};
}

// An area of the first level: a bilinear resize of the B, G, R, X picture to R, G, B.
void resizeArea(const PixelView& image, const Level& level, uint8_t* store, const IntRect& area,
                std::vector<Tap>& xs) {
    const double sx = level.scaleX, sy = level.scaleY;
    xs.resize(static_cast<std::size_t>(area.width()));
    for (int x = area.left; x < area.right; ++x) xs[static_cast<std::size_t>(x - area.left)] = tapOf(x, image.width, sx);
    for (int y = area.top; y < area.bottom; ++y) {
        const Tap ty = tapOf(y, image.height, sy);
        const uint8_t* ra = image.row(ty.a);
        const uint8_t* rb = image.row(ty.b);
        uint8_t* dst = store + pixelIndex(level.width, area.left, y) * 3;
        for (const Tap& tx : xs) {
            const int pa = tx.a * 4, pb = tx.b * 4;
            for (int c = 0; c < 3; ++c, ++dst) {
                const int ch = 2 - c;
                const int top = ra[pa + ch] * (256 - tx.wb) + ra[pb + ch] * tx.wb;
                const int bottom = rb[pa + ch] * (256 - tx.wb) + rb[pb + ch] * tx.wb;
                *dst = static_cast<uint8_t>((top * (256 - ty.wb) + bottom * ty.wb + (1 << 15)) >> 16);
            }
        }
    }
}

// An area of a level (R, G, B) from the level before it (R, G, B, or the picture's B, G, R, X):
// each pixel the mean of a 2x2 square.
void halveArea(const Level& from, const Level& level, uint8_t* store, const IntRect& area) {
    for (int y = area.top; y < area.bottom; ++y)
        halvePixels(from.at(2 * area.left, 2 * y), from.at(2 * area.left, 2 * y + 1), from.pixelBytes, area.width(),
                    store + pixelIndex(level.width, area.left, y) * 3);
}

// The pixels of some rectangles as rectangles that do not overlap, each pixel in one: a level's
// own parts and what the next level reads of it mostly cover each other, and every coarser
// level's adds another such rectangle, so computing each as it came would compute most pixels
// several times over. Cut at every top and bottom edge into bands of rows; in each band the
// rectangles' columns merged where they overlap or meet.
std::vector<IntRect> disjointUnion(std::vector<IntRect> rects) {
    std::erase_if(rects, [](const IntRect& r) { return r.width() <= 0 || r.height() <= 0; });
    std::vector<int> edges;
    for (const IntRect& r : rects) {
        edges.push_back(r.top);
        edges.push_back(r.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<IntRect> out;
    std::vector<std::pair<int, int>> spans;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const int top = edges[e], bottom = edges[e + 1];
        spans.clear();
        for (const IntRect& r : rects)
            if (r.top <= top && r.bottom >= bottom) spans.push_back({r.left, r.right});
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 0; i < spans.size();) {
            int left = spans[i].first, right = spans[i].second;
            for (++i; i < spans.size() && spans[i].first <= right; ++i) right = std::max(right, spans[i].second);
            out.push_back({left, top, right, bottom});
        }
    }
    return out;
}

}  // namespace

std::vector<Level> levelShapes(int width, int height, float finestScale) {
    std::vector<Level> levels;
    Level level;
    level.width = std::max(1, static_cast<int>(width * double(finestScale)));
    level.height = std::max(1, static_cast<int>(height * double(finestScale)));
    level.scaleX = double(level.width) / width;
    level.scaleY = double(level.height) / height;
    for (;;) {
        levels.push_back(level);
        if (std::min(level.width, level.height) <= 128) break;
        level.width /= 2;  // level pixel x averages pixels 2x and 2x + 1 of the one before
        level.height /= 2;
        level.scaleX /= 2;
        level.scaleY /= 2;
    }
    return levels;
}

const std::vector<Level>& Pyramid::build(const PixelView& image, std::vector<Level> shapes,
                                         const std::vector<std::vector<IntRect>>& needed, Workers& team,
                                         int members) {
    levels_ = std::move(shapes);
    const std::size_t count = levels_.size();
    // What each level must hold: its own rectangles and what the next one reads of it.
    std::vector<std::vector<IntRect>> areas(count);
    for (std::size_t k = count; k-- > 0;) {
        const IntRect bounds{0, 0, levels_[k].width, levels_[k].height};
        if (k < needed.size())
            for (const IntRect& r : needed[k]) areas[k].push_back(intersection(r, bounds));
        if (k + 1 < count)
            for (const IntRect& r : areas[k + 1])
                areas[k].push_back(intersection({2 * r.left, 2 * r.top, 2 * r.right, 2 * r.bottom}, bounds));
        areas[k] = disjointUnion(std::move(areas[k]));
    }
    // A first level of the picture's own size is the picture.
    const bool inPlace = count > 0 && levels_[0].width == image.width && levels_[0].height == image.height;
    if (store_.size() < count) store_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (k == 0 && inPlace) {
            levels_[k].pixels = image.top;
            levels_[k].stride = image.stride;
            levels_[k].pixelBytes = 4;
            continue;
        }
        const std::size_t bytes =
            static_cast<std::size_t>(levels_[k].width) * static_cast<std::size_t>(levels_[k].height) * 3;
        if (store_[k].bytes < bytes) {
            store_[k].pixels.reset();  // the old level goes before the new one is made
            // Not zeroed: only the areas computed below are ever read, and memory that is
            // never written never becomes resident (a level of a picture that is mostly plain
            // costs only its busy parts).
            store_[k].pixels = std::make_unique_for_overwrite<uint8_t[]>(bytes);
            store_[k].bytes = bytes;
        }
        levels_[k].pixels = store_[k].pixels.get();
        levels_[k].stride = static_cast<std::ptrdiff_t>(levels_[k].width) * 3;
        levels_[k].pixelBytes = 3;
    }
    // Level by level, each level's areas cut into bands of rows shared by the team.
    constexpr int kBandRows = 16;
    std::vector<IntRect> bands;
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(std::max(members, 1)));
    for (std::size_t k = 0; k < count; ++k) {
        if (k == 0 && inPlace) continue;
        bands.clear();
        for (const IntRect& r : areas[k])
            for (int y = r.top; y < r.bottom; y += kBandRows)
                bands.push_back({r.left, y, r.right, std::min(r.bottom, y + kBandRows)});
        const Level& level = levels_[k];
        uint8_t* store = store_[k].pixels.get();
        team.forEach(members, bands.size(), [&](std::size_t i, int member) {
            if (k == 0) resizeArea(image, level, store, bands[i], taps[static_cast<std::size_t>(member)]);
            else halveArea(levels_[k - 1], level, store, bands[i]);
        });
    }
    return levels_;
}

}  // namespace tavvy::detector
