// Picture files judged by their first bytes and their size before the rest is read: the same
// message the whole decode would give, without the file's bytes in memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "image/bmp.h"
#include "image/picture_files.h"
#include "image/png.h"
#include "test_util.h"

using namespace tavvy;
using namespace tavvy::test;

namespace {

const std::string kUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";

std::vector<uint8_t> le(uint32_t v, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// A BMP file's 54 bytes of headers (BITMAPINFOHEADER, BI_RGB, no colour table).
std::vector<uint8_t> bmpHeaders(int32_t width, int32_t height, uint16_t bpp, uint32_t offBits = 54) {
    std::vector<uint8_t> h = {'B', 'M'};
    for (const auto& part : {le(0, 4), le(0, 4), le(offBits, 4), le(40, 4), le(static_cast<uint32_t>(width), 4),
                             le(static_cast<uint32_t>(height), 4), le(1, 2), le(bpp, 2), le(0, 4), le(0, 4),
                             le(0, 4), le(0, 4), le(0, 4), le(0, 4)})
        h.insert(h.end(), part.begin(), part.end());
    return h;
}

// A PNG signature and IHDR, then whatever follows.
std::vector<uint8_t> pngHead(uint32_t w, uint32_t h, const std::vector<uint8_t>& after = {}) {
    auto png = pngSignature();
    appendChunk(png, "IHDR", ihdr(w, h, 8, 6));
    png.insert(png.end(), after.begin(), after.end());
    return png;
}

std::vector<uint8_t> chunkHeader(uint32_t length, const char* type) {
    std::vector<uint8_t> out;
    putBe32(out, length);
    out.insert(out.end(), type, type + 4);
    return out;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A regular file of `size` bytes: `head`, then zeros; counts the bytes read from it.
class SparseFile final : public FileSource {
public:
    SparseFile(std::vector<uint8_t> head, uint64_t size) : head_(std::move(head)), size_(size) {}
    uint64_t size() override { return size_; }
    std::size_t read(uint8_t* out, std::size_t n) override {
        n = static_cast<std::size_t>(std::min<uint64_t>(n, size_ - given_));
        for (std::size_t i = 0; i < n; ++i) out[i] = given_ + i < head_.size() ? head_[given_ + i] : 0;
        given_ += n;
        return n;
    }
    std::string shownPath() const override { return "/masks/file"; }
    uint64_t given() const { return given_; }

private:
    std::vector<uint8_t> head_;
    uint64_t size_, given_ = 0;
};

// What reading a file as the program reads a mask or the snapshot says, or "(no error)".
std::string readAs(const std::filesystem::path& file, const FileKind& kind) {
    return errorOf([&] { readWholeFileStd(file, kind); });
}

}  // namespace

// Files below their kind's cap whose first bytes already refuse them: each refused with the
// decoder's own message, with no more than the head read.
TEST(PictureFiles, RefusedByTheirHeadAndSizeUnread) {
    const uint32_t mib = uint32_t{1} << 20;
    const std::string tooLargeMask =
        "PNG image is too large: 16384 x 16384 pixels, above the limit of 33177600 pixels and 16384 pixels a side";
    std::vector<uint8_t> badCrc = pngHead(64, 64);
    badCrc[8 + 8 + 12] ^= 1;  // a byte of the IHDR's data, under its CRC
    const struct {
        const char* name;
        const FileKind& kind;
        std::vector<uint8_t> head;
        uint64_t size;
        std::string message;
    } cases[] = {
        {"zeros behind the signature", kMaskFileKind, pngSignature(), 280 * mib,
         "PNG image is invalid: invalid chunk type"},
        {"250 MB chunk behind a 16384 x 16384 header", kMaskFileKind,
         pngHead(16384, 16384, chunkHeader(250'000'000, "IDAT")), 250'000'045, tooLargeMask},
        {"a chunk longer than the file", kMaskFileKind, pngHead(64, 64, chunkHeader(250'000'000, "IDAT")), 200 * mib,
         kUnexpectedEnd},
        {"a text chunk longer than the file", kMaskFileKind, pngHead(64, 64, chunkHeader(0x7fff0000, "tEXt")),
         100 * mib, kUnexpectedEnd},
        {"a chunk length above 2^31", kMaskFileKind, pngHead(64, 64, chunkHeader(0x80000000u, "IDAT")), 100 * mib,
         "PNG image is invalid: chunk IDAT has an invalid length"},
        {"IHDR's CRC", kMaskFileKind, badCrc, 200 * mib, "PNG image is invalid: CRC error in chunk IHDR"},
        {"IDAT first", kMaskFileKind, joined(pngSignature(), chunkHeader(100 * mib, "IDAT")), 200 * mib,
         "PNG image is invalid: the first chunk is IDAT, not IHDR"},
        {"rows the file cannot hold", kSnapshotFileKind, bmpHeaders(16384, 8192, 32), 500'000'000,
         "Bitmap image is invalid: the file ends inside its pixel rows"},
        {"top-down rows the file cannot hold", kSnapshotFileKind, bmpHeaders(7680, -4320, 24), 90 * mib,
         "Bitmap image is invalid: the file ends inside its pixel rows"},
        {"rows starting past the end", kSnapshotFileKind, bmpHeaders(64, 64, 32, 0x7fffffff), 300 * mib,
         "Bitmap image is invalid: the file ends inside its pixel rows"},
        {"above the pixel limit", kSnapshotFileKind, bmpHeaders(16384, 16384, 1), 40 * mib,
         "Bitmap image is too large: 16384 x 16384 pixels, above the limit of 134217728 pixels and 16384 pixels a "
         "side"},
        {"not a bitmap", kSnapshotFileKind, {'B', 'X'}, 400 * mib,
         "Bitmap image is invalid: the file does not start with a bitmap header"},
        {"above the cap", kSnapshotFileKind, bmpHeaders(64, 64, 32), 600 * mib,
         "The file \"/masks/file\" is too large: 629145600 bytes, above the limit of 536875008 bytes"},
    };
    std::vector<uint8_t> kept;  // read into again and again, as Ondrix.dll reads the snapshot
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparseFile file(c.head, c.size), again(c.head, c.size);
        EXPECT_ERROR(readWhole(file, c.kind), c.message);
        EXPECT_EQ(file.given(), kPictureHeadBytes);
        EXPECT_ERROR(readWhole(again, c.kind, kept), c.message);
        EXPECT_EQ(again.given(), kPictureHeadBytes);
    }
    // The same heads with room for what they declare: read whole.
    SparseFile fits(bmpHeaders(16384, 8192, 1, 62), 62 + 16384 * 8192 / 8);
    EXPECT_EQ(readWhole(fits, kSnapshotFileKind).size(), 62u + 16384 * 8192 / 8);
    // Into kept memory: the whole file, then a smaller one in the same memory, nothing of the
    // larger one left behind.
    const std::vector<uint8_t> small = bmpHeaders(4, 4, 32, 54);
    SparseFile large(small, 54 + 1000), smaller(small, 54 + 64);
    readWhole(large, kSnapshotFileKind, kept);
    ASSERT_EQ(kept.size(), 54u + 1000);
    const uint8_t* memory = kept.data();
    readWhole(smaller, kSnapshotFileKind, kept);
    EXPECT_EQ(kept.data(), memory);
    EXPECT_EQ(kept, joined(small, std::vector<uint8_t>(64, 0)));
}

// Named pipes and devices are refused by what they are, whatever kind is expected.
TEST(PictureFiles, PipesAreRefusedByWhatTheyAre) {
    const auto fifo = std::filesystem::temp_directory_path() / ("tavvy-fifo-" + std::to_string(::getpid()) + ".png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string full = std::filesystem::absolute(fifo).string();
    EXPECT_EQ(readAs(fifo, kMaskFileKind), "Cannot open file \"" + full + "\". Not a regular file");
    EXPECT_EQ(readAs("/dev/zero", kSnapshotFileKind), "Cannot open file \"/dev/zero\". Not a regular file");
    std::filesystem::remove(fifo);
}

// The head check is the decoder's own, as far as the head reaches: on every test picture, cut
// short or not, seen through heads of several sizes, it passes or says what decoding the whole
// file says; and it passes every file that decodes.
TEST(PictureFiles, HeadChecksAgreeWithTheWholeDecode) {
    std::vector<std::vector<uint8_t>> pngs;
    for (const char* folder : {"pngsuite", "png-crashers"})
        for (const auto& e : std::filesystem::directory_iterator(dataDir() / folder))
            if (e.path().extension() == ".png") pngs.push_back(readFile(e.path()));
    ASSERT_GT(pngs.size(), 150u);
    const std::size_t count = pngs.size();
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t keep : {std::size_t{20}, std::size_t{40}, pngs[i].size() / 2, pngs[i].size() - 1})
            if (keep < pngs[i].size()) pngs.emplace_back(pngs[i].begin(), pngs[i].begin() + keep);
    int refusedByHead = 0;
    for (const auto& png : pngs) {
        const std::string whole = errorOf([&] { decodePng(png, kMaxMaskPixels); });
        for (std::size_t headBytes : {std::size_t{8}, std::size_t{33}, std::size_t{100}, kPictureHeadBytes}) {
            const std::span<const uint8_t> head(png.data(), std::min(headBytes, png.size()));
            const std::string early = errorOf([&] { checkMaskHead(head, png.size()); });
            if (early != "(no error)") ++refusedByHead;
            if (early != "(no error)" || whole == "(no error)") {
                ASSERT_EQ(early, whole) << png.size() << " " << headBytes;
            }
        }
    }
    EXPECT_GT(refusedByHead, 100);

    // BMP: every header the decoder reads lies in the head, so the two always agree.
    std::vector<std::vector<uint8_t>> bmps;
    for (uint16_t bpp : {1, 4, 8, 16, 24, 32}) {
        Dib dib;
        dib.width = 13;
        dib.height = 7;
        dib.bitsPerPixel = bpp;
        dib.bits.assign(Dib::stride(13, bpp) * 7, 0x5A);
        if (bpp <= 8) dib.palette.assign(std::size_t{1} << bpp, 0x00112233u);
        const auto file = encodeBmp(dib);
        for (std::size_t keep = 0; keep <= file.size(); keep += std::max<std::size_t>(1, file.size() / 40))
            bmps.emplace_back(file.begin(), file.begin() + keep);
        bmps.push_back(file);
    }
    for (const auto& bmp : bmps) {
        SCOPED_TRACE(bmp.size());
        const std::string whole = errorOf([&] { decodeBmp(bmp); });
        const std::span<const uint8_t> head(bmp.data(), std::min(kBmpHeadBytes, bmp.size()));
        EXPECT_EQ(errorOf([&] { checkBmpHead(head, bmp.size()); }), whole);
    }
}

// decodeBmpInto gives what decoding and expanding gives, at every depth and either row order,
// and fills a pixmap that is already large enough in place; bmpRowsInPlace shows a 32-bit
// file's rows where they lie, in either order.
TEST(PictureFiles, BmpDecodesStraightIntoAPixmap) {
    Pixmap out = Pixmap::create(64, 64);
    const uint8_t* memory = out.bgra.data();
    for (uint16_t bpp : {1, 4, 8, 16, 24, 32}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(bpp) + (topDown ? " top-down" : ""));
            Dib dib;
            dib.width = 13;
            dib.height = 7;
            dib.bitsPerPixel = bpp;
            dib.bits.resize(Dib::stride(13, bpp) * 7);
            for (std::size_t i = 0; i < dib.bits.size(); ++i) dib.bits[i] = static_cast<uint8_t>(i * 37 + 11);
            // A short colour table: indices past it show black.
            if (bpp <= 8) dib.palette = {0xAA112233u, 0x00445566u};
            if (bpp > 1 && bpp <= 8) dib.palette.push_back(0x00778899u);
            auto file = encodeBmp(dib);
            const Pixmap want = toPixmap(decodeBmp(file));
            if (topDown) {
                const int32_t negative = -7;
                std::memcpy(file.data() + 22, &negative, 4);
                const std::size_t stride = Dib::stride(13, bpp), at = file.size() - stride * 7;
                std::vector<uint8_t> rows(file.begin() + at, file.end());
                for (int y = 0; y < 7; ++y)
                    std::memcpy(file.data() + at + y * stride, rows.data() + (6 - y) * stride, stride);
            }
            decodeBmpInto(file, out);
            EXPECT_EQ(out.width, 13);
            EXPECT_EQ(out.height, 7);
            EXPECT_EQ(out.bgra, want.bgra);
            EXPECT_EQ(out.bgra.data(), memory);
            // Only a 32-bit file's rows are read in place: the same B, G, R, inside the file.
            const std::optional<PixelView> rows = bmpRowsInPlace(file);
            ASSERT_EQ(rows.has_value(), bpp == 32);
            if (!rows) continue;
            ASSERT_EQ(rows->width, 13);
            ASSERT_EQ(rows->height, 7);
            for (int32_t y = 0; y < 7; ++y) {
                EXPECT_GE(rows->row(y), file.data() + 54);
                EXPECT_LE(rows->at(13, y), file.data() + file.size());
                for (int32_t x = 0; x < 13; ++x) EXPECT_EQ(std::memcmp(rows->at(x, y), want.at(x, y), 3), 0) << x << ", " << y;
            }
        }
    }
    // A refused file leaves the pixmap as it was.
    const std::vector<uint8_t> kept = out.bgra;
    EXPECT_ERROR(decodeBmpInto(bmpHeaders(4, 4, 32), out), "Bitmap image is invalid: the file ends inside its pixel rows");
    EXPECT_ERROR(bmpRowsInPlace(bmpHeaders(4, 4, 32)), "Bitmap image is invalid: the file ends inside its pixel rows");
    EXPECT_EQ(out.width, 13);
    EXPECT_EQ(out.bgra, kept);
}

