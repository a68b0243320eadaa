#pragma once

#include <functional>
#include <string>

namespace vftv::test {

// How a piece of work run in a child process ended.
struct ChildEnd {
    bool exited = false;    // returned normally from `work`
    int exitCode = -1;      // its value when it did
    int signal = 0;         // the signal that ended it otherwise (SIGALRM: out of time)
    long peakRssKiB = 0;    // the most memory it held
    std::string describe() const;
};

// Memory a child may hold: an address-space limit in plain builds (the
// address sanitizer reserves far more address space than it uses, so there
// only the peak resident memory is checked afterwards).
inline constexpr long kChildMemoryKiB = 2L << 20;  // 2 GiB

// Runs `work` in a forked child that is killed after `seconds` and, in plain
// builds, cannot map more than twice kChildMemoryKiB; its return value is the
// exit code. Faults of the child (crash, sanitizer report, time out) show in
// the result instead of ending the test.
ChildEnd runInChild(const std::function<int()>& work, unsigned seconds);

}  // namespace vftv::test
