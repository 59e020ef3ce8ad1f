#include "sim/sim_loop.h"

#include "platform/clock.h"
#include "sim/realtime_claim.h"
#include "sim/shutdown_request.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int)
{
    char byte = 's';
    ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
    (void)ignored;
}

void on_shutdown_signal(int)
{
    sim_request_shutdown();
}

// A turn of the loop lasts a tick at most. One that lasted seconds (the
// process got no processor, or a client took that long, or it waited in the
// kernel) left the host's messages unanswered meanwhile: a host that then gave
// up on the MCU did right, and the log says so, with the part of the time the
// loop was ready to run but had no processor.
void report_held_up(double seconds, double waiting)
{
    if (waiting >= 0.0)
        std::printf("mcu-sim: held up for %.1f s (%.1f s of it waiting for a processor), the firmware answered "
                    "nothing meanwhile\n",
                    seconds, waiting);
    else
        std::printf("mcu-sim: held up for %.1f s, the firmware answered nothing meanwhile\n", seconds);
    std::fflush(stdout);
}

}  // namespace

void sim_loop_install_signals()
{
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    struct sigaction shutdown = {};
    shutdown.sa_handler = on_shutdown_signal;
    sigemptyset(&shutdown.sa_mask);
    ::sigaction(SIGUSR1, &shutdown, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void run_sim_loop(const std::vector<PollClient*>& links)
{
    constexpr double tick_period = 0.010;
    double next_tick = monotonic_seconds();
    double turn_end = next_tick;
    double waited_at_turn_end = thread_seconds_waiting_for_processor();
    std::vector<struct pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stop_pipe[0], POLLIN, 0});
        std::vector<size_t> starts;
        for (PollClient* link : links) {
            starts.push_back(fds.size());
            link->collect_poll(&fds);
        }
        starts.push_back(fds.size());
        double now = monotonic_seconds();
        int timeout = next_tick > now ? static_cast<int>((next_tick - now) * 1000.0) + 1 : 0;
        int result = ::poll(fds.data(), fds.size(), timeout);
        if (result > 0 && fds[0].revents != 0)
            return;
        if (result > 0) {
            for (size_t i = 0; i < links.size(); ++i) {
                std::vector<struct pollfd> own(fds.begin() + static_cast<long>(starts[i]),
                                               fds.begin() + static_cast<long>(starts[i + 1]));
                // Each client reads the clock afresh: a slow one before it
                // (a control request that computes samples) must not leave
                // the firmware counting its move queue at a time long past.
                links[i]->on_poll(own, monotonic_seconds());
            }
        }
        now = monotonic_seconds();
        if (now >= next_tick) {
            for (PollClient* link : links)
                link->on_tick(now);
            next_tick = now + tick_period;
        }
        const double turn_start = turn_end;
        const double waited_at_turn_start = waited_at_turn_end;
        turn_end = monotonic_seconds();
        waited_at_turn_end = thread_seconds_waiting_for_processor();
        if (turn_end - turn_start >= SIM_LOOP_HELD_UP) {
            const bool known = waited_at_turn_start >= 0.0 && waited_at_turn_end >= 0.0;
            report_held_up(turn_end - turn_start, known ? waited_at_turn_end - waited_at_turn_start : -1.0);
        }
    }
}
