// The face detector's cost: what DetectFaces does (snapshot BMP bytes to rectangles, shipped
// settings, both cores) against OpenCV's Haar default as users run it (grey, equalizeHist,
// detectMultiScale 1.1 / 3 neighbours, all cores) on the same frames; Tavvy's side keeps one
// Detector, as Ondrix.dll does:
//   photos-WxH      the annotated photos of both sets at their own size, laid out in rows over a
//                   1280x720, 1920x1080, 2560x1440 and 3840x2160 screen (repeated until it is full)
//   desktop-1920x1080  three photos on a desktop wallpaper (a smooth gradient): OpenCV's best case,
//                   most of the screen plain
//   ui-1920x1080    a desktop of windows, bars and text (glyph-like strokes, tiles of the document
//                   screenshot and the printed-text photo); no face
//   faces-N         N faces cut from the photos in a grid on 1920x1080: 1, 10, 100, 1000 faces;
//                   faces-500 is the screen full of small faces (~32 px each)
// Benchmarks are named DetectFaces/<frame>/<tavvy|opencv> (+ "/min_time:0.500/...") and
// measure real time and the whole process's CPU time (all threads), so scripts/bench prints the
// ratios of the medians; this program also prints them itself after the run, with the goals:
//   build/native/tests/bench/detector_bench --benchmark_repetitions=3
// (add --benchmark_filter=1920x1080 and the like for a part). Both sides use both cores: real
// time is what a user waits for on an idle machine; on a busy one the CPU time is steadier.
// DetectFaces/<frame>/tavvy-floats is Tavvy with the network in floats on every processor (the
// bf16 setting off; the same as tavvy on a processor without AVX-512 BF16).
//
// Peak memory of DetectFaces at 1080p and 4K (and at 1000 faces):
//   build/native/tests/bench/detector_bench --peak-memory
// runs each engine twice per frame, each time with the process's peak resident set reset
// (/proc/self/clear_refs) after the allocator has returned its free pages (malloc_trim), and
// prints the peak above the resident set before each call, and what the first call left resident.
// The same from outside, for a whole process (reading the file included):
//   build/native/tests/bench/detector_bench --write-frames /tmp/frames
//   /usr/bin/time -v build/native/tools/tavvy-cli detect /tmp/frames/photos-3840x2160.bmp
//   (the "Maximum resident set size" line, in KB)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/detector.h"
#include "face_eval.h"
#include "face_picture.h"
#include "image/bmp.h"
#include "source_paths.h"

namespace {

using namespace tavvy;

const std::vector<tools::AnnotatedPicture>& pictures() {
    static const std::vector<tools::AnnotatedPicture> all = [] {
        std::vector<tools::AnnotatedPicture> a;
        for (const char* set : {"/faces", "/faces2"})
            for (auto& p : tools::loadAnnotatedSet(test::testData() + set)) a.push_back(std::move(p));
        return a;
    }();
    return all;
}

const tools::AnnotatedPicture& picture(const std::string& file) {
    for (const auto& p : pictures())
        if (p.truth.file == file) return p;
    throw std::runtime_error("no test picture " + file);
}

// Photos with faces, not the composed screens: the sets' own pictures up to 1300 px wide,
// alternating between the two sets.
std::vector<const tools::AnnotatedPicture*> photos() {
    std::vector<const tools::AnnotatedPicture*> first, second, out;
    for (const auto& p : pictures()) {
        if (p.truth.faces.empty() || p.pixels.width > 1300 || p.truth.file.rfind("screen_", 0) == 0) continue;
        (p.set == "faces" ? first : second).push_back(&p);
    }
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) out.push_back(first[i]);
        if (i < second.size()) out.push_back(second[i]);
    }
    return out;
}

