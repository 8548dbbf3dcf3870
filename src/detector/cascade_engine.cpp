#include "detector/cascade_engine.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "detector/cascade.h"
#include "detector/grey.h"
#include "detector/scan.h"
#include "detector/workers.h"
#include "detector/cnn/face_cnn.h"

namespace tavvy::detector::cascade {

CascadeSettings shippedSettings() {
    CascadeSettings settings;
    {
        // Loose cascade for recall: the verifier removes what is not a face.
        settings.minNeighbours = 1;
        // Faces below 28 pixels are skipped: the two smallest pyramid levels cost a third of
        // the scan, and the smallest faces of the photos (37 pixels) are still found.
        settings.minSize = 28;
        // No histogram equalisation: on a screen, large flat areas own most of the histogram
        // and equalising squeezes a face's shades into a few levels (a face on a plain
        // background was lost that way). The cascade normalises each window's contrast anyway.
        settings.equalize = false;
        settings.minScore = 0.67f;  // between the best false (0.63) and the weakest true face (0.71) of the photos
    }
    return settings;
}

namespace {

Face faceOf(const Window& w) {
    Face face;
    face.box = {w.x, w.y, w.x + w.width, w.y + w.height};
    return face;
}

const FaceCnn& verifier() {
    static const FaceCnn cnn;
    return cnn;
}

// The CNN's face for a candidate window: the best one in a crop twice the window's size
// whose centre lies inside the window. Score 0 when there is none.
Face verify(const Pixmap& image, const Window& w, float minScore) {
    const float x0 = static_cast<float>(w.x), y0 = static_cast<float>(w.y);
    const float x1 = static_cast<float>(w.x + w.width), y1 = static_cast<float>(w.y + w.height);
    const float cx = x0 + static_cast<float>(w.width) * 0.5f, cy = y0 + static_cast<float>(w.height) * 0.5f;
    const float side = 2.0f * static_cast<float>(std::max(w.width, w.height));
    Face best = faceOf(w);
    best.score = 0;
    for (const CnnFace& f : detectInCrop(verifier(), image, cx, cy, side, minScore)) {
        const Point c = centre(f.box);
        if (c.x < x0 || c.x >= x1 || c.y < y0 || c.y >= y1) continue;
        if (f.score <= best.score) continue;
        best.score = f.score;
        best.box = {static_cast<int32_t>(std::lround(f.box.left)), static_cast<int32_t>(std::lround(f.box.top)),
                    static_cast<int32_t>(std::lround(f.box.right)), static_cast<int32_t>(std::lround(f.box.bottom))};
        best.keypoints = f.keypoints;
        best.roll = rollFromEyes(f.keypoints);
    }
    return best;
}

}  // namespace

std::vector<Face> detectFaces(const Pixmap& image, const CascadeSettings& settings) {
    std::vector<Face> faces;
    if (image.width <= 0 || image.height <= 0) return faces;
    GreyImage grey = toGrey(image);
    if (settings.equalize) equalizeHistogram(grey);
    ScanSettings scan;
    scan.scaleFactor = settings.scaleFactor;
    scan.minSize = settings.minSize;
    scan.threads = settings.threads;
    const std::vector<WindowGroup> groups =
        groupWindows(scanCascade(builtinCascade(), grey, scan), std::max(settings.minNeighbours, 1));

    if (!settings.verify) {
        for (const WindowGroup& g : groups) faces.push_back(faceOf(g.window));
    } else {
        std::vector<Face> checked(groups.size());
        const int threads = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(workerCount(settings.threads)), std::max<std::size_t>(groups.size(), 1)));
        Workers team(threads);
        team.forEach(threads, groups.size(),
                     [&](std::size_t i) { checked[i] = verify(image, groups[i].window, settings.minScore); });
        // Several candidates may settle on one face: keep the best-scored of overlapping ones.
        std::stable_sort(checked.begin(), checked.end(), [](const Face& a, const Face& b) { return a.score > b.score; });
        for (const Face& f : checked) {
            if (f.score < settings.minScore || f.box.right <= f.box.left || f.box.bottom <= f.box.top) continue;
            bool duplicate = false;
            for (const Face& kept : faces) duplicate = duplicate || iou(f.box, kept.box) > 0.3;
            if (!duplicate) faces.push_back(f);
        }
    }
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
        return std::tie(a.box.top, a.box.left, a.box.bottom, a.box.right) <
               std::tie(b.box.top, b.box.left, b.box.bottom, b.box.right);
    });
    return faces;
}

}  // namespace tavvy::detector::cascade
