#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

namespace tavvy {

unsigned coreCount() noexcept {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

namespace {

// What the threads share; outlives every helper (they are joined before it goes).
struct Work {
    Work(std::size_t n, const std::function<void(std::size_t)>& t) : tasks(n), task(t), errors(n) {}
    std::size_t tasks;
    const std::function<void(std::size_t)>& task;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{SIZE_MAX};  // lowest failing task so far
    std::vector<std::exception_ptr> errors;  // one slot per task, each written by one thread

    void drain() noexcept {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            // Tasks after a failure are skipped; those before it all run, so the failure
            // reported is the one a single thread would have met first.
            if (i >= tasks || i > firstFailure.load()) return;
            try {
                task(i);
            } catch (...) {
                errors[i] = std::current_exception();
                std::size_t seen = firstFailure.load();
                while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
                }
            }
        }
    }
};

// Joins the helpers however the caller leaves.
struct Helpers {
    std::vector<std::thread> threads;
    ~Helpers() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

}  // namespace

void runParallel(std::size_t tasks, unsigned threads, const std::function<void(std::size_t)>& task,
                 const ThreadStarter& start) {
    if (threads <= 1 || tasks <= 1) {
        for (std::size_t i = 0; i < tasks; ++i) task(i);
        return;
    }
    Work work(tasks, task);
    {
        Helpers helpers;
        const std::size_t wanted = std::min<std::size_t>(threads, tasks) - 1;
        try {
            helpers.threads.reserve(wanted);
            for (std::size_t h = 0; h < wanted; ++h) {
                std::function<void()> body = [&work] { work.drain(); };
                helpers.threads.push_back(start ? start(std::move(body)) : std::thread(std::move(body)));
            }
        } catch (...) {
            // A thread that cannot start leaves its share to those that did (this one at least).
        }
        work.drain();
    }
    for (const std::exception_ptr& e : work.errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace tavvy
