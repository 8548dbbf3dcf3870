// What one "Capture" costs after the snapshot: the snapshot BMP's bytes to a masked surface
// (read the BMP, detect, read and decode the masks, draw them), on 1920x1080 screens with 10 and
// 100 faces, random masks from the shipped pack.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detector/engine.h"
#include "face_eval.h"
#include "face_picture.h"
#include "image/bmp.h"
#include "masking/draw_masks.h"
#include "masking/masks.h"

namespace {

using namespace tavvy;

std::vector<uint8_t> screenBmp(int faces) {
    const std::string dir = std::string(TAVVY_TEST_DATA) + "/faces";
    std::ifstream in(dir + "/faces.json");
    std::stringstream text;
    text << in.rdbuf();
    static const auto truths = tools::FacesJson::parse(text.str());
    static const auto pixels = [&] {
        std::vector<Pixmap> p;
        for (const auto& t : truths) p.push_back(tools::loadPicture(dir + "/" + t.file));
        return p;
    }();
    std::vector<std::pair<const Pixmap*, const tools::AnnotatedImage*>> sources;
    for (std::size_t i = 0; i < pixels.size(); ++i) sources.emplace_back(&pixels[i], &truths[i]);
    return encodeBmp(fromPixmap(tools::facesScreen(1920, 1080, faces, sources)));
}

std::vector<std::string> shippedMasks() {
    std::vector<DirEntry> entries;
    for (const auto& e : std::filesystem::directory_iterator(TAVVY_MASKS_DIR))
        entries.push_back({e.path().filename().string(), e.is_directory()});
    return maskNamesFromEntries(entries);
}

std::vector<IntRect> detectRects(const Pixmap& screen) {
    std::vector<IntRect> rects;
    for (const auto& f : detector::detectFaces(screen)) rects.push_back({f.left, f.top, f.right, f.bottom});
    return rects;
}

// Random masks from the pack over every face, as a command draws them; returns the decodes.
std::size_t drawRandomMasks(Pixmap& screen, const std::vector<IntRect>& rects, const std::vector<std::string>& masks) {
    MaskPictures pictures(TAVVY_MASKS_DIR, readWholeFileStd);
    PixmapSurface surface(screen);
    Random rng;
    drawMasksOn(surface, rects, [&] {
        const auto seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return chooseMask(masks, true, "", rng, seed);
    }, pictures);
    return pictures.decodes();
}

void MaskScreen(benchmark::State& state) {
    const std::vector<uint8_t> bmp = screenBmp(static_cast<int>(state.range(0)));
    const std::vector<std::string> masks = shippedMasks();
    std::size_t faces = 0, decodes = 0;
    for (auto _ : state) {
        Pixmap screen = toPixmap(decodeBmp(bmp));
        const std::vector<IntRect> rects = detectRects(screen);
        decodes = drawRandomMasks(screen, rects, masks);
        benchmark::DoNotOptimize(screen.bgra.data());
        faces = rects.size();
    }
    state.SetLabel(std::to_string(faces) + " faces found, " + std::to_string(decodes) + " masks decoded");
}

// The part after the detector: masks read, decoded and drawn over the faces it found.
void DrawOnly(benchmark::State& state) {
    const std::vector<uint8_t> bmp = screenBmp(static_cast<int>(state.range(0)));
    const std::vector<std::string> masks = shippedMasks();
    const Pixmap original = toPixmap(decodeBmp(bmp));
    const std::vector<IntRect> rects = detectRects(original);
    for (auto _ : state) {
        state.PauseTiming();
        Pixmap screen = original;
        state.ResumeTiming();
        drawRandomMasks(screen, rects, masks);
        benchmark::DoNotOptimize(screen.bgra.data());
    }
    state.SetLabel(std::to_string(rects.size()) + " faces");
}

BENCHMARK(MaskScreen)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DrawOnly)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
