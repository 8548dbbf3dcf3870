// The whole-picture detector: a pyramid of the picture (a first bilinear scale, then 2x2
// averages), the face CNN run over every level (or, where most of the picture is plain or text,
// over the parts that are not), every anchor decoded, and the candidates of all levels merged
// by weighted non-maximum suppression. Candidates just under the threshold may get a second
// look through the CNN on crops around them.
#include "detector/engine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

#include "detector/cnn/face_cnn.h"
#include "detector/workers.h"
#include "image/bmp.h"

namespace tavvy::detector {

float rollFromEyes(const std::array<Point, 6>& keypoints) {
    const double dx = double(keypoints[1].x) - keypoints[0].x, dy = double(keypoints[1].y) - keypoints[0].y;
    if (dx == 0 && dy == 0) return 0;
    return static_cast<float>(std::atan2(dy, dx) * (180.0 / 3.14159265358979323846));
}

DetectorSettings shippedSettings() { return DetectorSettings{}; }

namespace {

const FaceCnn& network() {
    static const FaceCnn cnn;
    return cnn;
}

int roundUp16(int n) { return (n + 15) / 16 * 16; }

// One level of the pyramid: R, G, B bytes, top-down, and its scale from the picture.
struct Level {
    int width = 0, height = 0;
    double scaleX = 1, scaleY = 1;
    uint8_t* rgb = nullptr;  // in the calling thread's level store, see levelBuffer
};

// The bytes of level k of the calling thread's pyramid. Kept from call to call: a snapshot's
// levels are large (14 MB at 3840x2160), and memory that the system hands out afresh on every
// call costs more to fault in and clear than the whole first level costs to compute.
uint8_t* levelBuffer(std::size_t k, std::size_t bytes) {
    thread_local std::vector<std::vector<uint8_t>> store;
    if (store.size() <= k) store.resize(k + 1);
    if (store[k].size() < bytes) {
        store[k].clear();
        store[k].shrink_to_fit();
        store[k].resize(bytes);
    }
    return store[k].data();
}

// A bilinear resize by `scale` of a picture of `pixelBytes` bytes a pixel whose first three
// bytes are R, G, B, or B, G, R when `bgr`.
Level resized(std::size_t k, const uint8_t* pixels, int width, int height, int pixelBytes, bool bgr, double scale,
              double fromScaleX, double fromScaleY) {
    Level level;
    level.width = std::max(1, static_cast<int>(width * scale));
    level.height = std::max(1, static_cast<int>(height * scale));
    const double sx = double(level.width) / width, sy = double(level.height) / height;
    level.scaleX = fromScaleX * sx;
    level.scaleY = fromScaleY * sy;
    level.rgb = levelBuffer(k, static_cast<std::size_t>(level.width) * level.height * 3);
    struct Tap {
        int a, b;
        int wb;  // weight of b in 1/256
    };
    auto taps = [](int out, int in, double factor) {
        std::vector<Tap> t(static_cast<std::size_t>(out));
        for (int i = 0; i < out; ++i) {
            const double s = std::clamp((i + 0.5) / factor - 0.5, 0.0, in - 1.0);
            const int a = static_cast<int>(s);
            t[i] = {a, std::min(a + 1, in - 1), static_cast<int>(std::lround((s - a) * 256))};
        }
        return t;
    };
    const std::vector<Tap> xs = taps(level.width, width, sx);
    const std::vector<Tap> ys = taps(level.height, height, sy);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
    for (int y = 0; y < level.height; ++y) {
        const Tap ty = ys[y];
        const uint8_t* ra = pixels + ty.a * rowBytes;
        const uint8_t* rb = pixels + ty.b * rowBytes;
        uint8_t* dst = level.rgb + static_cast<std::size_t>(y) * level.width * 3;
        for (int x = 0; x < level.width; ++x, dst += 3) {
            const Tap tx = xs[x];
            const int pa = tx.a * pixelBytes, pb = tx.b * pixelBytes;
            for (int c = 0; c < 3; ++c) {
                const int ch = bgr ? 2 - c : c;
                const int top = ra[pa + ch] * (256 - tx.wb) + ra[pb + ch] * tx.wb;
                const int bottom = rb[pa + ch] * (256 - tx.wb) + rb[pb + ch] * tx.wb;
                dst[c] = static_cast<uint8_t>((top * (256 - ty.wb) + bottom * ty.wb + (1 << 15)) >> 16);
            }
        }
    }
    return level;
}

Level halfLevel(std::size_t k, const Level& from) {
    Level level;
    level.width = from.width / 2;
    level.height = from.height / 2;
    level.scaleX = from.scaleX / 2;  // level pixel x averages pixels 2x and 2x + 1
    level.scaleY = from.scaleY / 2;
    level.rgb = levelBuffer(k, static_cast<std::size_t>(level.width) * level.height * 3);
    for (int y = 0; y < level.height; ++y) {
        const uint8_t* a = from.rgb + static_cast<std::size_t>(2 * y) * from.width * 3;
        const uint8_t* b = a + static_cast<std::size_t>(from.width) * 3;
        uint8_t* dst = level.rgb + static_cast<std::size_t>(y) * level.width * 3;
        for (int x = 0; x < level.width * 3; ++x) {
            const int i = (x / 3) * 6 + x % 3;
            dst[x] = static_cast<uint8_t>((a[i] + a[i + 3] + b[i] + b[i + 3] + 2) >> 2);
        }
    }
    return level;
}

// Levels until one is at most 128 pixels across its shorter side (a face filling the picture
// is then a size the network knows): the first a bilinear resize of the picture, each next
// octave the 2x2 average of the one before, and with two levels an octave a bilinear resize by
// 1/sqrt(2) between them.
std::vector<Level> pyramid(const Pixmap& image, const DetectorSettings& settings) {
    std::vector<Level> levels;
    Level octave = resized(0, image.bgra.data(), image.width, image.height, 4, true, settings.finestScale, 1, 1);
    for (;;) {
        const bool last = std::min(octave.width, octave.height) <= 128;
        levels.push_back(octave);
        if (last) break;
        if (settings.levelsPerOctave >= 2)
            levels.push_back(resized(levels.size(), octave.rgb, octave.width, octave.height, 3, false, std::sqrt(0.5),
                                     octave.scaleX, octave.scaleY));
        octave = halfLevel(levels.size(), octave);
    }
    return levels;
}

// ---- Plain and text-like areas ------------------------------------------------------------

constexpr int kCell = 32;

// Cells of kCell x kCell picture pixels worth looking at: not plain (grey range >= 32) and not
// text-like (the two most common of 16 grey levels cover less than 3/4 of the cell), grown by
// one cell in every direction.
struct CellMap {
    int columns = 0, rows = 0;
    std::vector<uint8_t> busy;
    bool at(int c, int r) const { return busy[static_cast<std::size_t>(r) * columns + c] != 0; }
};

CellMap busyCells(const Pixmap& image) {
    CellMap map;
    map.columns = (image.width + kCell - 1) / kCell;
    map.rows = (image.height + kCell - 1) / kCell;
    std::vector<uint8_t> raw(static_cast<std::size_t>(map.columns) * map.rows, 0);
    std::vector<int> lo(map.columns), hi(map.columns);
    std::vector<std::array<int, 16>> histogram(map.columns);
    for (int r = 0; r < map.rows; ++r) {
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
            raw[static_cast<std::size_t>(r) * map.columns + c] = 1;
        }
    }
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

long long pixelsOf(const IntRect& r) { return static_cast<long long>(r.width()) * r.height(); }

// Overlapping or sharing an edge or a corner.
bool touching(const IntRect& a, const IntRect& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// Bounding boxes (in cells) of the connected groups of busy cells.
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

// The parts of a level the network runs over (in level pixels, multiples of 16): the whole
// level, or the busy groups with a margin when they cover clearly less.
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

// ---- Candidates ----------------------------------------------------------------------------

// A band of one part of one level for the network.
struct Job {
    const Level* level;
    IntRect part;
    int from, to;     // rows of the part's coarsest grid
    uint64_t order;   // level and part, for a result order that does not depend on the bands
    long long cost;   // pixels of the band
};

// Every anchor of a job scoring >= minScore, in picture pixels, with its place in the result
// order (level, part, anchor).
void runJob(const Job& job, float minScore, std::vector<std::pair<std::pair<uint64_t, uint64_t>, CnnFace>>& out) {
    const Level& level = *job.level;
    const IntRect& part = job.part;
    CnnInput input;
    input.width = part.width();
    input.height = part.height();
    input.fill = [&](int y, int x0, int x1, float* dst) {
        const int ly = part.top + y;
        int x = x0;
        if (ly < level.height) {
            const uint8_t* src = level.rgb + (static_cast<std::size_t>(ly) * level.width + part.left + x0) * 3;
            for (; x < x1 && part.left + x < level.width; ++x, src += 3, dst += 3) {
                dst[0] = src[0] / 127.5f - 1.0f;
                dst[1] = src[1] / 127.5f - 1.0f;
                dst[2] = src[2] / 127.5f - 1.0f;
            }
        }
        std::fill(dst, dst + static_cast<std::ptrdiff_t>(x1 - x) * 3, 0.0f);  // beyond the picture
    };
    std::vector<uint64_t> keys;
    std::vector<CnnFace> faces = network().scan(input, minScore, job.from, job.to, &keys);
    const float sx = static_cast<float>(1.0 / level.scaleX), sy = static_cast<float>(1.0 / level.scaleY);
    const float ox = static_cast<float>(part.left), oy = static_cast<float>(part.top);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        CnnFace f = faces[i];
        const RectF& b = f.box;
        f.box = {(b.left + ox) * sx, (b.top + oy) * sy, (b.right + ox) * sx, (b.bottom + oy) * sy};
        for (Point& k : f.keypoints) k = {(k.x + ox) * sx, (k.y + oy) * sy};
        out.push_back({{job.order, keys[i]}, f});
    }
}

// Every candidate of every level, in an order that does not depend on the threads: the parts
// are cut into bands of rows, handed out largest first to whichever member of the team is free.
std::vector<CnnFace> candidates(const std::vector<Level>& levels, const std::vector<IntRect>* groups, double width,
                                double height, float minScore, Workers& team, int members) {
    std::vector<Job> whole;
    long long total = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const std::vector<IntRect> parts = levelParts(levels[l], groups, width, height);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const IntRect& r = parts[p];
            whole.push_back(
                {&levels[l], r, 0, FaceCnn::coarsestRows(r.height()), (uint64_t(l) << 32) | p, pixelsOf(r)});
            total += pixelsOf(r);
        }
    }
    // A part worth more than a member's share is cut into bands; each band repeats the rows
    // above it that its first rows read, so bands stay large.
    std::vector<Job> jobs;
    for (const Job& j : whole) {
        const int rows = j.to - j.from;
        int bands = members > 1 ? static_cast<int>((j.cost * members + total - 1) / std::max(total, 1LL)) : 1;
        bands = std::clamp(bands, 1, std::max(1, rows / 4));
        for (int b = 0; b < bands; ++b) {
            Job band = j;
            band.from = j.from + rows * b / bands;
            band.to = j.from + rows * (b + 1) / bands;
            band.cost = j.cost * (band.to - band.from) / std::max(rows, 1);
            jobs.push_back(band);
        }
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.cost > b.cost; });

    std::vector<std::vector<std::pair<std::pair<uint64_t, uint64_t>, CnnFace>>> found(jobs.size());
    team.forEach(members, jobs.size(), [&](std::size_t i) { runJob(jobs[i], minScore, found[i]); });
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, CnnFace>> all;
    for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CnnFace> out;
    out.reserve(all.size());
    for (const auto& a : all) out.push_back(a.second);
    return out;
}

