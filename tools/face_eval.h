#pragma once
// Scoring face detections against the annotated pictures (faces.json in tests/data/faces and
// tests/data/faces2), placing a picture on a screen at a given shift and scale, and composing
// screen-sized test frames. Used by the evaluation tool, the detector's benchmarks and its tests.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"

namespace tavvy::tools {

struct AnnotatedImage {
    std::string file;
    std::vector<IntRect> faces;
    std::vector<IntRect> ignore;
};

struct Score {
    int faces = 0;   // annotated faces
    int found = 0;   // of them matched by a detection
    int falses = 0;  // detections matching no face and not lying mostly inside an ignore box

    Score& operator+=(const Score& o) {
        faces += o.faces;
        found += o.found;
        falses += o.falses;
        return *this;
    }
};

// What each detection and each annotated face came to.
enum class Outcome { Matched, False, Ignored };
struct Matching {
    std::vector<Outcome> detections;  // per detection
    std::vector<bool> facesFound;     // per annotated face
    Score score;
};

// Greedy one-to-one matching, best overlaps first; a detection matches a face at IoU >= minIou.
// An unmatched detection lying mostly (over half its area) inside an ignore box counts neither way.
inline Matching match(const std::vector<IntRect>& detections, const AnnotatedImage& truth, double minIou = 0.4) {
    struct Pair {
        double overlap;
        std::size_t d, f;
    };
    std::vector<Pair> pairs;
    for (std::size_t d = 0; d < detections.size(); ++d)
        for (std::size_t f = 0; f < truth.faces.size(); ++f) {
            const double o = iou(detections[d], truth.faces[f]);
            if (o >= minIou) pairs.push_back({o, d, f});
        }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.overlap > b.overlap; });
    Matching m;
    m.detections.assign(detections.size(), Outcome::False);
    m.facesFound.assign(truth.faces.size(), false);
    m.score.faces = static_cast<int>(truth.faces.size());
    for (const Pair& p : pairs) {
        if (m.detections[p.d] == Outcome::Matched || m.facesFound[p.f]) continue;
        m.detections[p.d] = Outcome::Matched;
        m.facesFound[p.f] = true;
        ++m.score.found;
    }
    for (std::size_t d = 0; d < detections.size(); ++d) {
        if (m.detections[d] == Outcome::Matched) continue;
        bool ignored = false;
        for (const IntRect& g : truth.ignore)
            ignored = ignored || area(intersection(detections[d], g)) > 0.5 * area(detections[d]);
        m.detections[d] = ignored ? Outcome::Ignored : Outcome::False;
        if (!ignored) ++m.score.falses;
    }
    return m;
}

inline Score score(const std::vector<IntRect>& detections, const AnnotatedImage& truth, double minIou = 0.4) {
    return match(detections, truth, minIou).score;
}

// Share of `a` matched one-to-one by a box of `b` at IoU >= minIou (1 when `a` is empty).
inline double matchedShare(const std::vector<IntRect>& a, const std::vector<IntRect>& b, double minIou) {
    if (a.empty()) return 1.0;
    AnnotatedImage truth;
    truth.faces = b;
    return static_cast<double>(score(a, truth, minIou).found) / static_cast<double>(a.size());
}

// The small part of JSON that faces.json uses: objects, arrays, strings without escapes
// beyond \" and \\, integers.
class FacesJson {
public:
    static std::vector<AnnotatedImage> parse(const std::string& text) {
        FacesJson p(text);
        std::vector<AnnotatedImage> images;
        p.expect('{');
        while (!p.peek('}')) {
            const std::string key = p.string();
            p.expect(':');
            if (key == "images") {
                p.expect('[');
                while (!p.peek(']')) {
                    images.push_back(p.image());
                    p.comma(']');
                }
                p.expect(']');
            } else {
                p.skip();
            }
            p.comma('}');
        }
        return images;
    }

private:
    explicit FacesJson(const std::string& text) : s_(text) {}