Pixmap makeFrame(const std::string& name) {
    int w = 0, h = 0, n = 0;
    if (std::sscanf(name.c_str(), "photos-%dx%d", &w, &h) == 2) {
        std::vector<const Pixmap*> pics;
        std::vector<const tools::AnnotatedImage*> truths;
        for (int round = 0; round < 8; ++round)  // enough to fill 3840x2160
            for (const auto* p : photos()) {
                pics.push_back(&p->pixels);
                truths.push_back(&p->truth);
            }
        return tools::composeScreen(w, h, pics, truths).pixels;
    }
    if (std::sscanf(name.c_str(), "desktop-%dx%d", &w, &h) == 2) {
        Pixmap screen = Pixmap::create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = screen.at(x, y);
                p[0] = static_cast<uint8_t>(150 + 90 * y / h);  // blue to light blue
                p[1] = static_cast<uint8_t>(110 + 80 * y / h + 20 * x / w);
                p[2] = static_cast<uint8_t>(70 + 60 * y / h);
            }
        int x = 80;
        for (const char* file : {"skimage_astronaut.png", "dlib_2008_001322.png", "mpl_grace_hopper.png"}) {
            const Pixmap& photo = picture(file).pixels;
            for (int y = 0; y < photo.height && 120 + y < h; ++y)
                for (int px = 0; px < photo.width && x + px < w; ++px)
                    std::copy_n(photo.at(px, y), 4, screen.at(x + px, 120 + y));
            x += photo.width + 60;
        }
        return screen;
    }
    if (std::sscanf(name.c_str(), "ui-%dx%d", &w, &h) == 2)
        return tools::uiScreen(w, h, {&picture("human_typedoc.png").pixels, &picture("skimage_text.png").pixels});
    if (std::sscanf(name.c_str(), "faces-%d", &n) == 1) {
        std::vector<std::pair<const Pixmap*, const tools::AnnotatedImage*>> sources;
        for (const auto* p : photos()) sources.emplace_back(&p->pixels, &p->truth);
        return tools::facesScreen(1920, 1080, n, sources);
    }
    throw std::runtime_error("no frame " + name);
}

struct Frame {
    Pixmap pixels;
    std::vector<uint8_t> bmp;  // the snapshot's bytes, as CaptureScreen writes them
};

const Frame& frame(const std::string& name) {
    static std::map<std::string, Frame> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        Frame f;
        f.pixels = makeFrame(name);
        f.bmp = encodeBmp(fromPixmap(f.pixels));
        it = cache.emplace(name, std::move(f)).first;
    }
    return it->second;
}

const char* kFrames[] = {"photos-1920x1080", "desktop-1920x1080", "faces-500", "ui-1920x1080", "photos-1280x720",
                         "photos-2560x1440", "photos-3840x2160",  "faces-1",   "faces-10",     "faces-100",
                         "faces-1000"};

cv::CascadeClassifier& opencvCascade() {
    static cv::CascadeClassifier cascade(TAVVY_CASCADE_FILE);
    if (cascade.empty()) throw std::runtime_error("cannot load " TAVVY_CASCADE_FILE);
    return cascade;
}

// One engine's whole work on a frame; returns the number of faces.
std::size_t runTavvy(const Frame& f) {
    static detector::Detector kept;
    return kept.detectInBmp(f.bmp).size();
}

std::size_t runOpenCv(const Frame& f) {
    const cv::Mat bgra(f.pixels.height, f.pixels.width, CV_8UC4, const_cast<uint8_t*>(f.pixels.bgra.data()));
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> found;
    opencvCascade().detectMultiScale(grey, found, 1.1, 3);
    return found.size();
}

// The same without the face-presence check, on the screens of many faces only: what the check
// adds there.
std::size_t runTavvyUnchecked(const Frame& f) {
    static detector::Detector kept([] {
        detector::DetectorSettings s = detector::shippedSettings();
        s.presenceBias = -100;
        return s;
    }());
    return kept.detectInBmp(f.bmp).size();
}

