// The detector's stages in the order the data flows; see detector.h.
#include "detector/detector.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

#include "detector/busy_cells.h"
#include "detector/check.h"
#include "detector/merge.h"
#include "image/bmp.h"

namespace tavvy::detector {

namespace {

float logit(float p) {
    p = std::clamp(p, 1e-6f, 1 - 1e-6f);
    return std::log(p / (1 - p));
}

long long pixelsOf(const IntRect& r) { return static_cast<long long>(r.width()) * r.height(); }

// A band of one part of one level for the network.
struct Job {
    const Level* level;
    IntRect part;
    int from, to;    // rows of the part's coarsest grid
    uint64_t order;  // level and part, for a result order that does not depend on the bands
    long long cost;  // pixels of the band
};

// A pixel's 8-bit value as the network's float input, in [-1, 1].
float inputValue(uint8_t p) { return p / 127.5f - 1.0f; }

// Pixels [x, x1) of a level's row from src on, as the network's input: R, G, B. The first pixel
// past the level's width, or x1, where it stops.
template <int Bytes, typename T>
int levelRow(const uint8_t* src, int x, int x1, int end, T*& dst) {
    constexpr int kRed = redIndex(Bytes);
    const int n = std::min(x1, end) - x;  // a counted loop: the compiler vectorises it
    if constexpr (std::is_same_v<T, uint8_t>) {
        inputPixels(src, Bytes, n, dst);  // (the whole numbers of every pass over the picture)
    } else {
        for (int i = 0; i < n; ++i) {
            dst[3 * i] = inputValue(src[Bytes * i + kRed]);
            dst[3 * i + 1] = inputValue(src[Bytes * i + 1]);
            dst[3 * i + 2] = inputValue(src[Bytes * i + 2 - kRed]);
        }
    }
    dst += 3 * std::max(n, 0);
    return x + std::max(n, 0);
}

// Every anchor of a job scoring >= minScore, in picture pixels, with its place in the result
// order (level, part, anchor).
void runJob(const FaceCnn& cnn, const Job& job, float minScore, CnnWorkspace& workspace,
            std::vector<std::pair<std::pair<uint64_t, uint64_t>, CnnFace>>& out) {
    const Level& level = *job.level;
    const IntRect& part = job.part;
    const auto fill = [&](int y, int x0, int x1, auto* dst) {
        const int ly = part.top + y;
        int x = x0;
        if (ly < level.height && part.left + x0 < level.width) {
            const uint8_t* src = level.at(part.left + x0, ly);
            const int end = level.width - part.left;
            x = level.pixelBytes == 4 ? levelRow<4>(src, x0, x1, end, dst) : levelRow<3>(src, x0, x1, end, dst);
        }
        // beyond the picture: the input's 0 (for 8-bit values, 128: just above)
        using T = std::remove_pointer_t<decltype(dst)>;
        std::fill(dst, dst + static_cast<std::ptrdiff_t>(x1 - x) * 3, std::is_same_v<T, uint8_t> ? T(128) : T(0));
    };
    CnnInput input;
    input.width = part.width();
    input.height = part.height();
    input.fill = [&](int y, int x0, int x1, float* dst) { fill(y, x0, x1, dst); };
    input.fillPixels = [&](int y, int x0, int x1, uint8_t* dst) { fill(y, x0, x1, dst); };
    std::vector<uint64_t> keys;
    std::vector<CnnFace> faces = cnn.scan(input, minScore, workspace, job.from, job.to, &keys);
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

void sortFaces(std::vector<Face>& faces) {
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
        return std::tie(a.box.top, a.box.left, a.box.bottom, a.box.right) <
               std::tie(b.box.top, b.box.left, b.box.bottom, b.box.right);
    });
}

}  // namespace

const FaceCnn& faceNetwork(CnnPrecision precision) {
    if (precision == CnnPrecision::Fastest) {
        static const FaceCnn fastest(CnnPrecision::Fastest);
        return fastest;
    }
    static const FaceCnn floats(CnnPrecision::Float32);
    return floats;
}

namespace {

CnnPrecision precisionOf(const DetectorSettings& settings) {
    return settings.bf16 ? CnnPrecision::Fastest : CnnPrecision::Float32;
}

}  // namespace

Detector::Detector(const DetectorSettings& settings)
    : settings_(settings),
      cnn_(faceNetwork(precisionOf(settings))),
      presence_(presenceNetwork(precisionOf(settings))),
      team_(settings.threads),
      workspaces_(static_cast<std::size_t>(team_.members())),
      checks_(static_cast<std::size_t>(team_.members())) {}

bool Detector::drawnOrOddColour(const PixelView& image, const CnnFace& f) const {
    return (settings_.colourCheck && !plausibleColour(image, f.keypoints)) ||
           (settings_.flatLimit <= 1 && flatShare(image, f.box) >= settings_.flatLimit);
}

