// Splitting work between the calling thread and the draw helper: every part
// runs once, callers at once each get their own parts run, and an exception
// from a part reaches its caller once no part runs any more.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/imaging/draw_pool.h"

namespace vftv::imaging {
namespace {

// Runs `parts` parts that count their runs; true when each ran exactly once
// and none was still running when runParts returned.
bool eachPartRunsOnce(int parts) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
    std::atomic<int> running{0};
    runParts(parts, [&](int p) {
        running.fetch_add(1);
        runs[static_cast<std::size_t>(p)].fetch_add(1);
        running.fetch_sub(1);
    });
    bool once = running.load() == 0;
    for (const auto& r : runs) once = once && r.load() == 1;
    return once;
}

TEST(DrawPool, EveryPartRunsExactlyOnce) {
    for (int parts : {0, 1, 2, 3, 17, 64, 1000}) EXPECT_TRUE(eachPartRunsOnce(parts)) << parts;
}

TEST(DrawPool, CallersAtOnceEachGetAllTheirPartsRun) {
    std::atomic<bool> allOnce{true};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                if (!eachPartRunsOnce(1 + round % 40)) allOnce = false;
        });
    for (auto& t : callers) t.join();
    EXPECT_TRUE(allOnce);
}

TEST(DrawPool, APartsExceptionReachesItsCallerAndThePoolGoesOn) {
    for (int thrower : {0, 5, 63}) {
        std::atomic<int> running{0};
        EXPECT_THROW(runParts(64,
                              [&](int p) {
                                  running.fetch_add(1);
                                  std::this_thread::yield();
                                  running.fetch_sub(1);
                                  if (p == thrower) throw std::runtime_error("part failed");
                              }),
                     std::runtime_error)
            << "part " << thrower;
        EXPECT_EQ(running.load(), 0);
    }
    EXPECT_TRUE(eachPartRunsOnce(64));
}

}  // namespace
}  // namespace vftv::imaging
