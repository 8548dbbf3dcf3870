#include "follow/follower.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavvy::follow {

namespace {

RectF boxOf(const IntRect& r) {
    return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
            static_cast<float>(r.bottom)};
}

float sizeOf(const RectF& r) { return std::max(r.width(), r.height()); }

// The angle of `degrees` nearest to `reference` (whole turns added or taken away).
double unwrapped(double degrees, double reference) {
    return degrees + 360.0 * std::round((reference - degrees) / 360.0);
}

// Into (-180, 180].
float wrapped(double degrees) {
    double d = std::fmod(degrees, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return static_cast<float>(d);
}

}  // namespace

IntRect wholePixels(const RectF& box) {
    auto r = [](float v) {  // clamped before rounding: lround of a far value is undefined
        constexpr float kFar = 1 << 30;
        return static_cast<int32_t>(std::lround(std::isnan(v) ? 0.0f : std::clamp(v, -kFar, kFar)));
    };
    return {r(box.left), r(box.top), r(box.right), r(box.bottom)};
}

Follower::Follower(FaceSource& source, std::function<std::string()> chooseMask, FollowSettings settings)
    : source_(source), chooseMask_(std::move(chooseMask)), settings_(settings) {}

RectF Follower::predicted(const Track& t, double seconds) const {
    // Where the face is heading: its smoothed place moved on by its smoothed speed.
    const double ahead = std::clamp(seconds - t.lastUpdate, 0.0, settings_.dropAfter);
    const double cx = t.cx.value() + t.cx.speed() * ahead, cy = t.cy.value() + t.cy.speed() * ahead;
    const double w = t.w.value(), h = t.h.value();
    return {static_cast<float>(cx - w / 2), static_cast<float>(cy - h / 2), static_cast<float>(cx + w / 2),
            static_cast<float>(cy + h / 2)};
}

bool Follower::matches(const RectF& predictedBox, const RectF& seen, float reach) const {
    const float size = sizeOf(predictedBox), seenSize = sizeOf(seen);
    if (!(size > 0 && seenSize > 0) || seenSize > 2 * size || 2 * seenSize < size) return false;
    if (iou(predictedBox, seen) >= settings_.matchIou) return true;
    const Point a = centre(predictedBox), b = centre(seen);
    return std::hypot(a.x - b.x, a.y - b.y) <= reach * size;
}

std::size_t Follower::best(const RectF& predictedBox, const std::vector<detector::Face>& seen,
                           const std::vector<bool>& taken) const {
    std::size_t chosen = seen.size();
    float bestOverlap = -1;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (taken[i]) continue;
        const RectF box = boxOf(seen[i].box);
        if (!matches(predictedBox, box, settings_.matchCentre)) continue;
        const float overlap = iou(predictedBox, box);
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            chosen = i;
        }
    }
    return chosen;
}

void Follower::take(Track& t, const detector::Face& seen, double seconds) {
    const RectF b = boxOf(seen.box);
    const double dt = seconds - t.lastUpdate;
    const double size = std::max(1.0f, sizeOf(b));
    const double cx = t.cx((b.left + b.right) / 2.0, dt, size);
    const double cy = t.cy((b.top + b.bottom) / 2.0, dt, size);
    const double w = t.w(b.width(), dt, size);
    const double h = t.h(b.height(), dt, size);
    const double r = t.roll(t.roll.started() ? unwrapped(seen.roll, t.roll.value()) : seen.roll, dt);
    t.box = {static_cast<float>(cx - w / 2), static_cast<float>(cy - h / 2), static_cast<float>(cx + w / 2),
             static_cast<float>(cy + h / 2)};
    t.rollDegrees = static_cast<float>(r);
    t.lastSeen = t.lastUpdate = seconds;
    t.misses = 0;
}

Follower::Track Follower::start(const detector::Face& seen, double seconds) {
    Track t{.id = nextId_++,
            .mask = chooseMask_ ? chooseMask_() : std::string(),
            .cx = OneEuro(settings_.centre),
            .cy = OneEuro(settings_.centre),
            .w = OneEuro(settings_.size),
            .h = OneEuro(settings_.size),
            .roll = OneEuro(settings_.roll),
            .box = {}};
    take(t, seen, seconds);
    return t;
}

