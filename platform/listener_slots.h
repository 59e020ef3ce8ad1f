// A table of 16 listener slots: the one shape of every module's listener
// table (heaters, homing, probing, fans, pause and resume, print statistics).
// Registration happens while the host is built (no lock); notification runs
// on the thread that found the event and calls the filled slots in slot
// order, so a listener must be quick and must not call back into the module
// that notifies it.
#pragma once

#include <array>
#include <functional>
#include <utility>

template <typename Signature>
class ListenerSlots;

template <typename... Args>
class ListenerSlots<void(Args...)> {
public:
    using Listener = std::function<void(Args...)>;
    static constexpr int SLOTS = 16;

    // Stores the listener in the first free slot: 0, or -1 when all are
    // taken (nothing changes then).
    int add(Listener listener)
    {
        for (Listener& slot : slots_) {
            if (!slot) {
                slot = std::move(listener);
                return 0;
            }
        }
        return -1;
    }

    // Calls every filled slot in slot order.
    void notify(Args... args) const
    {
        for (const Listener& slot : slots_)
            if (slot)
                slot(args...);
    }

    // Empties every slot (for a host that is built again, as the tests do).
    void clear()
    {
        for (Listener& slot : slots_)
            slot = nullptr;
    }

private:
    std::array<Listener, SLOTS> slots_;
};