// The network in floats, where the shipped settings use bfloat16.
std::size_t runTavvyFloats(const Frame& f) {
    static detector::Detector kept([] {
        detector::DetectorSettings s = detector::shippedSettings();
        s.bf16 = false;
        return s;
    }());
    return kept.detectInBmp(f.bmp).size();
}

struct EngineRun {
    const char* name;
    std::size_t (*run)(const Frame&);
};
const EngineRun kEngines[] = {{"tavvy", runTavvy},
                              {"opencv", runOpenCv},
                              {"tavvy-unchecked", runTavvyUnchecked},
                              {"tavvy-floats", runTavvyFloats}};

void registerAll() {
    for (const char* name : kFrames)
        for (const EngineRun& e : kEngines) {
            if (e.run == runTavvyUnchecked && std::strncmp(name, "faces-", 6) != 0) continue;
            const std::string full = std::string("DetectFaces/") + name + "/" + e.name;
            benchmark::RegisterBenchmark(full.c_str(), [name, e](benchmark::State& state) {
                const Frame& f = frame(name);
                std::size_t faces = 0;
                for (auto _ : state) faces = e.run(f);
                state.counters["faces"] = static_cast<double>(faces);
                state.counters["Mpix"] = f.pixels.width * double(f.pixels.height) / 1e6;
            })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(0.5);
        }
}

// The console output, then a summary: per frame the medians (or the mean of one run each),
// the ratios to OpenCV and the goals.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string& name = r.run_name.function_name;  // without "/min_time:..."
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") medians_[name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            } else {
                singles_[name].push_back({r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()});
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        // {real, cpu} median of a benchmark, {0, 0} when it did not run.
        auto ms = [&](const std::string& frame, const char* engine) -> std::pair<double, double> {
            const std::string name = "DetectFaces/" + frame + "/" + engine;
            if (auto it = medians_.find(name); it != medians_.end()) return it->second;
            auto it = singles_.find(name);
            if (it == singles_.end() || it->second.empty()) return {0, 0};
            std::vector<double> real, cpu;
            for (const auto& [r, c] : it->second) real.push_back(r), cpu.push_back(c);
            std::sort(real.begin(), real.end());
            std::sort(cpu.begin(), cpu.end());
            return {real[real.size() / 2], cpu[cpu.size() / 2]};
        };
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("\nDetectFaces, medians in ms: real (wall) time, and CPU time of the whole process (all threads;\n"
                    "less disturbed by other work on the machine). OpenCV threads: %d\n",
                    cv::getNumThreads());
        std::printf("%-17s %8s %8s %7s | %8s %8s %7s  %s\n", "frame", "tavvy", "opencv", "t/cv", "cpu t", "cpu cv",
                    "t/cv", "goal (tavvy/opencv)");
        for (const char* f : kFrames) {
            const auto [t, tc] = ms(f, "tavvy");
            const auto [o, oc] = ms(f, "opencv");
            if (t == 0 && o == 0) continue;
            const std::string name = f;
            const double goal = name == "ui-1920x1080"                                                        ? 0.05
                                : name == "photos-1920x1080" || name == "desktop-1920x1080" || name == "faces-500" ? 0.1
                                                                                                                   : 0;
            std::string verdict = "-";
            if (goal > 0 && t > 0 && o > 0) {
                verdict = "<= " + std::to_string(goal).substr(0, 4) + ": real " + (t / o <= goal ? "met" : "NOT met") +
                          ", cpu " + (tc / oc <= goal ? "met" : "NOT met");
            }
            std::printf("%-17s %8.1f %8.1f %7.3f | %8.1f %8.1f %7.3f  %s\n", f, t, o, ratio(t, o), tc, oc,
                        ratio(tc, oc), verdict.c_str());
        }
        // Growth: time per megapixel over screen sizes, and the time added by faces.
        std::printf("tavvy ms per megapixel (real / cpu):");
        for (const char* f : {"photos-1280x720", "photos-1920x1080", "photos-2560x1440", "photos-3840x2160"}) {
            const Pixmap& p = frame(f).pixels;
            const double mpix = p.width * double(p.height) / 1e6;
            if (const auto [t, tc] = ms(f, "tavvy"); t > 0) std::printf("  %s %.1f / %.1f", f + 7, t / mpix, tc / mpix);
        }
        std::printf("\ntavvy ms by faces on 1920x1080 (real / cpu):");
        for (const char* f : {"faces-1", "faces-10", "faces-100", "faces-500", "faces-1000"})
            if (const auto [t, tc] = ms(f, "tavvy"); t > 0) std::printf("  %s %.1f / %.1f", f + 6, t, tc);
        std::printf("\nwhat the face-presence check adds (real / cpu, goal on faces-100 <= 25%%):");
        for (const char* f : {"faces-1", "faces-10", "faces-100", "faces-500", "faces-1000"}) {
            const auto [t, tc] = ms(f, "tavvy");
            const auto [u, uc] = ms(f, "tavvy-unchecked");
            if (t > 0 && u > 0) std::printf("  %s %+.0f%% / %+.0f%%", f + 6, 100 * (t / u - 1), 100 * (tc / uc - 1));
        }
        std::printf("\n");
    }

