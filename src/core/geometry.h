#pragma once
// Rectangles and points in picture coordinates (x to the right, y downwards), shared by the
// detector, the masking, the tools and the tests. The face-detector library's C boundary keeps
// its own struct (TFaceRect); only the code on either side of it converts.
#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace tavvy {

// right and bottom are exclusive: a rectangle of width() x height() pixels from (left, top).
template <typename T>
struct Rect {
    T left{}, top{}, right{}, bottom{};
    constexpr T width() const { return right - left; }
    constexpr T height() const { return bottom - top; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

using IntRect = Rect<int32_t>;
using RectF = Rect<float>;

struct Point {
    float x = 0, y = 0;
};

inline Point centre(const RectF& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// What areas and overlaps are computed in: a floating rectangle's own type (float boxes give
// float decisions), double for integer ones (every side of an int32 rectangle exactly, and
// products beyond 32 bits).
template <typename T>
using AreaOf = std::conditional_t<std::is_floating_point_v<T>, T, double>;

// The common part of a and b; empty (width or height <= 0) when they do not overlap.
template <typename T>
constexpr Rect<T> intersection(const Rect<T>& a, const Rect<T>& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// The smallest rectangle holding both a and b.
template <typename T>
constexpr Rect<T> united(const Rect<T>& a, const Rect<T>& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Width times height, 0 for an empty rectangle.
template <typename T>
constexpr AreaOf<T> area(const Rect<T>& r) {
    using A = AreaOf<T>;
    const A w = A(r.right) - A(r.left), h = A(r.bottom) - A(r.top);
    return w > 0 && h > 0 ? w * h : A(0);
}

// Intersection over union: 0 when the rectangles do not overlap (touching edges included), are
// empty or are not numbers; 1 for equal non-empty ones.
template <typename T>
constexpr AreaOf<T> iou(const Rect<T>& a, const Rect<T>& b) {
    using A = AreaOf<T>;
    const Rect<T> common = intersection(a, b);
    const A w = A(common.right) - A(common.left), h = A(common.bottom) - A(common.top);
    if (!(w > 0 && h > 0)) return 0;
    const A inter = w * h;
    const A uni = (A(a.right) - A(a.left)) * (A(a.bottom) - A(a.top)) +
                  (A(b.right) - A(b.left)) * (A(b.bottom) - A(b.top)) - inter;
    return uni > 0 ? inter / uni : A(0);
}

}  // namespace tavvy
