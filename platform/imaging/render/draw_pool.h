#pragma once

#include <chrono>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vftv::imaging {

// Runs work(p) once for each part p in [0, parts): on the calling thread and,
// when it is free, on one helper thread kept for the program's life (started
// on first use, joined at exit). Returns when every part has run. The parts
// run in no set order and two may run at once, so each must write memory of
// its own; what they read must be ready before the call. While one caller
// uses the helper, another's parts all run on its own thread. An exception
// thrown by a part is thrown here once every part has ended.
void runParts(int parts, void (*work)(void* context, int part), void* context);

// One piece of work handed to the same helper thread while the caller goes
// on: start() hands it over, finish() waits for it. Until then the helper is
// taken, and runParts of any caller runs on the caller's thread alone.
class HelperTask {
  public:
    HelperTask();
    ~HelperTask();  // finishes the work first
    HelperTask(const HelperTask&) = delete;
    HelperTask& operator=(const HelperTask&) = delete;

    // Hands work(context) to the helper; false, and nothing started, when
    // the helper is taken, cannot be started, or there is one core.
    bool start(void (*work)(void*), void* context);
    // The helper has begun the work (or it has ended).
    bool taken() const;
    // Runs the work on this thread unless the helper has begun it, and
    // returns once it has ended; throws what it threw.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// While one lives on a thread, that thread's runParts runs every part itself
// and its HelperTask::start refuses: work in the background (a file decoded
// ahead) then never takes the helper from the page on display.
class KeepHelperFree {
  public:
    KeepHelperFree();
    ~KeepHelperFree();
    KeepHelperFree(const KeepHelperFree&) = delete;
    KeepHelperFree& operator=(const KeepHelperFree&) = delete;

  private:
    bool was_;
};

// Spins, easing the core, until done() or `limit` has passed; returns
// done(). For waits on another thread shorter than waking a sleeping one
// (some tens of microseconds here).
template <class Done>
bool spinUntil(Done&& done, std::chrono::microseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (int spin = 0; !done(); ++spin) {
#if defined(__SSE2__)
        _mm_pause();
#endif
        if (spin % 64 == 63 && std::chrono::steady_clock::now() > until) return done();
    }
    return true;
}

template <class Work>
void runParts(int parts, Work&& work) {
    runParts(
        parts, [](void* context, int part) { (*static_cast<Work*>(context))(part); },
        const_cast<void*>(static_cast<const void*>(&work)));
}

}  // namespace vftv::imaging
