#pragma once
// Moving 1920x1080 screens made from the development photos, 15 frames a second of screen time:
// photos panned, zoomed and turned, a still photo, and a video-call grid of 16 heads moving in
// their tiles; each frame says where its faces truly are (the detector's box on the photo
// itself, moved, scaled and turned with the photo; only faces wholly on the screen count). For
// follow_bench and follow_soak. TAVVY_TEST_DATA names the test data folder.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "detector/engine.h"
#include "face_picture.h"

namespace tavvy::tools::scenes {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kFps = 15;
constexpr double kPi = 3.14159265358979323846;

struct SourceFace {
    RectF box;
    float roll;
};

// A photo and the faces the detector finds on it.
struct Photo {
    Pixmap pixels;
    std::vector<SourceFace> faces;
};

inline const Photo& photo(const std::string& path) {
    static std::map<std::string, Photo> cache;
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    Photo p;
    p.pixels = tools::loadPicture(path);
    for (const auto& f : detector::detectFaces(p.pixels))
        p.faces.push_back({{float(f.box.left), float(f.box.top), float(f.box.right), float(f.box.bottom)}, f.roll});
    return cache.emplace(path, std::move(p)).first->second;
}

inline const Photo& data(const char* relative) { return photo(std::string(TAVVY_TEST_DATA) + "/" + relative); }

// A region of a photo shown on the screen: its centre at (x, y), scaled and turned (degrees,
// clockwise), cut to `clip`.
struct Placement {
    const Photo* photo;
    RectF region;
    double x, y, scale, angle;
    IntRect clip{0, 0, kWidth, kHeight};
};

struct Truth {
    int who;   // the face's number in the sequence
    RectF box;
    float roll;
};

// Draws the placements in order on a grey screen of any size (bilinear) and says where their
// faces are.
inline void drawFrame(const std::vector<Placement>& layers, Pixmap& screen, std::vector<Truth>& truth) {
    std::fill(screen.bgra.begin(), screen.bgra.end(), uint8_t{0xD8});
    truth.clear();
    int who = 0;
    for (const Placement& l : layers) {
        const double c = std::cos(l.angle * kPi / 180), s = std::sin(l.angle * kPi / 180);
        const double rcx = (l.region.left + l.region.right) / 2.0, rcy = (l.region.top + l.region.bottom) / 2.0;
        const double hw = l.region.width() / 2.0 * l.scale, hh = l.region.height() / 2.0 * l.scale;
        const double ex = std::abs(c) * hw + std::abs(s) * hh, ey = std::abs(s) * hw + std::abs(c) * hh;
        const IntRect box = intersection(
            intersection(IntRect{int(std::floor(l.x - ex)), int(std::floor(l.y - ey)), int(std::ceil(l.x + ex)) + 1,
                                 int(std::ceil(l.y + ey)) + 1},
                         l.clip),
            IntRect{0, 0, screen.width, screen.height});
        const Pixmap& src = l.photo->pixels;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                const double dx = x + 0.5 - l.x, dy = y + 0.5 - l.y;
                const double u = (c * dx + s * dy) / l.scale + rcx - 0.5, v = (-s * dx + c * dy) / l.scale + rcy - 0.5;
                if (u < l.region.left || v < l.region.top || u > l.region.right - 1 || v > l.region.bottom - 1 || u < 0 ||
                    v < 0 || u > src.width - 1 || v > src.height - 1)
                    continue;
                const int u0 = int(u), v0 = int(v), u1 = std::min(u0 + 1, src.width - 1), v1 = std::min(v0 + 1, src.height - 1);
                const double fu = u - u0, fv = v - v0;
                uint8_t* d = screen.at(x, y);
                for (int k = 0; k < 3; ++k) {
                    const double top = src.at(u0, v0)[k] * (1 - fu) + src.at(u1, v0)[k] * fu;
                    const double bottom = src.at(u0, v1)[k] * (1 - fu) + src.at(u1, v1)[k] * fu;
                    d[k] = static_cast<uint8_t>(top * (1 - fv) + bottom * fv + 0.5);
                }
            }
        for (const SourceFace& f : l.photo->faces) {
            ++who;
            const Point fc = centre(f.box);
            if (fc.x < l.region.left || fc.x >= l.region.right || fc.y < l.region.top || fc.y >= l.region.bottom) continue;
            const double dx = (fc.x - rcx) * l.scale, dy = (fc.y - rcy) * l.scale;
            const double px = l.x + c * dx - s * dy, py = l.y + s * dx + c * dy;
            const double hwf = f.box.width() * l.scale / 2, hhf = f.box.height() * l.scale / 2;
            const RectF placed{float(px - hwf), float(py - hhf), float(px + hwf), float(py + hhf)};
            const RectF clip{float(l.clip.left), float(l.clip.top), float(l.clip.right), float(l.clip.bottom)};
            if (placed.left < std::max(0.f, clip.left) || placed.top < std::max(0.f, clip.top) ||
                placed.right > std::min(float(screen.width), clip.right) ||
                placed.bottom > std::min(float(screen.height), clip.bottom))
                continue;  // partly off the screen or its tile: not counted
            truth.push_back({who, placed, static_cast<float>(f.roll + l.angle)});
        }
    }
}

