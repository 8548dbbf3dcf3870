#include "core/workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/error.h"

namespace tavvy {

Workers::Workers(int size) : size_(std::max(size, 1)) {
    try {
        for (int m = 1; m < size_; ++m) threads_.emplace_back([this, m] { loop(m); });
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
        throw Error(std::string("Cannot start a face detection thread: ") + e.what());
    }
}

Workers::~Workers() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void Workers::loop(int member) {
    unsigned long long seen = 0;
    for (;;) {
        const std::function<void(int)>* job;
        {
            std::unique_lock<std::mutex> g(lock_);
            wake_.wait(g, [&] { return stop_ || (generation_ != seen && member < count_); });
            if (stop_) return;
            seen = generation_;
            job = job_;
        }
        (*job)(member);
        {
            std::lock_guard<std::mutex> g(lock_);
            if (--running_ == 0) done_.notify_one();
        }
    }
}

void Workers::run(int count, const std::function<void(int)>& job) {
    count = std::clamp(count, 1, size_);
    std::lock_guard<std::mutex> one(runLock_);
    if (count == 1) {
        job(0);
        return;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        job_ = &job;
        count_ = count;
        running_ = count - 1;
        ++generation_;
    }
    wake_.notify_all();
    job(0);
    std::unique_lock<std::mutex> g(lock_);
    done_.wait(g, [&] { return running_ == 0; });
    job_ = nullptr;
}

void Workers::forEach(int count, std::size_t items, const std::function<void(std::size_t)>& fn) {
    forEach(count, items, [&fn](std::size_t i, int) { fn(i); });
}

void Workers::forEach(int count, std::size_t items, const std::function<void(std::size_t, int)>& fn) {
    count = std::clamp(count, 1, size_);
    // The failure reported is the first item's that fails, as a loop over the items in order
    // would report it: after a failure the items past it are skipped, those before it still run
    // (another member may fail on an earlier item after a later one failed).
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> end{items};
    std::mutex failureLock;
    std::exception_ptr failure;
    run(count, [&](int member) {
        for (std::size_t i = next++; i < end.load(); i = next++) {
            try {
                fn(i, member);
            } catch (...) {
                std::lock_guard<std::mutex> g(failureLock);
                if (i < end.load()) {
                    end = i;
                    failure = std::current_exception();
                }
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
}

int workerCount(int requested) {
    if (requested > 0) return requested;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 64u));
}

Workers& sharedWorkers() {
    static std::mutex made;
    // Never destroyed: inside a DLL the process's exit stops the threads before static
    // destructors would run, and joining them then would hang.
    static Workers* team = nullptr;
    std::lock_guard<std::mutex> g(made);
    if (!team) team = new Workers(workerCount(0));
    return *team;
}

TeamFor::TeamFor(int threads) : team_(&sharedWorkers()), members_(workerCount(threads)) {
    if (members_ > team_->size()) {
        own_ = std::make_unique<Workers>(members_);
        team_ = own_.get();
    }
}

}  // namespace tavvy
