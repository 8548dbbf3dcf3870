// The face networks' cost. The detector's network: alone on a 128x128 input, and a whole crop
// (resize + network + decoding) around the astronaut's face, and a whole-picture pass over 640x480
// (one thread), each in floats (arg 0) and in the fastest arithmetic (1: bfloat16 where the
// processor has AVX-512 BF16, otherwise floats again). The face-presence check: a whole
// check (turned crop + network) of the astronaut's face with each build of the kernels (0 plain,
// 1 AVX2, 2 AVX-512; a build the processor lacks is skipped), and its turned crop alone. The
// flat-fill check beside it, on a box of 90 pixels (the astronaut's face) and of 400. The stem
// alone over a row, with each build.
#include <benchmark/benchmark.h>
#include <png.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "detector/check.h"
#include "detector/cnn/cnn_kernels.h"
#include "detector/cnn/face_cnn.h"
#include "detector/cnn/face_mesh_cnn.h"
#include "source_paths.h"

namespace {

using tavvy::Pixmap;
using namespace tavvy::detector;

const FaceCnn& model(int64_t fastest = 1) {
    static const FaceCnn exact(CnnPrecision::Float32), fast(CnnPrecision::Fastest);
    return fastest ? fast : exact;
}

std::string arithmetic(const FaceCnn& cnn) {
    return std::string(cnn.usesBf16() ? "bfloat16" : "float") +
           (cnn.usesWholeNumberStem() ? ", whole-number stem" : "");
}

Pixmap astronaut() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string path = tavvy::test::testData("faces/skimage_astronaut.png");
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
    image.format = PNG_FORMAT_BGRA;
    Pixmap p = Pixmap::create(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
    if (!png_image_finish_read(&image, nullptr, p.bgra.data(), 0, nullptr)) throw std::runtime_error("bad " + path);
    return p;
}

void BM_CnnForward(benchmark::State& state) {
    std::vector<float> input(128 * 128 * 3);
    uint32_t s = 7;
    for (float& f : input) {
        s = s * 1664525u + 1013904223u;
        f = static_cast<float>(s >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    }
    CnnRawOutput out;
    const FaceCnn& cnn = model(state.range(0));
    for (auto _ : state) {
        cnn.forward(input.data(), out);
        benchmark::DoNotOptimize(out.logits.data());
    }
    state.SetLabel(arithmetic(cnn));
}
BENCHMARK(BM_CnnForward)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CnnWholePicture(benchmark::State& state) {
    const Pixmap img = astronaut();
    const int width = 640, height = 480;
    // The input laid out once, so that the pass costs the network's work and a copy of each row.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                bytes[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    img.row(y % img.height)[(x % img.width) * 4 + 2 - c];
    std::vector<float> floats(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) floats[i] = bytes[i] / 127.5f - 1.0f;
    const auto at = [&](int y, int x) { return (static_cast<std::size_t>(y) * width + x) * 3; };
    const CnnInput in{width, height,
                      [&](int y, int x0, int x1, float* row) {
        std::copy(&floats[at(y, x0)], &floats[at(y, x0)] + (x1 - x0) * 3, row);
                      },
                      [&](int y, int x0, int x1, uint8_t* row) {
        std::copy(&bytes[at(y, x0)], &bytes[at(y, x0)] + (x1 - x0) * 3, row);
    }};
    const FaceCnn& cnn = model(state.range(0));
    CnnWorkspace workspace;
    for (auto _ : state) {
        std::vector<CnnFace> faces = cnn.scan(in, 0.5f, workspace);
        benchmark::DoNotOptimize(faces.data());
    }
    state.SetLabel(arithmetic(cnn));
}
BENCHMARK(BM_CnnWholePicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CnnDetectInCrop(benchmark::State& state) {
    const Pixmap img = astronaut();
    CnnWorkspace workspace;
    for (auto _ : state) {
        std::vector<CnnFace> faces = detectInCrop(model(), img, 222, 125, 180, 0.5f, workspace);
        benchmark::DoNotOptimize(faces.data());
    }
}
BENCHMARK(BM_CnnDetectInCrop)->Unit(benchmark::kMillisecond);

// A build of the kernels by name ("generic", "avx2", "avx512", "avx2vnni", "avx512vnni",
// "avx512bf16") where this processor runs it; null where it does not.
const cnn::Kernels* build(const std::string& name) {
    if (name == "generic") return &cnn::kGenericKernels;
#if defined(TAVVY_CNN_HAVE_AVX2)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (name == "avx2") return avx2 ? &cnn::kAvx2Kernels : nullptr;
    if (name == "avx512")
        return avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") ? &cnn::kAvx512Kernels
                                                                                                : nullptr;
    if (name == "avx2vnni") return cnn::haveAvxVnni() ? &cnn::kAvx2VnniKernels : nullptr;
    if (name == "avx512vnni") return cnn::haveAvx512Vnni() ? &cnn::kAvx512VnniKernels : nullptr;
    if (name == "avx512bf16") return cnn::haveAvx512Bf16() ? &cnn::kAvx512Bf16Kernels : nullptr;
#endif
    return nullptr;
}

// The detector's stem over one output row of a 1920-pixel picture (960 pixels of 24 channels),
// with each build: floats (0 plain, 1 AVX2, 2 AVX-512) and whole numbers (3 AVX-VNNI, 4 AVX-512
// VNNI); a build the processor lacks is skipped.
void BM_StemRow(benchmark::State& state) {
    namespace cnn = tavvy::detector::cnn;
    const char* const builds[] = {"generic", "avx2", "avx512", "avx2vnni", "avx512vnni"};
    const cnn::Kernels* kernels = build(builds[state.range(0)]);
    if (!kernels) {
        state.SkipWithError("this processor lacks that build");
        return;
    }
    constexpr int width = 1920, channels = 24;
    constexpr std::size_t padded = (cnn::kStemQPadBefore + width + cnn::kStemQPadAfter) * 3;
    std::vector<float> floats(5 * width * 3), weights(75 * channels), bias(channels), factor(channels),
        out(width / 2 * channels);
    std::vector<uint8_t> whole(5 * padded, 0);
    std::vector<int32_t> packed(cnn::stemQPackedSize(channels));
    uint32_t seed = 1;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < width * 3; ++i) {
            const unsigned p = next();
            floats[static_cast<std::size_t>(r) * width * 3 + i] = p / 127.5f - 1.0f;
            whole[r * padded + cnn::kStemQPadBefore * 3 + i] = static_cast<uint8_t>(p);
        }
    for (float& w : weights) w = static_cast<float>(next()) / 255.0f - 0.5f;
    cnn::packStemQ(weights.data(), channels, packed.data(), factor.data());
    const float* rows[5];
    const uint8_t* rowsQ[5];
    for (int r = 0; r < 5; ++r) {
        rows[r] = floats.data() + static_cast<std::size_t>(r) * width * 3;
        rowsQ[r] = whole.data() + r * padded + cnn::kStemQPadBefore * 3;
    }
    const bool onWholeNumbers = state.range(0) >= 3;
    for (auto _ : state) {
        if (onWholeNumbers)
            kernels->stemRowQ(rowsQ, width, 0, width / 2, packed.data(), factor.data(), bias.data(), channels,
                              out.data());
        else kernels->stemRow(rows, width, 0, width / 2, weights.data(), bias.data(), channels, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(kernels->name);
}
BENCHMARK(BM_StemRow)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_FaceMeshPresence(benchmark::State& state) {
    const char* const builds[] = {"generic", "avx2", "avx512", "avx512bf16"};
    const cnn::Kernels* kernels = build(builds[state.range(0)]);
    if (!kernels) {
        state.SkipWithError("this processor lacks that build");
        return;
    }
    const Pixmap img = astronaut();
    // 3: the detector's own, stages on bfloat16 pairs; its look() as the detector calls it (the
    // presence and the roll's landmarks).
    const FaceMeshCnn net(*kernels, state.range(0) == 3 ? CnnPrecision::Fastest : CnnPrecision::Float32);
    FaceMeshCnn::Workspace ws;
    for (auto _ : state) benchmark::DoNotOptimize(net.look(img, {178, 80, 266, 170}, 10.0f, ws));
    state.SetLabel(kernels->name);
}
BENCHMARK(BM_FaceMeshPresence)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The presence check's crop alone, as the check above takes it.
void BM_FaceMeshCrop(benchmark::State& state) {
    const Pixmap img = astronaut();
    std::vector<float> input(static_cast<std::size_t>(kFaceMeshInputSize) * kFaceMeshInputSize * 3);
    for (auto _ : state) {
        faceMeshCrop(img, {178, 80, 266, 170}, 10.0f, input.data());
        benchmark::DoNotOptimize(input.data());
    }
}
BENCHMARK(BM_FaceMeshCrop)->Unit(benchmark::kMicrosecond);

void BM_FlatShare(benchmark::State& state) {
    const Pixmap img = astronaut();
    const float side = static_cast<float>(state.range(0));
    const tavvy::RectF box{222 - side / 2, 125 - side / 2, 222 + side / 2, 125 + side / 2};
    for (auto _ : state) benchmark::DoNotOptimize(flatShare(img, box));
}
BENCHMARK(BM_FlatShare)->Arg(90)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_CnnLoadWeights(benchmark::State& state) {
    for (auto _ : state) {
        FaceCnn cnn;
        benchmark::DoNotOptimize(&cnn);
    }
}
BENCHMARK(BM_CnnLoadWeights)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