struct Sequence {
    double seconds;
    std::function<std::vector<Placement>(double t)> at;
};

inline RectF whole(const Photo& p) { return {0, 0, float(p.pixels.width), float(p.pixels.height)}; }

inline double ease(double t, double period) { return 0.5 - 0.5 * std::cos(2 * kPi * t / period); }  // 0..1..0

inline std::map<std::string, Sequence> sequences() {
    std::map<std::string, Sequence> all;
    all["still"] = {6, [](double) {
                        const Photo& p = data("faces/skimage_astronaut.png");
                        return std::vector<Placement>{{&p, whole(p), 960, 540, 1.5, 0}};
                    }};
    // Two photos crossing the screen in opposite directions at about 350 px a second.
    all["pan"] = {5, [](double t) {
                      const Photo& a = data("faces/tracking_faces.png");
                      const Photo& b = data("faces/dlib_2008_001322.png");
                      return std::vector<Placement>{{&a, whole(a), 250 + 350 * t, 300, 1.2, 0},
                                                    {&b, whole(b), 1670 - 340 * t, 780, 1.3, 0}};
                  }};
    all["zoom"] = {6, [](double t) {
                       const Photo& p = data("faces2/lz_scouts.png");
                       return std::vector<Placement>{{&p, whole(p), 960, 540, 0.8 + 0.6 * ease(t, 6), 0}};
                   }};
    all["turn"] = {6, [](double t) {
                       const Photo& p = data("faces/skimage_astronaut.png");
                       return std::vector<Placement>{{&p, whole(p), 960, 540, 1.4, 30 * std::sin(2 * kPi * t / 6)}};
                   }};
    // A 4x4 call grid: 16 heads, each in its tile, moving, leaning and nearing the camera.
    all["call"] = {6, [](double t) {
                       static const std::vector<std::pair<const Photo*, std::size_t>> heads = [] {
                           std::vector<std::pair<const Photo*, std::size_t>> h;
                           for (const Photo* p : {&data("faces/tracking_faces.png"), &data("faces/dlib_2008_001322.png"),
                                                  &data("faces2/lz_nurses.png"), &data("faces2/lz_scouts.png"),
                                                  &data("faces2/fr_stage.png"), &data("faces2/sc_market.png")})
                               for (std::size_t i = 0; i < p->faces.size(); ++i) h.push_back({p, i});
                           return h;
                       }();
                       std::vector<Placement> layers;
                       for (int i = 0; i < 16 && !heads.empty(); ++i) {
                           const auto& [p, k] = heads[static_cast<std::size_t>(i) % heads.size()];
                           const RectF f = p->faces[k].box;
                           const float side = 2.4f * f.width();
                           const Point fc = centre(f);
                           const int col = i % 4, row = i / 4;
                           const IntRect tile{col * 480 + 2, row * 270 + 2, col * 480 + 478, row * 270 + 268};
                           const double phase = i * 0.7, period = 2.5 + 0.25 * (i % 5);
                           Placement l{p, {fc.x - side / 2, fc.y - side / 2, fc.x + side / 2, fc.y + side / 2},
                                       tile.left + 238 + 45 * std::sin(2 * kPi * t / period + phase),
                                       tile.top + 133 + 15 * std::cos(2 * kPi * t / (period * 1.3) + phase),
                                       100.0 / f.width() * (1 + 0.1 * std::sin(2 * kPi * t / 3.7 + phase)),
                                       8 * std::sin(2 * kPi * t / 3.1 + phase), tile};
                           // Only this head's face counts in this tile.
                           layers.push_back(l);
                       }
                       return layers;
                   }};
    return all;
}

}  // namespace tavvy::tools::scenes
