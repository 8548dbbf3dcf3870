#pragma once
// Scoring face detections against the annotated photos of tests/data/faces (faces.json), and
// composing screen-sized test frames from them. Used by the evaluation tool, the detector's
// benchmarks and its reference tests.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pixmap.h"

namespace tavvy::tools {

using Box = std::array<int32_t, 4>;  // left, top, right (exclusive), bottom (exclusive)

struct AnnotatedImage {
    std::string file;
    std::vector<Box> faces;
    std::vector<Box> ignore;
};

inline double intersection(const Box& a, const Box& b) {
    const double w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
    const double h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
    return w > 0 && h > 0 ? w * h : 0.0;
}

inline double area(const Box& a) { return std::max(0.0, double(a[2] - a[0])) * std::max(0.0, double(a[3] - a[1])); }

inline double iou(const Box& a, const Box& b) {
    const double i = intersection(a, b);
    const double u = area(a) + area(b) - i;
    return u > 0 ? i / u : 0.0;
}

struct Score {
    int faces = 0;   // annotated faces
    int found = 0;   // of them matched by a detection
    int falses = 0;  // detections matching no face and not lying mostly inside an ignore box
};

// Greedy one-to-one matching, best overlaps first; a detection matches a face at IoU >= minIou.
inline Score score(const std::vector<Box>& detections, const AnnotatedImage& truth, double minIou = 0.4) {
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
    std::vector<bool> usedD(detections.size()), usedF(truth.faces.size());
    Score s;
    s.faces = static_cast<int>(truth.faces.size());
    for (const Pair& p : pairs) {
        if (usedD[p.d] || usedF[p.f]) continue;
        usedD[p.d] = usedF[p.f] = true;
        ++s.found;
    }
    for (std::size_t d = 0; d < detections.size(); ++d) {
        if (usedD[d]) continue;
        bool ignored = false;
        for (const Box& g : truth.ignore) ignored = ignored || intersection(detections[d], g) > 0.5 * area(detections[d]);
        if (!ignored) ++s.falses;
    }
    return s;
}

// Share of `a` matched one-to-one by a box of `b` at IoU >= minIou (1 when `a` is empty).
inline double matchedShare(const std::vector<Box>& a, const std::vector<Box>& b, double minIou) {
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
                    Box b{};
                    expect('[');
                    for (int i = 0; i < 4; ++i) {
                        b[i] = static_cast<int32_t>(number());
                        if (i < 3) expect(',');
                    }
                    expect(']');
                    boxes.push_back(b);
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
struct ComposedScreen {
    Pixmap pixels;
    AnnotatedImage truth;
};

inline ComposedScreen composeScreen(int32_t width, int32_t height, const std::vector<const Pixmap*>& pictures,
                                    const std::vector<const AnnotatedImage*>& truths) {
    ComposedScreen screen;
    screen.pixels = Pixmap::create(width, height);
    for (std::size_t i = 0; i < screen.pixels.bgra.size(); i += 4) {
        screen.pixels.bgra[i] = 0xF0;
        screen.pixels.bgra[i + 1] = 0xF0;
        screen.pixels.bgra[i + 2] = 0xF0;
    }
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
        auto moved = [&](const Box& b, std::vector<Box>& into, std::vector<Box>& cut) {
            const Box m{b[0] + x, b[1] + y, b[2] + x, b[3] + y};
            if (m[2] <= width && m[3] <= height) into.push_back(m);
            else if (m[0] < width && m[1] < height) cut.push_back(m);  // cut off: counts neither way
        };
        if (k < truths.size() && truths[k]) {
            for (const Box& b : truths[k]->faces) moved(b, screen.truth.faces, screen.truth.ignore);
            for (const Box& b : truths[k]->ignore) moved(b, screen.truth.ignore, screen.truth.ignore);
        }
        x += p.width;
        shelf = std::max(shelf, p.height);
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
        Box b;
    };
    std::vector<Cut> cuts;
    for (const auto& [p, truth] : photos)
        for (const Box& f : truth->faces) {
            const int32_t m = (f[2] - f[0]) / 2;
            cuts.push_back({p, {std::max(0, f[0] - m), std::max(0, f[1] - m), std::min(p->width, f[2] + m),
                                std::min(p->height, f[3] + m)}});
        }
    if (cuts.empty() || count <= 0) return screen;
    int cols = 1;
    while (cols * ((cols * height + width - 1) / width) < count) ++cols;
    const int32_t cell = std::min(width / cols, int32_t{360});  // one face alone stays screen-sized
    for (int i = 0; i < count; ++i) {
        const Cut& c = cuts[static_cast<std::size_t>(i) % cuts.size()];
        const int32_t x0 = (i % cols) * cell, y0 = (i / cols) * cell;
        const int32_t side = std::max(c.b[2] - c.b[0], c.b[3] - c.b[1]);
        for (int32_t y = 0; y < cell && y0 + y < height; ++y)
            for (int32_t x = 0; x < cell && x0 + x < width; ++x) {
                const int32_t sx = c.b[0] + x * side / cell, sy = c.b[1] + y * side / cell;
                if (sx < c.b[2] && sy < c.b[3]) std::copy_n(c.p->at(sx, sy), 4, screen.at(x0 + x, y0 + y));
            }
    }
    return screen;
}

}  // namespace tavvy::tools
