#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <sys/resource.h>

#include "image/png.h"
#include "libpng_ref.h"
#include "test_util.h"

using namespace tavvy;
using namespace tavvy::test;

namespace {

const std::string kBadHeader =
    "The file being read is not a valid \"Portable Network Graphics\" image because it contains an invalid header. "
    "This file may be corrupted, try obtaining it again";
const std::string kUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";

std::vector<std::filesystem::path> pngsIn(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dataDir() / folder))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The zlib stream of n zero bytes, but for the byte at `at`, which is `value`; made in small
// pieces so that the test's own peak memory stays small.
std::vector<uint8_t> deflateZeros(std::size_t n, std::size_t at = SIZE_MAX, uint8_t value = 0) {
    z_stream z{};
    deflateInit(&z, 1);
    std::vector<uint8_t> in(1 << 16), out;
    uint8_t buf[1 << 14];
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(in.size(), n - done);
        std::fill(in.begin(), in.end(), 0);
        if (at >= done && at < done + piece) in[at - done] = value;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(piece);
        done += piece;
        const int flush = done == n ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

}  // namespace

// Every valid PngSuite picture gives libpng's pixels, and the transparency kind that the
// colour type and tRNS chunk call for.
TEST(PngDecode, PngSuiteMatchesLibpng) {
    int compared = 0;
    for (const auto& path : pngsIn("pngsuite")) {
        const std::string name = path.filename().string();
        if (name[0] == 'x') continue;
        SCOPED_TRACE(name);
        const auto bytes = readFile(path);
        RefImage ref;
        ASSERT_TRUE(libpngDecode(bytes, ref));
        PngPicture pic;
        ASSERT_NO_THROW(pic = decodePng(bytes));
        ASSERT_EQ(pic.width, static_cast<int32_t>(ref.width));
        ASSERT_EQ(pic.height, static_cast<int32_t>(ref.height));

        PngTransparency expected = PngTransparency::None;
        if (ref.colourType & 4)
            expected = PngTransparency::PerPixel;
        else if (ref.colourType == 3 && ref.hasTrns)
            expected = ref.transparentEntries > 1   ? PngTransparency::PerPixel
                       : ref.transparentEntries == 1 ? PngTransparency::Single
                                                     : PngTransparency::None;
        else if (ref.hasTrns)
            expected = PngTransparency::Single;
        EXPECT_EQ(pic.transparency, expected);

        // A Single picture's one transparent colour is fully transparent, whatever its tRNS alpha.
        std::vector<uint8_t> want = ref.rgba;
        if (expected == PngTransparency::Single)
            for (std::size_t i = 3; i < want.size(); i += 4) want[i] = want[i] < 255 ? 0 : 255;
        ASSERT_EQ(pic.rgba.size(), want.size());
        std::size_t firstDiff = want.size();
        for (std::size_t i = 0; i < want.size() && firstDiff == want.size(); ++i)
            if (pic.rgba[i] != want[i]) firstDiff = i;
        EXPECT_EQ(firstDiff, want.size()) << "first differing byte at pixel " << firstDiff / 4 << " channel "
                                          << firstDiff % 4;
        ++compared;
    }
    EXPECT_GT(compared, 150);
}

// Photos and screenshots as real programs write them: every filter type on wide RGB rows.
TEST(PngDecode, RealPicturesMatchLibpng) {
    for (const auto& path : pngsIn("faces")) {
        SCOPED_TRACE(path.filename().string());
        const auto bytes = readFile(path);
        RefImage ref;
        ASSERT_TRUE(libpngDecode(bytes, ref));
        const PngPicture pic = decodePng(bytes);
        EXPECT_TRUE(pic.rgba == ref.rgba);
    }
}