// Candidates whose brow is no face's colour go, and those that are mostly flat fill; sure ones
// stay; doubtful ones (scoring below sureScore) are shown to the face-presence network, turned
// upright by their eyes, the team sharing them out, and kept by the rule in DetectorSettings
// (with their texture); a kept one takes the roll the network's landmarks give (see RollFrom).
// A presenceBias of -100 or less keeps every candidate without the check, a flatLimit above 1
// without the flat-fill check.
std::vector<Face> Detector::checked(const PixelView& image, std::vector<CnnFace> merged) {
    std::erase_if(merged, [&](const CnnFace& f) { return drawnOrOddColour(image, f); });
    std::vector<Face> faces;
    for (const CnnFace& f : merged) faces.push_back(faceOf(f));
    const bool checking = settings_.presenceBias > -100;
    std::vector<std::size_t> shown;  // to the presence network
    std::vector<uint8_t> doubtful(merged.size(), 0);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        doubtful[i] = checking && !(merged[i].score >= settings_.sureScore);
        if (doubtful[i] || settings_.rollFrom == RollFrom::Every) shown.push_back(i);
    }
    if (shown.empty()) return faces;
    std::vector<uint8_t> keep(merged.size(), 1);
    team_.team().forEach(team_.members(), shown.size(), [&](std::size_t k, int member) {
        const std::size_t i = shown[k];
        const FaceMeshCnn::Look look =
            presence_.look(image, merged[i].box, faces[i].roll, checks_[static_cast<std::size_t>(member)]);
        if (doubtful[i]) {
            const Texture t = texture(image, merged[i].box);
            keep[i] = settings_.scoreWeight * logit(merged[i].score) + settings_.presenceWeight * logit(look.presence) +
                          settings_.contrastWeight * t.contrast + settings_.coloursWeight * t.colours >=
                      settings_.presenceBias;
        }
        if (settings_.rollFrom != RollFrom::Eyes && std::isfinite(look.roll)) faces[i].roll = look.roll;
    });
    std::vector<Face> out;
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (keep[i]) out.push_back(faces[i]);
    return out;
}

// Every candidate of every level, in an order that does not depend on the threads: the parts
// are cut into bands of rows, handed out largest first to whichever member of the team is free.
std::vector<CnnFace> Detector::candidates(const std::vector<Level>& levels,
                                          const std::vector<std::vector<IntRect>>& levelParts) {
    const int members = team_.members();
    std::vector<Job> whole;
    long long total = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const std::vector<IntRect>& parts = levelParts[l];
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
    team_.team().forEach(members, jobs.size(), [&](std::size_t i, int member) {
        runJob(cnn_, jobs[i], settings_.minScore, workspaces_[static_cast<std::size_t>(member)], found[i]);
    });
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, CnnFace>> all;
    for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CnnFace> out;
    out.reserve(all.size());
    for (const auto& a : all) out.push_back(a.second);
    return out;
}

std::vector<Face> Detector::detect(const PixelView& image) {
    std::lock_guard<std::mutex> one(busy_);
    return run(image);
}

std::vector<Face> Detector::run(const PixelView& image) {
    std::vector<Face> faces;
    if (image.empty()) return faces;
    Workers& team = team_.team();
    const int members = team_.members();

    std::vector<Level> shapes = levelShapes(image.width, image.height, settings_.finestScale);
    std::vector<IntRect> groups;
    if (settings_.skipPlain) groups = busyGroups(busyCells(image, team, members));
    std::vector<std::vector<IntRect>> parts;
    for (const Level& level : shapes)
        parts.push_back(levelParts(level, settings_.skipPlain ? &groups : nullptr, image.width, image.height));
    const std::vector<Level>& levels = pyramid_.build(image, std::move(shapes), parts, team, members);

    std::vector<CnnFace> found;
    for (const CnnFace& f : candidates(levels, parts))
        if (finite(f)) found.push_back(f);
    std::vector<CnnFace> merged = weightedNms(std::move(found));
    if (settings_.dropNested) merged = dropNested(std::move(merged), NestingRule{});
    faces = checked(image, std::move(merged));
    sortFaces(faces);
    return faces;
}

std::vector<Face> Detector::detectInBmp(std::span<const uint8_t> bmpBytes) {
    std::lock_guard<std::mutex> one(busy_);
    if (const std::optional<PixelView> rows = bmpRowsInPlace(bmpBytes)) return run(*rows);  // 32 bits: read in place
    decodeBmpInto(bmpBytes, input_);  // other depths: into the kept picture, its memory reused
    return run(input_);
}

std::vector<Face> Detector::detectNear(const PixelView& image, const RectF& box, float around, float minScore) {
    std::vector<Face> faces;
    const Point c = centre(box);
    const float side = std::max(box.width(), box.height()) * around;
    if (!(std::isfinite(side) && side > 0 && std::isfinite(c.x) && std::isfinite(c.y))) return faces;
    std::lock_guard<std::mutex> one(busy_);
    std::vector<CnnFace> found = detectInCrop(cnn_, image, c.x, c.y, side, minScore, workspaces_[0]);
    if (settings_.dropNested) found = dropNested(std::move(found), NestingRule{});
    for (const CnnFace& f : found) {
        const Point fc = centre(f.box);
        if (!finite(f) || std::abs(fc.x - c.x) > side / 2 || std::abs(fc.y - c.y) > side / 2) continue;
        if (drawnOrOddColour(image, f)) continue;
        faces.push_back(faceOf(f));
    }
    return faces;
}

}  // namespace tavvy::detector
