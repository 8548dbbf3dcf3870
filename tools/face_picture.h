#pragma once
// Reading a PNG or BMP file into a pixmap, and a folder of annotated pictures (faces.json and
// the pictures it lists), for the detector's tools, benchmarks and tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "core/pixmap.h"
#include "core/whole_file.h"
#include "face_eval.h"
#include "image/bmp.h"
#include "image/picture_files.h"
#include "image/png.h"

namespace tavvy::tools {

// A PNG or BMP picture file: told apart by its signature, judged by its head and size as the
// program judges a mask or a snapshot, capped at the largest legitimate file of either kind.
// PNG pictures are held to the size of a mask, as the program holds them.
inline bool isBmp(std::span<const uint8_t> head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }
inline void checkPictureSignature(std::span<const uint8_t> head) {
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (isBmp(head)) return;
    if (head.size() >= 8 && std::memcmp(head.data(), kPngSignature, 8) == 0) return;
    throw Error("Input is neither a PNG nor a BMP picture");
}
inline void checkPictureHead(std::span<const uint8_t> head, uint64_t fileSize) {
    checkPictureSignature(head);
    if (isBmp(head)) checkBmpHead(head, fileSize);
    else checkMaskHead(head, fileSize);
}
inline constexpr FileKind kPictureFileKind{std::max(maxPngFileBytes(kMaxMaskPixels), kMaxBmpFileBytes),
                                           kPictureHeadBytes, &checkPictureHead};
// An annotation file (faces.json): text of any kind, far below this.
inline constexpr FileKind kAnnotationFileKind{uint64_t{64} << 20, 0, nullptr};

inline std::vector<uint8_t> readFileBytes(const std::string& path, const FileKind& kind = kPictureFileKind) {
    return readWholeFileStd(pathFromUtf8(path), kind);
}

// PNG or BMP by signature, decoded straight into the pixmap.
inline Pixmap decodePicture(const std::vector<uint8_t>& bytes) {
    checkPictureSignature(bytes);
    Pixmap pixmap;
    if (isBmp(bytes)) decodeBmpInto(bytes, pixmap);
    else decodePngInto(bytes, pixmap, kMaxMaskPixels);
    return pixmap;
}

inline Pixmap loadPicture(const std::string& path) { return decodePicture(readFileBytes(path)); }

// One annotated set: the folder's faces.json and every picture it lists.
struct AnnotatedPicture {
    std::string set;  // the folder's own name ("faces", "faces2")
    AnnotatedImage truth;
    Pixmap pixels;
};

inline std::vector<AnnotatedImage> readFacesJson(const std::string& dir) {
    const std::vector<uint8_t> bytes = readFileBytes(dir + "/faces.json", kAnnotationFileKind);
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
