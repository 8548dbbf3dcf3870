// tavvy-cli detect [OPTIONS] [--json] IMAGE... : the faces the shipped detector finds in PNG or
//                                                BMP files; --json adds each face's score, roll
//                                                angle (degrees) and six keypoints.
// tavvy-cli detect [OPTIONS] --bench N IMAGE    : median milliseconds of N runs of the library's
//                                                work (the picture as snapshot BMP bytes to
//                                                rectangles).
// OPTIONS: --threads N (default: one per core).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "detector/detector.h"
#include "face_picture.h"
#include "image/bmp.h"

namespace tavvy::cli {

namespace {

// Escapes quotes, backslashes and control characters; bytes from 0x80 up are copied as they are,
// so the output keeps the encoding of the input.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // The loop variable is unsigned because a signed char would make bytes from 0x80 up negative,
    // and they would pass the c < 0x20 test as if they were control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

constexpr const char* kUsage =
    "usage: tavvy-cli detect [--threads N] [--json] IMAGE...\n"
    "       tavvy-cli detect [--threads N] --bench N IMAGE\n"
    "  The faces the detector finds in PNG or BMP pictures: per picture a line \"IMAGE: N faces\",\n"
    "  then one line per face: left top right bottom (pixels, right and bottom exclusive) and score.\n"
    "  --json        one JSON object per line and picture instead: {\"file\": ..., \"faces\":\n"
    "                [[left, top, right, bottom], ...], \"details\": [{\"score\": ..., \"roll\": degrees,\n"
    "                \"keypoints\": [[x, y] x 6]}, ...]}\n"
    "  --bench N     the median milliseconds of N runs of the detector library's work on IMAGE\n"
    "  --threads N   how many threads detect (default: one per core)\n"
    "Exit status: 0 done, 1 a picture could not be read (the others are still done), 2 bad usage.\n";

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// Both lists are built in the same loop, so entry i of "faces" and entry i of "details" describe
// the same face. With no faces both come out as empty arrays.
std::string jsonLine(const char* file, const std::vector<detector::Face>& faces) {
    std::string boxes, details;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        if (i) {
            boxes += ", ";
            details += ", ";
        }
        const int32_t corners[4] = {f.box.left, f.box.top, f.box.right, f.box.bottom};
        // += returns the string itself, so the separator and the number are appended in one
        // expression: corners 10, 20, 50, 60 give "[10, 20, 50, 60" and the next line closes the
        // bracket.
        for (int c = 0; c < 4; ++c) (boxes += c ? ", " : "[") += std::to_string(corners[c]);
        boxes += "]";
        ((((details += "{\"score\": ") += number(f.score)) += ", \"roll\": ") += number(f.roll)) += ", \"keypoints\": [";
        for (std::size_t k = 0; k < f.keypoints.size(); ++k)
            ((((details += k ? ", [" : "[") += number(f.keypoints[k].x)) += ", ") += number(f.keypoints[k].y)) += "]";
        details += "]}";
    }
    return "{\"file\": " + jsonString(file) + ", \"faces\": [" + boxes + "], \"details\": [" + details + "]}";
}

// Needs runs of at least 1, which detect checks, because the median is read from times without a
// test for empty. Exceptions are left to the caller, which reports them with the file name.
int bench(detector::Detector& detector, int runs, const char* path) {
    // Loading the picture and encoding it as BMP happen before the clock starts, so only
    // detectInBmp is timed.
    const std::vector<uint8_t> bmp = encodeBmp(fromPixmap(tools::loadPicture(path)));
    std::vector<double> times;
    std::size_t faces = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        faces = detector.detectInBmp(bmp).size();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With an even number of runs this is the upper of the two middle values: for 4 runs it is
    // index 2, the third smallest. Only the number goes to standard output, so a script can read
    // it; the summary goes to standard error.
    std::printf("%.2f\n", times[times.size() / 2]);
    std::fprintf(stderr, "%s: %zu faces, median of %d runs\n", path, faces, runs);
    return 0;
}

}  // namespace

int detect(int argc, char** argv) {
    bool json = false;
    detector::DetectorSettings settings = detector::shippedSettings();
    std::vector<const char*> files;
    // 0 means that --bench was not given. The parsing below refuses values under 1, so benchRuns >
    // 0 is enough to tell the two modes apart.
    int benchRuns = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (isHelp(arg)) {
            std::fputs(kUsage, stdout);
            return kDone;
        }
        if (arg == "--json") {
            json = true;
        } else if (arg == "--threads" || arg == "--bench") {
            if (i + 1 >= argc) return badUsage("detect", arg + " needs a value");
            // The next argument is taken as the value whatever it looks like, so "--threads
            // --json" is reported as a bad number of threads and does not switch JSON on.
            const std::string value = argv[++i];
            unsigned n = 0;
            if (arg == "--threads") {
                if (const std::string problem = threadsProblem(value, n); !problem.empty())
                    return badUsage("detect", problem);
                settings.threads = static_cast<int>(n);
            } else {
                // The limit of six digits keeps atoi within the range of int. Anything that is not
                // all digits becomes 0 and so gets the same message as a typed "0".
                const bool digits = !value.empty() && value.size() <= 6 &&
                                    value.find_first_not_of("0123456789") == std::string::npos;
                benchRuns = digits ? std::atoi(value.c_str()) : 0;
                if (benchRuns < 1)
                    return badUsage("detect", "--bench \"" + value + "\": the number of runs must be a whole number from 1 to 999999");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not come here because of the length test; it is taken as a file
            // name.
            return badUsage("detect", "unknown option " + arg);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (benchRuns > 0) {
        if (json) return badUsage("detect", "--bench and --json do not go together");
        if (files.size() != 1)
            return badUsage("detect", "--bench takes one picture; got " + std::to_string(files.size()));
        try {
            detector::Detector detector(settings);
            return bench(detector, benchRuns, files[0]);
        } catch (const std::exception& e) {
            return failed("detect", std::string(files[0]) + ": " + e.what());
        }
    }
    if (files.empty()) return badUsage("detect", "no picture given");
    // A failure sets this to kFailed and later pictures that succeed do not set it back, so one
    // bad picture decides the exit code while the others are still done.
    int status = kDone;
    std::unique_ptr<detector::Detector> detector;
    for (const char* file : files) {
        try {
            // Built on first use and then kept for the remaining pictures. As it is built inside
            // the try, an exception from the constructor is reported against the current file, and
            // the next file tries again.
            if (!detector) detector = std::make_unique<detector::Detector>(settings);
            // Detection finishes before anything is printed, so a picture that fails here puts no
            // line on standard output.
            const std::vector<detector::Face> faces = detector->detect(tools::loadPicture(file));
            if (json) {
                std::printf("%s\n", jsonLine(file, faces).c_str());
            } else {
                std::printf("%s: %zu face%s\n", file, faces.size(), faces.size() == 1 ? "" : "s");
                for (const auto& f : faces)
                    std::printf("  %d %d %d %d  score %.3f\n", f.box.left, f.box.top, f.box.right, f.box.bottom,
                                f.score);
            }
        } catch (const std::exception& e) {
            status = failed("detect", std::string(file) + ": " + e.what());
        }
    }
    return status;
}

}  // namespace tavvy::cli
