/*
 * Decodes PNG bytes to RGBA and encodes RGB or palette pixels to PNG, all in memory through
 * libpng. Callbacks move the bytes between libpng and a span or vector, reached through the io
 * pointer. The two encoders differ only in how they prepare rows; both then share one write
 * routine. A libpng error jumps back to the setjmp point of the running call, which frees the
 * structs and reports failure as false or an empty vector.
 */
#include "libpng_ref.h"

#include <png.h>

#include <cstring>

namespace tavvy::test {
namespace {

struct Reader {
    std::span<const uint8_t> bytes;
    std::size_t pos = 0;
};

void readBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // pos never passes the size, so the subtraction cannot wrap, as pos + n could. png_error does
    // not return, so the copy below runs only when n bytes are left.
    if (r->bytes.size() - r->pos < n) png_error(png, "read past end");
    std::memcpy(out, r->bytes.data() + r->pos, n);
    r->pos += n;
}

void writeBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Passing null instead would make libpng use its default flush, which treats the io pointer as a
// FILE*, and here it is a vector.
void flushNothing(png_structp) {}
void quiet(png_structp, png_const_charp) {}

}  // namespace

bool libpngDecode(std::span<const uint8_t> bytes, RefImage& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet);
    png_infop info = png_create_info_struct(png);
    Reader reader{bytes};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readBytes);
    png_read_info(png, info);
    // Read before the transforms are applied, so colour type and bit depth describe the file and
    // not the RGBA result.
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.colourType = png_get_color_type(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    png_bytep alpha = nullptr;
    int count = 0;
    png_color_16p key = nullptr;
    out.hasTrns = png_get_tRNS(png, info, &alpha, &count, &key) != 0;
    out.transparentEntries = -1;
    if (out.hasTrns && out.colourType == PNG_COLOR_TYPE_PALETTE) {
        out.transparentEntries = 0;
        // Alphas 0, 128, 255 count as 2. Other colour types keep -1 even with a tRNS chunk.
        for (int i = 0; i < count; ++i) out.transparentEntries += alpha[i] < 255;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Adds opaque alpha only where expansion left none, so each pixel has the four bytes that the
    // row pointers below rely on.
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    rows.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgba.data() + static_cast<std::size_t>(y) * out.width * 4;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels still fails, with out already
    // filled.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

namespace {

std::vector<uint8_t> encode(uint32_t width, uint32_t height, int colourType, int bitDepth,
                            std::span<const uint8_t> packedRows, std::size_t rowBytes,
                            std::span<const uint8_t> paletteRgb, const RefWriteOptions& o) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, writeBytes, flushNothing);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // An incomplete last triple is ignored: 7 bytes give 2 colours.
    for (std::size_t i = 0; i + 2 < paletteRgb.size(); i += 3)
        palette.push_back({paletteRgb[i], paletteRgb[i + 1], paletteRgb[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, o.level);
    png_set_compression_mem_level(png, o.memLevel);
    png_set_compression_window_bits(png, o.windowBits);
    // With a filter chosen libpng would pick Z_FILTERED; the capture format wants the default.
    png_set_compression_strategy(png, o.strategy);
    png_set_compression_buffer_size(png, o.idatSize);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(packedRows.data() + static_cast<std::size_t>(y) * rowBytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::vector<uint8_t> libpngEncodeRgb(uint32_t width, uint32_t height, std::span<const uint8_t> rgb,
                                     const RefWriteOptions& options) {
    return encode(width, height, PNG_COLOR_TYPE_RGB, 8, rgb, static_cast<std::size_t>(width) * 3, {}, options);
}

std::vector<uint8_t> libpngEncodePalette(uint32_t width, uint32_t height, std::span<const uint8_t> indices,
                                         int bitDepth, std::span<const uint8_t> paletteRgb,
                                         const RefWriteOptions& options) {
    // libpng takes packed rows: pack the one-byte indices first.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bitDepth + 7) / 8;
    // Zeroed because indices are OR-ed in, which also leaves the padding bits at a row's end
    // clear.
    std::vector<uint8_t> packed(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const std::size_t bit = static_cast<std::size_t>(x) * bitDepth;
            // The leftmost pixel takes the highest bits: at depth 2, x = 5 starts at bit 10, so it
            // goes into byte 1 shifted left by 4. An index must fit in bitDepth bits or it spills
            // into its neighbour.
            packed[y * rowBytes + bit / 8] |=
                static_cast<uint8_t>(indices[static_cast<std::size_t>(y) * width + x] << (8 - bitDepth - bit % 8));
        }
    return encode(width, height, PNG_COLOR_TYPE_PALETTE, bitDepth, packed, rowBytes, paletteRgb, options);
}

}  // namespace tavvy::test
