#pragma once
// The face detector as one object: it owns the network's weights (shared, read-only), a team of
// threads, one workspace per member of the team and the pyramid's levels, all reused from call to
// call. It reads the caller's pixels where they lie (a 32-bit snapshot's rows in the file's own
// bytes); only a snapshot of another depth is decoded, into a kept picture. The data flows
// through one file per stage:
//   pyramid.cpp     the picture at a few scales, only where the network will look
//                   (pixel_rows.cpp: its per-pixel loops and the network's input rows)
//   busy_cells.cpp  plain and text-like areas the network skips
//   cnn/face_cnn.cpp the network over each level's parts, every anchor decoded
//   merge.cpp       the anchors of all levels merged, nested boxes dropped
//   check.cpp       doubtful candidates checked by the face-presence network and their texture,
//                   and the brow's colour
// No state lives in threads: a Detector may be used from any thread, one call at a time (calls
// from several threads at once wait for each other); separate Detectors run side by side.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/pixmap.h"
#include "core/workers.h"
#include "detector/cnn/face_cnn.h"
#include "detector/cnn/face_mesh_cnn.h"
#include "detector/engine.h"
#include "detector/pyramid.h"

namespace tavvy::detector {

class Detector {
public:
    // Throws tavvy::Error when the threads it asks for cannot be started.
    explicit Detector(const DetectorSettings& settings = shippedSettings());
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    const DetectorSettings& settings() const { return settings_; }

    // Every face in the picture, sorted by top, left, bottom, right.
    std::vector<Face> detect(const PixelView& image);

    // What DetectFaces does with the snapshot's bytes: a 32-bit file's rows read in place, any
    // other depth decoded into the kept picture; then detect. Throws tavvy::Error for anything it
    // cannot read.
    std::vector<Face> detectInBmp(std::span<const uint8_t> bmpBytes);

    // Faces near a known one, cheaply: the network once on a square of `around` times the box's
    // larger side centred on it, scaled to the network's input. Faces scoring at least minScore
    // whose centre lies in the square, best first. An empty or non-finite box gives none.
    std::vector<Face> detectNear(const PixelView& image, const RectF& box, float around, float minScore);

private:
    std::vector<Face> run(const PixelView& image);  // with busy_ held
    std::vector<Face> checked(const PixelView& image, std::vector<CnnFace> merged);
    // What goes before the presence check, sure or not (with the settings' colour and flat-fill
    // checks): a brow of a colour no face has, or an inner half mostly flat fill.
    bool drawnOrOddColour(const PixelView& image, const CnnFace& f) const;
    std::vector<CnnFace> candidates(const std::vector<Level>& levels, const std::vector<std::vector<IntRect>>& parts);

    DetectorSettings settings_;
    const FaceCnn& cnn_;
    const FaceMeshCnn& presence_;
    TeamFor team_;
    std::vector<CnnWorkspace> workspaces_;        // one per member of the team
    std::vector<FaceMeshCnn::Workspace> checks_;  // one per member of the team
    Pyramid pyramid_;
    Pixmap input_;  // a snapshot of fewer than 32 bits a pixel, decoded
    std::mutex busy_;
};

// The network's weights in either arithmetic, each made once per process (when first asked for)
// and shared by every Detector.
const FaceCnn& faceNetwork(CnnPrecision precision);

}  // namespace tavvy::detector
