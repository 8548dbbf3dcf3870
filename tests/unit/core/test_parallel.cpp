#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "test_error.h"

using namespace tavvy;

namespace {

// Starts the first `allowed` threads, then refuses as a system out of threads does.
ThreadStarter startingOnly(int allowed, std::atomic<int>& started) {
    return [allowed, &started](std::function<void()> body) {
        if (started.fetch_add(1) >= allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
}

}  // namespace

// Every task runs exactly once whether all, some or none of the helper threads start.
TEST(RunParallel, EveryTaskOnceWhateverThreadsStart) {
    for (int allowed : {0, 1, 3, 100}) {
        SCOPED_TRACE(allowed);
        std::atomic<int> started{0};
        std::vector<std::atomic<int>> runs(37);
        std::mutex lock;
        std::set<std::thread::id> threadsSeen;
        runParallel(runs.size(), 4, [&](std::size_t i) {
            runs[i].fetch_add(1);
            std::lock_guard<std::mutex> guard(lock);
            threadsSeen.insert(std::this_thread::get_id());
        }, startingOnly(allowed, started));
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
        EXPECT_LE(threadsSeen.size(), std::min<std::size_t>(allowed, 3) + 1);
        EXPECT_EQ(started.load(), std::min(allowed + 1, 3));  // asks no further after a refusal
    }
}

// The lowest-numbered failure comes back as it was thrown, and helper failures too.
TEST(RunParallel, LowestFailingTaskIsRethrown) {
    std::atomic<int> started{0};
    auto task = [](std::size_t i) {
        if (i == 5) throw Error("task 5");
        if (i == 2) throw Error("task 2");
        if (i == 7) throw std::runtime_error("task 7");
    };
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        // Every task before 2 ran; 2 is the first failure in task order whichever thread hit it.
        EXPECT_ERROR(runParallel(8, threads, task, startingOnly(100, started)), "task 2");
    }
}
