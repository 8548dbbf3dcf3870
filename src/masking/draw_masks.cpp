/*
 * Draws a mask picture over each face, using a cache of decoded pictures bounded by their pixel
 * bytes. For each face a name is chosen, then looked up or decoded, then drawn.
 */
#include "masking/draw_masks.h"

#include <chrono>

#include "core/error.h"
#include "image/picture_files.h"
#include "masking/masks.h"

namespace tavvy {

std::shared_ptr<const PngPicture> MaskPictures::get(const std::string& maskName) {
    if (auto it = byName_.find(maskName); it != byName_.end()) {
        // Moved to the front, so the back is the least recently used; splice keeps the iterators
        // in byName_ valid.
        recent_.splice(recent_.begin(), recent_, it->second);
        return it->second->picture;
    }
    auto picture = std::make_shared<const PngPicture>(
        decodePng(read_(maskFileName(maskName), kMaskFileKind), kMaxMaskPixels));
    ++decodes_;
    const std::size_t size = picture->rgba.size();
    // With a budget of 100 and 80 held, a picture of 30 evicts from the back until at most 70
    // remain. One larger than the budget empties the cache and is returned without being kept.
    while (!recent_.empty() && held_ + size > budget_) {
        held_ -= recent_.back().picture->rgba.size();
        byName_.erase(recent_.back().name);
        recent_.pop_back();
    }
    if (size <= budget_) {
        recent_.push_front({maskName, picture});
        byName_[maskName] = recent_.begin();
        held_ += size;
    }
    return picture;
}

void drawMasksOn(Surface& surface, std::span<const IntRect> faces, const std::function<std::string()>& chooseName,
                 MaskPictures& pictures, std::span<const float> rolls) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const IntRect rect = maskRect(faces[i]);
        const std::shared_ptr<const PngPicture> picture = pictures.get(chooseName());
        drawPicture(surface, rect, *picture, i < rolls.size() ? rolls[i] : 0.0);
    }
}

std::string chooseMaskFor(const MaskChoice& choice, Random& rng) {
    const auto seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return chooseMask(choice.catalogue, choice.random, choice.name, rng, seed);
}

void drawChosenMasks(Surface& surface, std::span<const IntRect> faces, std::span<const float> rolls,
                     const MaskChoice& choice, MaskPictures& pictures) {
    // One generator is shared by all the faces, so its state carries over between choices.
    Random rng;
    drawMasksOn(surface, faces, [&] { return chooseMaskFor(choice, rng); }, pictures, rolls);
}

}  // namespace tavvy
