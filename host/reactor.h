// Named timers of the printer host thread. A timer callback gets the event time
// and returns its next wake time: an absolute event time, NOW (run at the next
// pass) or NEVER (sleep until set_timer). Everything here belongs to the host
// thread; other threads reach it only through the Printer's command flags.
#pragma once

#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <utility>
#include <vector>

struct ReactorTimer {
    double waketime;
    bool deleted;
    std::string name;
    std::function<double(double)> callback;
};

struct ReactorFdHandler {
    int fd;
    std::function<void(double)> callback;
};

// A busy flag for code on the host thread (never waits).
class ReactorMutex {
public:
    explicit ReactorMutex(bool is_locked = false) : locked_(is_locked) {}
    bool test() const { return locked_; }
    void lock() { locked_ = true; }
    void unlock() { locked_ = false; }

private:
    bool locked_;
};

class Reactor {
public:
    static constexpr double NEVER = 1e16;
    static constexpr double NOW = 0.0;

    Reactor() = default;
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    ReactorTimer* add_timer(std::function<double(double)> callback, const std::string& name,
                            double waketime = NEVER);
    void set_timer(ReactorTimer* timer, double waketime);
    // Sets *timer to null after removing it. The reactor owns its timers: a
    // timer removed by its own callback is freed when the callback returns,
    // one removed elsewhere at once, or, during a walk, when the walk ends.
    void remove_timer(ReactorTimer** timer);

    // Runs the due timers at event time T. Returns 0.0, or, when nothing is due
    // and the call may block, the time left until the next wake (1 ms .. 1 s).
    double run_due_timers(bool nonblocking, double eventtime);
    // Runs every timer due by the given time at once; returns monotonic_seconds.
    // While a stop is pending it runs nothing and returns at once: a long wait
    // on the host thread must not start other work (the next file line, a
    // command from another thread) before its owner has acted on the stop.
    double yield_until(double waketime);

    // The owner's question "is a stop pending that I must act on before any
    // more timer runs" (the Printer's: a shutdown asked for by another thread
    // and not yet run). While it holds, yield_until runs nothing and a walk
    // stops before its next timer; the owner's next pass acts on it. Set once
    // by the owner; without one, nothing stops.
    void set_stop_query(std::function<bool()> query) { stop_query_ = std::move(query); }
    bool stop_pending() const { return stop_query_ && stop_query_(); }

    ReactorMutex mutex(bool is_locked = false) { return ReactorMutex(is_locked); }

    // Runs the callback once on the host thread at the given wake time.
    void queue_callback(std::function<void(double)> callback, double waketime = NOW);

    // A descriptor whose callback runs (with the event time) whenever it is
    // readable, closed by the peer or in error, at the host loop's passes.
    ReactorFdHandler* add_fd(int fd, std::function<void(double)> callback);
    // May be called from the handler's own callback (it is freed once the
    // walk over the descriptors is done).
    void remove_fd(ReactorFdHandler* handler);
    // Runs the callbacks of the descriptors that are ready now, without
    // waiting; with none registered it does nothing (not even a system call),
    // so a host without descriptors keeps its timing.
    void poll_fds(double eventtime);

    double next_waketime() const { return next_timer_; }
    size_t timer_count() const { return timers_.size(); }

private:
    // Frees the timers marked deleted (only between walks, when no position
    // into the list is held).
    void purge_deleted_timers();
    // Lowers the next wake time to every live timer's (a walk that stopped
    // early has not looked at the rest).
    void lower_next_waketime();

    std::vector<std::unique_ptr<ReactorTimer>> timers_;
    bool has_deleted_timers_ = false;
    double next_timer_ = NEVER;
    int walk_depth_ = 0;
    std::vector<ReactorFdHandler*> fds_;
    // The poll's working lists, kept between passes so that a pass allocates nothing.
    std::vector<pollfd> poll_set_;
    std::vector<ReactorFdHandler*> poll_handlers_;
    bool fd_walk_ = false;
    std::vector<ReactorFdHandler*> dead_fds_;
    std::function<bool()> stop_query_;
};
