// The follow loop on moving screens made from the development photos, 1920x1080, 15 frames a
// second of screen time: photos panned, zoomed and turned, a still photo, and a video-call grid
// of 16 heads moving in their tiles. Each repetition plays one sequence through Follower over
// the detector's engine (whole-picture search and the network around each face); the frames are
// drawn with the timers paused. Counters:
//   updates_per_s     updates a second of wall time (the loop alone)
//   cpu_ms_per_update process CPU (every thread) per update
//   cores_at_15       the share of one core the loop takes at 15 updates a second
//   whole_per_s       whole-picture searches per second of screen time
//   iou_ok_pct        frames x faces whose mask box lies within IoU 0.5 of the true mask box
//   still_move_px     largest frame-to-frame move of a mask centre on a still face (the still
//                     sequence; 99th percentile in still_move_p99_px), still_turn_deg the angle
//   id_changes        times a face's mask went to another identity (a pan should keep them)
// The true place of a face: the detector's box on the photo itself, moved, scaled and turned
// with the photo; only faces wholly on the screen count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "detector/engine.h"
#include "follow/engine_faces.h"
#include "follow/follower.h"
#include "follow_scenes.h"
#include "masking/masks.h"

namespace {

using namespace tavvy;
using namespace tavvy::tools::scenes;

double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void Follow(benchmark::State& state, const std::string& name) {
    const Sequence sequence = sequences().at(name);
    Pixmap screen = Pixmap::create(kWidth, kHeight);
    std::vector<Truth> truth;
    drawFrame(sequence.at(0), screen, truth);  // loads the photos outside the timings
    const int frames = static_cast<int>(sequence.seconds * kFps);
    double wall = 0, cpu = 0;
    long long updates = 0, wholeSearches = 0, counted = 0, good = 0, idChanges = 0;
    std::vector<double> moves;
    double worstTurn = 0;
    for (auto _ : state) {
        follow::EngineFaces faces;
        int masks = 0;
        follow::Follower follower(faces, [&] { return std::to_string(++masks); });
        std::map<int, uint64_t> identity;  // true face -> the track that wore its mask last
        std::map<uint64_t, follow::FollowedFace> before;
        for (int i = 0; i < frames; ++i) {
            const double t = i / kFps;
            state.PauseTiming();
            drawFrame(sequence.at(t), screen, truth);
            state.ResumeTiming();
            const auto w0 = std::chrono::steady_clock::now();
            const double c0 = processSeconds();
            wholeSearches += follower.update(screen, t) ? 1 : 0;
            cpu += processSeconds() - c0;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            ++updates;
            state.PauseTiming();
            const std::vector<follow::FollowedFace> shown = follower.faces();
            for (const Truth& tf : truth) {
                const IntRect want = maskRect(follow::wholePixels(tf.box));
                double bestIou = 0;
                uint64_t wearer = 0;
                for (const auto& f : shown) {
                    const double o = iou(maskRect(follow::wholePixels(f.box)), want);
                    if (o > bestIou) {
                        bestIou = o;
                        wearer = f.id;
                    }
                }
                ++counted;
                if (bestIou >= 0.5) {
                    ++good;
                    auto [it, added] = identity.emplace(tf.who, wearer);
                    if (!added && it->second != wearer) {
                        ++idChanges;
                        it->second = wearer;
                    }
                }
            }
            if (name == "still" && t >= 1.0) {  // after the first second's settling
                for (const auto& f : shown) {
                    auto it = before.find(f.id);
                    if (it == before.end()) continue;
                    const Point a = centre(it->second.box), b = centre(f.box);
                    moves.push_back(std::hypot(double(a.x - b.x), double(a.y - b.y)));
                    worstTurn = std::max(worstTurn, std::abs(double(f.roll - it->second.roll)));
                }
            }
            before.clear();
            for (const auto& f : shown) before[f.id] = f;
            state.ResumeTiming();
        }
    }
    const double runs = double(state.iterations());
    state.counters["updates_per_s"] = updates / wall;
    state.counters["cpu_ms_per_update"] = 1000 * cpu / updates;
    state.counters["cores_at_15"] = 15 * cpu / updates;
    state.counters["whole_per_s"] = wholeSearches / (runs * frames / kFps);
    state.counters["iou_ok_pct"] = counted ? 100.0 * good / counted : 0;
    state.counters["faces"] = double(counted) / (runs * frames);
    state.counters["id_changes"] = idChanges / runs;
    if (!moves.empty()) {
        std::sort(moves.begin(), moves.end());
        state.counters["still_move_px"] = moves.back();
        state.counters["still_move_p99_px"] = moves[moves.size() * 99 / 100];
        state.counters["still_turn_deg"] = worstTurn;
    }
}

const bool registered = [] {
    for (const char* name : {"still", "pan", "zoom", "turn", "call"})
        benchmark::RegisterBenchmark((std::string("Follow/") + name).c_str(),
                                     [n = std::string(name)](benchmark::State& s) { Follow(s, n); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime();
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
