// The heaters' listener tables: the temperature listeners and the
// heater-fault listeners, which hear integer codes. Registration happens while
// the host is built; notification runs on the thread that found the event, so
// a listener must be quick and must not call back into a heater.
#pragma once

#include "platform/listener_slots.h"

using ListenerTable = ListenerSlots<void(int)>;
// The one table of temperature listeners of all heaters.
ListenerTable& heater_temperature_listeners();
int heater_register_temperature_listener(ListenerTable::Listener listener);
int heater_notify_temperature_listeners(int code);

// The one table of heater-fault listeners.
ListenerTable& heater_check_listeners();
int heater_check_register_listener(ListenerTable::Listener listener);
int heater_check_notify_listeners(int code);
