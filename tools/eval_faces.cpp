// eval_faces: how the detector does on the annotated pictures (faces.json of tests/data/faces,
// faces2 and faces3), each placed on a screen at several shifts and scales.
//
//   eval_faces [--faces DIR]... [--engine cnn|opencv] [--compare] [options]
//       For every picture of the sets (default: tests/data/faces, faces2 and faces3) and every
//       placement, the picture is scaled (bilinear; 1, 0.8, 1.25) and put at a shift (0/0, 3/5,
//       17/29, 41/63) on a light grey screen of at least 1920x1080, grown where the placed picture
//       would not fit whole (so a 1920x1080 screen at 1@0,0 is the picture itself). The detector
//       runs on each screen; detections are matched one-to-one to the placed face boxes (greedy,
//       best IoU first, IoU >= 0.4); one lying mostly inside an "ignore" box counts neither way;
//       every other one is a false face (animals, emoji, clocks). Prints per picture the faces,
//       found and false summed over the placements, then recall, false faces per picture-placement
//       and the face-free pictures with any false face. The placements are fixed, so two runs of
//       the same build give the same figures.
//   --engine cnn        the whole-picture CNN (default), with every DetectorSettings field:
//                       --finest-scale F --min-score F --sure-score F --score-weight F --presence-weight F
//                       --contrast-weight F --colours-weight F --presence-bias F
//                       --skip-plain 0|1 --drop-nested 0|1 --colour-check 0|1 --flat-limit F --threads N
//                       --bf16 0|1
//                       (default: shipped)
//   --engine opencv     OpenCV's Haar default as users run it (grey, equalizeHist, 1.1 / 3)
//   --compare           cnn and opencv side by side
//   --placement S@X,Y   use these placements instead of the standard twelve (repeatable), e.g. 1@0,0
//   --picture FILE      only this picture of the sets (repeatable), e.g. mpl_grace_hopper.png
//   --show              every detection per picture and placement with its score and outcome, and
//                       every missed face
//   --dump FILE         every detection per engine, picture and placement as JSON lines, with the
//                       placed face and ignore boxes, for choosing thresholds offline; each cnn
//                       detection also carries the face-presence check's "presence" (0..1) on its
//                       box and roll, "colour": whether its brow has a face's colour, "flat":
//                       the share of flat fill in its inner half, and its texture, "contrast" and
//                       "colours" (tools/choose_checks.py):
//                         eval_faces --min-score 0.3 --dump /tmp/cnn.jsonl
//                         tools/choose_thresholds.py /tmp/cnn.jsonl
//                         tools/choose_thresholds.py /tmp/cnn.jsonl --presence-auc 0.5 0.85
//
// The figures the detector reports: build/native/tools/eval_faces --compare
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/check.h"
#include "detector/cnn/face_mesh_cnn.h"
#include "detector/detector.h"
#include "face_eval.h"
#include "face_picture.h"

#ifndef TAVVY_TEST_DATA
#define TAVVY_TEST_DATA "tests/data"
#endif
#ifndef TAVVY_CASCADE_FILE
#define TAVVY_CASCADE_FILE "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"
#endif

using namespace tavvy;

