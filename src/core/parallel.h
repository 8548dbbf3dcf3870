#pragma once
// Running a few independent tasks on several threads: the caller's thread takes part, a thread
// that cannot be started leaves its share to the others, and a task's exception comes back to
// the caller (never std::terminate).
#include <cstddef>
#include <functional>
#include <thread>

namespace tavvy {

// Every core the system reports, at least 1.
unsigned coreCount() noexcept;

// Starts one helper thread running `body`; throws (std::system_error, std::bad_alloc) when
// the thread cannot be started. The default constructs a std::thread.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Runs task(0) .. task(tasks - 1), each exactly once, on up to `threads` threads (the caller's
// included; 0 or 1 runs everything on the caller's thread, in order). Returns when every task
// has ended. When tasks throw, the exception of the lowest-numbered failing task is rethrown
// as it was (every task before it has run, as on one thread); tasks after it may be skipped.
void runParallel(std::size_t tasks, unsigned threads, const std::function<void(std::size_t)>& task,
                 const ThreadStarter& start = {});

}  // namespace tavvy
