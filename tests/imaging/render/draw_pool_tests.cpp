// Splitting work between the calling thread and the draw helper: every part
// runs once, callers at once each get their own parts run, and an exception
// from a part reaches its caller once no part runs any more. A task handed to
// the same helper while its caller goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/imaging/render/draw_pool.h"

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

// A task handed to the helper runs exactly once, on the helper or, when
// finish() comes first, on the caller; meanwhile runParts runs every part on
// its caller; what the task throws reaches finish(); a task dropped before
// finish() has ended when its destructor returns.
TEST(HelperTask, RunsOnceWhoeverRunsIt) {
    struct Count {
        std::atomic<int> runs{0};
        std::atomic<bool> throws{false};
    };
    const auto work = [](void* c) {
        auto& count = *static_cast<Count*>(c);
        std::this_thread::yield();
        count.runs.fetch_add(1);
        if (count.throws) throw std::runtime_error("task failed");
    };
    for (int round = 0; round < 300; ++round) {
        Count count;
        count.throws = round % 7 == 3;
        {
            HelperTask task;
            if (!task.start(work, &count)) GTEST_SKIP() << "one core: no helper";
            EXPECT_FALSE(task.start(work, &count)) << "a second start while the first is out";
            if (round % 2) {
                EXPECT_TRUE(eachPartRunsOnce(1 + round % 9));
            }
            if (round % 5 == 4) continue;  // dropped unfinished
            if (count.throws)
                EXPECT_THROW(task.finish(), std::runtime_error);
            else
                task.finish();
            EXPECT_TRUE(task.taken());
        }
        ASSERT_EQ(count.runs.load(), 1) << "round " << round;
    }
    EXPECT_TRUE(eachPartRunsOnce(64));
}

}  // namespace
}  // namespace vftv::imaging
