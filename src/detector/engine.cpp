/*
 * Gives the head's tilt from two eye points and runs single detections on a Detector that lives
 * only for the call, so its threads and buffers are built and released each time.
 */
#include "detector/engine.h"

#include <cmath>

#include "detector/detector.h"

namespace tavvy::detector {

float rollFromEyes(const std::array<Point, 6>& keypoints) {
    const double dx = double(keypoints[1].x) - keypoints[0].x, dy = double(keypoints[1].y) - keypoints[0].y;
    // Coincident eyes have no direction between them; the head counts as upright.
    if (dx == 0 && dy == 0) return 0;
    return static_cast<float>(std::atan2(dy, dx) * (180.0 / 3.14159265358979323846));
}

DetectorSettings shippedSettings() { return DetectorSettings{}; }

std::vector<Face> detectFaces(const PixelView& image, const DetectorSettings& settings) {
    Detector detector(settings);
    return detector.detect(image);
}

std::vector<Face> detectFaces(const PixelView& image) { return detectFaces(image, shippedSettings()); }

std::vector<Face> detectFacesInBmp(std::span<const uint8_t> bmpBytes) {
    Detector detector;
    return detector.detectInBmp(bmpBytes);
}

}  // namespace tavvy::detector