TEST(PngDecode, CorruptPngSuiteFilesAreRefused) {
    const std::string sig = kBadHeader;
    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"xc1n0g08.png", "PNG image is invalid: invalid colour type 1"},
        {"xc9n2c08.png", "PNG image is invalid: invalid colour type 9"},
        {"xcrn0g04.png", sig},
        {"xcsn0g01.png", "PNG image is invalid: CRC error in chunk IDAT"},
        {"xd0n2c08.png", "PNG image is invalid: invalid bit depth 0 for colour type 2"},
        {"xd3n2c08.png", "PNG image is invalid: invalid bit depth 3 for colour type 2"},
        {"xd9n2c08.png", "PNG image is invalid: invalid bit depth 99 for colour type 2"},
        {"xdtn0g01.png", "PNG image is invalid: no image data (IDAT chunk)"},
        {"xhdn0g08.png", "PNG image is invalid: CRC error in chunk IHDR"},
        {"xlfn0g04.png", sig},
        {"xs1n0g01.png", sig},
        {"xs2n0g01.png", sig},
        {"xs4n0g01.png", sig},
        {"xs7n0g01.png", sig},
    };
    int seen = 0;
    for (const auto& path : pngsIn("pngsuite")) {
        const std::string name = path.filename().string();
        if (name[0] != 'x') continue;
        ++seen;
        SCOPED_TRACE(name);
        const std::string message = errorOf([&] { decodePng(readFile(path)); });
        bool listed = false;
        for (const auto& c : cases)
            if (name == c.file) {
                EXPECT_EQ(message, c.message);
                listed = true;
            }
        EXPECT_TRUE(listed) << message;
    }
    EXPECT_EQ(seen, 14);
}

// Hostile files from libpng's collection: each refused with its own message, or decoded; never a
// crash (the sanitizer build runs this too).
TEST(PngDecode, CrashersAreRefusedOrDecoded) {
    const std::map<std::string, std::string> refused = {
        {"bad_iCCP.png", "PNG image is invalid: CRC error in chunk IHDR"},
        {"badadler.png", "PNG image is invalid: corrupt compressed image data (incorrect data check)"},
        {"badcrc.png", "PNG image is invalid: CRC error in chunk IDAT"},
        {"missing_plte.png", "PNG image is invalid: palette image without a PLTE chunk"},
        {"zero_width.png", "PNG image is invalid: invalid image size 0 x 32"},
    };  // the huge_* files and the rest: a chunk that says it is longer than the file
    int decoded = 0;
    for (const auto& path : pngsIn("png-crashers")) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const auto bytes = readFile(path);
        if (name == "empty_ancillary_chunks.png") {
            const PngPicture pic = decodePng(bytes);
            EXPECT_EQ(pic.rgba.size(), static_cast<std::size_t>(pic.width) * pic.height * 4);
            ++decoded;
            continue;
        }
        const auto known = refused.find(name);
        EXPECT_ERROR(decodePng(bytes), known != refused.end() ? known->second : kUnexpectedEnd);
    }
    EXPECT_EQ(decoded, 1);
}

TEST(PngDecode, SignatureAndTruncation) {
    const auto good = readFile(dataDir() / "pngsuite/basn2c08.png");
    EXPECT_ERROR(decodePng({}), kBadHeader);
    EXPECT_ERROR(decodePng(std::vector<uint8_t>(good.begin(), good.begin() + 7)), kBadHeader);
    auto gif = good;
    std::memcpy(gif.data(), "GIF89a", 6);
    EXPECT_ERROR(decodePng(gif), kBadHeader);
    // Cut anywhere after the signature and before the end of IEND: inside a length, a type,
    // chunk data or a CRC.
    for (std::size_t keep : {std::size_t{8}, std::size_t{10}, std::size_t{20}, std::size_t{33}, good.size() / 2,
                             good.size() - 12, good.size() - 1}) {
        SCOPED_TRACE(keep);
        EXPECT_ERROR(decodePng(std::vector<uint8_t>(good.begin(), good.begin() + keep)), kUnexpectedEnd);
    }
    // Bytes after IEND are not part of the picture.
    auto trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_NO_THROW(decodePng(trailing));
}

TEST(PngDecode, StructuralFaultsHaveTheirOwnMessages) {
    const std::vector<uint8_t> oneGreyPixel = {0, 0x80};
    const auto header = ihdr(1, 1, 8, 0);
    auto noHeader = pngSignature();
    appendChunk(noHeader, "IDAT", zlibCompress(oneGreyPixel));
    appendChunk(noHeader, "IEND", {});
    auto unknownCritical = pngSignature();
    appendChunk(unknownCritical, "IHDR", header);
    appendChunk(unknownCritical, "ABCD", {1});
    auto split = pngSignature();
    appendChunk(split, "IHDR", header);
    const auto z = zlibCompress(oneGreyPixel);
    appendChunk(split, "IDAT", std::vector<uint8_t>(z.begin(), z.begin() + 3));
    appendChunk(split, "tEXt", {'a', 0, 'b'});
    appendChunk(split, "IDAT", std::vector<uint8_t>(z.begin() + 3, z.end()));
    appendChunk(split, "IEND", {});

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"IDAT before IHDR", noHeader, "PNG image is invalid: the first chunk is IDAT, not IHDR"},
        {"unknown critical chunk", unknownCritical, "PNG image is invalid: unknown critical chunk ABCD"},
        {"IDAT split by another chunk", split, "PNG image is invalid: IDAT chunks are not consecutive"},
        {"bad filter type", buildPng(header, {5, 0x80}), "PNG image is invalid: unknown row filter type 5"},
        {"interlace method 2", buildPng(ihdr(1, 1, 8, 0, 2), oneGreyPixel),
         "PNG image is invalid: unknown interlace method 2"},
        {"too little data", buildPng(ihdr(2, 2, 8, 0), {0, 1, 2, 0, 3}),
         "PNG image is invalid: the image data is smaller than the picture"},
        {"too much data", buildPng(header, {0, 1, 2}), "PNG image is invalid: the image data is larger than the picture"},
        {"palette too long for 1 bit", buildPng(ihdr(1, 1, 1, 3), {0, 0}, {{"PLTE", std::vector<uint8_t>(9, 7)}}),
         "PNG image is invalid: invalid palette length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERROR(decodePng(c.bytes), c.message);
    }
}

