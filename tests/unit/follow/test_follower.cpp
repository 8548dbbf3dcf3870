// The follow loop on synthetic sightings: a scripted world of faces, seen with jitter by a
// stand-in face source, played at 15 updates a second.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "follow/follower.h"
#include "test_rect.h"

namespace tavvy::follow {
namespace {

constexpr double kStep = 1.0 / 15;

// A true face at a moment: its place and roll; absent faces are not in the world.
struct TrueFace {
    int who;
    RectF box;
    float roll = 0;
};
using World = std::function<std::vector<TrueFace>(double seconds)>;

// Sees the world at the time it is told, with seeded jitter of the box (pixels) and roll
// (degrees); `around` sees only faces whose centre lies inside its square.
class ScriptedSource final : public FaceSource {
public:
    ScriptedSource(World world, float boxJitter, float rollJitter)
        : world_(std::move(world)), boxJitter_(boxJitter), rollJitter_(rollJitter) {}
    double now = 0;
    int wholeCalls = 0, nearCalls = 0;

    std::vector<detector::Face> whole(const Pixmap&) override {
        ++wholeCalls;
        std::vector<detector::Face> out;
        for (const TrueFace& f : world_(now)) out.push_back(seen(f));
        return out;
    }
    std::vector<detector::Face> around(const Pixmap&, const RectF& lastBox) override {
        ++nearCalls;
        const Point c = centre(lastBox);
        const float half = kNearSquare * std::max(lastBox.width(), lastBox.height()) / 2;
        std::vector<detector::Face> out;
        for (const TrueFace& f : world_(now)) {
            const Point fc = centre(f.box);
            if (std::abs(fc.x - c.x) < half && std::abs(fc.y - c.y) < half) out.push_back(seen(f));
        }
        return out;
    }

private:
    detector::Face seen(const TrueFace& f) {
        std::normal_distribution<float> box(0, boxJitter_), roll(0, rollJitter_);
        detector::Face face;
        face.box = {static_cast<int32_t>(std::lround(f.box.left + box(rng_))),
                    static_cast<int32_t>(std::lround(f.box.top + box(rng_))),
                    static_cast<int32_t>(std::lround(f.box.right + box(rng_))),
                    static_cast<int32_t>(std::lround(f.box.bottom + box(rng_)))};
        face.roll = f.roll + roll(rng_);
        face.score = 0.9f;
        return face;
    }
    World world_;
    float boxJitter_, rollJitter_;
    std::mt19937 rng_{7};
};

RectF square(float cx, float cy, float side) { return {cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2}; }

// Plays the world for `seconds` at 15 updates a second; after each update, calls look(t, faces).
struct Play {
    ScriptedSource source;
    int chosen = 0;
    Follower follower{source, [this] { return "mask" + std::to_string(++chosen); }};

    Play(World world, float boxJitter = 1.5f, float rollJitter = 1.5f) : source(std::move(world), boxJitter, rollJitter) {}

