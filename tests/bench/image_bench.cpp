// Image benchmarks: our PNG reader against libpng on the same bytes, and the capture writer
// against zlib's deflate alone on the same filtered rows. Pairs share a name prefix
// (".../tavvy" and ".../libpng" or ".../zlib_deflate_only"); scripts/bench prints the ratios.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "face_picture.h"
#include "image/png.h"
#include "libpng_ref.h"
#include "source_paths.h"

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& p) { return tavvy::tools::readFileBytes(p.string()); }

void writeBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void flushNothing(png_structp) {}

// An RGBA file as a typical program writes it: libpng defaults (level 6, adaptive filters).
std::vector<uint8_t> libpngDefaultRgba(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &out, writeBytes, flushNothing);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, rgba.data() + static_cast<std::size_t>(y) * w * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A desktop: title bars, flat panels with text-like strokes, a gradient, and two photos from
// the test data pasted in as windows.
std::vector<uint8_t> screenRgba(uint32_t W, uint32_t H) {
    std::vector<uint8_t> px(static_cast<std::size_t>(W) * H * 4);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            uint8_t* p = &px[(static_cast<std::size_t>(y) * W + x) * 4];
            uint8_t r = static_cast<uint8_t>(30 + y / 8), g = static_cast<uint8_t>(60 + x / 16), b = 140;
            if (x > 80 && x < 900 && y > 60 && y < 1000) {
                r = g = b = 250;
                if (y < 90) r = 40, g = 90, b = 180;
                else if ((y - 90) % 18 < 11 && ((x * 13 + (y / 18) * 7) % 23) < 9 && x % 97 < 80) r = g = b = 25;
            }
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    const std::filesystem::path data = tavvy::test::testData();
    const struct {
        const char* file;
        uint32_t x, y;
    } photos[] = {{"faces/opencv_scenetext02.png", 950, 40}, {"faces/skimage_astronaut.png", 300, 520}};
    for (const auto& ph : photos) {
        tavvy::test::RefImage img;
        if (!tavvy::test::libpngDecode(readFile(data / ph.file), img)) continue;
        for (uint32_t y = 0; y < img.height && ph.y + y < H; ++y)
            for (uint32_t x = 0; x < img.width && ph.x + x < W; ++x)
                std::memcpy(&px[((ph.y + y) * static_cast<std::size_t>(W) + ph.x + x) * 4],
                            &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4], 4);
    }
    return px;
}

// A cartoon mask: flat colours inside an ellipse with soft edges, transparent outside.
std::vector<uint8_t> maskRgba(uint32_t n) {
    std::vector<uint8_t> px(static_cast<std::size_t>(n) * n * 4);
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            const double dx = (x - n / 2.0) / (n * 0.45), dy = (y - n / 2.0) / (n * 0.48);
            const double d = std::sqrt(dx * dx + dy * dy);
            const double a = std::clamp((1.0 - d) * 40.0, 0.0, 1.0);
            uint8_t* p = &px[(static_cast<std::size_t>(y) * n + x) * 4];
            const bool eye = std::hypot(x - n * 0.33, y - n * 0.4) < n * 0.08 || std::hypot(x - n * 0.67, y - n * 0.4) < n * 0.08;
            p[0] = eye ? 255 : static_cast<uint8_t>(200 + 50 * dy);
            p[1] = eye ? 255 : static_cast<uint8_t>(120 + 60 * dx);
            p[2] = eye ? 255 : 60;
            p[3] = eye ? 0 : static_cast<uint8_t>(a * 255);
        }
    return px;
}

const std::vector<uint8_t>& screenFile() {
    static const std::vector<uint8_t> f = libpngDefaultRgba(1920, 1080, screenRgba(1920, 1080));
    return f;
}
// Above the size whose image data is inflated and checked once before the picture's memory is
// taken: the cost of that check shows against libpng here.
const std::vector<uint8_t>& screen4kFile() {
    static const std::vector<uint8_t> f = libpngDefaultRgba(3840, 2160, screenRgba(3840, 2160));
    return f;
}
const std::vector<uint8_t>& maskFile() {
    static const std::vector<uint8_t> f = libpngDefaultRgba(512, 512, maskRgba(512));
    return f;
}

