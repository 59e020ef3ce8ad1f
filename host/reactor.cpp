#include "host/reactor.h"

#include "platform/clock.h"

#include <algorithm>
#include <memory>

Reactor::~Reactor()
{
    for (ReactorTimer* timer : timers_)
        delete timer;
    for (ReactorFdHandler* handler : fds_)
        delete handler;
}

ReactorTimer* Reactor::add_timer(std::function<double(double)> callback, const std::string& name,
                                 double waketime)
{
    auto* timer = new ReactorTimer{waketime, false, name, std::move(callback)};
    timers_.push_back(timer);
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
    if (std::find(timers_.begin(), timers_.end(), t) != timers_.end())
        t->deleted = true;
    *timer = nullptr;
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
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(walk_depth_);
    // By position: timers added by a callback are visited in the same walk,
    // and a nested walk (yield_until) may change the list under us.
    for (size_t i = 0; i < timers_.size();) {
        ReactorTimer* timer = timers_[i];
        if (timer->deleted) {
            ++i;
            continue;
        }
        if (eventtime < timer->waketime) {
            next_timer_ = std::min(next_timer_, timer->waketime);
            ++i;
            continue;
        }
        timer->waketime = NEVER;
        timer->waketime = timer->callback(eventtime);
        auto pos = std::find(timers_.begin(), timers_.end(), timer);
        size_t index = static_cast<size_t>(pos - timers_.begin());
        if (timer->deleted) {
            if (pos != timers_.end())
                timers_.erase(pos);
            delete timer;
            i = index;
            continue;
        }
        next_timer_ = std::min(next_timer_, timer->waketime);
        i = index + 1;
    }
    return 0.0;
}

double Reactor::yield_until(double waketime)
{
    run_due_timers(true, waketime);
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
    if (pos != fds_.end()) {
        delete *pos;
        fds_.erase(pos);
    }
}