namespace {

struct Detection {
    IntRect box;
    float score = 1;
    float roll = 0;
    std::array<Point, 6> keypoints{};
};

std::vector<IntRect> boxes(const std::vector<Detection>& found) {
    std::vector<IntRect> out;
    for (const auto& d : found) out.push_back(d.box);
    return out;
}

std::vector<Detection> fromFaces(const std::vector<detector::Face>& faces) {
    std::vector<Detection> out;
    for (const auto& f : faces) out.push_back({f.box, f.score, f.roll, f.keypoints});
    return out;
}

// OpenCV's Haar default as users run it.
std::vector<Detection> opencvDefault(cv::CascadeClassifier& cascade, const Pixmap& p) {
    const cv::Mat bgra(p.height, p.width, CV_8UC4, const_cast<uint8_t*>(p.bgra.data()));
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> found;
    cascade.detectMultiScale(grey, found, 1.1, 3);
    std::vector<Detection> out;
    for (const auto& r : found) out.push_back({{r.x, r.y, r.x + r.width, r.y + r.height}, 1.0f, 0.0f});
    return out;
}

double ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Engine {
    std::string name;
    std::function<std::vector<Detection>(const Pixmap&)> run;
    // Per picture (index into the sets) and in total.
    std::vector<tools::Score> perPicture;
    std::vector<std::vector<std::string>> hitsOnFaceFree;  // face-free pictures: placements with a false face
    tools::Score total;
    double ms = 0;
};

std::string boxJson(const IntRect& b) {
    return "[" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
           std::to_string(b.bottom) + "]";
}

std::string boxesJson(const std::vector<IntRect>& boxes) {
    std::string out = "[";
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i) out += ',';
        out += boxJson(boxes[i]);
    }
    return out + "]";
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string settingsJson(const detector::DetectorSettings& s) {
    return "{\"finestScale\":" + number(s.finestScale) + ",\"minScore\":" + number(s.minScore) +
           ",\"sureScore\":" + number(s.sureScore) + ",\"scoreWeight\":" + number(s.scoreWeight) +
           ",\"presenceWeight\":" + number(s.presenceWeight) + ",\"contrastWeight\":" + number(s.contrastWeight) +
           ",\"coloursWeight\":" + number(s.coloursWeight) +
           ",\"presenceBias\":" + number(s.presenceBias) +
           ",\"skipPlain\":" + (s.skipPlain ? "true" : "false") + ",\"dropNested\":" + (s.dropNested ? "true" : "false") +
           ",\"colourCheck\":" + (s.colourCheck ? "true" : "false") + ",\"flatLimit\":" + number(s.flatLimit) +
           ",\"threads\":" + std::to_string(s.threads) + ",\"bf16\":" + (s.bf16 ? "true" : "false") + "}";
}

