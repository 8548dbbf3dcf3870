// What one "Capture" costs after the snapshot: the snapshot BMP's bytes to a masked surface
// (read the BMP, detect, read and decode the masks, draw them), on 1920x1080 screens with 10 and
// 100 faces, random masks from the shipped pack; and the whole of it up to Tavvy.png's bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "detector/engine.h"
#include "face_eval.h"
#include "face_picture.h"
#include "image/bmp.h"
#include "masking/capture_format.h"
#include "masking/draw_masks.h"
#include "masking/mask_folder.h"
#include "masking/masks.h"
#include "source_paths.h"

namespace {

using namespace tavvy;

Pixmap screenPixmap(int32_t width, int32_t height, int faces) {
    static const auto photos = tools::loadAnnotatedSet(test::testData("faces"));
    std::vector<std::pair<const Pixmap*, const tools::AnnotatedImage*>> sources;
    for (const auto& p : photos) sources.emplace_back(&p.pixels, &p.truth);
    return tools::facesScreen(width, height, faces, sources);
}

std::vector<uint8_t> screenBmp(int faces) { return encodeBmp(fromPixmap(screenPixmap(1920, 1080, faces))); }

const std::string& masksFolder() {
    static const std::string folder = test::sourcePath("Masks");
    return folder;
}

std::vector<std::string> shippedMasks() { return maskNamesInFolder(masksFolder()); }

// The faces the detector finds and the roll of each, as a command gets them.
struct Faces {
    std::vector<IntRect> rects;
    std::vector<float> rolls;
};

Faces detect(const std::vector<detector::Face>& found) {
    Faces faces;
    for (const auto& f : found) {
        faces.rects.push_back(f.box);
        faces.rolls.push_back(f.roll);
    }
    return faces;
}

// Random masks from the pack over every face, as a command draws them; returns the decodes.
std::size_t drawRandomMasks(Pixmap& screen, const Faces& faces, const std::vector<std::string>& masks) {
    MaskPictures pictures(maskFilesIn(masksFolder()));
    PixmapSurface surface(screen);
    const std::string noName;
    drawChosenMasks(surface, faces.rects, faces.rolls, {masks, true, noName}, pictures);
    return pictures.decodes();
}

void MaskScreen(benchmark::State& state) {
    const std::vector<uint8_t> bmp = screenBmp(static_cast<int>(state.range(0)));
    const std::vector<std::string> masks = shippedMasks();
    std::size_t faces = 0, decodes = 0;
    for (auto _ : state) {
        Pixmap screen = toPixmap(decodeBmp(bmp));
        const Faces found = detect(detector::detectFaces(screen));
        decodes = drawRandomMasks(screen, found, masks);
        benchmark::DoNotOptimize(screen.bgra.data());
        faces = found.rects.size();
    }
    state.SetLabel(std::to_string(faces) + " faces found, " + std::to_string(decodes) + " masks decoded");
}

// The part after the detector: masks read, decoded and drawn over the faces it found.
void DrawOnly(benchmark::State& state) {
    const std::vector<uint8_t> bmp = screenBmp(static_cast<int>(state.range(0)));
    const std::vector<std::string> masks = shippedMasks();
    const Pixmap original = toPixmap(decodeBmp(bmp));
    const Faces found = detect(detector::detectFaces(original));
    for (auto _ : state) {
        state.PauseTiming();
        Pixmap screen = original;
        state.ResumeTiming();
        drawRandomMasks(screen, found, masks);
        benchmark::DoNotOptimize(screen.bgra.data());
    }
    state.SetLabel(std::to_string(found.rects.size()) + " faces");
}

// "Capture" from the snapshot the program holds to the bytes of Tavvy.png, masks included: the
// snapshot's BMP bytes (Bitmap.bmp), the detector's work on them, the copy to draw on, the masks,
// and the PNG on 1 thread or every core. Only file and screen access are left out.
void CaptureCompute(benchmark::State& state) {
    const Dib snapshot = fromPixmap(screenPixmap(
        static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), static_cast<int>(state.range(2))));
    const unsigned threads = static_cast<unsigned>(state.range(3));
    const std::vector<std::string> masks = shippedMasks();
    std::size_t faces = 0, bytes = 0;
    double phase[5] = {};  // wall-clock ms of each step, summed over the iterations
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t = Clock::now();
        auto lap = [&](int i) {
            const auto now = Clock::now();
            phase[i] += std::chrono::duration<double, std::milli>(now - t).count();
            t = now;
        };
        const std::vector<uint8_t> bmp = encodeBmp(snapshot);
        lap(0);
        const Faces found = detect(detector::detectFacesInBmp(bmp));
        lap(1);
        Pixmap picture = toPixmap(snapshot);
        drawRandomMasks(picture, found, masks);
        lap(2);
        const std::vector<uint8_t> png = encodeCapture(snapshot, picture, threads);
        lap(3);
        benchmark::DoNotOptimize(png.data());
        faces = found.rects.size();
        bytes = png.size();
    }
    const char* names[] = {"bmp_ms", "detect_ms", "draw_ms", "encode_ms"};
    for (int i = 0; i < 4; ++i)
        state.counters[names[i]] = benchmark::Counter(phase[i], benchmark::Counter::kAvgIterations);
    state.SetLabel(std::to_string(faces) + " faces, " + std::to_string(bytes) + " PNG bytes");
}

// 100 masks turned with the head against the same 100 upright (scripts/bench prints the
// ratio turned/upright): the pack decoded beforehand, only the drawing timed.
void DrawHundred(benchmark::State& state, double roll) {
    static const Pixmap original = toPixmap(decodeBmp(screenBmp(100)));
    static const std::vector<IntRect> rects = detect(detector::detectFaces(original)).rects;
    const std::vector<std::string> masks = shippedMasks();
    MaskPictures pictures(maskFilesIn(masksFolder()));
    for (const auto& m : masks) pictures.get(m);
    const std::vector<float> rolls(rects.size(), static_cast<float>(roll));
    for (auto _ : state) {
        state.PauseTiming();
        Pixmap screen = original;
        state.ResumeTiming();
        PixmapSurface surface(screen);
        std::size_t next = 0;
        drawMasksOn(
            surface, rects, [&] { return masks[next++ % masks.size()]; }, pictures, rolls);
        benchmark::DoNotOptimize(screen.bgra.data());
    }
    state.SetLabel(std::to_string(rects.size()) + " masks at " + std::to_string(static_cast<int>(roll)) + " degrees");
}
void TurnedMasks30(benchmark::State& state, double roll) { DrawHundred(state, roll); }
void TurnedMasks45(benchmark::State& state, double roll) { DrawHundred(state, roll); }

BENCHMARK_CAPTURE(TurnedMasks30, tavvy, 30.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TurnedMasks30, upright, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TurnedMasks45, tavvy, 45.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TurnedMasks45, upright, 0.0)->Unit(benchmark::kMillisecond);

BENCHMARK(MaskScreen)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CaptureCompute)
    ->ArgNames({"w", "h", "faces", "threads"})
    ->Args({3840, 2160, 10, 1})
    ->Args({3840, 2160, 10, 2})
    ->Args({1920, 1080, 10, 1})
    ->Args({1920, 1080, 10, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DrawOnly)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