bool Follower::update(const Pixmap& picture, double seconds) {
    const bool whole = !searched_ || seconds - lastWhole_ >= settings_.wholeEvery;
    std::vector<bool> found(tracks_.size(), false);
    std::vector<detector::Face> fresh;
    if (whole) {
        searched_ = true;
        lastWhole_ = seconds;
        ++wholeSearches_;
        const std::vector<detector::Face> seen = source_.whole(picture);
        std::vector<bool> taken(seen.size(), false);
        // Every face seen, matched to the track it fits best, the closest pairs first (overlap,
        // then distance between centres in face sizes; the older track on a tie). The whole
        // search reaches further than a look around a face: a track that fell behind a fast
        // face (few updates a second) is caught up instead of a second mask appearing.
        struct Pair {
            float overlap, distance;
            std::size_t track, face;
        };
        std::vector<Pair> pairs;
        for (std::size_t i = 0; i < tracks_.size(); ++i) {
            const RectF guess = predicted(tracks_[i], seconds);
            const Point c = centre(guess);
            for (std::size_t k = 0; k < seen.size(); ++k) {
                const RectF box = boxOf(seen[k].box);
                if (!matches(guess, box, settings_.wholeMatchCentre)) continue;
                const Point b = centre(box);
                pairs.push_back({iou(guess, box), std::hypot(c.x - b.x, c.y - b.y) / sizeOf(guess), i, k});
            }
        }
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            if (a.overlap != b.overlap) return a.overlap > b.overlap;
            return a.distance < b.distance;
        });
        for (const Pair& p : pairs) {
            if (found[p.track] || taken[p.face]) continue;
            taken[p.face] = true;
            found[p.track] = true;
            take(tracks_[p.track], seen[p.face], seconds);
        }
        for (std::size_t k = 0; k < seen.size(); ++k)
            if (!taken[k]) fresh.push_back(seen[k]);
    }
    // Tracks not confirmed by a whole search are looked for around their last place.
    std::vector<RectF> claimed;
    for (std::size_t i = 0; i < tracks_.size(); ++i)
        if (found[i]) claimed.push_back(tracks_[i].box);
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        if (found[i]) continue;
        Track& t = tracks_[i];
        const RectF guess = predicted(t, seconds);
        ++nearSearches_;
        const std::vector<detector::Face> seen = source_.around(picture, guess);
        std::vector<bool> taken(seen.size(), false);
        // A face another track already holds is not this one's.
        for (std::size_t k = 0; k < seen.size(); ++k)
            for (const RectF& c : claimed) taken[k] = taken[k] || iou(boxOf(seen[k].box), c) > settings_.duplicateIou;
        const std::size_t k = best(guess, seen, taken);
        if (k == seen.size()) {
            ++t.misses;
            continue;
        }
        take(t, seen[k], seconds);
        claimed.push_back(t.box);
    }
    // Faces gone for a while lose their tracks; tracks that came to cover the same face are one.
    std::erase_if(tracks_, [&](const Track& t) {
        return seconds - t.lastSeen > settings_.dropAfter && t.misses >= settings_.dropMisses;
    });
    for (std::size_t i = 0; i < tracks_.size(); ++i)
        for (std::size_t j = tracks_.size(); j-- > i + 1;)
            if (iou(tracks_[i].box, tracks_[j].box) > settings_.duplicateIou)
                tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(j));
    // New faces last: a sighting close to a face already followed is that face.
    for (const detector::Face& f : fresh) {
        const RectF b = boxOf(f.box);
        bool known = false;
        for (const Track& t : tracks_) known = known || iou(t.box, b) > settings_.duplicateIou;
        if (!known) tracks_.push_back(start(f, seconds));
    }
    return whole;
}

std::vector<FollowedFace> Follower::faces() const {
    std::vector<FollowedFace> out;
    out.reserve(tracks_.size());
    for (const Track& t : tracks_) out.push_back({t.id, t.box, wrapped(t.rollDegrees), t.mask});
    return out;
}

}  // namespace tavvy::follow
