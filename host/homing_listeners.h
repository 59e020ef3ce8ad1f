// The homing listener table: up to 16 functions that hear the progress codes
// of homing (an axis begins, homed, failed; a move refused because an axis
// is not homed). Registration takes the first free slot; notification calls
// the filled slots in slot order on the notifying thread (the host thread).
#pragma once

#include "platform/listener_slots.h"

using HomingListener = ListenerSlots<void(unsigned)>::Listener;

constexpr int HOMING_LISTENER_SLOTS = ListenerSlots<void(unsigned)>::SLOTS;

// 0, or -1 when every slot is taken (nothing changes then).
int homing_register_listener(HomingListener listener);
// Calls every registered listener with the code; returns 0.
int homing_notify_listeners(int code);
// Empties the table (for tests).
void homing_clear_listeners();
// The table itself (a test keeps a copy and puts it back).
ListenerSlots<void(unsigned)>& homing_listeners();
