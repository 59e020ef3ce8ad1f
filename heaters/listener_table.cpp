#include "heaters/listener_table.h"

int ListenerTable::add(Listener listener)
{
    for (Listener& slot : slots_) {
        if (!slot) {
            slot = std::move(listener);
            return 0;
        }
    }
    return -1;
}

int ListenerTable::notify(int code) const
{
    for (const Listener& slot : slots_)
        if (slot)
            slot(code);
    return 0;
}

void ListenerTable::clear()
{
    for (Listener& slot : slots_)
        slot = nullptr;
}

ListenerTable& heater_temperature_listeners()
{
    static ListenerTable table;
    return table;
}

int heater_register_temperature_listener(ListenerTable::Listener listener)
{
    return heater_temperature_listeners().add(std::move(listener));
}

int heater_notify_temperature_listeners(int code)
{
    return heater_temperature_listeners().notify(code);
}

ListenerTable& heater_check_listeners()
{
    static ListenerTable table;
    return table;
}

int heater_check_register_listener(ListenerTable::Listener listener)
{
    return heater_check_listeners().add(std::move(listener));
}

int heater_check_notify_listeners(int code)
{
    return heater_check_listeners().notify(code);
}