std::string settingsText(const detector::DetectorSettings& s) {
    char buf[384];
    std::snprintf(buf, sizeof buf,
                  "finest scale %.3g, min score %.3g, sure score %.3g, score weight %.3g, presence weight %.3g, "
                  "contrast weight %.3g, colours weight %.3g, presence bias %.3g, skip plain %d, drop nested %d, "
                  "colour check %d, flat limit %.3g, threads %d, bf16 %d",
                  s.finestScale, s.minScore, s.sureScore, s.scoreWeight, s.presenceWeight, s.contrastWeight,
                  s.coloursWeight, s.presenceBias, s.skipPlain, s.dropNested, s.colourCheck, s.flatLimit, s.threads,
                  s.bf16);
    return buf;
}

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "eval_faces: %s (see the comment at the top of tools/eval_faces.cpp)\n", why.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dirs;
    bool compare = false, show = false;
    std::vector<std::string> engines;
    std::vector<tools::Placement> placements;
    std::string dumpPath;
    std::vector<std::string> only;  // file names to keep (all when empty)
    detector::DetectorSettings cnn = detector::shippedSettings();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        auto real = [&]() {
            const std::string v = value();
            char* end = nullptr;
            const float f = std::strtof(v.c_str(), &end);
            if (v.empty() || *end) usage(a + " needs a number, not " + v);
            return f;
        };
        auto integer = [&]() { return static_cast<int>(real()); };
        if (a == "--faces") dirs.push_back(value());
        else if (a == "--engine") {
            const std::string e = value();
            if (e != "cnn" && e != "opencv") usage("unknown engine " + e);
            engines.push_back(e);
        } else if (a == "--compare") compare = true;
        else if (a == "--show") show = true;
        else if (a == "--dump") dumpPath = value();
        else if (a == "--picture") only.push_back(value());
        else if (a == "--placement") {
            tools::Placement p;
            const std::string v = value();
            if (!tools::parsePlacement(v, p)) usage("a placement is SCALE@X,Y, not " + v);
            placements.push_back(p);
        } else if (a == "--finest-scale") cnn.finestScale = real();
        else if (a == "--min-score") cnn.minScore = real();
        else if (a == "--drop-nested") cnn.dropNested = integer() != 0;
        else if (a == "--sure-score") cnn.sureScore = real();
        else if (a == "--score-weight") cnn.scoreWeight = real();
        else if (a == "--presence-weight") cnn.presenceWeight = real();
        else if (a == "--contrast-weight") cnn.contrastWeight = real();
        else if (a == "--colours-weight") cnn.coloursWeight = real();
        else if (a == "--presence-bias") cnn.presenceBias = real();
        else if (a == "--skip-plain") cnn.skipPlain = integer() != 0;
        else if (a == "--colour-check") cnn.colourCheck = integer() != 0;
        else if (a == "--flat-limit") cnn.flatLimit = real();
        else if (a == "--threads") cnn.threads = integer();
        else if (a == "--bf16") cnn.bf16 = integer() != 0;
        else usage("unknown option " + a);
    }
    if (dirs.empty())
        for (const char* set : {"/faces", "/faces2", "/faces3"}) dirs.push_back(std::string(TAVVY_TEST_DATA) + set);
    if (placements.empty()) placements = tools::standardPlacements();
    if (compare) {
        for (const char* e : {"opencv", "cnn"})
            if (std::find(engines.begin(), engines.end(), e) == engines.end()) engines.insert(engines.begin(), e);
    }
    if (engines.empty()) engines = {"cnn"};

    std::vector<tools::AnnotatedPicture> all;
    try {
        for (const auto& dir : dirs)
            for (auto& p : tools::loadAnnotatedSet(dir)) all.push_back(std::move(p));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "eval_faces: %s\n", e.what());
        return 2;
    }
    if (!only.empty()) {
        std::erase_if(all, [&](const tools::AnnotatedPicture& p) {
            return std::find(only.begin(), only.end(), p.truth.file) == only.end();
        });
        if (all.empty()) usage("no picture of that name in the sets");
    }
    cv::CascadeClassifier cascade(TAVVY_CASCADE_FILE);
    if (cascade.empty()) {
        std::fprintf(stderr, "eval_faces: cannot load %s\n", TAVVY_CASCADE_FILE);
        return 2;
    }
    std::vector<Engine> runs;
    for (const auto& e : engines) {
        Engine r;
        r.name = e;
        if (e == "cnn") {
            auto kept = std::make_shared<detector::Detector>(cnn);
            r.run = [kept](const Pixmap& p) { return fromFaces(kept->detect(p)); };
        }
        else r.run = [&](const Pixmap& p) { return opencvDefault(cascade, p); };
        r.perPicture.resize(all.size());
        r.hitsOnFaceFree.resize(all.size());
        runs.push_back(std::move(r));
    }

    std::ofstream dump;
    std::unique_ptr<detector::FaceMeshCnn> presenceNet;  // only for the dump
    detector::FaceMeshCnn::Workspace presenceWorkspace;
    if (!dumpPath.empty()) {
        presenceNet = std::make_unique<detector::FaceMeshCnn>();
        dump.open(dumpPath, std::ios::trunc);
        if (!dump) {
            std::fprintf(stderr, "eval_faces: cannot create %s\n", dumpPath.c_str());
            return 2;
        }
        std::string names;
        for (const auto& p : placements) names += std::string(names.empty() ? "" : ",") + "\"" + tools::placementName(p) + "\"";
        for (const auto& r : runs)
            dump << "{\"engine\":\"" << r.name << "\""
                 << (r.name == "cnn" ? ",\"settings\":" + settingsJson(cnn) : std::string())
                 << ",\"placements\":[" << names << "]}\n";
    }

    for (std::size_t k = 0; k < all.size(); ++k) {
        const auto& picture = all[k];
        for (const auto& placement : placements) {
            const tools::ComposedScreen screen = tools::placePicture(picture.pixels, picture.truth, placement);
            for (auto& r : runs) {
                const auto start = std::chrono::steady_clock::now();
                const std::vector<Detection> found = r.run(screen.pixels);
                r.ms += ms(start);
                const tools::Matching m = tools::match(boxes(found), screen.truth);
                r.perPicture[k] += m.score;
                r.total += m.score;
                if (picture.truth.faces.empty() && m.score.falses > 0)  // ignore boxes count neither way
                    r.hitsOnFaceFree[k].push_back(tools::placementName(placement));
                if (show) {
                    std::printf("%s %s %s %s:\n", r.name.c_str(), picture.set.c_str(), picture.truth.file.c_str(),
                                tools::placementName(placement).c_str());
                    static const char* kOutcome[] = {"face", "FALSE", "ignored"};
                    for (std::size_t d = 0; d < found.size(); ++d) {
                        const IntRect& b = found[d].box;
                        std::printf("  %5d %5d %5d %5d  score %.3f  roll %6.1f  %s\n", b.left, b.top, b.right,
                                    b.bottom, found[d].score, found[d].roll,
                                    kOutcome[static_cast<int>(m.detections[d])]);
                    }
                    for (std::size_t f = 0; f < screen.truth.faces.size(); ++f) {
                        const IntRect& b = screen.truth.faces[f];
                        if (!m.facesFound[f])
                            std::printf("  %5d %5d %5d %5d  MISSED\n", b.left, b.top, b.right, b.bottom);
                    }
                }
                if (dump.is_open()) {
                    dump << "{\"engine\":\"" << r.name << "\",\"set\":\"" << picture.set << "\",\"file\":\""
                         << picture.truth.file << "\",\"placement\":\"" << tools::placementName(placement)
                         << "\",\"width\":" << screen.pixels.width << ",\"height\":" << screen.pixels.height
                         << ",\"faces\":" << boxesJson(screen.truth.faces) << ",\"ignore\":" << boxesJson(screen.truth.ignore)
                         << ",\"found\":" << m.score.found << ",\"false\":" << m.score.falses << ",\"detections\":[";
                    for (std::size_t d = 0; d < found.size(); ++d) {
                        dump << (d ? "," : "") << "{\"box\":" << boxJson(found[d].box) << ",\"score\":" << number(found[d].score)
                             << ",\"roll\":" << number(found[d].roll);
                        if (r.name == "cnn") {
                            const IntRect& b = found[d].box;
                            const RectF box{static_cast<float>(b.left), static_cast<float>(b.top),
                                            static_cast<float>(b.right), static_cast<float>(b.bottom)};
                            dump << ",\"presence\":"
                                 << number(presenceNet->presence(screen.pixels, box, found[d].roll, presenceWorkspace))
                                 << ",\"colour\":"
                                 << (detector::plausibleColour(screen.pixels, found[d].keypoints) ? "true" : "false")
                                 << ",\"flat\":" << number(detector::flatShare(screen.pixels, box));
                            const detector::Texture t = detector::texture(screen.pixels, box);
                            dump << ",\"contrast\":" << number(t.contrast) << ",\"colours\":" << number(t.colours);
                        }
                        dump << "}";
                    }
                    dump << "]}\n";
                }
            }
        }
    }

    // The table: per picture, per engine faces found and false faces over all placements.
    std::printf("%zu placements:", placements.size());
    for (const auto& p : placements) std::printf(" %s", tools::placementName(p).c_str());
    std::printf("\n%-6s %-26s %6s", "set", "picture", "faces");
    for (const auto& r : runs) std::printf(" | %-7s %5s %5s", r.name.c_str(), "found", "false");
    std::printf("\n");
    for (std::size_t k = 0; k < all.size(); ++k) {
        std::printf("%-6s %-26s %6d", all[k].set.c_str(), all[k].truth.file.c_str(), runs[0].perPicture[k].faces);
        for (const auto& r : runs) std::printf(" | %-7s %5d %5d", "", r.perPicture[k].found, r.perPicture[k].falses);
        std::printf("\n");
    }
    const double pictures = static_cast<double>(all.size() * placements.size());
    std::printf("%-33s %6d", "total", runs[0].total.faces);
    for (const auto& r : runs) std::printf(" | %-7s %5d %5d", "", r.total.found, r.total.falses);
    std::printf("\n%-40s", "recall");
    for (const auto& r : runs) std::printf(" | %19.3f", r.total.faces ? double(r.total.found) / r.total.faces : 1.0);
    std::printf("\n%-40s", "false faces per picture-placement");
    for (const auto& r : runs) std::printf(" | %19.3f", r.total.falses / pictures);
    std::printf("\n%-40s", "seconds");
    for (const auto& r : runs) std::printf(" | %19.1f", r.ms / 1000);
    std::printf("\n");
    int faceFree = 0;
    for (const auto& p : all) faceFree += p.truth.faces.empty();
    for (const auto& r : runs) {
        std::string list;
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (r.hitsOnFaceFree[k].empty()) continue;
            list += "\n    " + all[k].set + "/" + all[k].truth.file + ": " + std::to_string(r.perPicture[k].falses) +
                    " false in " + std::to_string(r.hitsOnFaceFree[k].size()) + " placement(s):";
            for (const auto& name : r.hitsOnFaceFree[k]) list += " " + name;
        }
        std::printf("%s: face-free pictures (%d) with a false face:%s\n", r.name.c_str(), faceFree,
                    list.empty() ? " none" : list.c_str());
        const bool goals = r.total.found >= 0.98 * r.total.faces && r.total.falses <= 0.1 * pictures && list.empty();
        std::printf("%s: goals (recall >= 0.98, <= 0.1 false per picture-placement, face-free clean): %s\n",
                    r.name.c_str(), goals ? "met" : "NOT met");
    }
    for (const auto& r : runs)
        if (r.name == "cnn") std::printf("cnn settings: %s\n", settingsText(cnn).c_str());
    return 0;
}
