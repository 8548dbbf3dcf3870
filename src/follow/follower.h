#pragma once
// Following faces on a moving picture: each face the whole-picture search finds becomes a
// track with an identity and a mask chosen once; between searches each track is updated
// cheaply around its last place; its box and roll are smoothed (One Euro filters) so a still
// face's mask stays put while a moving face's mask keeps up; a face not seen for a moment
// loses its track.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/pixmap.h"
#include "follow/face_source.h"
#include "follow/one_euro.h"

namespace tavvy::follow {

struct FollowSettings {
    double wholeEvery = 1.0;  // seconds between whole-picture searches (new faces appear then)
    double dropAfter = 0.35;  // seconds a face may go unseen before it loses its track ...
    int dropMisses = 2;       // ... and looks in a row that missed it (slow updates drop no face on one miss)
    float matchIou = 0.3f;    // a sighting belongs to a track from this overlap with its predicted box ...
    float matchCentre = 0.5f; // ... or with its centre this many face sizes from the predicted centre
    float wholeMatchCentre = 1.5f;  // the same for the whole-picture search, which sees every face
    float duplicateIou = 0.5f;  // two tracks overlapping this much are one face: the younger goes
    // Centre and size are smoothed with their speed counted in face sizes a second, the roll in
    // degrees a second.
    OneEuroSettings centre{0.4, 2.0, 1.0};
    OneEuroSettings size{0.3, 1.0, 1.0};
    OneEuroSettings roll{0.3, 0.02, 1.0};
};

// A face on the screen as the masks should show it.
struct FollowedFace {
    uint64_t id = 0;    // the track's identity, 1 for the first face ever followed
    RectF box;          // smoothed face box
    float roll = 0;     // smoothed head roll, degrees, positive clockwise, in (-180, 180]
    std::string mask;   // chosen when the face appeared, kept while it is followed
};

// The face box as the masks use it (rounded to whole pixels).
IntRect wholePixels(const RectF& box);

class Follower {
public:
    // chooseMask is called once for every new face.
    Follower(FaceSource& source, std::function<std::string()> chooseMask, FollowSettings settings = {});

    // One update on the picture taken at `seconds` (any steady clock, never going back): the
    // whole-picture search when it is due (the first update always), otherwise each face
    // looked for around its last place. Returns true when it searched the whole picture.
    bool update(const Pixmap& picture, double seconds);

    // The faces followed after the last update, oldest track first.
    std::vector<FollowedFace> faces() const;

    std::size_t wholeSearches() const { return wholeSearches_; }
    std::size_t nearSearches() const { return nearSearches_; }

private:
    struct Track {
        uint64_t id = 0;
        std::string mask;
        OneEuro cx, cy, w, h, roll;
        double lastSeen = 0;     // when a sighting last confirmed it
        int misses = 0;          // looks in a row that did not find it
        double lastUpdate = 0;   // when its filters last took a sample
        RectF box;               // smoothed
        float rollDegrees = 0;   // smoothed, unwrapped
    };

    RectF predicted(const Track& t, double seconds) const;
    bool matches(const RectF& predictedBox, const RectF& seen, float reach) const;
    void take(Track& t, const detector::Face& seen, double seconds);
    Track start(const detector::Face& seen, double seconds);
    // The best sighting for the track among `seen` (by overlap with its predicted box), not yet
    // taken by another track; seen.size() when none.
    std::size_t best(const RectF& predictedBox, const std::vector<detector::Face>& seen,
                     const std::vector<bool>& taken) const;

    FaceSource& source_;
    std::function<std::string()> chooseMask_;
    FollowSettings settings_;
    std::vector<Track> tracks_;
    uint64_t nextId_ = 1;
    bool searched_ = false;
    double lastWhole_ = 0;
    std::size_t wholeSearches_ = 0;
    std::size_t nearSearches_ = 0;
};

}  // namespace tavvy::follow
