#include "sim/realtime_claim.h"

#include "platform/realtime_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The lowest nice value this process may take (RLIMIT_NICE, or any with the
// privilege that nice -20 needs).
int lowest_permitted_nice()
{
    for (int nice = -20; nice < 0; ++nice) {
        if (::setpriority(PRIO_PROCESS, 0, nice) == 0)
            return nice;
    }
    return 0;
}

}  // namespace

std::string sim_claim_processor()
{
    std::string refused;
    if (thread_take_realtime(SIM_REALTIME_PRIORITY, &refused))
        return "mcu-sim: runs at real-time priority " + std::to_string(SIM_REALTIME_PRIORITY) + " (SCHED_FIFO)";
    const int nice = lowest_permitted_nice();
    std::string got = nice < 0 ? "runs at nice " + std::to_string(nice)
                               : "runs at the normal priority (a lower nice value is not permitted either)";
    return "mcu-sim: may not run at real-time priority (" + refused + "); " + got +
           ", so a crowded machine can keep it waiting for a processor";
}

std::string sim_claim_memory()
{
    // The system call itself: a sanitizer's library takes the C library's
    // mlockall over and does nothing in it.
    if (::syscall(SYS_mlockall, MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0)
        return "mcu-sim: keeps its memory (locked as it is used)";
    return std::string("mcu-sim: may not lock its memory (") + std::strerror(errno) +
           "), so a crowded machine can make it wait for its own pages from the disk";
}

double thread_seconds_waiting_for_processor()
{
    // The thread's own entry: run time, time waiting on a run queue (ns), slices.
    static thread_local int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1.0;
    char text[96];
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1.0;
    text[n] = '\0';
    unsigned long long run = 0;
    unsigned long long waited = 0;
    if (std::sscanf(text, "%llu %llu", &run, &waited) != 2)
        return -1.0;
    return static_cast<double>(waited) * 1e-9;
}
