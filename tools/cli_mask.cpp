// tavvy-cli mask IN OUT.png [--mask NAME] [--masks DIR] [--threads N]: what "Capture" does, on a
// picture file.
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
#include "masking/mask_folder.h"
#include "masking/masks.h"

namespace tavvy::cli {

namespace {

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only here. The stream keeps
    // its failed state, so the one test after it covers the opening, the writing and the closing.
    out.close();
    if (!out) throwCannotCreate(path, trimSystemMessage(std::strerror(errno)));
}

// The file as Windows finds it: the path itself, or else the entry of its folder whose name
// matches without regard to ASCII case ("owl.png" finds "Owl.PNG").
std::filesystem::path existingFile(const std::filesystem::path& path) {
    std::error_code ec;
    // If the look-up itself fails, the path is returned as given, and the reading that follows
    // reports the problem.
    if (std::filesystem::exists(path, ec) || ec) return path;
    std::vector<std::string> names;
    // Errors arrive in ec and end the loop instead of throwing; the names collected until then are
    // still searched.
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(utf8(it->path().filename()));
    const std::string found = findMaskName(names, utf8(path.filename()));
    return found.empty() ? path : path.parent_path() / pathFromUtf8(found);
}

constexpr const char* kUsage =
    "usage: tavvy-cli mask IN OUT.png [--mask NAME] [--masks DIR] [--threads N]\n"
    "  What \"Capture\" does, on a picture file: finds the faces in IN (PNG or BMP), prints the\n"
    "  caption (\"Tavvy 2 Faces Detected\") and writes the masked picture to OUT.png.\n"
    "  --mask NAME   one mask for every face (the name of a .png in DIR, any case); default: a\n"
    "                random mask per face\n"
    "  --masks DIR   the masks folder (default: Masks in the current folder)\n"
    "  --threads N   1 to 256 threads compress the PNG (default: every core; 1: one stream)\n"
    "Exit status: 0 done, 1 failed on the input (a file that cannot be read or written), 2 bad usage.\n";

}  // namespace

int mask(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string maskName, masksDir = "Masks";
    // Kept apart from maskName so that an empty name given with --mask still counts as a choice
    // and does not turn into the random masks.
    bool named = false;
    unsigned threads = 0;  // every core
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (isHelp(arg)) {
            std::fputs(kUsage, stdout);
            return kDone;
        }
        if (arg == "--mask" || arg == "--masks" || arg == "--threads") {
            if (i + 1 >= argc) return badUsage("mask", arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--mask") {
                maskName = value;
                named = true;
            } else if (arg == "--masks") {
                masksDir = value;
            } else if (const std::string problem = threadsProblem(value, threads); !problem.empty()) {
                return badUsage("mask", problem);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return badUsage("mask", "unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return badUsage("mask", "needs two files, the picture IN and the output OUT.png; got " +
                                    std::to_string(positional.size()));
    // Tested before any file is read, so a wrong output name costs no detection and leaves the
    // disk untouched.
    if (!namesPng(positional[1]))
        return badUsage("mask", "the output \"" + positional[1] + "\" does not end in .png: the masked picture is a PNG");

    try {
        const auto folder = pathFromUtf8(masksDir);
        const std::vector<std::string> masks = maskNamesInFolder(folder);
        if (named) {
            const std::string found = findMaskName(masks, maskName);
            // A name that matches nothing is bad usage only when the folder offers masks to choose
            // from. With an empty list the name stays as typed and the command goes on.
            if (found.empty() && !masks.empty()) {
                std::string list;
                for (const auto& m : masks) list += (list.empty() ? "" : ", ") + m;
                return badUsage("mask", "no mask named \"" + maskName + "\" in \"" + masksDir + "\"; its masks: " + list);
            }
            // From here on the name has the folder's own spelling: "owl.png" becomes "Owl.PNG" if
            // that is how the file is called.
            if (!found.empty()) maskName = found;
        }

        // The one pixmap serves the whole command: the detector reads it, the masks are drawn on
        // it, and it is then encoded. Detection has to come before the drawing, or it would look
        // at faces already covered.
        Pixmap screen = tools::loadPicture(positional[0]);
        // faces and rolls run in parallel: index i in both belongs to the same face, so they must
        // be filled together.
        std::vector<IntRect> faces;
        std::vector<float> rolls;
        for (const auto& f : detector::detectFaces(screen)) {
            faces.push_back(f.box);
            rolls.push_back(f.roll);
        }
        // Printed before the masks are read and drawn, so the caption appears even when a later
        // step fails and the exit code is 1.
        std::printf("%s\n", faceCountCaption(faces.size()).c_str());

        // The lambda holds folder by reference, so pictures must not outlive it. Going through
        // existingFile lets a name whose case differs from the file's be found on a case-sensitive
        // file system too.
        MaskPictures pictures([&folder](const std::string& fileName, const FileKind& kind) {
            return readWholeFileStd(existingFile(folder / pathFromUtf8(fileName)), kind);
        });
        PixmapSurface surface(screen);
        // !named is true when no --mask was given, the case the usage describes as a random mask
        // per face.
        drawChosenMasks(surface, faces, rolls, {masks, !named, maskName}, pictures);
        writeFile(positional[1], encodePngRgb(screen, threads));
    } catch (const Error& e) {
        return failed("mask", e.what());
    }
    return kDone;
}

}  // namespace tavvy::cli
