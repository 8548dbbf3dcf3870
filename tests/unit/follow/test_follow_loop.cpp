// The follow loop's updates against a stand-in system: a screen whose snapshots show the mask
// window unless it is hidden or the system leaves it out of snapshots (capture exclusion, which
// Wine cannot do), a face source that notes whether the pictures it searches show masks, and a
// clock that moves only when the loop pauses or waits for the window's thread to show the masks.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/whole_file.h"
#include "follow/follow_loop.h"
#include "masking/mask_folder.h"
#include "masking/masks.h"
#include "source_paths.h"
#include "test_rect.h"

namespace tavvy::follow {
namespace {

constexpr int32_t kW = 320, kH = 200;
const IntRect kFace{100, 60, 140, 100};  // its mask covers 60..180 x 20..140

// The screen: grey, with a bar that moves over time (or stays) away from the face and its mask.
Pixmap screenAt(double seconds, bool moving) {
    Pixmap p = Pixmap::create(kW, kH);
    std::fill(p.bgra.begin(), p.bgra.end(), uint8_t{0x80});
    const int32_t bar = 200 + (moving ? static_cast<int32_t>(seconds * 60) % 100 : 0);
    for (int32_t y = 0; y < kH; ++y) std::fill_n(p.at(bar, y), 4 * 4, uint8_t{0x20});
    return p;
}

bool showsMasks(const Pixmap& picture) {
    for (int32_t y = 20; y < 140; ++y)
        for (int32_t x = 60; x < 180; ++x)
            if (picture.at(x, y)[0] != 0x80 || picture.at(x, y)[1] != 0x80) return true;
    return false;
}

class OneFace final : public FaceSource {
public:
    int searches = 0, searchedWithMasks = 0;
    std::vector<detector::Face> whole(const Pixmap& picture) override { return seen(picture); }
    std::vector<detector::Face> around(const Pixmap& picture, const RectF&) override { return seen(picture); }

private:
    std::vector<detector::Face> seen(const Pixmap& picture) {
        ++searches;
        searchedWithMasks += showsMasks(picture);
        detector::Face f;
        f.box = kFace;
        f.score = 0.99f;
        return {f};
    }
};

class System final : public FollowHost {
public:
    System(bool excludes, bool moving) : excludes_(excludes), moving_(moving) {}
    double time = 0;
    double showLatency = 0;  // how long the window's thread takes to put the masks back
    int hides = 0, publishes = 0;
    std::vector<double> pauses;

    // Seconds the mask window has been on the screen so far.
    double screenTime() const { return onScreen_ + (visible_ ? time - since_ : 0); }

    void snapshot(Pixmap& frame) override {
        frame = screenAt(time, moving_);
        if (!visible_ || excludes_) return;
        for (std::size_t i = 0; i < frame.bgra.size(); i += 4)  // Wine's way: partial alpha opaque
            if (window_.bgra.size() == frame.bgra.size() && window_.bgra[i + 3] != 0)
                std::copy_n(&window_.bgra[i], 3, &frame.bgra[i]);
    }
    bool hideMasks() override {
        ++hides;
        setVisible(false);
        return true;
    }
    bool showMasks() override {
        time += showLatency;
        setVisible(faces_ > 0);
        return true;
    }
    bool pause(double seconds) override {
        pauses.push_back(seconds);
        time += std::max(seconds, 0.0) + 0.004;  // and a few ms of work
        return true;
    }
    double now() override { return time; }
    void publish(Pixmap& layer, const IntRect&, std::size_t faces) override {
        ++publishes;
        window_ = layer;
        faces_ = faces;
        setVisible(faces > 0);
    }

private:
    void setVisible(bool visible) {
        if (visible_ && !visible) onScreen_ += time - since_;
        if (!visible_ && visible) since_ = time;
        visible_ = visible;
    }

    bool excludes_, moving_;
    Pixmap window_;
    std::size_t faces_ = 0;
    bool visible_ = false;
    double onScreen_ = 0, since_ = 0;
};

struct Session {
    OneFace faces;
    Follower follower{faces, [] { return std::string(maskNamesFromEntries(entries()).front()); }};
    MaskPictures pictures{maskFilesIn(test::sourcePath("Masks"))};

    static std::vector<DirEntry> entries() {
        std::vector<DirEntry> e;
        for (const auto& f : std::filesystem::directory_iterator(test::sourcePath("Masks")))
            e.push_back({f.path().filename().string(), f.is_directory()});
        return e;
    }
};

TEST(FollowLoop, TheMaskWindowLeavesTheScreenForASnapshotOnlyWhereTheSystemCannotLeaveItOut) {
    for (const bool excluded : {true, false}) {
        SCOPED_TRACE(excluded ? "excluded from snapshots" : "in snapshots");
        Session s;
        System system(excluded, /*moving=*/true);
        FollowLoop loop(system, s.follower, s.pictures, excluded);
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(loop.step());
        EXPECT_EQ(system.publishes, 30) << "the moving screen is followed on every update";
        EXPECT_EQ(s.faces.searchedWithMasks, 0) << "no search sees the masks";
        EXPECT_GE(s.faces.searches, 30);
        EXPECT_EQ(system.hides, excluded ? 0 : 29) << "hidden for each snapshot once masks are up";
        for (std::size_t i = 1; i < system.pauses.size(); ++i) {
            if (system.pauses[i] > 0.02) {
                EXPECT_LE(system.pauses[i], kMovingPeriod) << "15 updates a second";
            }
        }
    }
}

// Hidden for each snapshot, the masks still stay on the screen three quarters of the time
// however long the window's thread takes to put them back (within the slowest pace's reach).
TEST(FollowLoop, MasksHiddenForEachSnapshotStayOnTheScreenThreeQuartersOfTheTime) {
    for (const double latency : {0.0, 0.02, 0.06, 0.1}) {
        SCOPED_TRACE(testing::Message() << "shown again " << latency << " s after the request");
        Session s;
        System system(/*excludes=*/false, /*moving=*/true);
        system.showLatency = latency;
        FollowLoop loop(system, s.follower, s.pictures, false);
        ASSERT_TRUE(loop.step());  // the first masks go up
        const double start = system.time, shownBefore = system.screenTime();
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(loop.step());
        EXPECT_EQ(system.hides, 40);
        EXPECT_GE((system.screenTime() - shownBefore) / (system.time - start), 0.75);
    }
}

TEST(FollowLoop, ItsOwnMasksAreNoChangeOfAStillScreen) {
    Session s;
    System system(/*excludes=*/false, /*moving=*/false);
    FollowLoop loop(system, s.follower, s.pictures, false);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(loop.step());
    EXPECT_EQ(system.publishes, 1) << "the masks on the snapshots are not taken for a change";
    EXPECT_EQ(system.hides, 0);
    EXPECT_EQ(s.faces.searches, 1);
    EXPECT_NEAR(system.pauses.back(), kStillPeriod, 0.005) << "a still screen's slower pace";
}

}  // namespace
}  // namespace tavvy::follow