private:
    std::map<std::string, std::pair<double, double>> medians_;               // {real, cpu}
    std::map<std::string, std::vector<std::pair<double, double>>> singles_;  // {real, cpu} per run
};

// Resident set and its peak, in KB, from /proc/self/status (-1 where unknown).
long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

int peakMemory() {
    struct Variant {
        const char* name;
        std::size_t (*run)(const Frame&);
    };
    const Variant variants[] = {
        {"tavvy", runTavvy},
        {"tavvy, 1 thread",
         [](const Frame& f) {
             detector::DetectorSettings s = detector::shippedSettings();
             s.threads = 1;
             return detector::detectFaces(toPixmap(decodeBmp(f.bmp)), s).size();
         }},
        {"tavvy, 2 threads",
         [](const Frame& f) {
             detector::DetectorSettings s = detector::shippedSettings();
             s.threads = 2;
             return detector::detectFaces(toPixmap(decodeBmp(f.bmp)), s).size();
         }},
        {"opencv", runOpenCv},
    };
    std::printf("Resident memory added during one call, MB: the first call on the frame (with one-time set-up on\n"
                "the first frame), what stays resident after it, and a later call on the same frame.\n");
    std::printf("%-18s %-18s %7s %11s %9s %11s\n", "frame", "engine", "faces", "first call", "retained", "later call");
    auto trimmedRss = [] {
        malloc_trim(0);  // free pages the allocator still holds would hide new allocations
        return statusKb("VmRSS");
    };
    for (const char* name : {"photos-1920x1080", "photos-3840x2160", "faces-1000"}) {
        const Frame& f = frame(name);
        for (const Variant& v : variants) {
            const long start = trimmedRss();
            if (!resetPeak()) {
                std::fprintf(stderr, "cannot reset the peak through /proc/self/clear_refs; use /usr/bin/time -v\n");
                return 1;
            }
            v.run(f);
            const long first = statusKb("VmHWM") - start;
            const long kept = trimmedRss();
            resetPeak();
            const std::size_t faces = v.run(f);
            const long later = statusKb("VmHWM") - kept;
            std::printf("%-18s %-18s %7zu %11.1f %9.1f %11.1f\n", name, v.name, faces, first / 1024.0,
                        (kept - start) / 1024.0, later / 1024.0);
        }
    }
    return 0;
}

int writeFrames(const std::string& dir) {
    for (const char* name : kFrames) {
        const std::string path = dir + "/" + name + ".bmp";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::vector<uint8_t>& bmp = frame(name).bmp;
        out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--peak-memory") == 0) return peakMemory();
            if (std::strcmp(argv[i], "--write-frames") == 0 && i + 1 < argc) return writeFrames(argv[i + 1]);
        }
        registerAll();
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "detector_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