// A valid picture larger than the caller takes is refused as too large, with the limit, at
// its header: the image data is never looked at.
TEST(PngDecode, TooLargeIsSaidAsSuchWithTheLimit) {
    const std::string a = "PNG image is too large: ", b = " pixels a side";
    const struct {
        uint32_t w, h;
        uint64_t maxPixels;
        std::string message;
    } cases[] = {
        {16385, 1, kMaxPixels, a + "16385 x 1 pixels, above the limit of 134217728 pixels and 16384" + b},
        {16384, 16384, kMaxPixels, a + "16384 x 16384 pixels, above the limit of 134217728 pixels and 16384" + b},
        {20000, 20000, kMaxPixels, a + "20000 x 20000 pixels, above the limit of 134217728 pixels and 16384" + b},
        {100000, 100000, kMaxPixels, a + "100000 x 100000 pixels, above the limit of 134217728 pixels and 16384" + b},
        {7681, 4320, kMaxMaskPixels, a + "7681 x 4320 pixels, above the limit of 33177600 pixels and 16384" + b},
        {16384, 2026, kMaxMaskPixels, a + "16384 x 2026 pixels, above the limit of 33177600 pixels and 16384" + b},
        // At the limit the header passes; the (missing) data is what is wrong.
        {7680, 4320, kMaxMaskPixels, "PNG image is invalid: the image data is smaller than the picture"},
        {16384, 8192, kMaxPixels, "PNG image is invalid: the image data is smaller than the picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(errorOf([&] { decodePng(buildPng(ihdr(c.w, c.h, 8, 6), {0}), c.maxPixels); }), c.message);
    }
}

// Image data that fails late (junk, a bad row filter at the end, a cut stream, a wrong
// checksum, data left over) on a picture of 64 MiB: refused with the same message as a small
// picture gets, without the picture's memory.
// The image data is taken from the file chunk by chunk: split into one-byte chunks with empty
// ones between them and 200,000 empty ones after, it is the same picture; data in a chunk after
// the end of the stream is refused.
TEST(PngDecode, ImageDataInManyChunks) {
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < 9; ++y) {
        rows.push_back(static_cast<uint8_t>(y % 5));
        for (uint32_t i = 0; i < 11 * 4; ++i) rows.push_back(static_cast<uint8_t>(y * 31 + i * 7));
    }
    const auto z = zlibCompress(rows);
    auto split = [&](std::size_t emptyAfter, bool dataAfter) {
        auto png = pngSignature();
        appendChunk(png, "IHDR", ihdr(11, 9, 8, 6));
        appendChunk(png, "IDAT", {});
        for (uint8_t byte : z) {
            appendChunk(png, "IDAT", {byte});
            appendChunk(png, "IDAT", {});
        }
        for (std::size_t i = 0; i < emptyAfter; ++i) appendChunk(png, "IDAT", {});
        if (dataAfter) appendChunk(png, "IDAT", {0});
        appendChunk(png, "IEND", {});
        return png;
    };
    const PngPicture want = decodePng(buildPng(ihdr(11, 9, 8, 6), rows));
    EXPECT_EQ(decodePng(split(200000, false)).rgba, want.rgba);
    EXPECT_ERROR(decodePng(split(3, true)), "PNG image is invalid: extra data after the compressed image data");
}

