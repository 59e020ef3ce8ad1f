/*
 * Keeps one table of homing listeners for the whole process, built on first use; registering,
 * notifying and clearing all reach it through the accessor.
 */
#include "host/homing_listeners.h"

#include <utility>

ListenerSlots<void(unsigned)>& homing_listeners()
{
    static ListenerSlots<void(unsigned)> table;
    return table;
}

int homing_register_listener(HomingListener listener)
{
    return homing_listeners().add(std::move(listener));
}

int homing_notify_listeners(int code)
{
    homing_listeners().notify(static_cast<unsigned>(code));
    return 0;
}

void homing_clear_listeners()
{
    homing_listeners().clear();
}