// The CNN on squares of 1.5, 2 and 3 times a candidate's size around it: the best face whose
// centre lies inside the candidate's box (score 0 when none).
CnnFace secondLook(const Pixmap& image, const CnnFace& candidate, float minScore) {
    CnnFace best = candidate;
    best.score = 0;
    const RectF& box = candidate.box;
    const Point c = centre(box);
    const float size = std::max(box.width(), box.height());
    for (float factor : {1.5f, 2.0f, 3.0f})
        for (const CnnFace& f : detectInCrop(network(), image, c.x, c.y, size * factor, minScore)) {
            const Point fc = centre(f.box);
            if (fc.x < box.left || fc.x >= box.right || fc.y < box.top || fc.y >= box.bottom) continue;
            if (f.score > best.score) best = f;
        }
    return best;
}

// The brow between and just above the eyes: skin of any tone, a grey picture, shadow or a
// pair of sunglasses, but not the saturated yellow, blue, green or purple of emoji and
// cartoons. False when most of that patch is such a colour.
bool plausibleColour(const Pixmap& image, const CnnFace& f) {
    const Point r = f.keypoints[0], l = f.keypoints[1];
    const float eyes = std::hypot(l.x - r.x, l.y - r.y);
    if (!(eyes >= 4)) return true;  // too small to judge
    const float cx = (r.x + l.x) / 2, cy = (r.y + l.y) / 2 - 0.25f * eyes;
    const int x0 = std::max(0, static_cast<int>(cx - 0.5f * eyes)), x1 = std::min(image.width, static_cast<int>(cx + 0.5f * eyes));
    const int y0 = std::max(0, static_cast<int>(cy - 0.3f * eyes)), y1 = std::min(image.height, static_cast<int>(cy + 0.3f * eyes));
    int pixels = 0, odd = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = image.at(x, y);
            const int b = p[0], g = p[1], rr = p[2];
            const int luma = (rr * 77 + g * 150 + b * 29) >> 8;
            const int cb = 128 + ((-43 * rr - 85 * g + 128 * b) >> 8);
            const int cr = 128 + ((128 * rr - 107 * g - 21 * b) >> 8);
            ++pixels;
            if (luma < 48) continue;  // shadow, hair, sunglasses: no reliable colour
            if (cb < 77 || cb > 140 || cr < 118 || cr > 180) ++odd;
        }
    return pixels == 0 || 2 * odd < pixels;
}

