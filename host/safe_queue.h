// A double-ended queue under its own mutex: other threads push work for the
// printer host thread, which takes it off one element at a time. No lock is
// held while the host runs what it took.
#pragma once

#include <deque>
#include <mutex>

template <typename T>
class SafeQueue {
public:
    void push_back(T value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(value));
    }

    // Takes the front element into *out; false when the queue is empty.
    bool pop_front(T* out)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty())
            return false;
        *out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};
