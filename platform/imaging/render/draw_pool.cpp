#include "draw_pool.h"

#include <atomic>
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vftv::imaging {
namespace {

// A thread woken by one that runs on is placed where it last ran, and a new
// thread may start where its maker runs: the helper would then wait behind
// the very thread it helps, for as long as that one runs. So when the helper
// last ran where its caller runs now, it is moved elsewhere before it is
// woken; once moved it stays. (Here, with a decode that the caller waits for
// on the helper, that happened in about one process in three.)
#if defined(__linux__)
int currentProcessor() {
    return sched_getcpu();
}

// Forbids `thread` processor `cpu`; false when it cannot (or there is no
// other). The thread is moved at once when it runs there, else when woken.
bool keepOff(pthread_t thread, int cpu, cpu_set_t& allowed) {
    if (cpu < 0 || pthread_getaffinity_np(thread, sizeof allowed, &allowed) != 0) return false;
    if (!CPU_ISSET(cpu, &allowed) || CPU_COUNT(&allowed) < 2) return false;
    cpu_set_t others = allowed;
    CPU_CLR(cpu, &others);
    return pthread_setaffinity_np(thread, sizeof others, &others) == 0;
}

void allowAgain(pthread_t thread, const cpu_set_t& allowed) {
    pthread_setaffinity_np(thread, sizeof allowed, &allowed);
}
#else
int currentProcessor() {
    return -1;
}
#endif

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
                    cpu_.store(currentProcessor(), std::memory_order_relaxed);
                } catch (const std::system_error&) {
                    busy_.store(false, std::memory_order_release);
                    return false;
                }
            }
            job_ = &job;
            state_ = State::Posted;
        }
#if defined(__linux__)
        cpu_set_t allowed;
        const int here = currentProcessor();
        const bool moved = here == cpu_.load(std::memory_order_relaxed) &&
                           keepOff(thread_.native_handle(), here, allowed);
        wake_.notify_one();
        if (moved) allowAgain(thread_.native_handle(), allowed);
#else
        wake_.notify_one();
#endif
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
#if defined(__linux__)
            cpu_.store(currentProcessor(), std::memory_order_relaxed);
#endif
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
    // Where the helper last woke; at first, where its maker ran.
    std::atomic<int> cpu_{-1};
    std::mutex mutex_;
    std::condition_variable wake_;      // a job was posted, or stop
    std::condition_variable finished_;  // the helper went idle
    State state_ = State::Idle;
    Job* job_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

thread_local bool t_keepHelperFree = false;

// The helper may be asked: there is a second core, and this thread leaves
// the helper free for others.
bool helperAllowed() {
    static const bool two = std::thread::hardware_concurrency() >= 2;
    return two && !t_keepHelperFree;
}

Helper& helper() {
    static Helper h;
    return h;
}

}  // namespace

struct HelperTask::State {
    Job job;
    void (*work)(void*) = nullptr;
    void* context = nullptr;
    bool posted = false;
};

KeepHelperFree::KeepHelperFree() : was_(std::exchange(t_keepHelperFree, true)) {}
KeepHelperFree::~KeepHelperFree() {
    t_keepHelperFree = was_;
}

HelperTask::HelperTask() : s_(std::make_unique<State>()) {}

HelperTask::~HelperTask() {
    // Never destroyed with the work unfinished; what it threw is dropped.
    try {
        finish();
    } catch (...) {
    }
}

bool HelperTask::start(void (*work)(void*), void* context) {
    if (s_->posted || !helperAllowed()) return false;
    s_->work = work;
    s_->context = context;
    s_->job.work = [](void* state, int) {
        const State& st = *static_cast<const State*>(state);
        st.work(st.context);
    };
    s_->job.context = s_.get();
    s_->job.parts = 1;
    s_->job.next.store(0, std::memory_order_relaxed);
    s_->posted = helper().post(s_->job);
    return s_->posted;
}

bool HelperTask::taken() const {
    return s_->job.next.load(std::memory_order_relaxed) > 0;
}

void HelperTask::finish() {
    if (!s_->posted) return;
    s_->posted = false;
    try {
        s_->job.take();  // runs it here unless the helper took it
    } catch (...) {
        helper().finish();
        throw;
    }
    helper().finish();
    if (s_->job.error) std::rethrow_exception(std::exchange(s_->job.error, nullptr));
}

void runParts(int parts, void (*work)(void*, int), void* context) {
    Job job;
    job.work = work;
    job.context = context;
    job.parts = parts;
    if (parts > 1 && helperAllowed()) {
        if (helper().post(job)) {
            try {
                job.take();
            } catch (...) {
                // Let the helper end its part before the job goes away.
                job.next.store(parts, std::memory_order_relaxed);
                helper().finish();
                throw;
            }
            helper().finish();
            if (job.error) std::rethrow_exception(job.error);
            return;
        }
    }
    job.take();
}

}  // namespace vftv::imaging
