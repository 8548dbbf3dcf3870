#include "detector/engine.h"

#include <algorithm>
#include <tuple>

#include "detector/cascade.h"
#include "detector/grey.h"
#include "detector/scan.h"
#include "image/bmp.h"

namespace tavvy::detector {

DetectorSettings shippedSettings() {
    DetectorSettings settings;
    if (!hasVerifier()) {
        // Without the verifier the cascade has to be strict on its own.
        settings.minNeighbours = 3;
    }
    return settings;
}

bool hasVerifier() {
#ifdef TAVVY_HAVE_FACECNN
    return true;
#else
    return false;
#endif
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

}  // namespace

std::vector<Face> detectFaces(const Pixmap& image, const DetectorSettings& settings) {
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
    for (const WindowGroup& g : groups) faces.push_back(faceOf(g.window));
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
        return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
    });
    return faces;
}

std::vector<Face> detectFaces(const Pixmap& image) { return detectFaces(image, shippedSettings()); }

std::vector<Face> detectFacesInBmp(std::span<const uint8_t> bmpBytes) {
    return detectFaces(toPixmap(decodeBmp(bmpBytes)));
}

}  // namespace tavvy::detector