// decodePngInto gives decodePng's pixels in B, G, R, X order, on every test picture, into one
// pixmap kept from picture to picture; a refused file says the same, and leaves the pixmap whole
// (its size and its memory agree; its pixels may be half written).
TEST(PictureFiles, PngDecodesStraightIntoAPixmap) {
    Pixmap out;
    int decoded = 0;
    for (const char* folder : {"pngsuite", "png-crashers"}) {
        for (const auto& e : std::filesystem::directory_iterator(dataDir() / folder)) {
            if (e.path().extension() != ".png") continue;
            SCOPED_TRACE(e.path().filename().string());
            const auto bytes = readFile(e.path());
            PngPicture want;
            const std::string message = errorOf([&] { want = decodePng(bytes); });
            EXPECT_EQ(errorOf([&] { decodePngInto(bytes, out); }), message);
            EXPECT_EQ(out.bgra.size(), std::size_t{4} * out.width * out.height);
            if (message != "(no error)") continue;
            ++decoded;
            ASSERT_EQ(out.width, want.width);
            ASSERT_EQ(out.height, want.height);
            std::vector<uint8_t> bgrx(want.rgba.size());
            for (std::size_t i = 0; i < bgrx.size(); i += 4) {
                bgrx[i] = want.rgba[i + 2];
                bgrx[i + 1] = want.rgba[i + 1];
                bgrx[i + 2] = want.rgba[i];
            }
            EXPECT_EQ(out.bgra, bgrx);
        }
    }
    EXPECT_GT(decoded, 150);
}
