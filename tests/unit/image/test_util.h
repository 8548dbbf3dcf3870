#pragma once
// Small helpers for the image tests: reading test files and building PNG files by hand.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/whole_file.h"
#include "test_error.h"
#include "source_paths.h"

namespace tavvy::test {

inline std::filesystem::path dataDir() { return testData(); }

// A test file's bytes, whatever they hold; a missing file is an error, never an empty picture.
inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    return readWholeFileStd(path, FileKind{uint64_t{1} << 30, 0, nullptr});
}

inline void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void appendChunk(std::vector<uint8_t>& png, const std::string& type, const std::vector<uint8_t>& data) {
    putBe32(png, static_cast<uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    putBe32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

inline std::vector<uint8_t> ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType, uint8_t interlace = 0) {
    std::vector<uint8_t> d;
    putBe32(d, w);
    putBe32(d, h);
    d.insert(d.end(), {depth, colourType, 0, 0, interlace});
    return d;
}

inline std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
    out.resize(size);
    return out;
}

inline std::vector<uint8_t> pngSignature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

// A whole file: signature, IHDR, the chunks in between, IDAT of the compressed filtered rows, IEND.
inline std::vector<uint8_t> buildPng(const std::vector<uint8_t>& header, const std::vector<uint8_t>& filteredRows,
                                     const std::vector<std::pair<std::string, std::vector<uint8_t>>>& before = {}) {
    auto png = pngSignature();
    appendChunk(png, "IHDR", header);
    for (const auto& [type, data] : before) appendChunk(png, type, data);
    appendChunk(png, "IDAT", zlibCompress(filteredRows));
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace tavvy::test
