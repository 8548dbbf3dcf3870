// tavvy-cli png decode IN.png OUT.pam | png encode [--threads N] IN.pam OUT.png
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "core/error.h"
#include "core/pixmap.h"
#include "core/whole_file.h"
#include "image/picture_files.h"
#include "image/png.h"

namespace tavvy::cli {
namespace {

// Makes error messages name the whole path, whatever the current folder is; if that cannot be
// worked out, the path as typed is used.
std::string fullPath(const char* path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? std::string(path) : p.string();
}

// Writes head and body one after the other: decode passes the PAM header as head, while encode
// passes an empty one because its body is already a complete PNG.
void writeAll(const char* path, const std::string& head, const std::vector<uint8_t>& body) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throwCannotCreate(fullPath(path), trimSystemMessage(std::strerror(errno)));
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    // flush pushes out the buffered bytes and also reports an earlier failed write, as the stream
    // stays in its failed state, so one test covers both writes.
    if (!out.flush()) throwCannotCreate(fullPath(path), trimSystemMessage(std::strerror(errno)));
}

int decode(const char* in, const char* out) {
    // Read and decoded as the program reads a mask.
    const PngPicture pic = decodePng(readWholeFileStd(in, kMaskFileKind), kMaxMaskPixels);
    // The header matches the bytes of pic.rgba, four to a pixel, so they can be written as they
    // are. A 2 x 1 picture gets WIDTH 2, HEIGHT 1 and then 8 bytes of pixels.
    const std::string head = "P7\nWIDTH " + std::to_string(pic.width) + "\nHEIGHT " + std::to_string(pic.height) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    writeAll(out, head, pic.rgba);
    return 0;
}

// As it never returns, its callers can go on after a failed check without a return of their own.
// The Error ends up in the catch of png, which turns it into exit code 1.
[[noreturn]] void badPam(const std::string& what) { throw Error("PAM file is invalid: " + what); }

void checkPamHead(std::span<const uint8_t> head, uint64_t) {
    // The size is tested first, so the three bytes are read only when they exist.
    if (head.size() < 3 || head[0] != 'P' || head[1] != '7' || head[2] != '\n') badPam("it does not start with P7");
}
// The largest PAM: four bytes a pixel at the pixel limit, and its header.
constexpr FileKind kPamFileKind{kMaxPixelBytes + 4096, 3, &checkPamHead};

// Reads an 8-bit RGB or RGB_ALPHA PAM into a pixmap (alpha is dropped: captures have none).
Pixmap readPam(const std::vector<uint8_t>& bytes) {
    // Shared by the header and the pixels: line() moves it past each line it reads, so after
    // ENDHDR it stands on the first pixel byte.
    std::size_t pos = 0;
    auto line = [&]() {
        std::string s;
        while (pos < bytes.size() && bytes[pos] != '\n') s += static_cast<char>(bytes[pos++]);
        // A line counts only with its newline, so data that ends early, even right after the word
        // ENDHDR, is refused. This is also what ends the loop below when ENDHDR never comes.
        if (pos >= bytes.size()) badPam("the header has no ENDHDR line");
        ++pos;
        return s;
    };
    if (line() != "P7") badPam("it does not start with P7");
    // -1 stands for a value not given, so a header without MAXVAL or DEPTH fails the checks below
    // like one with a wrong value.
    long width = -1, height = -1, depth = -1, maxval = -1;
    std::string tupltype;
    for (;;) {
        const std::string l = line();
        if (l.empty() || l[0] == '#') continue;
        std::istringstream words(l);
        std::string key;
        words >> key;
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            words >> tupltype;
            continue;
        }
        long value = -1;
        if (!(words >> value)) badPam("the value of " + key + " is not a number");
        if (key == "WIDTH") width = value;
        else if (key == "HEIGHT") height = value;
        else if (key == "DEPTH") depth = value;
        else if (key == "MAXVAL") maxval = value;
        else badPam("unknown header line " + key);
    }
    if (maxval != 255) badPam("only MAXVAL 255 is supported");
    // Type and depth must agree because depth is the step from pixel to pixel in the copy below;
    // with 3 or 4 the bytes s[0] to s[2] lie within one pixel.
    if (!((tupltype == "RGB_ALPHA" && depth == 4) || (tupltype == "RGB" && depth == 3)))
        badPam("only TUPLTYPE RGB_ALPHA (DEPTH 4) and RGB (DEPTH 3) are supported");
    // Must come before the casts to int32_t and the allocation, which use the numbers from the
    // file without further checks.
    if (!checkedImageBytes(width, height, 4)) badPam("size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range");
    Pixmap p = Pixmap::create(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The subtraction cannot wrap, because line() never moves pos past the end. A 2 x 1 RGB
    // picture needs 6 bytes here; bytes beyond the needed ones are ignored.
    if (bytes.size() - pos < pixels * depth) badPam("the pixel data is cut short");
    const uint8_t* s = bytes.data() + pos;
    // PAM stores red first and the pixmap blue first, so the outer two swap: 10 20 30 becomes 30
    // 20 10. The fourth byte stays as Pixmap::create left it.
    for (std::size_t i = 0; i < pixels; ++i, s += depth) {
        p.bgra[4 * i] = s[2];
        p.bgra[4 * i + 1] = s[1];
        p.bgra[4 * i + 2] = s[0];
    }
    return p;
}

int encode(const char* in, const char* out, unsigned threads) {
    // Reading, parsing and encoding all finish before writeAll opens the output, so a bad input
    // leaves an existing output file as it was.
    writeAll(out, "", encodePngRgb(readPam(readWholeFileStd(in, kPamFileKind)), threads));
    return 0;
}

constexpr const char* kUsage =
    "usage: tavvy-cli png decode IN.png OUT.pam\n"
    "       tavvy-cli png encode [--threads N] IN.pam OUT.png\n"
    "  decode: Tavvy's PNG reader (as it reads a mask) to an RGB_ALPHA PAM file\n"
    "  encode: Tavvy's PNG writer (as it writes Tavvy.png) from an RGB or RGB_ALPHA PAM file\n"
    "  --threads N   1 to 256 threads compress the PNG (default: every core; 1: the single zlib\n"
    "                stream, byte for byte what one thread always wrote)\n"
    "Exit status: 0 done, 1 failed on the input (a file that cannot be read, decoded or written),\n"
    "2 bad usage.\n";

}  // namespace