TEST(PngDecode, LargePicturesProveTheirDataBeforeTheMemoryIsTaken) {
    const uint32_t w = 4096, h = 4096;
    const std::size_t rowBytes = std::size_t{w} * 4 + 1;
    // 64 MiB of filtered zeros, compressed piece by piece: the process never holds them.
    auto compressed = deflateZeros(rowBytes * h);
    const auto badLastFilter = deflateZeros(rowBytes * h, rowBytes * (h - 1), 7);
    auto wrongAdler = compressed;
    wrongAdler.back() ^= 1;
    auto cut = compressed;
    cut.resize(cut.size() - 40);
    auto extra = compressed;
    extra.insert(extra.end(), 8, 0);
    auto junk = compressed;
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);

    auto pngOf = [&](const std::vector<uint8_t>& idat) {
        auto png = pngSignature();
        appendChunk(png, "IHDR", ihdr(w, h, 8, 6));
        appendChunk(png, "IDAT", idat);
        appendChunk(png, "IEND", {});
        return png;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> png;
        const char* message;
    } cases[] = {
        {"junk", pngOf(junk), "PNG image is invalid: corrupt compressed image data (incorrect header check)"},
        {"bad filter in the last row", pngOf(badLastFilter), "PNG image is invalid: unknown row filter type 7"},
        {"checksum", pngOf(wrongAdler), "PNG image is invalid: corrupt compressed image data (incorrect data check)"},
        {"cut", pngOf(cut), "PNG image is invalid: the image data is cut short"},
        {"data left over", pngOf(extra), "PNG image is invalid: extra data after the compressed image data"},
    };
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERROR(decodePng(c.png), c.message);
    }
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);  // KiB: a quarter of the picture

    // The same data whole is a picture (the proven path then decodes it).
    const PngPicture pic = decodePng(pngOf(compressed));
    EXPECT_EQ(pic.width, 4096);
    EXPECT_EQ(pic.rgba.size(), std::size_t{64} << 20);
    EXPECT_TRUE(std::all_of(pic.rgba.begin(), pic.rgba.end(), [](uint8_t v) { return v == 0; }));
}

// A picture above the size that is proven first, interlaced, with every filter: libpng's pixels.
TEST(PngDecode, ProvenLargePictureMatchesLibpng) {
    const uint32_t w = 2200, h = 2100;  // 18.5 MB of RGBA
    std::vector<uint8_t> raw;
    uint32_t seed = 99;
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) {
        const uint32_t cols = (w - x0[p] + dx[p] - 1) / dx[p], rows = (h - y0[p] + dy[p] - 1) / dy[p];
        for (uint32_t r = 0; r < rows; ++r) {
            raw.push_back(static_cast<uint8_t>((r + p) % 5));
            for (uint32_t i = 0; i < cols * 3; ++i) {
                seed = seed * 1103515245u + 12345u;
                raw.push_back(static_cast<uint8_t>((seed >> 16) & 0x0f));
            }
        }
    }
    const auto png = buildPng(ihdr(w, h, 8, 2, 1), raw);
    RefImage ref;
    ASSERT_TRUE(libpngDecode(png, ref));
    const PngPicture pic = decodePng(png);
    EXPECT_TRUE(pic.rgba == ref.rgba);
}

// Chunk-level mutations with recomputed CRCs (tests/fuzz/make_png_seeds.py writes them, and
// the fuzzer starts from them): each accepted file gives libpng's pixels. Three faults that
// the standard says a reader must refuse are refused here although libpng, reading only up to
// the last row, lets them pass: data after the zlib stream, a PLTE after the image data of a
// colour picture, an unknown critical chunk after the image data.
TEST(PngDecode, ChunkLevelMutations) {
    const struct {
        const char* file;
        const char* message;  // "" when the picture is accepted
        bool libpngRefuses;
    } cases[] = {
        {"trailing_after_iend.png", "", false},
        {"trailing_in_idat.png", "PNG image is invalid: extra data after the compressed image data", false},
        {"plte_after_idat_palette.png", "PNG image is invalid: palette image without a PLTE chunk", true},
        {"plte_after_idat_rgb.png", "PNG image is invalid: PLTE chunk after the image data", false},
        {"duplicate_plte.png", "PNG image is invalid: duplicate PLTE chunk", true},
        {"unknown_critical_after_idat.png", "PNG image is invalid: unknown critical chunk ABCD", false},
        {"unknown_ancillary.png", "", false},
        {"interlaced_1x1.png", "", false},
        {"interlaced_3x2.png", "", false},
        {"interlaced_9x1_grey.png", "", false},
        {"zero_length_idats.png", "", false},
        {"only_empty_idat.png", "PNG image is invalid: the image data is cut short", true},
    };
    std::size_t seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(sourcePath("tests/fuzz/corpus/png"))) {
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        const auto* c = std::find_if(std::begin(cases), std::end(cases), [&](const auto& c) { return name == c.file; });
        ASSERT_NE(c, std::end(cases)) << "a seed without an expected outcome";
        ++seen;
        const auto bytes = readFile(e.path());
        RefImage ref;
        EXPECT_EQ(libpngDecode(bytes, ref), !c->libpngRefuses);
        if (*c->message) {
            EXPECT_ERROR(decodePng(bytes), c->message);
        } else {
            PngPicture pic;
            ASSERT_NO_THROW(pic = decodePng(bytes));
            EXPECT_EQ(pic.rgba, ref.rgba);
        }
    }
    EXPECT_EQ(seen, std::size(cases));
}

