// PNG reader: every colour type and bit depth, palettes, tRNS and Adam7, over zlib.
//
// The file is walked once to check its chunk structure and CRCs (keeping nothing per chunk),
// then the image data, taken chunk by chunk from the file, is
// inflated row by row straight into a one-row buffer (or, for 8-bit RGBA, into the output
// row itself), unfiltered in place against the previous row and expanded to RGBA. The
// inflater never writes past the exact filtered size the header promises. A picture whose
// pixels would take more than kProveAbove bytes is first inflated into a scratch row to the
// end of its stream (row filters, length and checksum checked) before its memory is taken,
// so junk, cut or lying image data costs neither that memory nor the time to clear it.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/error.h"
#include "image/png.h"
#include "image/png_internal.h"

namespace tavvy {
namespace {

const char kBadHeader[] =
    "The file being read is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corrupted, try obtaining it again";
const char kUnexpectedEnd[] =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";

[[noreturn]] void invalid(const std::string& what) { throw Error("PNG image is invalid: " + what); }

uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

std::string chunkName(uint32_t type) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(type >> (24 - 8 * i));
    return s;
}

constexpr uint32_t tag(const char (&s)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}

struct Layout {
    uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    int channels = 0;
    std::span<const uint8_t> plte, trns;
    // The image data is where it lies in the file: the first IDAT chunk's offset, and the sum of
    // the chunks' lengths. Nothing is kept per chunk, however many there are.
    std::size_t firstIdat = 0;
    uint64_t idatBytes = 0;
    bool hasIdat() const { return firstIdat != 0; }
};

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void checkHeader(Layout& L, std::span<const uint8_t> d) {
    if (d.size() != 13) invalid("IHDR chunk has the wrong length");
    L.width = be32(d.data());
    L.height = be32(d.data() + 4);
    L.depth = d[8];
    L.colourType = d[9];
    if (L.width == 0 || L.height == 0 || L.width > 0x7fffffffu || L.height > 0x7fffffffu)
        invalid("invalid image size " + std::to_string(L.width) + " x " + std::to_string(L.height));
    bool depthOk = false;
    switch (L.colourType) {
        case 0: L.channels = 1; depthOk = L.depth == 1 || L.depth == 2 || L.depth == 4 || L.depth == 8 || L.depth == 16; break;
        case 2: L.channels = 3; depthOk = L.depth == 8 || L.depth == 16; break;
        case 3: L.channels = 1; depthOk = L.depth == 1 || L.depth == 2 || L.depth == 4 || L.depth == 8; break;
        case 4: L.channels = 2; depthOk = L.depth == 8 || L.depth == 16; break;
        case 6: L.channels = 4; depthOk = L.depth == 8 || L.depth == 16; break;
        default: invalid("invalid colour type " + std::to_string(L.colourType));
    }
    if (!depthOk)
        invalid("invalid bit depth " + std::to_string(L.depth) + " for colour type " + std::to_string(L.colourType));
    if (d[10] != 0) invalid("unknown compression method " + std::to_string(d[10]));
    if (d[11] != 0) invalid("unknown filter method " + std::to_string(d[11]));
    if (d[12] > 1) invalid("unknown interlace method " + std::to_string(d[12]));
    L.interlace = d[12];
}

// A valid picture that is more than the caller takes: said as such, with the limit.
void checkSize(const Layout& L, uint64_t maxPixels) {
    maxPixels = std::min<uint64_t>(maxPixels, kMaxPixels);
    if (L.width > static_cast<uint32_t>(kMaxDimension) || L.height > static_cast<uint32_t>(kMaxDimension) ||
        uint64_t{L.width} * L.height > maxPixels)
        throw Error("PNG image is too large: " + std::to_string(L.width) + " x " + std::to_string(L.height) +
                    " pixels, above the limit of " + std::to_string(maxPixels) + " pixels and " +
                    std::to_string(kMaxDimension) + " pixels a side");
}

// Walks the chunks of a file of fileSize bytes whose first bytes are `bytes` (all of them when
// bytes.size() == fileSize). Every chunk's length is checked against the file's size as soon
// as its 8-byte header is in hand; chunks wholly in `bytes` are checked whole. When `bytes`
// ends before the file, the walk stops there and returns what it found: a head is judged by
// exactly the checks the whole file gets, in the same order, as far as the head reaches.
Layout readChunks(std::span<const uint8_t> bytes, uint64_t fileSize, uint64_t maxPixels) {
    checkPngSignature(bytes);
    Layout L;
    std::size_t pos = 8;
    bool haveHeader = false, havePalette = false, idatEnded = false;
    for (;;) {
        if (fileSize - pos < 8) throw Error(kUnexpectedEnd);
        if (bytes.size() - pos < 8) return L;  // the head ends here
        const uint32_t length = be32(bytes.data() + pos);
        const uint32_t type = be32(bytes.data() + pos + 4);
        if (!isLetter(bytes[pos + 4]) || !isLetter(bytes[pos + 5]) || !isLetter(bytes[pos + 6]) ||
            !isLetter(bytes[pos + 7]))
            invalid("invalid chunk type");
        if (length > 0x7fffffffu) invalid("chunk " + chunkName(type) + " has an invalid length");
        // Known from the type alone, before the chunk's data is read or checked.
        if (!haveHeader && type != tag("IHDR")) invalid("the first chunk is " + chunkName(type) + ", not IHDR");
        if (fileSize - pos - 8 < uint64_t{length} + 4) throw Error(kUnexpectedEnd);
        if (bytes.size() - pos - 8 < std::size_t{length} + 4) return L;  // the head ends inside this chunk
        const std::span<const uint8_t> data = bytes.subspan(pos + 8, length);
        const bool critical = (bytes[pos + 4] & 0x20) == 0;
        if (critical || type == tag("tRNS")) {
            const uint32_t expected = be32(bytes.data() + pos + 8 + length);
            const uint32_t actual = static_cast<uint32_t>(crc32(
                crc32(0, bytes.data() + pos + 4, 4), data.data(), static_cast<uInt>(data.size())));
            if (expected != actual) invalid("CRC error in chunk " + chunkName(type));
        }
        const std::size_t at = pos;
        pos += std::size_t{12} + length;

        if (type == tag("IDAT")) {
            if (idatEnded) invalid("IDAT chunks are not consecutive");
            if (L.colourType == 3 && !havePalette) invalid("palette image without a PLTE chunk");
            if (!L.hasIdat()) L.firstIdat = at;
            L.idatBytes += length;
            continue;
        }
        if (L.hasIdat()) idatEnded = true;
        switch (type) {
            case tag("IHDR"):
                if (haveHeader) invalid("duplicate IHDR chunk");
                checkHeader(L, data);
                checkSize(L, maxPixels);
                haveHeader = true;
                break;
            case tag("PLTE"):
                if (havePalette) invalid("duplicate PLTE chunk");
                if (L.hasIdat()) invalid("PLTE chunk after the image data");
                // Grey pictures have no use for a palette; colour ones may carry a suggested one.
                if (L.colourType == 0 || L.colourType == 4) break;
                if (data.empty() || data.size() % 3 || data.size() > 768 ||
                    (L.colourType == 3 && data.size() / 3 > (std::size_t{1} << L.depth))) {
                    if (L.colourType == 3) invalid("invalid palette length");
                    break;
                }
                havePalette = true;
                if (L.colourType == 3) L.plte = data;
                break;
            case tag("tRNS"): {
                // Misplaced, duplicate or malformed transparency is ignored, like other ancillary data.
                if (L.hasIdat() || !L.trns.empty()) break;
                const bool ok = (L.colourType == 0 && data.size() == 2) || (L.colourType == 2 && data.size() == 6) ||
                                (L.colourType == 3 && havePalette && !data.empty() && data.size() <= L.plte.size() / 3);
                if (ok) L.trns = data;
                break;
            }
            case tag("IEND"):
                if (!L.hasIdat()) invalid("no image data (IDAT chunk)");
                return L;
            default:
                if (critical) invalid("unknown critical chunk " + chunkName(type));
                break;
        }
    }
}

// Streams the image data through zlib into caller-sized pieces, taking the IDAT chunks one by
// one from the file (their structure already checked by readChunks).
class Inflater {
public:
    Inflater(std::span<const uint8_t> file, const Layout& L) : file_(file), next_(L.firstIdat) {
        std::memset(&z_, 0, sizeof z_);
        if (inflateInit(&z_) != Z_OK) throw Error("Out of memory while reading a PNG image");
    }
    ~Inflater() { inflateEnd(&z_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Fills exactly n bytes; the image data must hold at least that much.
    void read(uint8_t* out, std::size_t n) {
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(n);
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0 && !feed()) invalid("the image data is cut short");
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                if (z_.avail_out > 0) invalid("the image data is smaller than the picture");
                ended_ = true;
            } else if (r != Z_OK) {
                fail(r);
            }
        }
    }