    void run(double from, double to, const std::function<void(double, const std::vector<FollowedFace>&)>& look = {}) {
        const Pixmap none;
        for (int i = 0;; ++i) {
            const double t = from + i * kStep;
            if (t > to + 1e-9) break;
            source.now = t;
            follower.update(none, t);
            if (look) look(t, follower.faces());
        }
    }
};

TEST(Follower, StillFaceMaskShakesLessThanAPixelAndADegree) {
    // Sightings jitter by about 1.5 px per side and 1.5 degrees.
    Play play([](double) { return std::vector<TrueFace>{{1, square(900, 500, 120), 12}}; });
    play.run(0, 1.0);  // settling
    std::vector<FollowedFace> before = play.follower.faces();
    ASSERT_EQ(before.size(), 1u);
    double worstMove = 0, worstTurn = 0;
    play.run(1.0 + kStep, 6.0, [&](double, const std::vector<FollowedFace>& now) {
        ASSERT_EQ(now.size(), 1u);
        const Point a = centre(before[0].box), b = centre(now[0].box);
        worstMove = std::max(worstMove, std::hypot(double(a.x - b.x), double(a.y - b.y)));
        worstTurn = std::max(worstTurn, std::abs(double(now[0].roll - before[0].roll)));
        before = now;
    });
    EXPECT_LT(worstMove, 1.0);
    EXPECT_LT(worstTurn, 1.0);
    EXPECT_NEAR(centre(before[0].box).x, 900, 2);
    EXPECT_NEAR(before[0].roll, 12, 1.5);
    EXPECT_NEAR(before[0].box.width(), 120, 3);
}

TEST(Follower, MovingFaceKeepsUp) {
    // 400 px a second to the right (27 px an update), growing and turning, then a sudden stop.
    const auto place = [](double t) {
        const double s = std::min(t, 3.0);
        return TrueFace{1, square(static_cast<float>(200 + 400 * s), 500, static_cast<float>(100 + 20 * s)),
                        static_cast<float>(10 * s)};
    };
    Play play([&](double t) { return std::vector<TrueFace>{place(t)}; });
    double worst = 1;
    play.run(0, 4.0, [&](double t, const std::vector<FollowedFace>& faces) {
        ASSERT_EQ(faces.size(), 1u) << "at " << t;
        worst = std::min(worst, double(iou(faces[0].box, place(t).box)));
        if (t > 0.5) {
            EXPECT_NEAR(centre(faces[0].box).x, centre(place(t).box).x, 0.15 * place(t).box.width()) << "at " << t;
            EXPECT_NEAR(faces[0].roll, place(t).roll, 4) << "at " << t;
        }
    });
    EXPECT_GE(worst, 0.6);
    EXPECT_NEAR(centre(play.follower.faces()[0].box).x, 1400, 3);  // caught up after the stop
}

TEST(Follower, FacesKeepTheirIdentityAndMaskThroughAPan) {
    // Three faces pan together across the screen at 600 px a second, one of them close to another.
    const auto world = [](double t) {
        const float dx = static_cast<float>(600 * t);
        return std::vector<TrueFace>{{1, square(100 + dx, 300, 90)}, {2, square(230 + dx, 320, 110)},
                                     {3, square(150 + dx, 700, 150)}};
    };
    Play play(world);
    std::map<uint64_t, std::string> masks;
    play.run(0, 2.5, [&](double t, const std::vector<FollowedFace>& faces) {
        ASSERT_EQ(faces.size(), 3u) << "at " << t;
        for (const FollowedFace& f : faces) {
            auto [it, added] = masks.emplace(f.id, f.mask);
            EXPECT_EQ(it->second, f.mask);
        }
        // Each identity stays on its own face.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(iou(faces[i].box, world(t)[i].box), 0.5) << "at " << t;
    });
    EXPECT_EQ(masks.size(), 3u);
    EXPECT_EQ(play.chosen, 3);  // one choice per face, kept all along
}

TEST(Follower, NewFaceAppearsByTheNextWholeSearchAndALeavingFaceLosesItsMask) {
    // Face 1 stays; face 2 arrives at 1.2 s and leaves at 3.1 s.
    const auto world = [](double t) {
        std::vector<TrueFace> faces{{1, square(400, 400, 100)}};
        if (t >= 1.2 && t < 3.1) faces.push_back({2, square(1200, 600, 140)});
        return faces;
    };
    Play play(world);
    double appeared = -1, gone = -1;
    uint64_t stayer = 0;
    play.run(0, 4.5, [&](double t, const std::vector<FollowedFace>& faces) {
        ASSERT_FALSE(faces.empty());
        if (stayer == 0) stayer = faces[0].id;
        EXPECT_EQ(faces[0].id, stayer);
        if (faces.size() == 2 && appeared < 0) appeared = t;
        if (appeared >= 0 && faces.size() == 1 && gone < 0) gone = t;
    });
    ASSERT_GE(appeared, 1.2);
    EXPECT_LE(appeared, 1.2 + 1.0 + kStep);  // whole searches at least once a second
    ASSERT_GE(gone, 3.1);
    EXPECT_LE(gone, 3.1 + 0.35 + 2 * kStep);
    EXPECT_EQ(play.chosen, 2);
}

TEST(Follower, SearchesTheWholePictureOnceASecondAndEachFaceCheaplyBetween) {
    Play play([](double) { return std::vector<TrueFace>{{1, square(400, 400, 100)}, {2, square(900, 400, 100)}}; });
    play.run(0, 3.0 - 1e-6);  // 45 updates
    EXPECT_EQ(play.source.wholeCalls, 3);
    EXPECT_EQ(play.follower.wholeSearches(), 3u);
    EXPECT_EQ(play.source.nearCalls, 2 * (45 - 3));
}

TEST(Follower, AFaceTheWholeSearchMissesIsStillFollowedAroundItsPlace) {
    // The whole search misses face 2 half the time (placement-sensitive scores); the look around it finds it.
    struct Flaky final : FaceSource {
        int calls = 0;
        std::vector<detector::Face> whole(const Pixmap&) override {
            std::vector<detector::Face> out{{.box = {100, 100, 200, 200}}};
            if (calls++ % 2 == 0) out.push_back({.box = {500, 100, 600, 200}});
            return out;
        }
        std::vector<detector::Face> around(const Pixmap&, const RectF& box) override {
            return {{.box = box.left < 300 ? IntRect{100, 100, 200, 200} : IntRect{500, 100, 600, 200}}};
        }
    } flaky;
    Follower follower(flaky, [] { return std::string("m"); });
    std::set<uint64_t> ids;
    for (int i = 0; i < 100; ++i) {
        follower.update(Pixmap{}, i * kStep);
        ASSERT_EQ(follower.faces().size(), 2u) << "update " << i;
        for (const auto& f : follower.faces()) ids.insert(f.id);
    }
    EXPECT_EQ(ids.size(), 2u);
}

TEST(Follower, AtAFewUpdatesASecondOneMissedLookDropsNoFace) {
    // Two and a half updates a second (a slow machine); every fourth look misses the face.
    struct Blinking final : FaceSource {
        int looks = 0;
        std::vector<detector::Face> whole(const Pixmap&) override { return seen(); }
        std::vector<detector::Face> around(const Pixmap&, const RectF&) override { return seen(); }
        std::vector<detector::Face> seen() {
            if (looks++ % 4 == 3) return {};
            return {{.box = {100, 100, 200, 200}}};
        }
    } blinking;
    Follower follower(blinking, [] { return std::string("m"); });
    for (int i = 0; i < 30; ++i) {
        follower.update(Pixmap{}, i / 2.5);
        ASSERT_EQ(follower.faces().size(), 1u) << "update " << i;
        EXPECT_EQ(follower.faces()[0].id, 1u);
    }
}

TEST(Follower, AFaceThatOutranItsTrackIsCaughtUpByTheWholeSearchNotGivenASecondMask) {
    // Two updates a second; the face jumps by its own size between updates (a fast pan on a slow
    // machine), too far for the look around it, and a neighbour stands three sizes away.
    const auto world = [](double t) {
        const float x = t < 1.2 ? 300.f : 410.f;
        return std::vector<TrueFace>{{1, square(x, 400, 100)}, {2, square(x + 300, 400, 100)}};
    };
    ScriptedSource source(world, 0, 0);
    Follower follower(source, [] { return std::string("m"); });
    for (int i = 0; i <= 8; ++i) {
        source.now = i * 0.5;
        follower.update(Pixmap{}, source.now);
        const auto faces = follower.faces();
        ASSERT_EQ(faces.size(), 2u) << "at " << source.now;
        EXPECT_EQ(faces[0].id, 1u);
        EXPECT_EQ(faces[1].id, 2u);
        if (source.now >= 2.0) {
            EXPECT_NEAR(centre(faces[0].box).x, 410, 20) << "at " << source.now;
        }
    }
}

TEST(Follower, RollFollowsAcrossTheHalfTurn) {
    // A face turning through 180 degrees: the smoothed roll goes the short way, never through 0.
    Play play([](double t) {
        return std::vector<TrueFace>{{1, square(500, 500, 100), static_cast<float>(170 + 10 * std::min(t, 2.0))}};
    }, 0.5f, 0.3f);
    play.run(0, 3.0, [&](double t, const std::vector<FollowedFace>& faces) {
        ASSERT_EQ(faces.size(), 1u);
        const float r = faces[0].roll;
        EXPECT_TRUE(r > 160 || r < -160) << r << " at " << t;
    });
    EXPECT_NEAR(play.follower.faces()[0].roll, -170, 1.5);
}

TEST(WholePixels, RoundsAndClampsFarValues) {
    EXPECT_EQ(wholePixels(RectF{1.4f, 1.6f, -2.5f, 3e20f}), (IntRect{1, 2, -3, 1 << 30}));
}

}  // namespace
}  // namespace tavvy::follow
