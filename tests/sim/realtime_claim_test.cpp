// The simulator asks for the processor: real-time scheduling where it is
// permitted, else the lowest nice value permitted, and says which it got.
#include "sim/realtime_claim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// What the calling thread runs at: "fifo 10", "nice -5", "nice 0".
std::string scheduling_now()
{
    const int policy = ::sched_getscheduler(0);
    if (policy == SCHED_FIFO) {
        struct sched_param param = {};
        ::sched_getparam(0, &param);
        return "fifo " + std::to_string(param.sched_priority);
    }
    errno = 0;
    return "nice " + std::to_string(::getpriority(PRIO_PROCESS, 0));
}

// The claim in a thread of its own (scheduling is the thread's), with what it got.
std::pair<std::string, std::string> claim_in_a_thread()
{
    std::pair<std::string, std::string> result;
    std::thread([&] {
        result.first = sim_claim_processor();
        result.second = scheduling_now();
    }).join();
    return result;
}

TEST(ProcessorClaim, TheLineSaysWhatTheThreadGot)
{
    const auto [line, got] = claim_in_a_thread();
    if (got == "fifo " + std::to_string(SIM_REALTIME_PRIORITY)) {
        EXPECT_EQ(line, "mcu-sim: runs at real-time priority 10 (SCHED_FIFO)");
        return;
    }
    // Not permitted here: the line says so and names what the thread runs at.
    EXPECT_EQ(line.rfind("mcu-sim: may not run at real-time priority (", 0), 0u) << line;
    if (got == "nice 0")
        EXPECT_NE(line.find("; runs at the normal priority"), std::string::npos) << line;
    else
        EXPECT_NE(line.find("; runs at " + got + ","), std::string::npos) << line << " / " << got;
}

// Without the privilege (no CAP_SYS_NICE, no real-time limit) a child
// process gets the lowest nice value its limit permits (at most down to -5
// here) and says why not more.
TEST(ProcessorClaim, WithoutThePrivilegeItTakesTheLowestNicePermittedAndSaysWhy)
{
    struct rlimit nice_limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NICE, &nice_limit), 0);
    // A soft limit may always be lowered; the lowest nice value is 20 - limit.
    const rlim_t soft = std::min<rlim_t>(nice_limit.rlim_max, 25);
    const int lowest = soft > 20 ? 20 - static_cast<int>(soft) : 0;
    const std::string expected =
        "mcu-sim: may not run at real-time priority (Operation not permitted); " +
        (lowest < 0 ? "runs at nice " + std::to_string(lowest)
                    : std::string("runs at the normal priority (a lower nice value is not permitted either)")) +
        ", so a crowded machine can keep it waiting for a processor\nnice " + std::to_string(lowest);

    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[0].effective &= ~(1u << CAP_SYS_NICE);
            data[0].permitted &= ~(1u << CAP_SYS_NICE);
            ::syscall(SYS_capset, &header, data);
        }
        struct rlimit none = {0, 0};
        struct rlimit nice = {soft, nice_limit.rlim_max};
        bool limited = ::setrlimit(RLIMIT_RTPRIO, &none) == 0 && ::setrlimit(RLIMIT_NICE, &nice) == 0;
        std::string text = limited ? sim_claim_processor() + "\n" + scheduling_now() : "limits not set";
        ssize_t written = ::write(result[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(result[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, expected);
}

}  // namespace
