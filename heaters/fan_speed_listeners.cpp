/*
 * Holds one table of listeners behind a function-local static, so it exists before the first
 * registration, even during static initialization.
 */
#include "heaters/fan_speed_listeners.h"

#include <utility>

namespace {

ListenerSlots<void()>& slots()
{
    static ListenerSlots<void()> table;
    return table;
}

}  // namespace

int fan_register_speed_listener(FanSpeedListener listener)
{
    return slots().add(std::move(listener));
}

void fan_notify_speed_listeners()
{
    slots().notify();
}

void fan_clear_speed_listeners()
{
    slots().clear();
}
