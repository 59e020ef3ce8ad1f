// The probe listener table: up to 16 functions that hear the outcome codes
// of probing (0 a bed-mesh run ended, 1 a bed-mesh probe failed, 2 PROBE or
// PROBE_CALIBRATE completed, 3 they failed). One table for both probe
// modules. Registration takes the first free slot; notification calls the
// filled slots in slot order on the host thread.
#pragma once

#include "platform/listener_slots.h"

using ProbeListener = ListenerSlots<void(unsigned)>::Listener;

constexpr int PROBE_LISTENER_SLOTS = ListenerSlots<void(unsigned)>::SLOTS;

// 0, or -1 when every slot is taken (nothing changes then).
int probe_register_listener(ProbeListener listener);
// Calls every registered listener with the code.
void probe_notify_listeners(unsigned code);
// Empties the table (for a host that is built again, as the tests do).
void probe_clear_listeners();
// The table itself (a test keeps a copy and puts it back).
ListenerSlots<void(unsigned)>& probe_listeners();
