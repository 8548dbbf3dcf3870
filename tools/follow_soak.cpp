// follow_soak: the memory of a long follow session, natively. Plays the moving screens of
// follow_scenes.h one after another, round and round, through what the program's follow thread
// does on each update (one Follower over the detector's engine for the whole session, the
// comparison with the last snapshot, the mask layer drawn with the shipped masks, the check of
// the layer on the snapshot), at most 15 updates a second, and reads the process's resident
// memory (VmRSS) every few seconds.
//
//   follow_soak [SECONDS [EVERY]]     (600 and 5)
//
// Prints each sample, then the first, peak and last figures and the slope of a least-squares
// line through the samples after the first minute (kB a minute). Not a test: it takes as long as
// it is told to.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "follow/engine_faces.h"
#include "follow/face_source.h"
#include "follow/follower.h"
#include "follow/mask_layer.h"
#include "follow_scenes.h"
#include "masking/mask_folder.h"
#include "masking/masks.h"

namespace {

using namespace tavvy;
using namespace tavvy::tools::scenes;

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double slopeKbPerMinute(const std::vector<std::pair<double, long>>& samples) {
    if (samples.size() < 2) return 0;
    double mt = 0, mr = 0;
    for (const auto& [t, r] : samples) mt += t, mr += double(r);
    mt /= double(samples.size());
    mr /= double(samples.size());
    double cov = 0, var = 0;
    for (const auto& [t, r] : samples) cov += (t - mt) * (double(r) - mr), var += (t - mt) * (t - mt);
    return var > 0 ? 60 * cov / var : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
    const double every = argc > 2 ? std::atof(argv[2]) : 5;
    if (!(seconds > 0) || !(every > 0)) {
        std::fprintf(stderr, "usage: follow_soak [SECONDS [EVERY]]\n");
        return 2;
    }
    try {
        const std::vector<std::string> masks = maskNamesInFolder(TAVVY_MASKS_DIR);
        if (masks.empty()) throw Error("no masks in " TAVVY_MASKS_DIR);
        MaskPictures pictures(maskFilesIn(TAVVY_MASKS_DIR));
        const std::map<std::string, Sequence> all = sequences();
        const std::vector<std::string> order{"pan", "call", "zoom", "turn", "still"};

        follow::EngineFaces faces;
        std::size_t chosen = 0;
        follow::Follower follower(faces, [&] { return masks[chosen++ % masks.size()]; });
        Pixmap frame = Pixmap::create(kWidth, kHeight), previous, layer = Pixmap::create(kWidth, kHeight), shown;
        std::vector<Truth> truth;
        drawFrame(all.at(order[0]).at(0), frame, truth);  // the photos loaded before the first sample

        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        std::vector<std::pair<double, long>> samples;
        double nextSample = 0, screenTime = 0;
        long long updates = 0, changed = 0;
        std::size_t sequence = 0;
        int frameInSequence = 0;
        for (;;) {
            const double now = since();
            if (now >= nextSample) {
                samples.emplace_back(now, residentKb());
                std::printf("%7.1f s  %8.1f MB  %lld updates, %zu masks chosen\n", now, samples.back().second / 1024.0,
                            updates, chosen);
                std::fflush(stdout);
                nextSample += every;
                if (now >= seconds) break;
            }
            const Sequence& s = all.at(order[sequence]);
            drawFrame(s.at(frameInSequence / kFps), frame, truth);
            if (++frameInSequence >= int(s.seconds * kFps)) {
                frameInSequence = 0;
                sequence = (sequence + 1) % order.size();
            }
            // The follow thread's update.
            if (follow::changedOutside(previous, frame, shown)) {
                ++changed;
                (void)follow::showsLayer(frame, shown);
                follower.update(frame, screenTime);
                std::swap(previous, frame);
                frame.reshape(kWidth, kHeight);
                follow::clearLayer(layer);
                follow::drawMaskLayer(layer, follower.faces(), pictures);
                shown = layer;
            }
            ++updates;
            screenTime += 1 / kFps;
            const double pace = updates / kFps - since();  // at most 15 updates a second
            if (pace > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(pace, every)));
        }

        long first = samples.front().second, peak = 0, last = samples.back().second;
        std::vector<std::pair<double, long>> settled;
        for (const auto& sample : samples) {
            peak = std::max(peak, sample.second);
            if (sample.first >= 60) settled.push_back(sample);
        }
        if (settled.size() < 2) settled = samples;
        std::printf("first %.1f MB, at %.0f s %.1f MB, peak %.1f MB, last %.1f MB; slope after the first minute "
                    "%+.1f kB/min over %zu samples; %lld updates (%lld with a change), %.1f a second, %zu masks "
                    "chosen\n",
                    first / 1024.0, settled.front().first, settled.front().second / 1024.0, peak / 1024.0,
                    last / 1024.0, slopeKbPerMinute(settled), samples.size(), updates, changed, updates / since(),
                    chosen);
        double load[3] = {};
        if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
        return 0;
    } catch (const Error& e) {
        std::fprintf(stderr, "follow_soak: %s\n", e.message().c_str());
        return 1;
    }
}
