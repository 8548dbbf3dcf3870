#pragma once
// Reading a PNG or BMP file into a pixmap, and a folder of annotated pictures (faces.json and
// the pictures it lists), for the detector's tools, benchmarks and tests.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/pixmap.h"
#include "face_eval.h"
#include "image/bmp.h"
#include "image/png.h"

namespace tavvy::tools {

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throwCannotOpen(path, trimSystemMessage(std::strerror(errno)));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Pixmap pixmapFromPng(const PngPicture& picture) {
    Pixmap pixmap = Pixmap::create(picture.width, picture.height);
    for (std::size_t i = 0, n = static_cast<std::size_t>(picture.width) * picture.height; i < n; ++i) {
        pixmap.bgra[4 * i + 0] = picture.rgba[4 * i + 2];
        pixmap.bgra[4 * i + 1] = picture.rgba[4 * i + 1];
        pixmap.bgra[4 * i + 2] = picture.rgba[4 * i + 0];
    }
    return pixmap;
}

// PNG or BMP by signature.
inline Pixmap decodePicture(const std::vector<uint8_t>& bytes) {
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return toPixmap(decodeBmp(bytes));
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) return pixmapFromPng(decodePng(bytes));
    throw Error("Input is neither a PNG nor a BMP picture");
}

inline Pixmap loadPicture(const std::string& path) { return decodePicture(readFileBytes(path)); }

// One annotated set: the folder's faces.json and every picture it lists.
struct AnnotatedPicture {
    std::string set;  // the folder's own name ("faces", "faces2")
    AnnotatedImage truth;
    Pixmap pixels;
};

inline std::vector<AnnotatedImage> readFacesJson(const std::string& dir) {
    const std::vector<uint8_t> bytes = readFileBytes(dir + "/faces.json");
    return FacesJson::parse(std::string(bytes.begin(), bytes.end()));
}

inline std::vector<AnnotatedPicture> loadAnnotatedSet(const std::string& dir) {
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    name = name.substr(name.find_last_of('/') + 1);
    std::vector<AnnotatedPicture> set;
    for (auto& truth : readFacesJson(dir)) {
        AnnotatedPicture p;
        p.set = name;
        p.pixels = loadPicture(dir + "/" + truth.file);
        p.truth = std::move(truth);
        set.push_back(std::move(p));
    }
    return set;
}

}  // namespace tavvy::tools