// libpng reading 8-bit RGBA as is into one buffer: the least work libpng can do.
void libpngReadRgba(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
    struct Src {
        const std::vector<uint8_t>* f;
        std::size_t pos;
    } src{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_read_fn(png, &src, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<Src*>(png_get_io_ptr(p));
        std::memcpy(out, s->f->data() + s->pos, n);
        s->pos += n;
    });
    png_read_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    pixels.resize(static_cast<std::size_t>(w) * h * 4);
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

void decodeTavvy(benchmark::State& state, const std::vector<uint8_t>& file) {
    for (auto _ : state) {
        tavvy::PngPicture p = tavvy::decodePng(file);
        benchmark::DoNotOptimize(p.rgba.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
void decodeLibpng(benchmark::State& state, const std::vector<uint8_t>& file) {
    for (auto _ : state) {
        std::vector<uint8_t> pixels;
        libpngReadRgba(file, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

void BM_DecodeScreenRgba_tavvy(benchmark::State& s) { decodeTavvy(s, screenFile()); }
void BM_DecodeScreenRgba_libpng(benchmark::State& s) { decodeLibpng(s, screenFile()); }
void BM_DecodeScreen4k_tavvy(benchmark::State& s) { decodeTavvy(s, screen4kFile()); }
void BM_DecodeScreen4k_libpng(benchmark::State& s) { decodeLibpng(s, screen4kFile()); }
void BM_DecodeMask512_tavvy(benchmark::State& s) { decodeTavvy(s, maskFile()); }
void BM_DecodeMask512_libpng(benchmark::State& s) { decodeLibpng(s, maskFile()); }
BENCHMARK(BM_DecodeScreenRgba_tavvy)->Name("DecodeScreen1920x1080Rgba/tavvy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeScreenRgba_libpng)->Name("DecodeScreen1920x1080Rgba/libpng")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeScreen4k_tavvy)->Name("DecodeScreen3840x2160Rgba/tavvy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeScreen4k_libpng)->Name("DecodeScreen3840x2160Rgba/libpng")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMask512_tavvy)->Name("DecodeMask512/tavvy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMask512_libpng)->Name("DecodeMask512/libpng")->Unit(benchmark::kMillisecond);

// The program's own mask pack, every file once per iteration (skipped when the folder is empty).
const std::string& masksDir() {
    static const std::string dir = tavvy::test::sourcePath("Masks");
    return dir;
}
const char* noMasks() {
    static const std::string text = "no masks in " + masksDir();
    return text.c_str();
}
const std::vector<std::vector<uint8_t>>& maskPack() {
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(masksDir(), ec))
            if (e.path().extension() == ".png") out.push_back(readFile(e.path()));
        return out;
    }();
    return files;
}
void BM_DecodeMaskPack_tavvy(benchmark::State& state) {
    if (maskPack().empty()) return state.SkipWithError(noMasks());
    for (auto _ : state)
        for (const auto& f : maskPack()) {
            tavvy::PngPicture p = tavvy::decodePng(f);
            benchmark::DoNotOptimize(p.rgba.data());
        }
    state.counters["files"] = static_cast<double>(maskPack().size());
}
void BM_DecodeMaskPack_libpng(benchmark::State& state) {
    if (maskPack().empty()) return state.SkipWithError(noMasks());
    for (auto _ : state)
        for (const auto& f : maskPack()) {
            std::vector<uint8_t> pixels;
            libpngReadRgba(f, pixels);
            benchmark::DoNotOptimize(pixels.data());
        }
    state.counters["files"] = static_cast<double>(maskPack().size());
}
BENCHMARK(BM_DecodeMaskPack_tavvy)->Name("DecodeMaskPack/tavvy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMaskPack_libpng)->Name("DecodeMaskPack/libpng")->Unit(benchmark::kMillisecond);

// The capture: the screen as a 32-bit pixmap, written as Tavvy.png.
tavvy::Pixmap makeScreenPixmap(uint32_t w, uint32_t h) {
    const auto rgba = screenRgba(w, h);
    tavvy::Pixmap out = tavvy::Pixmap::create(static_cast<int32_t>(w), static_cast<int32_t>(h));
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        out.bgra[i] = rgba[i + 2];
        out.bgra[i + 1] = rgba[i + 1];
        out.bgra[i + 2] = rgba[i];
    }
    return out;
}
const tavvy::Pixmap& screenPixmap() {
    static const tavvy::Pixmap p = makeScreenPixmap(1920, 1080);
    return p;
}
const tavvy::Pixmap& screenPixmap4k() {
    static const tavvy::Pixmap p = makeScreenPixmap(3840, 2160);
    return p;
}

void BM_EncodeCapture_tavvy(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = tavvy::encodePngRgb(screenPixmap(), 1);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["file_bytes"] = static_cast<double>(size);
}

// zlib alone at the same settings on the rows already Sub-filtered: the floor for the writer.
void BM_EncodeCapture_deflateOnly(benchmark::State& state) {
    const tavvy::Pixmap& p = screenPixmap();
    const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(p.width);
    std::vector<uint8_t> filtered(rowBytes * p.height);
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* d = &filtered[y * rowBytes];
        d[0] = 1;
        const uint8_t* s = p.row(y);
        for (int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                d[1 + 3 * x + c] = static_cast<uint8_t>(s[4 * x + 2 - c] - (x ? s[4 * (x - 1) + 2 - c] : 0));
    }
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(filtered.size())));
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
        benchmark::DoNotOptimize(out.data());
        deflateEnd(&z);
    }
}
BENCHMARK(BM_EncodeCapture_tavvy)->Name("EncodeCapture1920x1080/tavvy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeCapture_deflateOnly)->Name("EncodeCapture1920x1080/zlib_deflate_only")->Unit(benchmark::kMillisecond);

// The capture writer on 1, 2 and 4 threads (wall-clock time: the work is spread over threads);
// threads:1 is the single zlib stream. scripts/bench prints each against threads:1, and the
// file size against the single stream's.
void encodeThreads(benchmark::State& state, const tavvy::Pixmap& screen) {
    const unsigned threads = static_cast<unsigned>(state.range(0));
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = tavvy::encodePngRgb(screen, threads);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    static std::map<const tavvy::Pixmap*, std::size_t> singleSizes;  // benchmarks run one at a time
    auto it = singleSizes.find(&screen);
    if (it == singleSizes.end()) it = singleSizes.emplace(&screen, tavvy::encodePngRgb(screen, 1).size()).first;
    state.counters["file_bytes"] = static_cast<double>(size);
    state.counters["size_vs_single"] = static_cast<double>(size) / static_cast<double>(it->second);
}
void BM_EncodeThreads1080(benchmark::State& s) { encodeThreads(s, screenPixmap()); }
void BM_EncodeThreads4k(benchmark::State& s) { encodeThreads(s, screenPixmap4k()); }
BENCHMARK(BM_EncodeThreads1080)->Name("EncodeCaptureThreads1920x1080")->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeThreads4k)->Name("EncodeCaptureThreads3840x2160")->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// The same work without the competition for cores: the segments the encoder makes for N threads
// (4 per thread, at least 256 KiB of rows each), each encoded alone on this thread with its
// thread CPU time taken, then handed out in order to whichever of N threads is free first, as
// the encoder's threads take them. On a machine whose other work leaves the cores free the
// N-thread encoding takes about the busiest thread's time ("critical_path_ms");
// "critical_vs_single" is that against the whole picture on one thread, in the same run. A busy
// shared machine shows this where the wall-clock ratios above cannot.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
tavvy::Pixmap rowsOf(const tavvy::Pixmap& p, int32_t first, int32_t end) {
    tavvy::Pixmap band = tavvy::Pixmap::create(p.width, end - first);
    std::memcpy(band.bgra.data(), p.row(first), band.bgra.size());
    return band;
}
void criticalPath(benchmark::State& state, const tavvy::Pixmap& screen) {
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    const std::size_t total = (1 + 3 * static_cast<std::size_t>(screen.width)) * screen.height;
    const std::size_t n = std::min({threads * 4, std::max<std::size_t>(1, total / (256 << 10)),
                                    static_cast<std::size_t>(screen.height)});
    std::vector<tavvy::Pixmap> bands;
    for (std::size_t i = 0; i < n; ++i)
        bands.push_back(rowsOf(screen, static_cast<int32_t>(screen.height * i / n),
                               static_cast<int32_t>(screen.height * (i + 1) / n)));
    double critical = 0, single = 0;
    for (auto _ : state) {
        std::vector<double> busy(threads, 0.0);
        for (const auto& band : bands) {
            const double t0 = threadCpuMs();
            auto png = tavvy::encodePngRgb(band, 1);
            benchmark::DoNotOptimize(png.data());
            *std::min_element(busy.begin(), busy.end()) += threadCpuMs() - t0;
        }
        const double t0 = threadCpuMs();
        auto whole = tavvy::encodePngRgb(screen, 1);
        benchmark::DoNotOptimize(whole.data());
        single += threadCpuMs() - t0;
        critical += *std::max_element(busy.begin(), busy.end());
    }
    state.counters["segments"] = static_cast<double>(n);
    state.counters["critical_path_ms"] = benchmark::Counter(critical, benchmark::Counter::kAvgIterations);
    state.counters["single_ms"] = benchmark::Counter(single, benchmark::Counter::kAvgIterations);
    state.counters["critical_vs_single"] = critical / single;
}
void BM_Critical1080(benchmark::State& s) { criticalPath(s, screenPixmap()); }
void BM_Critical4k(benchmark::State& s) { criticalPath(s, screenPixmap4k()); }
BENCHMARK(BM_Critical1080)->Name("EncodeCaptureCriticalPath1920x1080")->ArgName("threads")->Arg(2)->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Critical4k)->Name("EncodeCaptureCriticalPath3840x2160")->ArgName("threads")->Arg(2)->Arg(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
