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

std::string jsonString(const std::string& text) {
    std::string out = "\"";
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

int usage() {
    std::fputs("usage: tavvy-cli detect [--threads N] [--json] IMAGE...\n"
               "       tavvy-cli detect [--threads N] --bench N IMAGE\n",
               stderr);
    return 2;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

std::string jsonLine(const char* file, const std::vector<detector::Face>& faces) {
    std::string boxes, details;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        if (i) {
            boxes += ", ";
            details += ", ";
        }
        const int32_t corners[4] = {f.box.left, f.box.top, f.box.right, f.box.bottom};
        for (int c = 0; c < 4; ++c) (boxes += c ? ", " : "[") += std::to_string(corners[c]);
        boxes += "]";
        ((((details += "{\"score\": ") += number(f.score)) += ", \"roll\": ") += number(f.roll)) += ", \"keypoints\": [";
        for (std::size_t k = 0; k < f.keypoints.size(); ++k)
            ((((details += k ? ", [" : "[") += number(f.keypoints[k].x)) += ", ") += number(f.keypoints[k].y)) += "]";
        details += "]}";
    }
    return "{\"file\": " + jsonString(file) + ", \"faces\": [" + boxes + "], \"details\": [" + details + "]}";
}

int bench(detector::Detector& detector, int runs, const char* path) {
    const std::vector<uint8_t> bmp = encodeBmp(fromPixmap(tools::loadPicture(path)));
    std::vector<double> times;
    std::size_t faces = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        faces = detector.detectInBmp(bmp).size();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f\n", times[times.size() / 2]);
    std::fprintf(stderr, "%s: %zu faces, median of %d runs\n", path, faces, runs);
    return 0;
}

}  // namespace

int detect(int argc, char** argv) {
    bool json = false;
    detector::DetectorSettings settings = detector::shippedSettings();
    std::vector<const char*> files;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc && files.empty()) {
            settings.threads = std::atoi(argv[++i]);
            if (settings.threads < 1) return usage();
        } else if (std::strcmp(argv[i], "--bench") == 0) {
            if (argc != i + 3 || json || !files.empty()) return usage();
            const int runs = std::atoi(argv[i + 1]);
            if (runs < 1) return usage();
            try {
                detector::Detector detector(settings);
                return bench(detector, runs, argv[i + 2]);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tavvy-cli detect: %s\n", e.what());
                return 1;
            }
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            return usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) return usage();
    int status = 0;
    std::unique_ptr<detector::Detector> detector;
    for (const char* file : files) {
        try {
            if (!detector) detector = std::make_unique<detector::Detector>(settings);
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
            std::fprintf(stderr, "tavvy-cli detect: %s: %s\n", file, e.what());
            status = 1;
        }
    }
    return status;
}

}  // namespace tavvy::cli
