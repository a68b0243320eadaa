#pragma once

#include <functional>
#include <future>
#include <thread>

namespace vftv {

// The thread pre-render workers run on. It is started by the first worker
// and then waits for the next one for as long as the program runs: starting
// a thread for every loaded file or selected page cost about a tenth of a
// millisecond here, which the first paint of a small page noticed. Workers
// run one after another, in the order posted; each holds its image's mutex
// for all of its run, so they never overlapped much anyway.
//
struct PrerenderJob {
    std::future<void> done;  // ready once the work has run (holding what it threw)
    std::thread::id thread;  // the thread it runs on
};

// Runs `work` on that thread. Throws std::system_error when the thread
// cannot be started, and std::bad_alloc when memory is short.
PrerenderJob runOnPrerenderThread(std::function<void()> work);

}  // namespace vftv
