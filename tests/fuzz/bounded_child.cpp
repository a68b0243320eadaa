/*
 * Runs a function in a forked child under a time and memory limit and reports how it ended. The
 * child sets its limits before the work and passes the result on as its exit code; the parent
 * waits, then turns status and memory use into a ChildEnd. If the fork or the wait fails, the
 * defaults remain and describe says "not run".
 */
#include "bounded_child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace vftv::test {

std::string ChildEnd::describe() const {
    if (exited) return "exit " + std::to_string(exitCode);
    if (signal == SIGALRM) return "out of time";
    if (signal != 0) return std::string("signal ") + strsignal(signal);
    return "not run";
}

ChildEnd runInChild(const std::function<int()>& work, unsigned seconds) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid == 0) {
#ifndef __SANITIZE_ADDRESS__
        const rlim_t bytes = static_cast<rlim_t>(kChildMemoryKiB) * 1024 * 2;
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
#endif
        // SIGALRM ends the child by default, which describe reports as "out of time".
        alarm(seconds);
        const int code = work();
        std::fflush(nullptr);
#ifdef __SANITIZE_ADDRESS__
        __lsan_do_leak_check();  // a leak of the work ends the child with a report
#endif
        _exit(code);  // no destructors of the parent's objects run twice
    }
    ChildEnd end;
    if (pid < 0) return end;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return end;
    end.peakRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        end.exited = true;
        // Only the low 8 bits of the work's result arrive here: 256 would read as 0.
        end.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

}  // namespace vftv::test
