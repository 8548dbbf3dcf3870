// The program's team of threads: every piece of work done once, failures carried back to the
// caller, and a thread the system will not start reported as an error instead of ending the
// program (inside Ondrix.dll that would end the user's Tavvy).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "core/error.h"
#include "test_error.h"
#include "core/workers.h"

using namespace tavvy;

TEST(Workers, EveryItemRunsOnceAndTheTeamIsReusable) {
    Workers team(3);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::atomic<int>> runs(1000);
        team.forEach(3, runs.size(), [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i;
    }
}

TEST(Workers, AFailureReachesTheCallerAfterAllStop) {
    Workers team(2);
    std::atomic<int> started{0};
    EXPECT_ERROR(team.forEach(2, 100,
                              [&](std::size_t i) {
                                  ++started;
                                  if (i == 7) throw Error("broken piece");
                              }),
                 "broken piece");
    // The team still works afterwards.
    std::atomic<int> done{0};
    team.forEach(2, 10, [&](std::size_t) { ++done; });
    EXPECT_EQ(done.load(), 10);
}

// With the address space capped just above what the process uses, no thread stack fits. Exits
// 0 when the team reports exactly that.
[[noreturn]] void startTeamWithoutAddressSpace() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit cap{used + (rlim_t{2} << 20), used + (rlim_t{2} << 20)};
    setrlimit(RLIMIT_AS, &cap);
    try {
        Workers team(8);
        std::fprintf(stderr, "started\n");
        std::_Exit(2);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.message().c_str());
        std::_Exit(e.message().rfind("Cannot start a face detection thread: ", 0) == 0 ? 0 : 3);
    }
}

TEST(WorkersDeathTest, AThreadThatCannotStartIsAnErrorWithItsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startTeamWithoutAddressSpace(), ::testing::ExitedWithCode(0), "Cannot start a face detection thread: ");
}
