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
    face.left = w.x;
    face.top = w.y;
    face.right = w.x + w.width;
    face.bottom = w.y + w.height;
    return face;
}

double overlap(const Face& a, const Face& b) {
    const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return 0;
    const double inter = w * h;
    const double areaA = double(a.right - a.left) * (a.bottom - a.top);
    const double areaB = double(b.right - b.left) * (b.bottom - b.top);
    return inter / (areaA + areaB - inter);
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
        const float fx = (f.left + f.right) * 0.5f, fy = (f.top + f.bottom) * 0.5f;
        if (fx < x0 || fx >= x1 || fy < y0 || fy >= y1) continue;
        if (f.score <= best.score) continue;
        best.score = f.score;
        best.left = static_cast<int32_t>(std::lround(f.left));
        best.top = static_cast<int32_t>(std::lround(f.top));
        best.right = static_cast<int32_t>(std::lround(f.right));
        best.bottom = static_cast<int32_t>(std::lround(f.bottom));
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
            if (f.score < settings.minScore || f.right <= f.left || f.bottom <= f.top) continue;
            bool duplicate = false;
            for (const Face& kept : faces) duplicate = duplicate || overlap(f, kept) > 0.3;
            if (!duplicate) faces.push_back(f);
        }
    }
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
        return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
    });
    return faces;
}

}  // namespace tavvy::detector::cascade
