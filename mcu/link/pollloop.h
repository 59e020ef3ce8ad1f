// The link queue thread's poll loop: descriptor slots (a pollfd and a
// callback each) and timer slots (a wake time and a callback returning the
// next wake time), run until the exit flag is set.
#pragma once

#include <atomic>
#include <poll.h>

constexpr double PL_NEVER = 1e16;  // the wake time that never comes

typedef void (*pollloop_fd_callback)(void* context, double eventtime);
typedef double (*pollloop_timer_callback)(void* context, double eventtime);

struct pollloop_timer {
    double waketime;
    pollloop_timer_callback callback;
};

struct pollloop {
    int fd_count;
    int timer_count;
    struct pollfd* fds;
    pollloop_fd_callback* fd_callbacks;
    pollloop_timer* timers;
    double next_timer;  // earliest wake time of all timers
    std::atomic<int> must_exit;  // set by any thread to end the loop
    void* context;
};

pollloop* pollloop_alloc(int fd_count, int timer_count, void* context);
void pollloop_free(pollloop* loop);
// Output-only slots are polled for POLLHUP alone, the others for POLLIN|POLLHUP.
void pollloop_add_fd(pollloop* loop, int slot, int fd, pollloop_fd_callback callback, int output_only);
// Adds a timer at NEVER.
void pollloop_add_timer(pollloop* loop, int slot, pollloop_timer_callback callback);
double pollloop_get_timer(pollloop* loop, int slot);
// Sets a timer's wake time and lowers the loop's earliest wake time to it.
void pollloop_update_timer(pollloop* loop, int slot, double waketime);
// Runs until the exit flag is set. Returns 0, or -1 after a poll error.
int pollloop_run(pollloop* loop);
void pollloop_do_exit(pollloop* loop);
int pollloop_is_exit(pollloop* loop);

// One turn of the loop, for a caller that keeps its own time (tests): runs the
// timers due at `now`, then polls for at most timeout_ms and serves the
// descriptors with `now`. Returns the poll result.
int pollloop_run_timers(pollloop* loop, double now);
int pollloop_poll_once(pollloop* loop, double now, int timeout_ms);

// Sets O_NONBLOCK; reports "fcntl getfl" or "fcntl setfl" on failure.
int make_fd_nonblocking(int fd);
