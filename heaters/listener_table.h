// A table of 16 listeners that hear integer codes: the heaters' temperature
// listeners and the heater-fault listeners. Registration happens while the
// host is built; notification runs on the thread that found the event, so a
// listener must be quick and must not call back into a heater.
#pragma once

#include <array>
#include <functional>

class ListenerTable {
public:
    using Listener = std::function<void(int)>;
    static constexpr int SLOTS = 16;

    // Stores the listener in the first free slot: 0, or -1 when all are taken.
    int add(Listener listener);
    // Calls every filled slot in slot order with the code; returns 0.
    int notify(int code) const;
    // Empties every slot (for a host that is built again, as the tests do).
    void clear();

private:
    std::array<Listener, SLOTS> slots_;
};

// The one table of temperature listeners of all heaters.
ListenerTable& heater_temperature_listeners();
int heater_register_temperature_listener(ListenerTable::Listener listener);
int heater_notify_temperature_listeners(int code);

// The one table of heater-fault listeners.
ListenerTable& heater_check_listeners();
int heater_check_register_listener(ListenerTable::Listener listener);
int heater_check_notify_listeners(int code);
