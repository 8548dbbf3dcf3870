#pragma once
// Drawing one mask over every face: the part of a command that does not touch the system. The
// program's commands, tavvy-cli mask and the benchmarks all go the one way drawChosenMasks
// (below) goes: the catalogue and the choice -> a mask name per face (masks.h) -> its picture,
// read and decoded once per command (MaskPictures) -> drawn over the face (drawPicture).
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/draw.h"
#include "core/whole_file.h"
#include "image/png.h"

namespace tavvy {

// Reads the whole file of that name (UTF-8, no folder: "Cat.png") in the folder of the masks, as a
// file of the given kind (core/whole_file.h): maskFilesIn (masking/mask_folder.h), or the Windows
// reader in the program. Throws tavvy::Error ("Cannot open file "%s". %s" with the file's full
// path, and the kind's own).
using ReadMaskFile = std::function<std::vector<uint8_t>(const std::string& fileName, const FileKind&)>;

// Decoded masks held between faces, in bytes of pixels: 128 MiB, at least one mask of the
// largest size (kMaxMaskPixels, 127 MiB).
inline constexpr std::size_t kMaskCacheBytes = std::size_t{128} << 20;

// The mask pictures of one command: a mask is read and decoded once however many faces wear
// it, as long as it stays among the most recently used that fit in the budget; the least
// recently used are dropped first. Mask files are read as kMaskFileKind and decoded with
// kMaxMaskPixels: a larger mask is refused as too large rather than scaled.
class MaskPictures {
public:
    explicit MaskPictures(ReadMaskFile read, std::size_t budgetBytes = kMaskCacheBytes)
        : read_(std::move(read)), budget_(budgetBytes) {}
    std::shared_ptr<const PngPicture> get(const std::string& maskName);
    std::size_t decodes() const { return decodes_; }
    std::size_t heldBytes() const { return held_; }  // never above the budget between calls

private:
    struct Entry {
        std::string name;
        std::shared_ptr<const PngPicture> picture;
    };
    ReadMaskFile read_;
    std::size_t budget_;
    std::list<Entry> recent_;  // most recently used first
    std::map<std::string, std::list<Entry>::iterator> byName_;
    std::size_t held_ = 0;
    std::size_t decodes_ = 0;
};

// For each face in order: choose its mask (chooseName is called once per face), load it,
// draw it scaled into the face's mask rectangle, turned with the head by the face's roll in
// degrees (rolls[i] for faces[i]; a face without one is upright; see drawPicture for the
// threshold). Later masks lie over earlier ones; an error stops at that face, leaving the
// earlier masks drawn.
void drawMasksOn(Surface& surface, std::span<const IntRect> faces, const std::function<std::string()>& chooseName,
                 MaskPictures& pictures, std::span<const float> rolls = {});

// The mask choice of a command: the catalogue (the Masks folder's masks, in menu order) and
// either a random catalogue entry for every face or the one named mask.
struct MaskChoice {
    const std::vector<std::string>& catalogue;
    bool random;
    const std::string& name;
};

class Random;

// The mask for one more face: the named mask, or a random catalogue entry with rng reseeded from
// a steady clock for every face (masks.h: chooseMask). "Draw On Screen", "Capture" and the live
// masks choose this way. In random mode an empty catalogue fails with
// "List index out of bounds (0)".
std::string chooseMaskFor(const MaskChoice& choice, Random& rng);

// One command's masks over the faces it found: drawMasksOn with each face's mask from
// chooseMaskFor. In random mode an empty catalogue fails at the first face.
void drawChosenMasks(Surface& surface, std::span<const IntRect> faces, std::span<const float> rolls,
                     const MaskChoice& choice, MaskPictures& pictures);

}  // namespace tavvy
