#include "detector/scan.h"

#include "detector/scan_internal.h"
#include "detector/workers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

namespace tavvy::detector {

namespace {

using scan_detail::PlacedFeature;
using scan_detail::PlacedStump;

struct Level {
    float scale = 1;
    int32_t width = 0, height = 0;  // the resized image
    int32_t windowWidth = 0, windowHeight = 0;  // the window in source pixels
    int32_t step = 2;
};

// Integral images of one level: (width + 1) x (height + 1) values, sums of pixels and of their
// squares above and left. Unsigned and wrapping: window sums are differences, exact modulo 2^32.
// Levels scanned every second column keep each row split into its even columns followed by its
// odd ones: the windows at x = 0, 2, 4, ... then read each corner from consecutive values, which
// the eight-window pass loads at once.
struct Integral {
    int32_t stride = 0;
    int32_t half = 0;  // split rows: where the odd columns start; 0 for plain rows
    std::vector<uint32_t> sum, squares;

    // Where column x of a row is stored.
    int32_t column(int32_t x) const { return half == 0 ? x : (x & 1) ? half + (x >> 1) : (x >> 1); }
};

void integrate(const GreyImage& image, Integral& out, bool split) {
    const int32_t columns = image.width + 1;
    out.half = split ? (columns + 1) / 2 : 0;
    out.stride = split ? 2 * out.half : columns;
    const std::size_t size = static_cast<std::size_t>(out.stride) * (image.height + 1);
    // Only the first row and column need clearing: everything else is written below (the
    // padding after the end is read by wide loads but never used).
    out.sum.resize(size + scan_detail::kIntegralPadding);
    out.squares.resize(size + scan_detail::kIntegralPadding);
    std::fill_n(out.sum.begin(), out.stride, 0u);
    std::fill_n(out.squares.begin(), out.stride, 0u);
    std::vector<int32_t> at(static_cast<std::size_t>(columns));
    for (int32_t x = 0; x < columns; ++x) at[static_cast<std::size_t>(x)] = out.column(x);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.row(y);
        const uint32_t* sumAbove = out.sum.data() + static_cast<std::size_t>(y) * out.stride;
        const uint32_t* sqAbove = out.squares.data() + static_cast<std::size_t>(y) * out.stride;
        uint32_t* sumRow = out.sum.data() + static_cast<std::size_t>(y + 1) * out.stride;
        uint32_t* sqRow = out.squares.data() + static_cast<std::size_t>(y + 1) * out.stride;
        sumRow[0] = 0;
        sqRow[0] = 0;
        uint32_t s = 0, q = 0;
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t v = src[x];
            s += v;
            q += v * v;
            const int32_t c = at[static_cast<std::size_t>(x + 1)];
            sumRow[c] = sumAbove[c] + s;
            sqRow[c] = sqAbove[c] + q;
        }
    }
}

inline int32_t boxSum(const uint32_t* p, const int32_t* c) {
    return static_cast<int32_t>(p[c[0]] - p[c[1]] - p[c[2]] + p[c[3]]);
}

// Offsets from a window's top-left corner (at an even column on split rows) to each feature
// rectangle's corners.
PlacedFeature place(const HaarFeature& f, const Integral& integral) {
    PlacedFeature placed{};
    const int32_t stride = integral.stride;
    for (int k = 0; k < 3; ++k) {
        const HaarRect& r = f.rects[k];
        placed.weight[k] = r.weight;
        const int32_t left = integral.column(r.x), right = integral.column(r.x + r.width);
        placed.corner[k][0] = r.y * stride + left;
        placed.corner[k][1] = r.y * stride + right;
        placed.corner[k][2] = (r.y + r.height) * stride + left;
        placed.corner[k][3] = (r.y + r.height) * stride + right;
    }
    return placed;
}

inline float featureValue(const PlacedFeature& f, const uint32_t* p) {
    float value = f.weight[0] * static_cast<float>(boxSum(p, f.corner[0])) +
                  f.weight[1] * static_cast<float>(boxSum(p, f.corner[1]));
    if (f.weight[2] != 0.0f) value += f.weight[2] * static_cast<float>(boxSum(p, f.corner[2]));
    return value;
}

