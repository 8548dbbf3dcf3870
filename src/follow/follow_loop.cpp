#include "follow/follow_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "follow/mask_layer.h"

namespace tavvy::follow {

bool FollowLoop::step() {
    const double tick = host_.now();
    if (start_ < 0) start_ = tick;
    host_.snapshot(frame_);
    host_.phase("snapshot");
    static const Pixmap kNoLayer;
    const bool changed = first_ || changedOutside(previous_, frame_, excluded_ ? kNoLayer : covered_);
    first_ = false;
    if (changed) {
        if (masksShown_) {
            // The system would copy the masks with the screen: off the screen they go, until the
            // windows under them have repainted (at most a few tries), and back. They are off
            // from the moment the window's thread has hidden them until it has shown them again.
            if (!host_.hideMasks()) return false;
            const double off = host_.now();
            for (int tries = 0; tries < 8; ++tries) {
                if (!host_.pause(0.015)) return false;
                host_.snapshot(frame_);
                if (!showsLayer(frame_, shown_)) break;
            }
            if (!host_.showMasks()) return false;
            hiddenFor_ = host_.now() - off;
            host_.phase("masks off for the snapshot");
        }
        host_.phase(follower_.update(frame_, host_.now() - start_) ? "whole search" : "follow");
        std::swap(previous_, frame_);
        if (layer_.width != previous_.width || layer_.height != previous_.height)
            layer_ = Pixmap::create(previous_.width, previous_.height);
        else
            clearLayer(layer_);
        const std::vector<FollowedFace> faces = follower_.faces();
        const IntRect drawn = drawMaskLayer(layer_, faces, pictures_);
        // Until the window's thread has put the new layer up, the screen may still show the old
        // one: the next comparison leaves out the pixels of both.
        const bool hadMasks = masksShown_;
        masksShown_ = !excluded_ && !faces.empty();
        if (masksShown_ && hadMasks && shown_.bgra.size() == layer_.bgra.size()) {
            covered_ = layer_;
            for (std::size_t i = 3; i < covered_.bgra.size(); i += 4) covered_.bgra[i] |= shown_.bgra[i];
        } else if (masksShown_) {
            covered_ = layer_;
        } else if (hadMasks) {
            covered_ = std::move(shown_);  // shown_ is read again only once masks are shown
        } else {
            covered_ = Pixmap{};
        }
        if (masksShown_) shown_ = layer_;
        host_.publish(layer_, drawn, faces.size());
        host_.phase("masks");
        lastChange_ = host_.now();
    }
    // Hiding the masks for each snapshot costs them screen time: then the pace is set so they
    // are shown at least three quarters of the time.
    double period = excluded_ ? kMovingPeriod : std::clamp(4 * hiddenFor_, kMovingPeriod, 0.5);
    if (host_.now() - lastChange_ > kStillAfter) period = std::max(period, kStillPeriod);
    return host_.pause(period - (host_.now() - tick));
}

}  // namespace tavvy::follow