    // After the last row: the stream must end here (which checks its Adler-32) with nothing after it.
    void finish() {
        uint8_t spare;
        while (!ended_) {
            z_.next_out = &spare;
            z_.avail_out = 1;
            if (z_.avail_in == 0 && !feed()) invalid("the image data is cut short");
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (z_.avail_out == 0) invalid("the image data is larger than the picture");
            if (r == Z_STREAM_END) ended_ = true;
            else if (r != Z_OK) fail(r);
        }
        // Empty IDAT chunks after the stream are harmless.
        if (z_.avail_in > 0 || feed()) invalid("extra data after the compressed image data");
    }

private:
    // The next non-empty IDAT chunk's data as zlib's input; false after the last one.
    bool feed() {
        while (next_ != 0) {
            const uint8_t* p = file_.data() + next_;
            const uint32_t length = be32(p);
            if (be32(p + 4) != tag("IDAT")) {
                next_ = 0;
                break;
            }
            next_ += std::size_t{12} + length;
            if (length == 0) continue;
            z_.next_in = const_cast<Bytef*>(p + 8);
            z_.avail_in = length;
            return true;
        }
        return false;
    }
    [[noreturn]] void fail(int r) {
        if (r == Z_MEM_ERROR) throw Error("Out of memory while reading a PNG image");
        if (r == Z_BUF_ERROR) invalid("the image data is cut short");
        invalid(std::string("corrupt compressed image data (") + (z_.msg ? z_.msg : "zlib error") + ")");
    }

