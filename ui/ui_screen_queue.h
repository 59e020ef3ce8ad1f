// The event queue of one screen: producers on any thread (observers of the
// platform services, the cloud client, the printer host) put small events;
// the UI thread alone takes them. The ring under it is safe for one producer
// only, so the producers' lock is part of the queue and held just for the
// put: no screen can forget it. The UI thread reads without it.
#pragma once

#include "platform/qm_fifo.h"
#include "ui/lvgl/lv_obj.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

class ScreenQueue {
public:
    ScreenQueue() = default;
    ~ScreenQueue()
    {
        if (events != nullptr)
            qm_fifo_destroy(&events);
    }
    ScreenQueue(const ScreenQueue&) = delete;
    ScreenQueue& operator=(const ScreenQueue&) = delete;

    // The ring of `length` records of `size` bytes (the capacity is the length
    // raised to a power of two); 0, or -1 when it cannot be had. A second
    // create keeps the first ring.
    int create(size_t size, uint32_t length)
    {
        if (events != nullptr)
            return 0;
        return qm_fifo_create(&events, size, length) == 0 ? 0 : -1;
    }

    // Any thread: one record; false when the queue is full or not created,
    // and the record is dropped (the producer does not retry).
    bool put(const void* record)
    {
        if (events == nullptr)
            return false;
        std::lock_guard<std::mutex> lock(producers_);
        return qm_fifo_put(events, record, 1) == 1;
    }
    bool put(int event) { return put(static_cast<const void*>(&event)); }

    // UI thread: the oldest record, or false when there is none.
    bool get(void* record) { return events != nullptr && qm_fifo_get(events, record, 1) == 1; }
    bool get(int* event) { return get(static_cast<void*>(event)); }

    uint32_t used() { return events != nullptr ? qm_fifo_used_count(events) : 0; }
    void reset()
    {
        if (events != nullptr)
            qm_fifo_reset(events);
    }

    qm_fifo_t* events = nullptr;
    // The screen's root, or the widget the screen shows and hides.
    lv_obj_t* obj = nullptr;

private:
    std::mutex producers_;
};
