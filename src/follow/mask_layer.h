#pragma once
// The followed faces' masks as a layer over the screen, for a window with per-pixel alpha; and
// the two questions the follow loop asks of a screen snapshot while the layer is shown.
#include <span>

#include "core/pixmap.h"
#include "follow/follower.h"
#include "masking/draw_masks.h"

namespace tavvy::follow {

// Draws each face's mask into `layer` (B, G, R, A bytes, colours premultiplied by alpha, as
// UpdateLayeredWindow takes them), in order, later masks over earlier ones: the mask rectangle,
// turn and pixels are those "Draw On Screen" gives (drawPicture), so a mask over the layer looks
// as the same mask painted on the screen. `layer` is not cleared first. Returns a rectangle that
// holds every pixel it drew (empty when it drew none).
IntRect drawMaskLayer(Pixmap& layer, std::span<const FollowedFace> faces, MaskPictures& pictures);

// Where the window that shows the layer goes: over `drawn` (what drawMaskLayer returned, within
// the screen), but never over the whole of `workArea` (the screen less the taskbar): there it
// keeps all but the work area's last column. Wine hands a popup that covers the work area to the
// X window manager as a full-screen program's window (stacked, and maybe decorated, as the
// manager likes), and waits for the manager (up to 2 s with none) each time such a window is
// hidden or destroyed.
IntRect layerWindowRect(const IntRect& drawn, const IntRect& workArea);

// Clears the layer to fully transparent.
void clearLayer(Pixmap& layer);

// True when any pixel differs between two snapshots of the same size, leaving out the pixels
// the layer covers (alpha above 0) when the snapshots may show it (pass an empty layer when they
// cannot). Snapshots of different sizes differ.
bool changedOutside(const Pixmap& before, const Pixmap& now, const Pixmap& layer);

// True when a snapshot still shows the layer: most of a sample of the layer's opaque pixels have
// the layer's colour in the snapshot (the windows under it have not repainted yet). A layer
// with no opaque pixel is never shown.
bool showsLayer(const Pixmap& snapshot, const Pixmap& layer);

}  // namespace tavvy::follow
