// eval_roll: how steadily the detector's roll (the head's tilt the masks turn by) follows a
// turned picture, from the eyes the face network marks against the face mesh's landmarks.
//
//   eval_roll [--faces DIR]... [--angles A,B,...]
//
// Every annotated picture (default: tests/data/faces, faces2 and faces3) is turned about its
// centre by each angle (degrees, clockwise; default -30,-15,0,15,30) and shifted by 0/0 and
// 2/1 px, then searched whole. Each annotated face found (the detection nearest the face's
// turned centre, within half its size) gives, per method, roll - angle: the face's own tilt,
// which should not depend on how the picture was turned or moved. Its spread around the face's
// median over the placements is the method's error. Methods:
//   eyes        the face network's two eye points
//   eyes+ears   the mean direction of the eye line and the line between the network's ear points
//   shipped     the roll the detector reports (the mesh's where the presence check ran)
//   mesh-eyes   the face mesh's eye corners (33, 133 and 362, 263), on the crop the check uses,
//               with the whole landmark model (fp16)
//   mesh-both   the mean direction of the mesh's eye line and mouth line (61, 291), fp16
//   mesh-int8   the same from FaceMeshCnn::look, the weights the detector library carries
// Prints, per face size (the annotated box's side) and overall, the mean and the 90th and 99th
// percentiles of the error in degrees, over faces found in at least half of the placements,
// and how far each method's median tilt lies from the eyes' (the same angle or another).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "detector/cnn/face_mesh_cnn.h"
#include "detector/detector.h"
#include "detector/engine.h"
#include "face_picture.h"
#include "follow_scenes.h"

using namespace tavvy;

namespace {

constexpr double kPi = 3.14159265358979323846;

double wrap(double degrees) {
    while (degrees > 180) degrees -= 360;
    while (degrees <= -180) degrees += 360;
    return degrees;
}

double angleOf(Point from, Point to) { return std::atan2(double(to.y) - from.y, double(to.x) - from.x) * 180 / kPi; }

Point mean(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// The photo turned by `angle` about its centre onto a grey canvas just big enough, shifted by
// (sx, sy) (follow_scenes.h's drawFrame); `to` maps a point of the photo onto the canvas.
struct Turned {
    Pixmap pixels;
    double c, s, cx, cy, ox, oy;
    Point to(double x, double y) const {
        const double dx = x - cx, dy = y - cy;
        return {float(ox + c * dx - s * dy), float(oy + s * dx + c * dy)};
    }
};

Turned turn(const tools::scenes::Photo& photo, double angle, int sx, int sy) {
    Turned t;
    t.c = std::cos(angle * kPi / 180);
    t.s = std::sin(angle * kPi / 180);
    t.cx = photo.pixels.width / 2.0;
    t.cy = photo.pixels.height / 2.0;
    const double ex = std::abs(t.c) * t.cx + std::abs(t.s) * t.cy, ey = std::abs(t.s) * t.cx + std::abs(t.c) * t.cy;
    const int w = int(std::ceil(2 * ex)) + 8 + sx, h = int(std::ceil(2 * ey)) + 8 + sy;
    t.ox = w / 2.0 + sx / 2.0;
    t.oy = h / 2.0 + sy / 2.0;
    t.pixels = Pixmap::create(w, h);
    std::vector<tools::scenes::Truth> unused;
    tools::scenes::drawFrame({{&photo, tools::scenes::whole(photo), t.ox, t.oy, 1.0, angle, IntRect{0, 0, w, h}}},
                             t.pixels, unused);
    return t;
}

constexpr int kMethods = 6;
const char* const kMethodNames[kMethods] = {"eyes", "eyes+ears", "shipped", "mesh-eyes", "mesh-both", "mesh-int8"};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

double circularMedian(const std::vector<double>& v) {
    // The value whose summed absolute (wrapped) distance to the others is least.
    double best = v[0], bestSum = 1e300;
    for (double a : v) {
        double sum = 0;
        for (double b : v) sum += std::abs(wrap(b - a));
        if (sum < bestSum) bestSum = sum, best = a;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dirs;
    std::vector<double> angles{-30, -15, 0, 15, 30};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--faces" && i + 1 < argc) {
            dirs.push_back(argv[++i]);
        } else if (a == "--angles" && i + 1 < argc) {
            angles.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                angles.push_back(std::strtod(p, &end));
                p = *end == ',' ? end + 1 : end;
                if (end == p && *p) break;
            }
        } else {
            std::fprintf(stderr, "usage: eval_roll [--faces DIR]... [--angles A,B,...]\n");
            return 2;
        }
    }
    if (dirs.empty())
        for (const char* d : {"faces", "faces2", "faces3"}) dirs.push_back(std::string(TAVVY_TEST_DATA) + "/" + d);
    const std::vector<std::pair<int, int>> shifts{{0, 0}, {2, 1}};
    const int placements = static_cast<int>(angles.size() * shifts.size());

    detector::Detector detector;
    const detector::FaceMeshCnn mesh = detector::FaceMeshCnn::withLandmarks();
    detector::FaceMeshCnn::Workspace ws;
    std::vector<Point> landmarks(detector::kFaceMeshLandmarks);

