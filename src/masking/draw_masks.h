#pragma once
// Drawing one mask over every face: the part of a command that does not touch the system.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "image/draw.h"
#include "image/png.h"

namespace tavvy {

// Reads a whole file; throws tavvy::Error ("Cannot open file "%s". %s") when it cannot.
using ReadFile = std::function<std::vector<uint8_t>(const std::filesystem::path&)>;

// Portable file reader for the native tools (errno text as the reason).
std::vector<uint8_t> readFileStd(const std::filesystem::path& path);

// The mask pictures of one command: each file is read and decoded once, however many
// faces wear it.
class MaskPictures {
public:
    MaskPictures(std::filesystem::path folder, ReadFile read) : folder_(std::move(folder)), read_(std::move(read)) {}
    const PngPicture& get(const std::string& maskName);
    std::size_t decodes() const { return decodes_; }

private:
    std::filesystem::path folder_;
    ReadFile read_;
    std::map<std::string, PngPicture> cache_;
    std::size_t decodes_ = 0;
};

// For each face in order: choose its mask (chooseName is called once per face), load it,
// draw it scaled into the face's mask rectangle. Later masks lie over earlier ones; an error
// stops at that face, leaving the earlier masks drawn.
void drawMasksOn(Surface& surface, std::span<const IntRect> faces, const std::function<std::string()>& chooseName,
                 MaskPictures& pictures);

}  // namespace tavvy