class LevelScanner {
public:
    LevelScanner(const Cascade& cascade, const Integral& integral) : cascade_(cascade), integral_(integral) {
        allStumps_ = std::all_of(cascade.weaks.begin(), cascade.weaks.end(),
                                 [](const CascadeWeak& w) { return w.nodeCount == 1; });
        if (allStumps_) {
            stumps_.reserve(cascade.weaks.size());
            for (const CascadeWeak& w : cascade.weaks) {
                const CascadeNode& node = cascade.nodes[w.firstNode];
                stumps_.push_back({place(cascade.features[node.feature], integral), node.threshold,
                                   {cascade.leaves[w.firstLeaf], cascade.leaves[w.firstLeaf + 1]}});
            }
        } else {
            features_.reserve(cascade.features.size());
            for (const HaarFeature& f : cascade.features) features_.push_back(place(f, integral));
        }
        // Variance normalisation over the window less a one-pixel border.
        const HaarRect inner{1, 1, cascade.windowWidth - 2, cascade.windowHeight - 2, 1.0f};
        norm_ = place(HaarFeature{{inner, inner, inner}}, integral);
        normArea_ = static_cast<double>(inner.width) * inner.height;
    }

    // 1: accepted; 0: rejected by the first stage; -k: rejected by stage k; -1 also for
    // windows too flat to normalise. On split rows x is even.
    int run(int32_t x, int32_t y) const {
        const std::size_t offset = static_cast<std::size_t>(y) * integral_.stride + integral_.column(x);
        const uint32_t* p = integral_.sum.data() + offset;
        const uint32_t* q = integral_.squares.data() + offset;
        const int32_t sum = boxSum(p, norm_.corner[0]);
        const uint32_t squares = static_cast<uint32_t>(boxSum(q, norm_.corner[0]));
        double nf = normArea_ * squares - static_cast<double>(sum) * sum;
        if (!(nf > 0.0)) return -1;
        nf = std::sqrt(nf);
        const float factor = static_cast<float>(1.0 / nf);
        if (!(normArea_ * factor < 1e-1)) return -1;
        return allStumps_ ? runStumps(p, factor) : runTrees(p, factor);
    }

    // The AVX2 pass runs whole stump cascades (measured: stopping it after a few stages and
    // going on one window at a time is slower, windows on faces pass many stages).
    bool batchable() const { return allStumps_ && cascade_.stages.size() < 128; }
    scan_detail::StageBatch batch() const {
        return {integral_.sum.data(), integral_.squares.data(), integral_.stride, norm_.corner[0], normArea_,
                stumps_.data(), cascade_.stages.data(), static_cast<int>(cascade_.stages.size())};
    }

private:
    int runStumps(const uint32_t* p, float factor) const {
        const PlacedStump* stump = stumps_.data();
        for (std::size_t si = 0; si < cascade_.stages.size(); ++si) {
            const CascadeStage& stage = cascade_.stages[si];
            double total = 0;
            for (int32_t i = 0; i < stage.weakCount; ++i, ++stump) {
                const float value = featureValue(stump->feature, p) * factor;
                // Picked by index, not by a branch: the comparison goes either way at random.
                total += stump->leaf[!(value < stump->threshold)];
            }
            if (total < stage.threshold) return -static_cast<int>(si);
        }
        return 1;
    }

    int runTrees(const uint32_t* p, float factor) const {
        for (std::size_t si = 0; si < cascade_.stages.size(); ++si) {
            const CascadeStage& stage = cascade_.stages[si];
            double total = 0;
            for (int32_t i = 0; i < stage.weakCount; ++i) {
                const CascadeWeak& weak = cascade_.weaks[stage.firstWeak + i];
                int32_t index = 0;
                do {
                    const CascadeNode& node = cascade_.nodes[weak.firstNode + index];
                    const float value = featureValue(features_[node.feature], p) * factor;
                    index = value < node.threshold ? node.left : node.right;
                } while (index > 0);
                total += cascade_.leaves[weak.firstLeaf - index];
            }
            if (total < stage.threshold) return -static_cast<int>(si);
        }
        return 1;
    }

    const Cascade& cascade_;
    const Integral& integral_;
    bool allStumps_ = false;
    std::vector<PlacedStump> stumps_;
    std::vector<PlacedFeature> features_;
    PlacedFeature norm_{};
    double normArea_ = 0;
};

