// The face detector's cost: what DetectFaces does (snapshot BMP bytes to rectangles) against
// OpenCV's Haar default as users run it (grey, equalizeHist, detectMultiScale 1.1 / 3
// neighbours, all cores), on the same frames: screens composed from the test photos at four
// sizes, and 1920x1080 screens with 1, 10 and 100 faces. Also the cascade stage alone.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/cascade_engine.h"
#include "detector/grey.h"
#include "detector/scan.h"
#include "face_eval.h"
#include "face_picture.h"
#include "image/bmp.h"

namespace {

using namespace tavvy;

struct Photos {
    std::vector<tools::AnnotatedImage> truths;
    std::vector<Pixmap> pixels;
};

const Photos& photos() {
    static const Photos all = [] {
        Photos p;
        const std::string dir = std::string(TAVVY_TEST_DATA) + "/faces";
        std::ifstream in(dir + "/faces.json");
        std::stringstream text;
        text << in.rdbuf();
        p.truths = tools::FacesJson::parse(text.str());
        for (const auto& t : p.truths) p.pixels.push_back(tools::loadPicture(dir + "/" + t.file));
        return p;
    }();
    return all;
}

// "photos-WxH": the photos laid out over a screen; "faces-N": N faces in a grid on 1920x1080.
const Pixmap& frame(const std::string& name) {
    static std::map<std::string, Pixmap> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    const Photos& all = photos();
    Pixmap result;
    int w = 0, h = 0, n = 0;
    if (std::sscanf(name.c_str(), "photos-%dx%d", &w, &h) == 2) {
        std::vector<const Pixmap*> pics;
        std::vector<const tools::AnnotatedImage*> truths;
        for (std::size_t i = 0; i < all.pixels.size(); ++i) {
            if (all.pixels[i].width > 1300) continue;
            pics.push_back(&all.pixels[i]);
            truths.push_back(&all.truths[i]);
        }
        result = tools::composeScreen(w, h, pics, truths).pixels;
    } else if (std::sscanf(name.c_str(), "faces-%d", &n) == 1) {
        std::vector<std::pair<const Pixmap*, const tools::AnnotatedImage*>> sources;
        for (std::size_t i = 0; i < all.pixels.size(); ++i) sources.emplace_back(&all.pixels[i], &all.truths[i]);
        result = tools::facesScreen(1920, 1080, n, sources);
    }
    return cache.emplace(name, std::move(result)).first->second;
}

const char* kFrames[] = {"photos-1280x720", "photos-1920x1080", "photos-2560x1440", "photos-3840x2160",
                         "faces-1", "faces-10", "faces-100"};

void DetectFaces(benchmark::State& state) {
    const Pixmap& f = frame(kFrames[state.range(0)]);
    const std::vector<uint8_t> bmp = encodeBmp(fromPixmap(f));
    std::size_t faces = 0;
    for (auto _ : state) faces = detector::detectFacesInBmp(bmp).size();
    state.SetLabel(std::string(kFrames[state.range(0)]) + ", " + std::to_string(faces) + " faces");
}

void CascadeStage(benchmark::State& state) {
    const Pixmap& f = frame(kFrames[state.range(0)]);
    const detector::cascade::CascadeSettings shipped = detector::cascade::shippedSettings();
    std::size_t windows = 0;
    for (auto _ : state) {
        detector::GreyImage grey = detector::toGrey(f);
        if (shipped.equalize) detector::equalizeHistogram(grey);
        detector::ScanSettings s;
        s.scaleFactor = shipped.scaleFactor;
        s.minSize = shipped.minSize;
        windows = detector::groupWindows(detector::scanCascade(detector::builtinCascade(), grey, s),
                                         shipped.minNeighbours).size();
    }
    state.SetLabel(std::string(kFrames[state.range(0)]) + ", " + std::to_string(windows) + " candidates");
}

void OpenCvHaarDefault(benchmark::State& state) {
    const Pixmap& f = frame(kFrames[state.range(0)]);
    static cv::CascadeClassifier cascade(TAVVY_CASCADE_FILE);
    cv::Mat bgra(f.height, f.width, CV_8UC4, const_cast<uint8_t*>(f.bgra.data()));
    std::size_t faces = 0;
    for (auto _ : state) {
        cv::Mat grey;
        cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
        cv::equalizeHist(grey, grey);
        std::vector<cv::Rect> found;
        cascade.detectMultiScale(grey, found, 1.1, 3);
        faces = found.size();
    }
    state.SetLabel(std::string(kFrames[state.range(0)]) + ", " + std::to_string(faces) + " faces");
}

void frames(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(kFrames)); ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

}  // namespace

BENCHMARK(DetectFaces)->Apply(frames);
BENCHMARK(CascadeStage)->Apply(frames);
BENCHMARK(OpenCvHaarDefault)->Apply(frames);
BENCHMARK_MAIN();
