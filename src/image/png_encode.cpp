// PNG writer for captures: 8-bit truecolour (or a palette below 16 bits per pixel), the Sub
// filter on every row, deflate level 7 / window 15 / memLevel 8 / default strategy, and the
// compressed stream cut into IDAT chunks of 65535 bytes. Rows are filtered one at a time and
// fed to deflate as they are ready, so no second copy of the picture is made.
#include <zlib.h>

#include <cstring>
#include <string>

#include "core/error.h"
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

    std::vector<uint8_t> finish() {
        compress(nullptr, 0, Z_FINISH);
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

}  // namespace

std::vector<uint8_t> encodePngRgb(const Pixmap& surface) {
    checkSize(surface.width, surface.height);
    if (surface.bgra.size() != static_cast<std::size_t>(surface.width) * surface.height * 4)
        throw Error("Pixel buffer does not match the picture size");
    PngWriter writer(surface.width, surface.height, 8, 2);
    const std::size_t w = static_cast<std::size_t>(surface.width);
    std::vector<uint8_t> line(1 + 3 * w);
    line[0] = 1;  // Sub
    for (int32_t y = 0; y < surface.height; ++y) {
        const uint8_t* s = surface.row(y);
        uint8_t* d = line.data() + 1;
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
        writer.row(line.data(), line.size());
    }
    return writer.finish();
}

std::vector<uint8_t> encodePngPalette(int32_t width, int32_t height, std::span<const uint8_t> indices, int bitDepth,
                                      std::span<const uint32_t> paletteBgrx) {
    checkSize(width, height);
    if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8)
        throw Error("Palette pictures have 1, 2, 4 or 8 bits per pixel, not " + std::to_string(bitDepth));
    const std::size_t colours = std::size_t{1} << bitDepth;
    if (paletteBgrx.size() != colours) throw Error("The palette must have " + std::to_string(colours) + " entries");
    const std::size_t w = static_cast<std::size_t>(width);
    if (indices.size() != w * static_cast<std::size_t>(height))
        throw Error("Pixel buffer does not match the picture size");

    PngWriter writer(width, height, bitDepth, 3);
    std::vector<uint8_t> plte(colours * 3);
    for (std::size_t i = 0; i < colours; ++i) {
        plte[3 * i] = static_cast<uint8_t>(paletteBgrx[i] >> 16);
        plte[3 * i + 1] = static_cast<uint8_t>(paletteBgrx[i] >> 8);
        plte[3 * i + 2] = static_cast<uint8_t>(paletteBgrx[i]);
    }
    appendChunk(writer.out(), "PLTE", plte.data(), plte.size());

    const std::size_t rowBytes = (w * bitDepth + 7) / 8;
    std::vector<uint8_t> packed(rowBytes), line(1 + rowBytes);
    line[0] = 1;  // Sub, one byte apart below 16 bits per pixel
    for (int32_t y = 0; y < height; ++y) {
        std::fill(packed.begin(), packed.end(), 0);
        const uint8_t* s = indices.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            if (s[x] >= colours) throw Error("Palette index " + std::to_string(s[x]) + " is past the palette");
            const std::size_t bit = x * bitDepth;
            packed[bit / 8] |= static_cast<uint8_t>(s[x] << (8 - bitDepth - bit % 8));
        }
        line[1] = packed[0];
        for (std::size_t i = 1; i < rowBytes; ++i) line[1 + i] = static_cast<uint8_t>(packed[i] - packed[i - 1]);
        writer.row(line.data(), line.size());
    }
    return writer.finish();
}

}  // namespace tavvy
