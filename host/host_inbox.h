// Work handed to the printer host thread: a queue and the flag that tells the
// host loop to wake the queue's timer, as one object so that the order is
// always the same: a producer pushes, then raises the flag; the host clears
// the flag, then drains. A value posted while the host drains is either taken
// in that drain or raises the flag again for the next pass.
#pragma once

#include "host/safe_queue.h"

#include <atomic>
#include <utility>

template <typename T>
class HostInbox {
public:
    // Any thread: queues the value, then raises the flag.
    void post(T value)
    {
        items_.push_back(std::move(value));
        flag_.store(true);
    }

    // Any thread: queues without raising the flag (a later post or raise_flag
    // hands both over together).
    void push_back(T value) { items_.push_back(std::move(value)); }
    void raise_flag() { flag_.store(true); }

    // Host loop: whether the timer of this inbox should be woken.
    bool flagged() const { return flag_.load(); }
    void clear_flag() { flag_.store(false); }

    // Host thread: clears the flag, then hands every queued value to take(value)
    // in order. No lock is held while take runs.
    template <typename Take>
    void drain(Take take)
    {
        flag_.store(false);
        T value;
        while (items_.pop_front(&value))
            take(value);
    }

    bool pop_front(T* out) { return items_.pop_front(out); }
    size_t size() const { return items_.size(); }
    void clear() { items_.clear(); }

private:
    SafeQueue<T> items_;
    std::atomic<bool> flag_{false};
};
