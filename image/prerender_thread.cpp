/*
 * Callers queue work and get a future back, while a single thread, started on first use, takes
 * jobs from the front. One mutex guards the queue, the stop flag and the thread's start.
 */
#include "prerender_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vftv {
namespace {

class PrerenderThread {
  public:
    ~PrerenderThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        // Jobs still queued run before this returns, as the loop ends only on an empty queue.
        if (thread_.joinable()) thread_.join();
    }

    PrerenderJob post(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        PrerenderJob job{task.get_future(), {}};
        {
            std::lock_guard lock(mutex_);
            // Started before the push, so a failed start throws with nothing queued.
            if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
            queue_.push_back(std::move(task));
            job.thread = thread_.get_id();
        }
        wake_.notify_one();
        return job;
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing is left to run
            std::packaged_task<void()> task = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked during the run, so posting need not wait for a job; what it throws goes
            // into its future.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

PrerenderJob runOnPrerenderThread(std::function<void()> work) {
    static PrerenderThread thread;
    return thread.post(std::move(work));
}

}  // namespace vftv
