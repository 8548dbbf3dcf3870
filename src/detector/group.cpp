/*
 * Merges windows that nearly coincide into one averaged window with a count of its members.
 * Similar pairs are joined in a union-find forest, each class is averaged, and then classes with
 * too few members or lying within a stronger one are dropped. Similarity chains: two windows in a
 * class may differ by more than the tolerance if others link them. Results follow the input order
 * of each class's first window.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "detector/scan.h"

namespace tavvy::detector {

namespace {

bool similar(const Window& a, const Window& b, double eps) {
    // The smaller width and height set the tolerance for all four edges: 20x20 against 30x30 with
    // eps 0.2 allows 4 pixels.
    const double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
    return std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
           std::abs(a.x + a.width - b.x - b.width) <= delta && std::abs(a.y + a.height - b.y - b.height) <= delta;
}

int32_t roundDiv(int64_t sum, int32_t count) {
    // The mean as single precision, rounded half to even: what the tuned cascades were used with.
    return static_cast<int32_t>(std::nearbyint(static_cast<float>(sum) * (1.0f / static_cast<float>(count))));
}

}  // namespace

std::vector<WindowGroup> groupWindows(const std::vector<Window>& windows, int minNeighbours, double eps) {
    std::vector<WindowGroup> result;
    if (minNeighbours <= 0) {
        for (const Window& w : windows) result.push_back({w, 1});
        return result;
    }
    const std::size_t n = windows.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](std::size_t i) {
        while (parent[i] != i) {
            // Halves the path while climbing, which keeps later lookups short.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    // Pairs are visited in order of left edge: once a window starts further right than the
    // largest tolerance of the current one, no later window can be similar to it.
    std::vector<std::size_t> byX(n);
    std::iota(byX.begin(), byX.end(), 0);
    std::stable_sort(byX.begin(), byX.end(), [&](std::size_t a, std::size_t b) { return windows[a].x < windows[b].x; });
    for (std::size_t k = 0; k < n; ++k) {
        const Window& wi = windows[byX[k]];
        // similar() takes the smaller sizes of the pair, so its tolerance never exceeds this reach
        // and the break loses no pair.
        const double reach = eps * (wi.width + wi.height) * 0.5;
        for (std::size_t m = k + 1; m < n; ++m) {
            const Window& wj = windows[byX[m]];
            if (wj.x - wi.x > reach) break;
            if (similar(wi, wj, eps)) {
                const std::size_t a = root(byX[k]), b = root(byX[m]);
                // The lower index becomes the root, so a root is its class's first window whatever
                // order the pairs came in; the numbering below relies on it.
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    // Classes numbered in order of their first window.
    std::vector<int64_t> label(n, -1);
    struct Sum {
        int64_t x = 0, y = 0, w = 0, h = 0;
        int32_t count = 0;
    };
    std::vector<Sum> sums;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = root(i);
        if (label[r] < 0) {
            label[r] = static_cast<int64_t>(sums.size());
            // A sum is made only when its first window is about to be added, so count is never
            // zero in the division.
            sums.emplace_back();
        }
        Sum& s = sums[static_cast<std::size_t>(label[r])];
        s.x += windows[i].x;
        s.y += windows[i].y;
        s.w += windows[i].width;
        s.h += windows[i].height;
        ++s.count;
    }
    std::vector<WindowGroup> groups;
    for (const Sum& s : sums) {
        groups.push_back({{roundDiv(s.x, s.count), roundDiv(s.y, s.count), roundDiv(s.w, s.count), roundDiv(s.h, s.count)},
                          s.count});
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Window& r1 = groups[i].window;
        const int32_t n1 = groups[i].neighbours;
        // The limit itself is not enough: with minNeighbours 3 a class needs 4 windows.
        if (n1 <= minNeighbours) continue;
        bool inside = false;
        for (std::size_t j = 0; j < groups.size() && !inside; ++j) {
            const int32_t n2 = groups[j].neighbours;
            if (j == i || n2 <= minNeighbours) continue;
            const Window& r2 = groups[j].window;
            // The margin grows with the enclosing window: width 100 and eps 0.2 let the inner one
            // stick out 20 pixels on either side.
            const int32_t dx = static_cast<int32_t>(std::nearbyint(r2.width * eps));
            const int32_t dy = static_cast<int32_t>(std::nearbyint(r2.height * eps));
            // Lying inside is not enough for a class of 3 or more: 5 windows give way only to 6 or
            // more, 3 only to 4 or more. Below 3, any enclosing class that passed the limit
            // suffices.
            inside = r1.x >= r2.x - dx && r1.y >= r2.y - dy && r1.x + r1.width <= r2.x + r2.width + dx &&
                     r1.y + r1.height <= r2.y + r2.height + dy && (n2 > std::max(3, n1) || n1 < 3);
        }
        if (!inside) result.push_back(groups[i]);
    }
    return result;
}

}  // namespace tavvy::detector