    // Per size class (0: < 32 px, 1: 32-64, 2: >= 64) and method, every error.
    std::vector<double> errors[3][kMethods];
    std::vector<double> apart[kMethods];  // per face: |median tilt - the eyes' median tilt|
    int faces = 0, measured = 0;
    for (const std::string& dir : dirs) {
        for (const tools::AnnotatedPicture& picture : tools::loadAnnotatedSet(dir)) {
            const auto& truth = picture.truth.faces;
            if (truth.empty()) continue;
            const tools::scenes::Photo photo{picture.pixels, {}};
            // tilts[face][method]: roll - angle per placement where the face was found.
            std::vector<std::vector<std::vector<double>>> tilts(truth.size(),
                                                                std::vector<std::vector<double>>(kMethods));
            for (double angle : angles)
                for (auto [sx, sy] : shifts) {
                    const Turned t = turn(photo, angle, sx, sy);
                    const std::vector<detector::Face> found = detector.detect(t.pixels);
                    for (std::size_t i = 0; i < truth.size(); ++i) {
                        const IntRect& b = truth[i];
                        const Point c = t.to((b.left + b.right) / 2.0, (b.top + b.bottom) / 2.0);
                        const double side = std::sqrt(double(b.width()) * b.height());
                        const detector::Face* best = nullptr;
                        double bestDistance = side / 2;
                        for (const auto& f : found) {
                            const Point fc = centre(
                                RectF{float(f.box.left), float(f.box.top), float(f.box.right), float(f.box.bottom)});
                            const double d = std::hypot(double(fc.x) - c.x, double(fc.y) - c.y);
                            if (d < bestDistance) bestDistance = d, best = &f;
                        }
                        if (!best) continue;
                        const RectF box{float(best->box.left), float(best->box.top), float(best->box.right),
                                        float(best->box.bottom)};
                        mesh.presence(t.pixels, box, detector::rollFromEyes(best->keypoints), ws, landmarks);
                        const double eyes =
                            angleOf(mean(landmarks[33], landmarks[133]), mean(landmarks[263], landmarks[362]));
                        const double mouth = angleOf(landmarks[61], landmarks[291]);
                        const double both = eyes + wrap(mouth - eyes) / 2;
                        const auto& k = best->keypoints;  // eyes (right, left), nose, mouth, ears
                        const double eyeLine = detector::rollFromEyes(k);
                        const double eyesEars = eyeLine + wrap(angleOf(k[4], k[5]) - eyeLine) / 2;
                        const double int8 = mesh.look(t.pixels, box, eyeLine, ws).roll;
                        const double rolls[kMethods] = {eyeLine, eyesEars, best->roll, eyes, both, int8};
                        for (int m = 0; m < kMethods; ++m)
                            if (std::isfinite(rolls[m])) tilts[i][m].push_back(wrap(rolls[m] - angle));
                    }
                }
            for (std::size_t i = 0; i < truth.size(); ++i) {
                ++faces;
                if (static_cast<int>(tilts[i][0].size()) * 2 < placements) continue;
                ++measured;
                const double side = std::sqrt(double(truth[i].width()) * truth[i].height());
                const int size = side < 32 ? 0 : side < 64 ? 1 : 2;
                const double eyesMedian = circularMedian(tilts[i][0]);
                for (int m = 0; m < kMethods; ++m) {
                    if (tilts[i][m].empty()) continue;
                    const double median = circularMedian(tilts[i][m]);
                    for (double v : tilts[i][m]) errors[size][m].push_back(std::abs(wrap(v - median)));
                    apart[m].push_back(std::abs(wrap(median - eyesMedian)));
                }
            }
            std::fprintf(stderr, "%s/%s\n", picture.set.c_str(), picture.truth.file.c_str());
        }
    }
    std::printf("%d annotated faces, %d found in at least half of %d placements (angles x shifts)\n", faces, measured,
                placements);
    std::printf("%-12s %-10s %7s %7s %7s %7s\n", "face side", "method", "samples", "mean", "p90", "p99");
    const char* const sizes[4] = {"< 32 px", "32-64 px", ">= 64 px", "all"};
    for (int s = 0; s < 4; ++s)
        for (int m = 0; m < kMethods; ++m) {
            std::vector<double> v;
            for (int k = 0; k < 3; ++k)
                if (s == 3 || s == k) v.insert(v.end(), errors[k][m].begin(), errors[k][m].end());
            double sum = 0;
            for (double e : v) sum += e;
            std::printf("%-12s %-10s %7zu %7.2f %7.2f %7.2f\n", sizes[s], kMethodNames[m], v.size(),
                        v.empty() ? NAN : sum / v.size(), percentile(v, 0.9), percentile(v, 0.99));
        }
    std::printf("\n%-10s %7s %7s %7s  (per face: the median tilt's distance from the eyes')\n", "method", "mean", "p90",
                "max");
    for (int m = 1; m < kMethods; ++m) {
        double sum = 0;
        for (double e : apart[m]) sum += e;
        std::printf("%-10s %7.2f %7.2f %7.2f\n", kMethodNames[m], apart[m].empty() ? NAN : sum / apart[m].size(),
                    percentile(apart[m], 0.9), percentile(apart[m], 1.0));
    }
    return 0;
}
