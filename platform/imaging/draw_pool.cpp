#include "draw_pool.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vftv::imaging {
namespace {

struct Job {
    void (*work)(void*, int) = nullptr;
    void* context = nullptr;
    int parts = 0;
    std::atomic<int> next{0};  // the first part not yet taken
    std::exception_ptr error;  // what the helper's parts threw

    // Runs parts until none is left; the calling thread and the helper both
    // take them, so a helper that wakes late simply finds fewer.
    void take() {
        for (int p; (p = next.fetch_add(1, std::memory_order_relaxed)) < parts;) work(context, p);
    }
};

class Helper {
  public:
    ~Helper() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Hands `job` to the helper thread; false when another caller has it (or
    // it cannot be started).
    bool post(Job& job) {
        if (busy_.exchange(true, std::memory_order_acquire)) return false;
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([this] { serve(); });
                } catch (const std::system_error&) {
                    busy_.store(false, std::memory_order_release);
                    return false;
                }
            }
            job_ = &job;
            state_ = State::Posted;
        }
        wake_.notify_one();
        return true;
    }

    // Called by the poster once it has run out of parts: takes the job back
    // if the helper has not started on it, else waits for its last part.
    void finish() {
        {
            std::unique_lock lock(mutex_);
            if (state_ == State::Posted) {
                state_ = State::Idle;
                job_ = nullptr;
            } else {
                finished_.wait(lock, [&] { return state_ == State::Idle; });
            }
        }
        busy_.store(false, std::memory_order_release);
    }

  private:
    enum class State { Idle, Posted, Running };

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || state_ == State::Posted; });
            if (stop_) return;
            state_ = State::Running;
            Job& job = *job_;
            lock.unlock();
            try {
                job.take();
            } catch (...) {
                job.error = std::current_exception();
            }
            lock.lock();
            state_ = State::Idle;
            job_ = nullptr;
            finished_.notify_all();
        }
    }

    std::atomic<bool> busy_{false};  // a caller owns the helper
    std::mutex mutex_;
    std::condition_variable wake_;      // a job was posted, or stop
    std::condition_variable finished_;  // the helper went idle
    State state_ = State::Idle;
    Job* job_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

bool twoCores() {
    static const bool two = std::thread::hardware_concurrency() >= 2;
    return two;
}

}  // namespace

void runParts(int parts, void (*work)(void*, int), void* context) {
    Job job;
    job.work = work;
    job.context = context;
    job.parts = parts;
    if (parts > 1 && twoCores()) {
        static Helper helper;
        if (helper.post(job)) {
            try {
                job.take();
            } catch (...) {
                // Let the helper end its part before the job goes away.
                job.next.store(parts, std::memory_order_relaxed);
                helper.finish();
                throw;
            }
            helper.finish();
            if (job.error) std::rethrow_exception(job.error);
            return;
        }
    }
    job.take();
}

}  // namespace vftv::imaging
