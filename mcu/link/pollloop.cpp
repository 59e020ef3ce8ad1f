/*
 * Serves descriptors and timers from a single thread by alternating between due timers and poll().
 * The slot counts are fixed at allocation, slots are filled before use, and their indices must
 * stay below those counts because they are not checked. Timer callbacks return their next wake
 * time, and the cached next_timer lets a turn skip the timer scan and sets how long an idle poll
 * may sleep. Another thread ends the loop through the atomic exit flag; the loop may be freed only
 * after pollloop_run has returned.
 */
#include "mcu/link/pollloop.h"

#include "mcu/link/link_report.h"
#include "platform/clock.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>

pollloop* pollloop_alloc(int fd_count, int timer_count, void* context)
{
    pollloop* loop = new pollloop();
    loop->fd_count = fd_count;
    loop->timer_count = timer_count;
    loop->fds = new struct pollfd[fd_count]();
    loop->fd_callbacks = new pollloop_fd_callback[fd_count]();
    loop->timers = new pollloop_timer[timer_count]();
    // poll() skips negative descriptors, so a slot that was not filled stays silent.
    for (int i = 0; i < fd_count; ++i)
        loop->fds[i].fd = -1;
    for (int i = 0; i < timer_count; ++i)
        loop->timers[i].waketime = PL_NEVER;
    loop->next_timer = PL_NEVER;
    loop->must_exit.store(0);
    loop->context = context;
    return loop;
}

void pollloop_free(pollloop* loop)
{
    if (loop == nullptr)
        return;
    delete[] loop->fds;
    delete[] loop->fd_callbacks;
    delete[] loop->timers;
    delete loop;
}

void pollloop_add_fd(pollloop* loop, int slot, int fd, pollloop_fd_callback callback, int output_only)
{
    loop->fds[slot].fd = fd;
    loop->fds[slot].events = output_only ? POLLHUP : (POLLIN | POLLHUP);
    loop->fds[slot].revents = 0;
    loop->fd_callbacks[slot] = callback;
}

void pollloop_add_timer(pollloop* loop, int slot, pollloop_timer_callback callback)
{
    loop->timers[slot].callback = callback;
    loop->timers[slot].waketime = PL_NEVER;
}

double pollloop_get_timer(pollloop* loop, int slot)
{
    return loop->timers[slot].waketime;
}

void pollloop_update_timer(pollloop* loop, int slot, double waketime)
{
    // The cached minimum is only ever lowered here. Moving a timer later may leave next_timer too
    // early, which costs one scan in pollloop_run_timers that then recomputes it.
    loop->timers[slot].waketime = waketime;
    if (waketime < loop->next_timer)
        loop->next_timer = waketime;
}

void pollloop_do_exit(pollloop* loop)
{
    loop->must_exit.store(1);
}

int pollloop_is_exit(pollloop* loop)
{
    return loop->must_exit.load();
}

int pollloop_run_timers(pollloop* loop, double now)
{
    if (now < loop->next_timer)
        return 0;
    loop->next_timer = PL_NEVER;
    // The returned time overwrites the slot, so a callback reschedules itself by its return value;
    // a time it set for its own slot with pollloop_update_timer is lost. Times it set for other
    // slots survive and are found by the second pass.
    for (int i = 0; i < loop->timer_count; ++i) {
        pollloop_timer* timer = &loop->timers[i];
        if (timer->callback != nullptr && timer->waketime <= now)
            timer->waketime = timer->callback(loop->context, now);
    }
    double earliest = PL_NEVER;
    for (int i = 0; i < loop->timer_count; ++i) {
        if (loop->timers[i].waketime < earliest)
            earliest = loop->timers[i].waketime;
    }
    loop->next_timer = earliest;
    return 1;
}

namespace {

void serve_descriptors(pollloop* loop, double now)
{
    for (int i = 0; i < loop->fd_count; ++i) {
        if (loop->fds[i].revents != 0 && loop->fd_callbacks[i] != nullptr)
            loop->fd_callbacks[i](loop->context, now);
    }
}

}  // namespace

int pollloop_poll_once(pollloop* loop, double now, int timeout_ms)
{
    int result = ::poll(loop->fds, static_cast<nfds_t>(loop->fd_count), timeout_ms);
    if (result > 0)
        serve_descriptors(loop, now);
    return result;
}

int pollloop_run(pollloop* loop)
{
    double now = monotonic_seconds();
    bool busy = false;
    while (!loop->must_exit) {
        if (pollloop_run_timers(loop, now))
            busy = true;
        // After a turn that ran timers or served descriptors, poll only looks and does not sleep.
        int timeout = 0;
        if (!busy) {
            // Rounded up so that the loop does not wake just before the timer: 2.3 ms ahead gives
            // 3. The result is held between 1 and 1000, so PL_NEVER sleeps one second and an exit
            // flag set meanwhile is seen after that at the latest.
            double milliseconds = std::ceil((loop->next_timer - now) * 1000.0);
            timeout = milliseconds < 1.0 ? 1 : milliseconds > 1000.0 ? 1000 : static_cast<int>(milliseconds);
        }
        int result = ::poll(loop->fds, static_cast<nfds_t>(loop->fd_count), timeout);
        now = monotonic_seconds();
        busy = false;
        if (result > 0) {
            busy = true;
            serve_descriptors(loop, now);
        } else if (result < 0 && errno != EINTR) {
            linkqueue_report("poll");
            loop->must_exit.store(1);
            return -1;
        }
    }
    return 0;
}

int make_fd_nonblocking(int fd)
{
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        linkqueue_report("fcntl getfl");
        return -1;
    }
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        linkqueue_report("fcntl setfl");
        return -1;
    }
    return 0;
}
