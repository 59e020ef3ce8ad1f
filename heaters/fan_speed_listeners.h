// The part-cooling fan's listeners: 16 slots of functions without arguments,
// called on the host thread each time the part fan's output value changes
// (the cloud client registers one to report the new speed).
#pragma once

#include "platform/listener_slots.h"

using FanSpeedListener = ListenerSlots<void()>::Listener;

// Stores the listener in the first free slot (slot 0 first): 0, or -1 when
// all 16 are taken.
int fan_register_speed_listener(FanSpeedListener listener);
// Calls every filled slot in slot order.
void fan_notify_speed_listeners();
// Empties every slot (for a host that is built again, as the tests do).
void fan_clear_speed_listeners();
