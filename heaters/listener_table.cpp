/*
 * Keeps temperature and fault listeners in separate tables, because both use codes 0 to 3 with
 * different meanings.
 */
#include "heaters/listener_table.h"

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
    heater_temperature_listeners().notify(code);
    return 0;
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

// Heater calls this with its non-recursive mutex held, so a listener must not call that heater's
// locking methods.
int heater_check_notify_listeners(int code)
{
    heater_check_listeners().notify(code);
    return 0;
}
