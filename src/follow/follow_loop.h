#pragma once
// One session of following, update by update, as the follow thread runs it: a snapshot; when
// the screen changed outside the masks, the faces followed on it and a new mask layer handed to
// the window's thread; then a pause that sets the pace. Where the system cannot leave the mask
// window out of snapshots, the masks are taken off the screen for each snapshot that will be
// searched (and the pace drops so that they stay on the screen three quarters of the time, the
// wait for the window's thread to put them back counted as time off the screen);
// where it can, the mask window is never touched for a snapshot. The system and the window's
// thread are behind FollowHost.
#include <cstddef>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "follow/follower.h"
#include "masking/draw_masks.h"

namespace tavvy::follow {

class FollowHost {
public:
    virtual ~FollowHost() = default;
    // A snapshot of the screen.
    virtual void snapshot(Pixmap& frame) = 0;
    // Takes the masks off the screen; returns once they are off, false when following stops.
    virtual bool hideMasks() = 0;
    // The snapshot is taken: the masks come back. Returns once they are back on the screen,
    // false when following stops.
    virtual bool showMasks() = 0;
    // Waits `seconds` (none when not above 0); false when following stops.
    virtual bool pause(double seconds) = 0;
    // Seconds on a steady clock.
    virtual double now() = 0;
    // A new layer for the window's thread (taken from `layer`, which gets a layer of the same
    // size or an empty one back), the rectangle that holds its masks and their count.
    virtual void publish(Pixmap& layer, const IntRect& drawn, std::size_t faces) = 0;
    // The update's phases as they end ("snapshot", "masks off for the snapshot", "whole search"
    // or "follow", "masks"), for a trace.
    virtual void phase(const char* name) { (void)name; }
};

// The pace: updates a second while the screen moves, the slower pace of snapshots on a still
// screen, and how long without a change makes the screen still.
inline constexpr double kMovingPeriod = 1.0 / 15;
inline constexpr double kStillPeriod = 0.2;
inline constexpr double kStillAfter = 1.0;

class FollowLoop {
public:
    // excluded: the system leaves the mask window out of every snapshot.
    FollowLoop(FollowHost& host, Follower& follower, MaskPictures& pictures, bool excluded)
        : host_(host), follower_(follower), pictures_(pictures), excluded_(excluded) {}

    // One update and the pause after it; false when following stops.
    bool step();

private:
    FollowHost& host_;
    Follower& follower_;
    MaskPictures& pictures_;
    bool excluded_;
    // shown: the layer on the screen now; covered: the pixels it or the one before may cover
    // (both for the path that takes the masks off the screen for each snapshot).
    Pixmap frame_, previous_, layer_, shown_, covered_;
    bool masksShown_ = false;
    bool first_ = true;
    double start_ = -1, lastChange_ = 0, hiddenFor_ = 0;
};

}  // namespace tavvy::follow