Face faceOf(const CnnFace& f) {
    Face face;
    face.box = {static_cast<int32_t>(std::lround(f.box.left)), static_cast<int32_t>(std::lround(f.box.top)),
                static_cast<int32_t>(std::lround(f.box.right)), static_cast<int32_t>(std::lround(f.box.bottom))};
    face.score = f.score;
    face.keypoints = f.keypoints;
    face.roll = rollFromEyes(f.keypoints);
    return face;
}

bool finite(const CnnFace& f) {
    const RectF& b = f.box;
    return std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.right) && std::isfinite(b.bottom) &&
           std::abs(b.left) < 1e8f && std::abs(b.right) < 1e8f && std::abs(b.top) < 1e8f && std::abs(b.bottom) < 1e8f &&
           b.right > b.left && b.bottom > b.top;
}

}  // namespace

std::vector<Face> detectFaces(const Pixmap& image, const DetectorSettings& settings) {
    std::vector<Face> faces;
    if (image.width <= 0 || image.height <= 0) return faces;

    // The shared team, or a team of exactly the size asked for when that is more.
    std::unique_ptr<Workers> own;
    Workers* team = &sharedWorkers();
    const int members = workerCount(settings.threads);
    if (members > team->size()) {
        own = std::make_unique<Workers>(members);
        team = own.get();
    }

    const std::vector<Level> levels = pyramid(image, settings);
    std::vector<IntRect> groups;
    const bool skip = settings.skipPlain;
    if (skip) groups = busyGroups(busyCells(image));

    const float lowest = std::min(settings.minScore, settings.secondLookScore);
    std::vector<CnnFace> strong, weak;
    for (const CnnFace& f :
         candidates(levels, skip ? &groups : nullptr, image.width, image.height, lowest, *team, members)) {
        if (finite(f)) (f.score >= settings.minScore ? strong : weak).push_back(f);
    }
    std::vector<CnnFace> kept = weightedNms(std::move(strong));
    if (settings.colourCheck)
        kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const CnnFace& f) { return !plausibleColour(image, f); }),
                   kept.end());
    if (!weak.empty()) {
        // Weak candidates away from every face found get a second look, shared by the team.
        std::vector<CnnFace> doubtful;
        for (const CnnFace& w : weightedNms(std::move(weak))) {
            bool near = false;
            for (const CnnFace& k : kept) near = near || iou(w.box, k.box) > 0.3f;
            if (!near) doubtful.push_back(w);
        }
        std::vector<CnnFace> looks(doubtful.size());
        team->forEach(members, doubtful.size(),
                      [&](std::size_t i) { looks[i] = secondLook(image, doubtful[i], settings.secondLookAccept); });
        for (const CnnFace& look : looks) {
            if (!(look.score >= settings.secondLookAccept) || !finite(look)) continue;
            if (settings.colourCheck && !plausibleColour(image, look)) continue;
            // A crop around a weak candidate may show a face already found.
            bool known = false;
            for (const CnnFace& k : kept) known = known || iou(look.box, k.box) > 0.3f;
            if (!known) kept.push_back(look);
        }
    }
    for (const CnnFace& f : kept) faces.push_back(faceOf(f));
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
        return std::tie(a.box.top, a.box.left, a.box.bottom, a.box.right) <
               std::tie(b.box.top, b.box.left, b.box.bottom, b.box.right);
    });
    return faces;
}

std::vector<Face> detectFaces(const Pixmap& image) { return detectFaces(image, shippedSettings()); }

std::vector<Face> detectFacesInBmp(std::span<const uint8_t> bmpBytes) {
    const Pixmap picture = toPixmap(decodeBmp(bmpBytes));  // the decoded file is freed here
    return detectFaces(picture);
}

}  // namespace tavvy::detector
