#pragma once
// The program's threads: one team, made once and reused by the face detector and the PNG
// writer. A job runs on the first `count` members at once (the calling thread is member 0),
// which usually take pieces of work from a shared counter.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavvy {

class Workers {
public:
    // Starts size - 1 threads. Throws tavvy::Error when the system cannot start one (the
    // threads already started are stopped first).
    explicit Workers(int size);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    int size() const { return size_; }

    // Runs job(member) on members 0 .. count-1 (count is clamped to 1 .. size()) and returns
    // when all have finished. One job at a time; the job must not throw.
    void run(int count, const std::function<void(int member)>& job);

    // fn(i) for every i in [0, items), handed out in order to whichever of the first `count`
    // members is free. Once all have stopped, the exception of the first item (in order) that
    // threw is rethrown, as a loop over the items would throw it; items after it may not run.
    void forEach(int count, std::size_t items, const std::function<void(std::size_t)>& fn);

    // The same, telling fn which member runs it (0 .. count-1), for work kept per member.
    void forEach(int count, std::size_t items, const std::function<void(std::size_t item, int member)>& fn);

private:
    void loop(int member);

    int size_ = 1;
    std::vector<std::thread> threads_;
    std::mutex runLock_;  // one job at a time

    std::mutex lock_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 1;
    unsigned long long generation_ = 0;
    int running_ = 0;
    bool stop_ = false;
};

// Threads a request means: 0 (or less) is one per processor core.
int workerCount(int requested);

// The process's team, made on first use with one member per core, kept for the process's
// life. Throws tavvy::Error when it cannot be made (the next call tries again).
Workers& sharedWorkers();

// The team for a request of `threads` (0: one per core): the process's team, or a team of its
// own when more threads are asked for than the process's team has.
class TeamFor {
public:
    explicit TeamFor(int threads);
    Workers& team() const { return *team_; }
    int members() const { return members_; }

private:
    std::unique_ptr<Workers> own_;
    Workers* team_ = nullptr;
    int members_ = 1;
};

}  // namespace tavvy