std::vector<Level> pyramid(const Cascade& cascade, const GreyImage& image, const ScanSettings& settings) {
    std::vector<Level> levels;
    const double factorStep = settings.scaleFactor > 1.0001 ? settings.scaleFactor : 1.0001;
    const int32_t maxSize = settings.maxSize > 0 ? settings.maxSize : std::max(image.width, image.height);
    for (double factor = 1;; factor *= factorStep) {
        const auto ww = static_cast<int32_t>(std::lrint(cascade.windowWidth * factor));
        const auto wh = static_cast<int32_t>(std::lrint(cascade.windowHeight * factor));
        if (ww > image.width || wh > image.height || ww > maxSize || wh > maxSize) break;
        if (ww < settings.minSize || wh < settings.minSize) continue;
        Level level;
        level.scale = static_cast<float>(factor);
        level.width = static_cast<int32_t>(std::lrint(static_cast<float>(image.width) / level.scale));
        level.height = static_cast<int32_t>(std::lrint(static_cast<float>(image.height) / level.scale));
        level.windowWidth = static_cast<int32_t>(std::lrint(static_cast<float>(cascade.windowWidth) * level.scale));
        level.windowHeight = static_cast<int32_t>(std::lrint(static_cast<float>(cascade.windowHeight) * level.scale));
        level.step = level.scale >= 2.0f ? 1 : 2;
        if (level.width < cascade.windowWidth || level.height < cascade.windowHeight) break;
        levels.push_back(level);
    }
    return levels;
}

std::vector<Window> scanLevel(const Cascade& cascade, const GreyImage& image, const Level& level, Integral& integral,
                              bool vector) {
    std::vector<Window> found;
    integrate(resizeLinear(image, level.width, level.height), integral, level.step == 2);
    const LevelScanner scanner(cascade, integral);
    const int32_t lastX = level.width - cascade.windowWidth, lastY = level.height - cascade.windowHeight;
    vector = vector && scanner.batchable() && lastX >= 0;
    const scan_detail::StageBatch batch = scanner.batch();
    std::vector<int8_t> codes(vector ? static_cast<std::size_t>(lastX / level.step + 1) : 0);
    for (int32_t y = 0; y <= lastY; y += level.step) {
        if (vector) scan_detail::firstStagesAvx2(batch, y, static_cast<int32_t>(codes.size()), codes.data());
        for (int32_t x = 0; x <= lastX; x += level.step) {
            int result;
            if (vector) {
                const int code = codes[static_cast<std::size_t>(x / level.step)];
                result = code < 0 ? -1 : code < batch.stageCount ? -code : 1;
            } else {
                result = scanner.run(x, y);
            }
            if (result > 0) {
                // Rounding can push a window's far edge a pixel past the picture: cut it there.
                const auto left = static_cast<int32_t>(std::lrint(static_cast<float>(x) * level.scale));
                const auto top = static_cast<int32_t>(std::lrint(static_cast<float>(y) * level.scale));
                found.push_back({left, top, std::min(level.windowWidth, image.width - left),
                                 std::min(level.windowHeight, image.height - top)});
            } else if (result == 0) {
                x += level.step;  // the first stage rejected it: its neighbour is likely no better
            }
        }
    }
    return found;
}

}  // namespace

bool scan_detail::haveAvx2() { return __builtin_cpu_supports("avx2"); }

std::vector<Window> scanCascade(const Cascade& cascade, const GreyImage& image, const ScanSettings& settings) {
    const std::vector<Level> levels = pyramid(cascade, image, settings);
    std::vector<std::vector<Window>> perLevel(levels.size());
    const int threads = std::min<int>(workerCount(settings.threads), static_cast<int>(levels.size()));
    // Levels are handed out largest first to whichever worker is free; each keeps its own buffers.
    const bool vector = settings.vector && scan_detail::haveAvx2();
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(std::max(threads, 1)));
    auto work = [&](int worker) {
        try {
            Integral integral;
            for (std::size_t i = next++; i < levels.size(); i = next++) {
                perLevel[i] = scanLevel(cascade, image, levels[i], integral, vector);
            }
        } catch (...) {
            failures[static_cast<std::size_t>(worker)] = std::current_exception();
            next = levels.size();
        }
    };
    if (threads <= 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& t : pool) t.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    std::vector<Window> all;
    for (const auto& windows : perLevel) all.insert(all.end(), windows.begin(), windows.end());
    return all;
}

}  // namespace tavvy::detector
