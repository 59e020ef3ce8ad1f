#include "host/reactor.h"

#include "platform/clock.h"

#include <algorithm>
#include <memory>

#include <sched.h>

Reactor::~Reactor()
{
    for (ReactorFdHandler* handler : fds_)
        delete handler;
    for (ReactorFdHandler* handler : dead_fds_)
        delete handler;
}

namespace {

std::vector<std::unique_ptr<ReactorTimer>>::iterator find_timer(std::vector<std::unique_ptr<ReactorTimer>>& timers,
                                                                const ReactorTimer* timer)
{
    return std::find_if(timers.begin(), timers.end(),
                        [timer](const std::unique_ptr<ReactorTimer>& entry) { return entry.get() == timer; });
}

} // namespace

ReactorTimer* Reactor::add_timer(std::function<double(double)> callback, const std::string& name,
                                 double waketime)
{
    timers_.push_back(std::make_unique<ReactorTimer>(ReactorTimer{waketime, false, name, std::move(callback)}));
    ReactorTimer* timer = timers_.back().get();
    next_timer_ = std::min(next_timer_, waketime);
    return timer;
}

void Reactor::set_timer(ReactorTimer* timer, double waketime)
{
    timer->waketime = waketime;
    next_timer_ = std::min(next_timer_, waketime);
}

void Reactor::remove_timer(ReactorTimer** timer)
{
    if (timer == nullptr || *timer == nullptr)
        return;
    ReactorTimer* t = *timer;
    t->waketime = NEVER;
    if (find_timer(timers_, t) != timers_.end()) {
        t->deleted = true;
        has_deleted_timers_ = true;
    }
    *timer = nullptr;
    if (walk_depth_ == 0)
        purge_deleted_timers();
}

void Reactor::purge_deleted_timers()
{
    if (!has_deleted_timers_)
        return;
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [](const std::unique_ptr<ReactorTimer>& timer) { return timer->deleted; }),
                  timers_.end());
    has_deleted_timers_ = false;
}

double Reactor::run_due_timers(bool nonblocking, double eventtime)
{
    // A nested walk (a callback yielding) always looks: the outer walk has not
    // yet lowered the next wake time for the timers after the running one.
    if (walk_depth_ == 0 && next_timer_ > eventtime) {
        if (nonblocking)
            return 0.0;
        return std::min(1.0, std::max(0.001, next_timer_ - eventtime));
    }
    next_timer_ = NEVER;
    // Dead entries are freed when the outermost walk ends, however it ends.
    struct DepthGuard {
        Reactor& reactor;
        explicit DepthGuard(Reactor& r) : reactor(r) { ++reactor.walk_depth_; }
        ~DepthGuard()
        {
            if (--reactor.walk_depth_ == 0)
                reactor.purge_deleted_timers();
        }
    } guard(*this);
    // By position: timers added by a callback are visited in the same walk,
    // and a nested walk (yield_until) may change the list under us.
    for (size_t i = 0; i < timers_.size();) {
        ReactorTimer* timer = timers_[i].get();
        if (timer->deleted) {
            ++i;
            continue;
        }
        if (eventtime < timer->waketime) {
            next_timer_ = std::min(next_timer_, timer->waketime);
            ++i;
            continue;
        }
        if (stop_pending()) {
            lower_next_waketime();
            return 0.0;
        }
        timer->waketime = NEVER;
        timer->waketime = timer->callback(eventtime);
        auto pos = find_timer(timers_, timer);
        size_t index = static_cast<size_t>(pos - timers_.begin());
        if (timer->deleted) {
            if (pos != timers_.end())
                timers_.erase(pos);
            i = index;
            continue;
        }
        next_timer_ = std::min(next_timer_, timer->waketime);
        i = index + 1;
    }
    return 0.0;
}

void Reactor::lower_next_waketime()
{
    for (const std::unique_ptr<ReactorTimer>& timer : timers_) {
        if (!timer->deleted)
            next_timer_ = std::min(next_timer_, timer->waketime);
    }
}

double Reactor::yield_until(double waketime)
{
    if (!stop_pending())
        run_due_timers(true, waketime);
    // The waits that call this turn on the host thread without sleeping; each
    // turn offers the processor to any other thread that is ready (the link's
    // threads, the screen), so a wait never holds them back on a busy core.
    sched_yield();
    return monotonic_seconds();
}

void Reactor::queue_callback(std::function<void(double)> callback, double waketime)
{
    // A one-shot timer: it runs the callback and removes itself.
    auto holder = std::make_shared<ReactorTimer*>(nullptr);
    *holder = add_timer(
        [this, holder, cb = std::move(callback)](double eventtime) {
            ReactorTimer* self = *holder;
            remove_timer(&self);
            cb(eventtime);
            return NEVER;
        },
        "queued_callback", waketime);
}

ReactorFdHandler* Reactor::add_fd(int fd, std::function<void(double)> callback)
{
    auto* handler = new ReactorFdHandler{fd, std::move(callback)};
    fds_.push_back(handler);
    return handler;
}

void Reactor::remove_fd(ReactorFdHandler* handler)
{
    auto pos = std::find(fds_.begin(), fds_.end(), handler);
    if (pos == fds_.end())
        return;
    fds_.erase(pos);
    // A callback may remove its own handler: it is freed after the walk.
    if (fd_walk_)
        dead_fds_.push_back(handler);
    else
        delete handler;
}

void Reactor::poll_fds(double eventtime)
{
    if (fds_.empty() || fd_walk_)
        return;
    poll_set_.clear();
    poll_handlers_.clear();
    for (ReactorFdHandler* handler : fds_) {
        poll_set_.push_back(pollfd{handler->fd, POLLIN, 0});
        poll_handlers_.push_back(handler);
    }
    if (::poll(poll_set_.data(), static_cast<nfds_t>(poll_set_.size()), 0) <= 0)
        return;
    fd_walk_ = true;
    struct WalkEnd {
        Reactor& reactor;
        ~WalkEnd()
        {
            reactor.fd_walk_ = false;
            for (ReactorFdHandler* handler : reactor.dead_fds_)
                delete handler;
            reactor.dead_fds_.clear();
        }
    } walk_end{*this};
    for (size_t i = 0; i < poll_set_.size(); ++i) {
        if ((poll_set_[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        // An earlier callback of this walk may have removed it.
        ReactorFdHandler* handler = poll_handlers_[i];
        if (std::find(fds_.begin(), fds_.end(), handler) == fds_.end())
            continue;
        handler->callback(eventtime);
    }
}