// A 1 x 1 picture whose data inflates to 64 MiB: refused once the one row is full, without
// inflating (or holding) the rest.
TEST(PngDecode, InflationStopsAtTheExpectedSize) {
    // First a header that claims 256 MiB of pixels over a few bytes of data: refused before
    // the pixels are allocated (the peak memory of this process barely moves).
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_ERROR(decodePng(buildPng(ihdr(8192, 8192, 8, 6), std::vector<uint8_t>(100000, 0))),
                 "PNG image is invalid: the image data is smaller than the picture");
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB


    std::vector<uint8_t> bomb(64u << 20, 0);
    const auto png = buildPng(ihdr(1, 1, 8, 0), bomb);
    EXPECT_LT(png.size(), 100000u);
    EXPECT_ERROR(decodePng(png), "PNG image is invalid: the image data is larger than the picture");
}

// Filter types, Adam7 passes of odd sizes and a key colour, checked against libpng on
// pictures built here.
TEST(PngDecode, HandBuiltPicturesMatchLibpng) {
    const struct {
        uint32_t w, h;
        uint8_t depth, colourType, interlace;
    } kinds[] = {{1, 1, 8, 6, 1}, {3, 5, 16, 2, 1}, {9, 9, 2, 0, 1}, {13, 7, 8, 6, 0}, {11, 6, 8, 2, 0}, {5, 4, 16, 6, 0},
                 {7, 7, 4, 3, 1}, {33, 2, 1, 0, 0}, {4, 4, 8, 4, 0}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " depth " << int(k.depth) << " type "
                                        << int(k.colourType) << " interlace " << int(k.interlace));
        const int channels = k.colourType == 2 ? 3 : k.colourType == 6 ? 4 : k.colourType == 4 ? 2 : 1;
        const std::size_t bits = static_cast<std::size_t>(channels) * k.depth;
        // Rows of every pass, each with filter (row number % 5) and pseudo-random bytes.
        std::vector<uint8_t> raw;
        uint32_t seed = 12345;
        const int passes = k.interlace ? 7 : 1;
        static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
        static const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < passes; ++p) {
            const uint32_t px0 = k.interlace ? x0[p] : 0, py0 = k.interlace ? y0[p] : 0;
            const uint32_t pdx = k.interlace ? dx[p] : 1, pdy = k.interlace ? dy[p] : 1;
            if (px0 >= k.w || py0 >= k.h) continue;
            const uint32_t cols = (k.w - px0 + pdx - 1) / pdx, rows = (k.h - py0 + pdy - 1) / pdy;
            for (uint32_t r = 0; r < rows; ++r) {
                raw.push_back(static_cast<uint8_t>((r + p) % 5));
                for (std::size_t i = 0; i < (cols * bits + 7) / 8; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    raw.push_back(static_cast<uint8_t>(seed >> 16));
                }
            }
        }
        std::vector<std::pair<std::string, std::vector<uint8_t>>> extra;
        if (k.colourType == 3) {
            std::vector<uint8_t> plte;
            for (int i = 0; i < 16 * 3; ++i) plte.push_back(static_cast<uint8_t>(i * 5));
            extra.push_back({"PLTE", plte});
            extra.push_back({"tRNS", {0, 128, 255}});
        }
        if (k.colourType == 2) extra.push_back({"tRNS", {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}});
        const auto png = buildPng(ihdr(k.w, k.h, k.depth, k.colourType, k.interlace), raw, extra);
        RefImage ref;
        ASSERT_TRUE(libpngDecode(png, ref));
        PngPicture pic;
        ASSERT_NO_THROW(pic = decodePng(png));
        EXPECT_EQ(pic.rgba, ref.rgba);
    }
}