    std::span<const uint8_t> file_;
    std::size_t next_;  // offset of the next chunk to look at; 0 once past the image data
    z_stream z_;
    bool ended_ = false;
};

// Turns one unfiltered row of n pixels into RGBA at dst, stepping `step` bytes per pixel.
struct Expander {
    int colourType, depth;
    bool hasKey = false;            // grey/colour tRNS
    uint16_t keyGrey = 0, keyR = 0, keyG = 0, keyB = 0;
    std::array<uint32_t, 256> lut{};  // palette and scaled grey for depth < 8, as R,G,B,A bytes in memory order

    static void put(uint8_t* d, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = a;
    }

    void row(const uint8_t* s, uint32_t n, uint8_t* d, std::size_t step) const {
        if (depth < 8 || colourType == 3) {
            const int bits = depth;
            const unsigned mask = (1u << bits) - 1;
            for (uint32_t i = 0; i < n; ++i, d += step) {
                const std::size_t bit = static_cast<std::size_t>(i) * bits;
                const unsigned v = (s[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
                std::memcpy(d, &lut[v], 4);
            }
            return;
        }
        switch (colourType * 100 + depth) {
            case 8:
                for (uint32_t i = 0; i < n; ++i, d += step) {
                    const uint8_t v = s[i];
                    put(d, v, v, v, hasKey && v == keyGrey ? 0 : 255);
                }
                break;
            case 16:
                for (uint32_t i = 0; i < n; ++i, d += step, s += 2) {
                    const uint16_t v = static_cast<uint16_t>(s[0] << 8 | s[1]);
                    put(d, s[0], s[0], s[0], hasKey && v == keyGrey ? 0 : 255);
                }
                break;
            case 208:
                for (uint32_t i = 0; i < n; ++i, d += step, s += 3) {
                    const bool t = hasKey && s[0] == keyR && s[1] == keyG && s[2] == keyB;
                    put(d, s[0], s[1], s[2], t ? 0 : 255);
                }
                break;
            case 216:
                for (uint32_t i = 0; i < n; ++i, d += step, s += 6) {
                    const bool t = hasKey && (s[0] << 8 | s[1]) == keyR && (s[2] << 8 | s[3]) == keyG &&
                                   (s[4] << 8 | s[5]) == keyB;
                    put(d, s[0], s[2], s[4], t ? 0 : 255);
                }
                break;
            case 408:
                for (uint32_t i = 0; i < n; ++i, d += step, s += 2) put(d, s[0], s[0], s[0], s[1]);
                break;
            case 416:
                for (uint32_t i = 0; i < n; ++i, d += step, s += 4) put(d, s[0], s[0], s[0], s[2]);
                break;
            case 608:
                if (step == 4) {
                    std::memcpy(d, s, static_cast<std::size_t>(n) * 4);
                } else {
                    for (uint32_t i = 0; i < n; ++i, d += step, s += 4) std::memcpy(d, s, 4);
                }
                break;
            case 616:
                for (uint32_t i = 0; i < n; ++i, d += step, s += 8) put(d, s[0], s[2], s[4], s[6]);
                break;
        }
    }
};

PngTransparency classify(const Layout& L) {
    if (L.colourType == 4 || L.colourType == 6) return PngTransparency::PerPixel;
    if (L.trns.empty()) return PngTransparency::None;
    if (L.colourType != 3) return PngTransparency::Single;
    const auto below = std::count_if(L.trns.begin(), L.trns.end(), [](uint8_t a) { return a < 255; });
    return below > 1 ? PngTransparency::PerPixel : below == 1 ? PngTransparency::Single : PngTransparency::None;
}

Expander makeExpander(const Layout& L, PngTransparency kind) {
    Expander e{L.colourType, L.depth};
    const auto rgba = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        const uint8_t px[4] = {r, g, b, a};
        uint32_t v;
        std::memcpy(&v, px, 4);
        return v;
    };
    if (L.colourType == 3) {
        // Indices past the palette show opaque black.
        e.lut.fill(rgba(0, 0, 0, 255));
        const std::size_t colours = L.plte.size() / 3;
        for (std::size_t i = 0; i < colours; ++i) {
            uint8_t a = i < L.trns.size() ? L.trns[i] : 255;
            if (kind == PngTransparency::Single) a = a < 255 ? 0 : 255;
            e.lut[i] = rgba(L.plte[3 * i], L.plte[3 * i + 1], L.plte[3 * i + 2], a);
        }
        return e;
    }
    if (!L.trns.empty()) {
        e.hasKey = true;
        const uint16_t sampleMask = L.depth == 16 ? 0xffff : static_cast<uint16_t>((1u << L.depth) - 1);
        e.keyGrey = static_cast<uint16_t>(L.trns[0] << 8 | L.trns[1]) & sampleMask;
        if (L.colourType == 2) {
            e.keyR = static_cast<uint16_t>(L.trns[0] << 8 | L.trns[1]) & sampleMask;
            e.keyG = static_cast<uint16_t>(L.trns[2] << 8 | L.trns[3]) & sampleMask;
            e.keyB = static_cast<uint16_t>(L.trns[4] << 8 | L.trns[5]) & sampleMask;
        }
    }
    if (L.colourType == 0 && L.depth < 8) {
        const unsigned scale = L.depth == 1 ? 255 : L.depth == 2 ? 85 : 17;
        for (unsigned v = 0; v < (1u << L.depth); ++v) {
            const uint8_t g = static_cast<uint8_t>(v * scale);
            e.lut[v] = rgba(g, g, g, e.hasKey && v == e.keyGrey ? 0 : 255);
        }
    }
    return e;
}

struct Pass {
    uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Pictures above this many bytes of pixels are proven before they are allocated.
constexpr std::size_t kProveAbove = std::size_t{16} << 20;

// Inflates the whole image data into a scratch buffer, checking each row's filter type, the
// exact length and the stream's checksum: what decoding checks, without the picture's memory.
// Large pieces, not rows, keep the inflater's calls few.
void proveImageData(std::span<const uint8_t> file, const Layout& L, unsigned bitsPerPixel) {
    Inflater z(file, L);
    std::vector<uint8_t> scratch(std::size_t{1} << 18);
    for (int p = 0; p < (L.interlace ? 7 : 1); ++p) {
        const Pass pass = L.interlace ? kAdam7[p] : Pass{0, 0, 1, 1};
        if (pass.x0 >= L.width || pass.y0 >= L.height) continue;
        const uint64_t cols = (L.width - pass.x0 + pass.dx - 1) / pass.dx;
        const uint64_t rows = (L.height - pass.y0 + pass.dy - 1) / pass.dy;
        const uint64_t rowBytes = 1 + (cols * bitsPerPixel + 7) / 8;
        const uint64_t total = rows * rowBytes;
        uint64_t filterAt = 0;  // offset in this pass of the next row's filter byte
        for (uint64_t at = 0; at < total;) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(total - at, scratch.size()));
            z.read(scratch.data(), n);
            for (; filterAt < at + n; filterAt += rowBytes)
                if (scratch[filterAt - at] > 4) invalid("unknown row filter type " + std::to_string(scratch[filterAt - at]));
            at += n;
        }
    }
    z.finish();
}

}  // namespace

