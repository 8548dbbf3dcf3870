#pragma once
// GoogleTest prints rectangles as {left, top, right, bottom} in failure messages.
#include <ostream>

#include "core/geometry.h"

namespace tavvy {

template <typename T>
void PrintTo(const Rect<T>& r, std::ostream* os) {
    *os << '{' << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << '}';
}

}  // namespace tavvy