int png(int argc, char** argv) {
    // Looks through all the arguments before any is checked, so --help works even after a wrong
    // action or option.
    for (int i = 0; i < argc; ++i)
        if (isHelp(argv[i])) {
            std::fputs(kUsage, stdout);
            return kDone;
        }
    if (argc == 0) return badUsage("png", "needs decode or encode");
    const std::string action = argv[0];
    if (action != "decode" && action != "encode") return badUsage("png", "unknown action \"" + action + "\" (decode or encode)");
    unsigned threads = 0;  // every core
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // With decode this test fails and the argument falls through to the next branch, which
        // reports "unknown option --threads for decode".
        if (arg == "--threads" && action == "encode") {
            if (i + 1 >= argc) return badUsage("png", "--threads needs a value");
            if (const std::string problem = threadsProblem(argv[++i], threads); !problem.empty())
                return badUsage("png", problem);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return badUsage("png", "unknown option " + arg + " for " + action);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2)
        return badUsage("png", action + " needs two files, " + (action == "decode" ? "IN.png and OUT.pam" : "IN.pam and OUT.png") +
                                   "; got " + std::to_string(files.size()));
    try {
        // decode goes first because the .png rule concerns only encode; a PAM may be written under
        // any name.
        if (action == "decode") return decode(files[0], files[1]);
        if (!namesPng(files[1]))
            return badUsage("png", "the output \"" + std::string(files[1]) + "\" does not end in .png: encode writes a PNG");
        return encode(files[0], files[1], threads);
    } catch (const std::exception& e) {
        return failed("png", e.what());
    }
}

}  // namespace tavvy::cli