    AnnotatedImage image() {
        AnnotatedImage img;
        expect('{');
        while (!peek('}')) {
            const std::string key = string();
            expect(':');
            if (key == "file") {
                img.file = string();
            } else if (key == "faces" || key == "ignore") {
                auto& boxes = key == "faces" ? img.faces : img.ignore;
                expect('[');
                while (!peek(']')) {
                    int32_t v[4]{};
                    expect('[');
                    for (int i = 0; i < 4; ++i) {
                        v[i] = static_cast<int32_t>(number());
                        if (i < 3) expect(',');
                    }
                    expect(']');
                    boxes.push_back({v[0], v[1], v[2], v[3]});
                    comma(']');
                }
                expect(']');
            } else {
                skip();
            }
            comma('}');
        }
        expect('}');
        return img;
    }

    void space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool peek(char c) {
        space();
        return i_ < s_.size() && s_[i_] == c;
    }
    void expect(char c) {
        if (!peek(c)) throw std::runtime_error(std::string("faces.json: expected '") + c + "'");
        ++i_;
    }
    void comma(char close) {
        if (peek(',')) ++i_;
        else if (!peek(close)) throw std::runtime_error("faces.json: expected ','");
    }
    std::string string() {
        expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
            out += s_[i_++];
        }
        expect('"');
        return out;
    }
    long long number() {
        space();
        std::size_t used = 0;
        const long long v = std::stoll(s_.substr(i_, 32), &used);
        i_ += used;
        return v;
    }
    void skip() {  // any value
        space();
        if (peek('"')) {
            string();
        } else if (peek('{') || peek('[')) {
            const char open = s_[i_], close = open == '{' ? '}' : ']';
            ++i_;
            while (!peek(close)) {
                if (open == '{') {
                    string();
                    expect(':');
                }
                skip();
                comma(close);
            }
            expect(close);
        } else {
            while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
        }
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

// A screen of width x height in a light window grey with the pictures laid out left to right
// in rows (shelf packing, cut at the screen's edge), their boxes moved along.
inline constexpr uint8_t kScreenGrey = 0xF0;  // the light window grey that composed screens start as

struct ComposedScreen {
    Pixmap pixels;
    AnnotatedImage truth;
};

inline ComposedScreen composeScreen(int32_t width, int32_t height, const std::vector<const Pixmap*>& pictures,
                                    const std::vector<const AnnotatedImage*>& truths) {
    ComposedScreen screen;
    screen.pixels = Pixmap::create(width, height);
    for (std::size_t i = 0; i < screen.pixels.bgra.size(); i += 4)
        screen.pixels.bgra[i] = screen.pixels.bgra[i + 1] = screen.pixels.bgra[i + 2] = kScreenGrey;
    int32_t x = 0, y = 0, shelf = 0;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const Pixmap& p = *pictures[k];
        if (x > 0 && x + p.width > width) {
            x = 0;
            y += shelf;
            shelf = 0;
        }
        if (y >= height) break;
        for (int32_t py = 0; py < p.height && y + py < height; ++py)
            for (int32_t px = 0; px < p.width && x + px < width; ++px)
                std::copy_n(p.at(px, py), 4, screen.pixels.at(x + px, y + py));
        auto moved = [&](const IntRect& b, std::vector<IntRect>& into, std::vector<IntRect>& cut) {
            const IntRect m{b.left + x, b.top + y, b.right + x, b.bottom + y};
            if (m.right <= width && m.bottom <= height) into.push_back(m);
            else if (m.left < width && m.top < height) cut.push_back(m);  // cut off: counts neither way
        };
        if (k < truths.size() && truths[k]) {
            for (const IntRect& b : truths[k]->faces) moved(b, screen.truth.faces, screen.truth.ignore);
            for (const IntRect& b : truths[k]->ignore) moved(b, screen.truth.ignore, screen.truth.ignore);
        }
        x += p.width;
        shelf = std::max(shelf, p.height);
    }
    return screen;
}

// Where a picture goes on an evaluation screen: scaled by `scale` (bilinear; boxes scaled
// alike), its top-left corner at (dx, dy).
struct Placement {
    double scale = 1.0;
    int32_t dx = 0, dy = 0;
};

// "1.25@17,29"
inline std::string placementName(const Placement& p) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g@%d,%d", p.scale, p.dx, p.dy);
    return buf;
}

