// PNG writer for captures: 8-bit truecolour (or a palette below 16 bits per pixel), the Sub
// filter on every row, deflate level 7 / window 15 / memLevel 8 / default strategy, and the
// compressed stream cut into IDAT chunks of 65535 bytes. Rows are filtered one at a time and
// fed to deflate as they are ready, so no second copy of the picture is made.
//
// On several threads the rows are cut into segments, one deflate stream each with the same
// settings: each is primed with the 32 KiB of filtered data before it (so matches reach back
// as in one stream) and ends with a sync flush, the last one with the end of the stream. The
// raw segments joined behind the zlib header, with the Adler-32 of all the data combined from
// theirs, are one valid zlib stream.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "core/error.h"
#include "core/workers.h"
#include "image/png.h"

namespace tavvy {
namespace {

constexpr uInt kIdatSize = 65535;

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

void appendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, std::size_t n) {
    putBe32(out, static_cast<uint32_t>(n));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (n) out.insert(out.end(), data, data + n);
    putBe32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

class PngWriter {
public:
    PngWriter(int32_t width, int32_t height, int bitDepth, int colourType) {
        static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        out_.assign(kSignature, kSignature + 8);
        uint8_t ihdr[13];
        for (int i = 0; i < 4; ++i) {
            ihdr[i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (24 - 8 * i));
            ihdr[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (24 - 8 * i));
        }
        ihdr[8] = static_cast<uint8_t>(bitDepth);
        ihdr[9] = static_cast<uint8_t>(colourType);
        ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
        appendChunk(out_, "IHDR", ihdr, sizeof ihdr);
        std::memset(&z_, 0, sizeof z_);
        if (deflateInit2(&z_, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("Out of memory while writing a PNG image");
        buffer_.resize(kIdatSize);
        z_.next_out = buffer_.data();
        z_.avail_out = kIdatSize;
    }
    ~PngWriter() { deflateEnd(&z_); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    std::vector<uint8_t>& out() { return out_; }

    void row(const uint8_t* data, std::size_t n) { compress(data, n, Z_NO_FLUSH); }

    // With compressed = false the IDAT chunks were written by the caller.
    std::vector<uint8_t> finish(bool compressed = true) {
        if (compressed) compress(nullptr, 0, Z_FINISH);
        appendChunk(out_, "IEND", nullptr, 0);
        return std::move(out_);
    }

private:
    void compress(const uint8_t* data, std::size_t n, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(n);
        for (;;) {
            const int r = deflate(&z_, flush);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) throw Error("PNG image could not be compressed");
            if (z_.avail_out == 0) {
                appendChunk(out_, "IDAT", buffer_.data(), kIdatSize);
                z_.next_out = buffer_.data();
                z_.avail_out = kIdatSize;
                if (r == Z_OK && flush != Z_NO_FLUSH) continue;
            }
            if (r == Z_STREAM_END) {
                // The last, shorter chunk; empty when the stream ended exactly at a chunk's end,
                // as libpng writes it.
                appendChunk(out_, "IDAT", buffer_.data(), kIdatSize - z_.avail_out);
                return;
            }
            if (flush == Z_NO_FLUSH && z_.avail_in == 0) return;
        }
    }

    std::vector<uint8_t> out_;
    std::vector<uint8_t> buffer_;
    z_stream z_;
};

void checkSize(int32_t width, int32_t height) {
    if (!checkedImageBytes(width, height, 4))
        throw Error("Picture size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range");
}

// The rows as the file stores them: filter(y, line) writes row y's filter byte and data
// (lineBytes in all); it may throw tavvy::Error for a row it cannot write.
struct FilteredRows {
    std::size_t lineBytes;
    int32_t height;
    std::function<void(int32_t y, uint8_t* line)> filter;
};

// Below this much filtered data a further segment costs more than it saves.
constexpr std::size_t kMinSegmentBytes = std::size_t{256} << 10;
// Segments per thread: a screen's rows differ a lot in how hard they are to compress (photos
// above, a plain panel below), so the threads take small segments in turn instead of one equal
// share each, and finish at about the same time. Each segment costs some tens of bytes.
constexpr std::size_t kSegmentsPerThread = 4;
constexpr std::size_t kWindow = 32768;

class RawDeflate {
public:
    RawDeflate() {
        std::memset(&z_, 0, sizeof z_);
        if (deflateInit2(&z_, 7, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("Out of memory while writing a PNG image");
    }
    ~RawDeflate() { deflateEnd(&z_); }
    RawDeflate(const RawDeflate&) = delete;
    RawDeflate& operator=(const RawDeflate&) = delete;

    void prime(const uint8_t* data, std::size_t n) {
        if (deflateSetDictionary(&z_, data, static_cast<uInt>(n)) != Z_OK)
            throw Error("PNG image could not be compressed");
    }
    // Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH; the output is appended to out.
    void put(const uint8_t* data, std::size_t n, int flush, std::vector<uint8_t>& out) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(n);
        uint8_t buffer[16384];
        for (;;) {
            z_.next_out = buffer;
            z_.avail_out = sizeof buffer;
            const int r = deflate(&z_, flush);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) throw Error("PNG image could not be compressed");
            out.insert(out.end(), buffer, buffer + (sizeof buffer - z_.avail_out));
            if (r == Z_STREAM_END) return;
            if (z_.avail_out != 0 && z_.avail_in == 0 && flush != Z_FINISH) return;
        }
    }

private:
    z_stream z_;
};

struct Segment {
    int32_t firstRow = 0, endRow = 0;
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    std::size_t bytes = 0;  // filtered bytes in it
};

void deflateSegment(const FilteredRows& rows, Segment& segment, bool last) {
    RawDeflate z;
    std::vector<uint8_t> line(rows.lineBytes);
    if (segment.firstRow > 0) {
        // The window before the segment: the last 32 KiB of the rows above it, filtered again.
        const std::size_t above = std::min<std::size_t>(segment.firstRow, (kWindow + rows.lineBytes - 1) / rows.lineBytes);
        std::vector<uint8_t> history(above * rows.lineBytes);
        for (std::size_t i = 0; i < above; ++i)
            rows.filter(static_cast<int32_t>(segment.firstRow - above + i), history.data() + i * rows.lineBytes);
        const std::size_t n = std::min(history.size(), kWindow);
        z.prime(history.data() + history.size() - n, n);
    }
    segment.deflated.reserve(rows.lineBytes * static_cast<std::size_t>(segment.endRow - segment.firstRow) / 4);
    segment.adler = adler32(0, nullptr, 0);
    for (int32_t y = segment.firstRow; y < segment.endRow; ++y) {
        rows.filter(y, line.data());
        segment.adler = adler32(segment.adler, line.data(), static_cast<uInt>(line.size()));
        z.put(line.data(), line.size(), Z_NO_FLUSH, segment.deflated);
    }
    segment.bytes = rows.lineBytes * static_cast<std::size_t>(segment.endRow - segment.firstRow);
    z.put(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH, segment.deflated);
}

// IDAT chunks of 65535 bytes over a stream given in pieces; the last one shorter (empty when
// the stream ends exactly at a chunk's end, as the single stream writes it).
class IdatChunks {
public:
    explicit IdatChunks(std::vector<uint8_t>& out) : out_(out) { buffer_.reserve(kIdatSize); }
    void put(const uint8_t* data, std::size_t n) {
        while (n) {
            const std::size_t take = std::min<std::size_t>(n, kIdatSize - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + take);
            data += take, n -= take;
            if (buffer_.size() == kIdatSize) {
                appendChunk(out_, "IDAT", buffer_.data(), buffer_.size());
                buffer_.clear();
            }
        }
    }
    void finish() { appendChunk(out_, "IDAT", buffer_.data(), buffer_.size()); }

private:
    std::vector<uint8_t>& out_;
    std::vector<uint8_t> buffer_;
};

// Writes IHDR (and PLTE when given), the rows, and IEND.
std::vector<uint8_t> writePng(int32_t width, int32_t height, int bitDepth, int colourType,
                              const std::vector<uint8_t>* plte, const FilteredRows& rows, unsigned threads) {
    if (threads == 0) threads = static_cast<unsigned>(workerCount(0));
    const std::size_t total = rows.lineBytes * static_cast<std::size_t>(rows.height);
    const std::size_t segments =
        threads <= 1 ? 1
                     : std::min<std::size_t>({std::size_t{threads} * kSegmentsPerThread,
                                              std::max<std::size_t>(1, total / kMinSegmentBytes),
                                              static_cast<std::size_t>(rows.height)});
    PngWriter writer(width, height, bitDepth, colourType);
    if (plte) appendChunk(writer.out(), "PLTE", plte->data(), plte->size());
    if (segments <= 1) {
        std::vector<uint8_t> line(rows.lineBytes);
        for (int32_t y = 0; y < rows.height; ++y) {
            rows.filter(y, line.data());
            writer.row(line.data(), line.size());
        }
        return writer.finish();
    }

    std::vector<Segment> parts(segments);
    for (std::size_t i = 0; i < segments; ++i) {
        parts[i].firstRow = static_cast<int32_t>(rows.height * i / segments);
        parts[i].endRow = static_cast<int32_t>(rows.height * (i + 1) / segments);
    }
    const TeamFor team(static_cast<int>(threads));
    team.team().forEach(team.members(), segments,
                        [&](std::size_t i) { deflateSegment(rows, parts[i], i + 1 == segments); });

    std::vector<uint8_t>& out = writer.out();
    std::size_t deflated = 6;
    for (const Segment& part : parts) deflated += part.deflated.size();
    out.reserve(out.size() + deflated + (deflated / kIdatSize + 2) * 12);
    IdatChunks idat(out);
    // The header the single stream has: 32 KiB window, deflate, "maximum compression" level
    // flags (levels 7 to 9), no preset dictionary.
    static const uint8_t kZlibHeader[2] = {0x78, 0xDA};
    idat.put(kZlibHeader, 2);
    uLong adler = adler32(0, nullptr, 0);
    for (Segment& part : parts) {
        idat.put(part.deflated.data(), part.deflated.size());
        // Each segment is far below 2 GiB (the picture's limit is 512 MiB of pixels).
        adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.bytes));
        std::vector<uint8_t>().swap(part.deflated);
    }
    const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    idat.put(trailer, 4);
    idat.finish();
    return writer.finish(false);
}

}  // namespace

std::vector<uint8_t> encodePngRgb(const Pixmap& surface, unsigned threads) {
    checkSize(surface.width, surface.height);
    if (surface.bgra.size() != static_cast<std::size_t>(surface.width) * surface.height * 4)
        throw Error("Pixel buffer does not match the picture size");
    const std::size_t w = static_cast<std::size_t>(surface.width);
    const FilteredRows rows{1 + 3 * w, surface.height, [&](int32_t y, uint8_t* line) {
        line[0] = 1;  // Sub
        const uint8_t* s = surface.row(y);
        uint8_t* d = line + 1;
        uint8_t pr = 0, pg = 0, pb = 0;
        for (std::size_t x = 0; x < w; ++x, s += 4, d += 3) {
            const uint8_t r = s[2], g = s[1], b = s[0];
            d[0] = static_cast<uint8_t>(r - pr);
            d[1] = static_cast<uint8_t>(g - pg);
            d[2] = static_cast<uint8_t>(b - pb);
            pr = r;
            pg = g;
            pb = b;
        }
    }};
    try {
        return writePng(surface.width, surface.height, 8, 2, nullptr, rows, threads);
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while writing a PNG image");
    }
}

std::vector<uint8_t> encodePngPalette(int32_t width, int32_t height, std::span<const uint8_t> indices, int bitDepth,
                                      std::span<const uint32_t> paletteBgrx, unsigned threads) {
    checkSize(width, height);
    if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8)
        throw Error("Palette pictures have 1, 2, 4 or 8 bits per pixel, not " + std::to_string(bitDepth));
    const std::size_t colours = std::size_t{1} << bitDepth;
    if (paletteBgrx.size() != colours) throw Error("The palette must have " + std::to_string(colours) + " entries");
    const std::size_t w = static_cast<std::size_t>(width);
    if (indices.size() != w * static_cast<std::size_t>(height))
        throw Error("Pixel buffer does not match the picture size");

