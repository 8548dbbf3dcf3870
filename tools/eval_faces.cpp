// eval_faces: how the detector does on the annotated photos (tests/data/faces/faces.json).
//
//   eval_faces [--faces DIR] [options]      per-image recall and false faces for: the shipped
//                                           detector, its cascade alone, OpenCV's Haar default as
//                                           users run it (grey, equalizeHist, scale 1.1, 3 neighbours)
//   eval_faces --reference [--faces DIR]    our cascade stage against OpenCV's detectMultiScale with
//                                           the same cascade, grey picture and parameters, on the
//                                           photos and on 1920x1080 screens composed from them
// Options that change the "ours" column: --neighbours N, --scale F, --min-size N, --min-score F,
// --no-equalize, --no-verify, --threads N; --ours-only skips the other columns, --show lists
// every face of the "ours" column with its score.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/cascade_engine.h"
#include "detector/grey.h"
#include "detector/scan.h"
#include "face_eval.h"
#include "face_picture.h"

#ifndef TAVVY_FACES_DIR
#define TAVVY_FACES_DIR "tests/data/faces"
#endif
#ifndef TAVVY_CASCADE_FILE
#define TAVVY_CASCADE_FILE "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"
#endif

using namespace tavvy;
using tools::Box;

namespace {

std::vector<Box> boxes(const std::vector<detector::Face>& faces) {
    std::vector<Box> out;
    for (const auto& f : faces) out.push_back({f.left, f.top, f.right, f.bottom});
    return out;
}

cv::Mat greyMat(const detector::GreyImage& g) {
    return cv::Mat(g.height, g.width, CV_8UC1, const_cast<uint8_t*>(g.pixels.data())).clone();
}

cv::Mat bgrMat(const Pixmap& p) {
    cv::Mat bgra(p.height, p.width, CV_8UC4, const_cast<uint8_t*>(p.bgra.data()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// OpenCV's Haar default as users run it.
std::vector<Box> opencvDefault(cv::CascadeClassifier& cascade, const Pixmap& p) {
    cv::Mat grey;
    cv::cvtColor(bgrMat(p), grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> found;
    cascade.detectMultiScale(grey, found, 1.1, 3);
    std::vector<Box> out;
    for (const auto& r : found) out.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
    return out;
}

double ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Loaded {
    tools::AnnotatedImage truth;
    Pixmap pixels;
};

std::vector<Loaded> loadAll(const std::string& dir) {
    std::ifstream in(dir + "/faces.json");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Loaded> all;
    for (auto& img : tools::FacesJson::parse(text.str())) {
        Loaded l;
        l.pixels = tools::loadPicture(dir + "/" + img.file);
        l.truth = std::move(img);
        all.push_back(std::move(l));
    }
    return all;
}

std::vector<tools::ComposedScreen> composedScreens(const std::vector<Loaded>& all) {
    // Two 1920x1080 screens: the photos in listed order, and in reverse.
    std::vector<tools::ComposedScreen> screens;
    for (int reverse = 0; reverse < 2; ++reverse) {
        std::vector<const Pixmap*> pics;
        std::vector<const tools::AnnotatedImage*> truths;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Loaded& l = all[reverse ? all.size() - 1 - i : i];
            if (l.pixels.width > 1300) continue;  // the big group photo would fill the screen alone
            pics.push_back(&l.pixels);
            truths.push_back(&l.truth);
        }
        screens.push_back(tools::composeScreen(1920, 1080, pics, truths));
        screens.back().truth.file = reverse ? "screen-b (1920x1080)" : "screen-a (1920x1080)";
    }
    return screens;
}

int reference(const std::vector<Loaded>& all, cv::CascadeClassifier& cascade, int neighbours, double scale) {
    std::vector<std::pair<std::string, const Pixmap*>> inputs;
    for (const Loaded& l : all) inputs.push_back({l.truth.file, &l.pixels});
    const auto screens = composedScreens(all);
    for (const auto& s : screens) inputs.push_back({s.truth.file, &s.pixels});
    std::printf("%-28s %6s %6s %8s %8s %9s %9s\n", "picture", "ours", "opencv", "ours-hit", "cv-hit", "ours ms", "opencv ms");
    int worst = 0;
    double worstShare = 1.0;
    for (const auto& [name, pixels] : inputs) {
        detector::GreyImage grey = detector::toGrey(*pixels);
        detector::equalizeHistogram(grey);
        detector::ScanSettings settings;
        settings.scaleFactor = scale;
        auto start = std::chrono::steady_clock::now();
        const auto groups = detector::groupWindows(detector::scanCascade(detector::builtinCascade(), grey, settings), neighbours);
        const double oursMs = ms(start);
        std::vector<Box> ours;
        for (const auto& g : groups) ours.push_back({g.window.x, g.window.y, g.window.x + g.window.width, g.window.y + g.window.height});
        const cv::Mat m = greyMat(grey);
        std::vector<cv::Rect> found;
        start = std::chrono::steady_clock::now();
        cascade.detectMultiScale(m, found, scale, neighbours);
        const double cvMs = ms(start);
        std::vector<Box> theirs;
        for (const auto& r : found) theirs.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
        const double a = tools::matchedShare(ours, theirs, 0.7), b = tools::matchedShare(theirs, ours, 0.7);
        std::printf("%-28s %6zu %6zu %7.1f%% %7.1f%% %9.1f %9.1f\n", name.c_str(), ours.size(), theirs.size(), 100 * a,
                    100 * b, oursMs, cvMs);
        if (std::min(a, b) < worstShare) worstShare = std::min(a, b);
        worst += std::min(a, b) < 0.95;
    }
    std::printf("pictures below 95%% agreement: %d (lowest %.1f%%)\n", worst, 100 * worstShare);
    return worst == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = TAVVY_FACES_DIR;
    bool referenceMode = false;
    bool oursOnly = false;  // skip the cascade-alone and OpenCV columns (for sweeps)
    bool show = false;      // print every detection of "ours" with its score
    detector::cascade::CascadeSettings ours = detector::cascade::shippedSettings();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--faces") dir = value();
        else if (a == "--reference") referenceMode = true;
        else if (a == "--neighbours") ours.minNeighbours = std::atoi(value());
        else if (a == "--scale") ours.scaleFactor = std::atof(value());
        else if (a == "--min-size") ours.minSize = std::atoi(value());
        else if (a == "--min-score") ours.minScore = static_cast<float>(std::atof(value()));
        else if (a == "--no-equalize") ours.equalize = false;
        else if (a == "--no-verify") ours.verify = false;
        else if (a == "--threads") ours.threads = std::atoi(value());
        else if (a == "--ours-only") oursOnly = true;
        else if (a == "--show") show = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const std::vector<Loaded> all = loadAll(dir);
    cv::CascadeClassifier cascade(TAVVY_CASCADE_FILE);
    if (cascade.empty()) {
        std::fprintf(stderr, "cannot load %s\n", TAVVY_CASCADE_FILE);
        return 2;
    }
    if (referenceMode) return reference(all, cascade, 3, 1.1);

    detector::cascade::CascadeSettings cascadeOnly = ours;
    cascadeOnly.verify = false;
    std::printf("%-24s %5s | %-11s | %-11s | %-11s\n", "picture", "faces", "ours", "cascade", "opencv");
    std::printf("%-24s %5s | %4s %6s | %4s %6s | %4s %6s\n", "", "", "hit", "false", "hit", "false", "hit", "false");
    tools::Score total[3];
    double time[3] = {0, 0, 0};
    for (const Loaded& l : all) {
        tools::Score s[3];
        auto start = std::chrono::steady_clock::now();
        const auto found = detector::cascade::detectFaces(l.pixels, ours);
        s[0] = tools::score(boxes(found), l.truth);
        time[0] += ms(start);
        if (show)
            for (const auto& f : found)
                std::printf("    %d %d %d %d score %.3f\n", f.left, f.top, f.right, f.bottom, f.score);
        if (!oursOnly) {
        start = std::chrono::steady_clock::now();
        s[1] = tools::score(boxes(detector::cascade::detectFaces(l.pixels, cascadeOnly)), l.truth);
        time[1] += ms(start);
        start = std::chrono::steady_clock::now();
        s[2] = tools::score(opencvDefault(cascade, l.pixels), l.truth);
        time[2] += ms(start);
        }
        std::printf("%-24s %5d | %4d %6d | %4d %6d | %4d %6d\n", l.truth.file.c_str(), s[0].faces, s[0].found, s[0].falses,
                    s[1].found, s[1].falses, s[2].found, s[2].falses);
        for (int k = 0; k < 3; ++k) {
            total[k].faces += s[k].faces;
            total[k].found += s[k].found;
            total[k].falses += s[k].falses;
        }
    }
    std::printf("%-24s %5d | %4d %6d | %4d %6d | %4d %6d\n", "total", total[0].faces, total[0].found, total[0].falses,
                total[1].found, total[1].falses, total[2].found, total[2].falses);
    std::printf("%-24s %5s | %11.3f | %11.3f | %11.3f\n", "recall", "", double(total[0].found) / total[0].faces,
                double(total[1].found) / total[1].faces, double(total[2].found) / total[2].faces);
    std::printf("%-24s %5s | %11.0f | %11.0f | %11.0f\n", "total ms", "", time[0], time[1], time[2]);
    std::printf("ours: equalize %d, scale %.2f, min size %d, neighbours %d, verify %d (available %d), min score %.2f\n",
                ours.equalize, ours.scaleFactor, ours.minSize, ours.minNeighbours, ours.verify, true,
                ours.minScore);
    return 0;
}