// Parses placementName's form; false for anything else (scale 0.1..10, shifts 0..4096).
inline bool parsePlacement(const std::string& text, Placement& out) {
    double scale = 0;
    int dx = -1, dy = -1, used = 0;
    if (std::sscanf(text.c_str(), "%lf@%d,%d%n", &scale, &dx, &dy, &used) != 3 || used != static_cast<int>(text.size()))
        return false;
    if (!(scale >= 0.1 && scale <= 10) || dx < 0 || dy < 0 || dx > 4096 || dy > 4096) return false;
    out = {scale, dx, dy};
    return true;
}

// The evaluation's fixed placements: every picture at scales 1, 0.8 and 1.25, each with the
// shifts 0/0, 3/5, 17/29 and 41/63 (odd and even, under and over the network's strides of 8
// and 16, up to 63 px).
inline std::vector<Placement> standardPlacements() {
    std::vector<Placement> out;
    for (double s : {1.0, 0.8, 1.25})
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 5}, std::pair{17, 29}, std::pair{41, 63}})
            out.push_back({s, x, y});
    return out;
}

// Bilinear resampling with pixel centres aligned (the picture's edges map to the new edges).
inline Pixmap resizeBilinear(const Pixmap& src, int32_t width, int32_t height) {
    if (width == src.width && height == src.height) return src;
    Pixmap dst = Pixmap::create(width, height);
    struct Tap {
        int32_t i0, i1;
        float w1;
    };
    auto taps = [](int32_t from, int32_t to) {
        std::vector<Tap> t(static_cast<std::size_t>(to));
        for (int32_t i = 0; i < to; ++i) {
            const double x = std::clamp((i + 0.5) * from / to - 0.5, 0.0, double(from - 1));
            const auto i0 = static_cast<int32_t>(x);
            t[static_cast<std::size_t>(i)] = {i0, std::min(i0 + 1, from - 1), static_cast<float>(x - i0)};
        }
        return t;
    };
    const std::vector<Tap> tx = taps(src.width, width), ty = taps(src.height, height);
    for (int32_t y = 0; y < height; ++y) {
        const Tap& v = ty[static_cast<std::size_t>(y)];
        const uint8_t* r0 = src.row(v.i0);
        const uint8_t* r1 = src.row(v.i1);
        uint8_t* out = dst.row(y);
        for (int32_t x = 0; x < width; ++x) {
            const Tap& h = tx[static_cast<std::size_t>(x)];
            for (int c = 0; c < 4; ++c) {
                const float top = r0[4 * h.i0 + c] + (r0[4 * h.i1 + c] - r0[4 * h.i0 + c]) * h.w1;
                const float bottom = r1[4 * h.i0 + c] + (r1[4 * h.i1 + c] - r1[4 * h.i0 + c]) * h.w1;
                out[4 * x + c] = static_cast<uint8_t>(std::lround(top + (bottom - top) * v.w1));
            }
        }
    }
    return dst;
}

// The picture placed on a light grey screen of at least minWidth x minHeight, grown where the
// placed picture would not fit whole, so that every annotated face stays on the screen in every
// placement. At scale 1 and shift 0/0 a picture of the screen's size is the screen itself.
inline ComposedScreen placePicture(const Pixmap& picture, const AnnotatedImage& truth, const Placement& p,
                                   int32_t minWidth = 1920, int32_t minHeight = 1080) {
    const auto w = static_cast<int32_t>(std::max(1L, std::lround(picture.width * p.scale)));
    const auto h = static_cast<int32_t>(std::max(1L, std::lround(picture.height * p.scale)));
    const Pixmap scaled = resizeBilinear(picture, w, h);
    ComposedScreen screen;
    screen.pixels = Pixmap::create(std::max(minWidth, p.dx + w), std::max(minHeight, p.dy + h));
    for (std::size_t i = 0; i < screen.pixels.bgra.size(); i += 4)
        screen.pixels.bgra[i] = screen.pixels.bgra[i + 1] = screen.pixels.bgra[i + 2] = kScreenGrey;
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(scaled.row(y), static_cast<std::size_t>(w) * 4, screen.pixels.at(p.dx, p.dy + y));
    const double sx = double(w) / picture.width, sy = double(h) / picture.height;
    auto place = [&](const IntRect& b) {
        auto at = [](int32_t v, double s, int32_t shift) { return static_cast<int32_t>(std::lround(v * s)) + shift; };
        return IntRect{at(b.left, sx, p.dx), at(b.top, sy, p.dy), at(b.right, sx, p.dx), at(b.bottom, sy, p.dy)};
    };
    screen.truth.file = truth.file;
    for (const IntRect& b : truth.faces) screen.truth.faces.push_back(place(b));
    for (const IntRect& b : truth.ignore) screen.truth.ignore.push_back(place(b));
    return screen;
}