    std::vector<uint8_t> plte(colours * 3);
    for (std::size_t i = 0; i < colours; ++i) {
        plte[3 * i] = static_cast<uint8_t>(paletteBgrx[i] >> 16);
        plte[3 * i + 1] = static_cast<uint8_t>(paletteBgrx[i] >> 8);
        plte[3 * i + 2] = static_cast<uint8_t>(paletteBgrx[i]);
    }
    const std::size_t rowBytes = (w * bitDepth + 7) / 8;
    const FilteredRows rows{1 + rowBytes, height, [&](int32_t y, uint8_t* line) {
        // Packed into the line, then Sub, one byte apart below 16 bits per pixel, from the end.
        uint8_t* packed = line + 1;
        std::fill(packed, packed + rowBytes, 0);
        const uint8_t* s = indices.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            if (s[x] >= colours) throw Error("Palette index " + std::to_string(s[x]) + " is past the palette");
            const std::size_t bit = x * bitDepth;
            packed[bit / 8] |= static_cast<uint8_t>(s[x] << (8 - bitDepth - bit % 8));
        }
        for (std::size_t i = rowBytes - 1; i > 0; --i) packed[i] = static_cast<uint8_t>(packed[i] - packed[i - 1]);
        line[0] = 1;
    }};
    try {
        return writePng(width, height, bitDepth, 3, &plte, rows, threads);
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while writing a PNG image");
    }
}

}  // namespace tavvy
