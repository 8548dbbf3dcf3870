#include "masking/draw_masks.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/error.h"
#include "core/paths.h"
#include "masking/masks.h"

namespace tavvy {

std::vector<uint8_t> readFileStd(const std::filesystem::path& path) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(path, ec);
    const std::string shown = utf8(ec ? path : full);
    std::ifstream in(path, std::ios::binary);
    if (!in) throwCannotOpen(shown, trimSystemMessage(std::strerror(errno)));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throwCannotOpen(shown, trimSystemMessage(std::strerror(errno)));
    return bytes;
}

const PngPicture& MaskPictures::get(const std::string& maskName) {
    if (auto it = cache_.find(maskName); it != cache_.end()) return it->second;
    const auto bytes = read_(folder_ / pathFromUtf8(maskFileName(maskName)));
    PngPicture picture = decodePng(bytes);
    ++decodes_;
    return cache_.emplace(maskName, std::move(picture)).first->second;
}

void drawMasksOn(Surface& surface, std::span<const IntRect> faces, const std::function<std::string()>& chooseName,
                 MaskPictures& pictures) {
    for (const IntRect& face : faces) {
        const IntRect rect = maskRect(face);
        const PngPicture& picture = pictures.get(chooseName());
        drawPicture(surface, rect, picture);
    }
}

}  // namespace tavvy