// A 1920x1080-style desktop of UI and text with no face: a coloured desktop, a taskbar, three
// windows with title bars, lines of glyph-like strokes (stems, bars and bowls of letter size,
// from a fixed pseudo-random sequence) and, tiled into two of the windows, the text pictures
// given (screenshots of documents, printed text).
inline Pixmap uiScreen(int32_t width, int32_t height, const std::vector<const Pixmap*>& textPictures) {
    Pixmap screen = Pixmap::create(width, height);
    auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgb) {
        x0 = std::clamp(x0, 0, width), x1 = std::clamp(x1, 0, width);
        y0 = std::clamp(y0, 0, height), y1 = std::clamp(y1, 0, height);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) {
                uint8_t* px = screen.at(x, y);
                px[0] = static_cast<uint8_t>(rgb);
                px[1] = static_cast<uint8_t>(rgb >> 8);
                px[2] = static_cast<uint8_t>(rgb >> 16);
            }
    };
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // Lines of words in the box, 18 px apart; glyphs 4-8 px wide, x-height 7, some with ascenders.
    auto text = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t ink) {
        for (int32_t base = y0 + 16; base < y1 - 4; base += 18) {
            int32_t x = x0 + 8;
            const int32_t end = x1 - 8 - static_cast<int32_t>(next(static_cast<uint32_t>(std::max(1, (x1 - x0) / 3))));
            while (x < end) {
                for (uint32_t letters = 2 + next(8); letters > 0 && x < end; --letters) {
                    const int32_t gw = 4 + static_cast<int32_t>(next(5)), top = base - (next(4) == 0 ? 11 : 7);
                    switch (next(4)) {
                    case 0:  // h, n
                        fill(x, top, x + 2, base, ink);
                        fill(x, base - 7, x + gw, base - 5, ink);
                        fill(x + gw - 2, base - 7, x + gw, base, ink);
                        break;
                    case 1:  // o
                        fill(x, base - 7, x + gw, base - 5, ink);
                        fill(x, base - 2, x + gw, base, ink);
                        fill(x, base - 7, x + 2, base, ink);
                        fill(x + gw - 2, base - 7, x + gw, base, ink);
                        break;
                    case 2:  // t, l
                        fill(x + gw / 2 - 1, top, x + gw / 2 + 1, base, ink);
                        fill(x, base - 7, x + gw, base - 6, ink);
                        break;
                    default:  // r, e
                        fill(x, base - 7, x + 2, base, ink);
                        fill(x, base - 4, x + gw, base - 3, ink);
                        break;
                    }
                    x += gw + 2;
                }
                x += 6;
            }
        }
    };
    auto tile = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Pixmap& p) {
        for (int32_t y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int32_t x = std::max(0, x0); x < std::min(width, x1); ++x)
                std::copy_n(p.at((x - x0) % p.width, (y - y0) % p.height), 4, screen.at(x, y));
    };
    auto window = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 0x808080);
        fill(x0, y0, x1, y1, 0xFFFFFF);
        fill(x0, y0, x1, y0 + 30, 0xE6E6E6);
        text(x0 + 30, y0 + 4, std::min(x1 - 120, x0 + 400), y0 + 30, 0x202020);
        fill(x1 - 100, y0 + 8, x1 - 88, y0 + 20, 0x606060);
        fill(x1 - 60, y0 + 8, x1 - 48, y0 + 20, 0x606060);
        fill(x1 - 24, y0 + 8, x1 - 12, y0 + 20, 0xC42B1C);
        fill(x0, y0 + 30, x1, y0 + 60, 0xF3F3F3);  // menu and tool bar
        for (int32_t bx = x0 + 8; bx + 70 < x1; bx += 90) fill(bx, y0 + 36, bx + 70, y0 + 54, 0xDADADA);
        return y0 + 60;
    };
    fill(0, 0, width, height, 0x2B5797);
    const int32_t taskbar = height - 40;
    fill(0, taskbar, width, height, 0x202020);
    for (int32_t x = 8, i = 0; x + 28 < width / 2; x += 44, ++i)
        fill(x, taskbar + 6, x + 28, taskbar + 34, 0x3080D0 + 0x1F0000u * static_cast<uint32_t>(i % 5));
    text(width - 220, taskbar + 4, width - 8, height - 4, 0xFFFFFF);
    // Left: an editor full of text with a side panel.
    const int32_t ex1 = width * 48 / 100, ey1 = taskbar - 20;
    const int32_t body = window(20, 20, ex1, ey1);
    fill(20, body, 20 + width / 10, ey1, 0xF0F0F0);
    text(20, body, 20 + width / 10, ey1, 0x404040);
    text(20 + width / 10 + 10, body, ex1, ey1, 0x101010);
    // Right: two windows showing the text pictures, with text around them.
    const int32_t rx0 = ex1 + 30, rx1 = width - 20, mid = taskbar / 2;
    const std::size_t n = textPictures.size();
    for (int k = 0; k < 2; ++k) {
        const int32_t y0 = k ? mid + 10 : 20, y1 = k ? taskbar - 20 : mid - 10;
        const int32_t b = window(rx0, y0, rx1, y1);
        if (n) tile(rx0, b, rx0 + (rx1 - rx0) * 2 / 3, y1, *textPictures[static_cast<std::size_t>(k) % n]);
        text(n ? rx0 + (rx1 - rx0) * 2 / 3 : rx0, b, rx1, y1, 0x202020);
    }
    return screen;
}

}  // namespace tavvy::tools

