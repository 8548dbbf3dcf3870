// tavvy-cli mask IN OUT.png [--mask NAME] [--masks DIR] [--threads N]: what "Capture" does, on a
// picture file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "core/error.h"
#include "core/paths.h"
#include "detector/engine.h"
#include "face_picture.h"
#include "image/bmp.h"
#include "image/png.h"
#include "masking/draw_masks.h"
#include "masking/masks.h"

namespace tavvy::cli {

namespace {

// The folder's masks in a stable order (names sorted, as an NTFS listing gives them). An entry
// whose kind cannot be told (a link that loops or leads nowhere) is listed as a file, as the
// Windows listing lists it: it stops nothing unless it is the mask chosen, and then reading it
// says why, in the program's own words ("Cannot open file "%s". %s").
std::vector<std::string> listMasks(const std::filesystem::path& folder) {
    std::vector<DirEntry> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindError;
        const bool directory = it->is_directory(kindError);
        entries.push_back({utf8(it->path().filename()), directory && !kindError});
    }
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return maskNamesFromEntries(entries);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throwCannotCreate(path, trimSystemMessage(std::strerror(errno)));
}

}  // namespace

int mask(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string maskName, masksDir = "Masks";
    bool named = false, badThreads = false;
    unsigned threads = 0;  // every core
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mask" && i + 1 < argc) {
            maskName = argv[++i];
            named = true;
        } else if (arg == "--masks" && i + 1 < argc) {
            masksDir = argv[++i];
        } else if (arg == "--threads") {
            badThreads = badThreads || i + 1 >= argc || !parseThreads(argv[++i], threads);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || badThreads) {
        std::fputs("usage: tavvy-cli mask IN OUT.png [--mask NAME] [--masks DIR] [--threads N]\n"
                   "--threads N: 1 to 256 threads compress the file (default: every core; 1: one stream)\n",
                   stderr);
        return 2;
    }
    try {
        Pixmap screen = tools::loadPicture(positional[0]);
        std::vector<IntRect> faces;
        std::vector<float> rolls;
        for (const auto& f : detector::detectFaces(screen)) {
            faces.push_back(f.box);
            rolls.push_back(f.roll);
        }
        std::printf("%s\n", faceCountCaption(faces.size()).c_str());

        const auto folder = pathFromUtf8(masksDir);
        const std::vector<std::string> masks = listMasks(folder);
        MaskPictures pictures(folder, readWholeFileStd);
        Random rng;
        PixmapSurface surface(screen);
        drawMasksOn(surface, faces, [&] {
            const auto seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            return chooseMask(masks, !named, maskName, rng, seed);
        }, pictures, rolls);
        writeFile(positional[1], encodePngRgb(screen, threads));
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace tavvy::cli