void checkPngSignature(std::span<const uint8_t> head) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (head.size() < 8 || std::memcmp(head.data(), kSignature, 8) != 0) throw Error(kBadHeader);
}

void checkPngHead(std::span<const uint8_t> head, uint64_t fileSize, uint64_t maxPixels) {
    readChunks(head, fileSize, maxPixels);
}

namespace {

// Decodes into the R, G, B, A rows that pixels(width, height) hands out (top-down, 4 bytes a
// pixel, no padding), once the file has proven itself; returns the kind of transparency.
template <typename Pixels>
PngTransparency decodeRgba(std::span<const uint8_t> bytes, uint64_t maxPixels, Pixels pixels) {
    const Layout L = readChunks(bytes, bytes.size(), maxPixels);
    const PngTransparency transparency = classify(L);
    const Expander expand = makeExpander(L, transparency);
    const unsigned bitsPerPixel = static_cast<unsigned>(L.depth * L.channels);

    // Deflate cannot expand more than 1032 times (a 258-byte match in two bits), so image
    // data too small for the picture is refused before the picture's memory is taken.
    uint64_t filteredSize = 0;
    for (int p = 0; p < (L.interlace ? 7 : 1); ++p) {
        const Pass pass = L.interlace ? kAdam7[p] : Pass{0, 0, 1, 1};
        if (pass.x0 >= L.width || pass.y0 >= L.height) continue;
        const uint64_t cols = (L.width - pass.x0 + pass.dx - 1) / pass.dx;
        const uint64_t rows = (L.height - pass.y0 + pass.dy - 1) / pass.dy;
        filteredSize += rows * (1 + (cols * bitsPerPixel + 7) / 8);
    }
    if (L.idatBytes * 1032 + 1024 < filteredSize) invalid("the image data is smaller than the picture");

    const std::size_t outStride = static_cast<std::size_t>(L.width) * 4;
    if (outStride * L.height > kProveAbove) proveImageData(bytes, L, bitsPerPixel);
    uint8_t* const out = pixels(static_cast<int32_t>(L.width), static_cast<int32_t>(L.height));

    const unsigned filterBpp = std::max(1u, bitsPerPixel / 8);
    Inflater z(bytes, L);
    uint8_t filter = 0;

    if (!L.interlace && L.colourType == 6 && L.depth == 8) {
        // 8-bit RGBA is already the output layout: inflate and unfilter in the output rows.
        std::vector<uint8_t> zeros(outStride, 0);
        for (uint32_t y = 0; y < L.height; ++y) {
            uint8_t* row = out + y * outStride;
            z.read(&filter, 1);
            z.read(row, outStride);
            png_detail::unfilterRow(filter, row, y ? row - outStride : zeros.data(), outStride, filterBpp);
        }
        z.finish();
        return transparency;
    }

    const std::size_t maxRowBytes = (static_cast<std::size_t>(L.width) * bitsPerPixel + 7) / 8;
    std::vector<uint8_t> bufA(maxRowBytes, 0), bufB(maxRowBytes, 0);
    const int passes = L.interlace ? 7 : 1;
    for (int p = 0; p < passes; ++p) {
        const Pass pass = L.interlace ? kAdam7[p] : Pass{0, 0, 1, 1};
        if (pass.x0 >= L.width || pass.y0 >= L.height) continue;
        const uint32_t cols = (L.width - pass.x0 + pass.dx - 1) / pass.dx;
        const uint32_t rows = (L.height - pass.y0 + pass.dy - 1) / pass.dy;
        const std::size_t rowBytes = (static_cast<std::size_t>(cols) * bitsPerPixel + 7) / 8;
        uint8_t* cur = bufA.data();
        uint8_t* prev = bufB.data();
        std::memset(prev, 0, rowBytes);
        for (uint32_t r = 0; r < rows; ++r) {
            z.read(&filter, 1);
            z.read(cur, rowBytes);
            png_detail::unfilterRow(filter, cur, prev, rowBytes, filterBpp);
            const uint32_t y = pass.y0 + r * pass.dy;
            expand.row(cur, cols, out + y * outStride + static_cast<std::size_t>(pass.x0) * 4,
                       static_cast<std::size_t>(pass.dx) * 4);
            std::swap(cur, prev);
        }
    }
    z.finish();
    return transparency;
}

}  // namespace

PngPicture decodePng(std::span<const uint8_t> bytes, uint64_t maxPixels) {
    PngPicture pic;
    pic.transparency = decodeRgba(bytes, maxPixels, [&](int32_t width, int32_t height) {
        pic.rgba.resize(static_cast<std::size_t>(width) * height * 4);
        pic.width = width;
        pic.height = height;
        return pic.rgba.data();
    });
    return pic;
}

void decodePngInto(std::span<const uint8_t> bytes, Pixmap& out, uint64_t maxPixels) {
    decodeRgba(bytes, maxPixels, [&](int32_t width, int32_t height) {
        out.reshape(width, height);
        return out.bgra.data();
    });
    // R, G, B, A to B, G, R, X in place.
    for (std::size_t i = 0; i < out.bgra.size(); i += 4) {
        std::swap(out.bgra[i], out.bgra[i + 2]);
        out.bgra[i + 3] = 0;
    }
}

}  // namespace tavvy