namespace tavvy::tools {

// A screen of width x height with `count` faces cut from the annotated photos (each with a
// margin of half its size), scaled to fill a grid of equal cells, on a light grey background.
inline Pixmap facesScreen(int32_t width, int32_t height, int count,
                          const std::vector<std::pair<const Pixmap*, const AnnotatedImage*>>& photos) {
    Pixmap screen = Pixmap::create(width, height);
    std::fill(screen.bgra.begin(), screen.bgra.end(), uint8_t{0xF0});
    struct Cut {
        const Pixmap* p;
        IntRect b;
    };
    std::vector<Cut> cuts;
    for (const auto& [p, truth] : photos)
        for (const IntRect& f : truth->faces) {
            const int32_t m = f.width() / 2;
            cuts.push_back({p, {std::max(0, f.left - m), std::max(0, f.top - m), std::min(p->width, f.right + m),
                                std::min(p->height, f.bottom + m)}});
        }
    if (cuts.empty() || count <= 0) return screen;
    int cols = 1;
    while (cols * ((cols * height + width - 1) / width) < count) ++cols;
    const int32_t cell = std::min(width / cols, int32_t{360});  // one face alone stays screen-sized
    for (int i = 0; i < count; ++i) {
        const Cut& c = cuts[static_cast<std::size_t>(i) % cuts.size()];
        const int32_t x0 = (i % cols) * cell, y0 = (i / cols) * cell;
        const int32_t side = std::max(c.b.width(), c.b.height());
        for (int32_t y = 0; y < cell && y0 + y < height; ++y)
            for (int32_t x = 0; x < cell && x0 + x < width; ++x) {
                const int32_t sx = c.b.left + x * side / cell, sy = c.b.top + y * side / cell;
                if (sx < c.b.right && sy < c.b.bottom) std::copy_n(c.p->at(sx, sy), 4, screen.at(x0 + x, y0 + y));
            }
    }
    return screen;
}

}  // namespace tavvy::tools
