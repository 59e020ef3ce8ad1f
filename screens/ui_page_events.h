// The queues of the pages whose events another page takes too: the guide
// and the factory self-test wizard wait on the move page's homing events,
// the preheat page's heater faults and the vibration page's progress, each
// only while it is shown. The pages fill them; no page needs another page's
// header for them.
#pragma once

#include "ui/ui_screen_queue.h"

// The move page's events and the homing codes they come from.
enum UiMoveEvent {
    UI_MOVE_HOMING_DONE = 0,      // code 12
    UI_MOVE_HOMING_STARTED = 1,   // code 11
    UI_MOVE_X_FAILED = 2,         // code 5
    UI_MOVE_Y_FAILED = 3,         // code 6
    UI_MOVE_Z_FAILED = 4,         // code 7
    UI_MOVE_NOT_HOMED = 5,        // code 13
    // For the factory self-test wizard, which waits for them; the move page
    // ignores them.
    UI_MOVE_X_HOMED = 6,          // code 8
    UI_MOVE_Y_HOMED = 7,          // code 9
    UI_MOVE_Z_HOMED = 8,          // code 10
};

// The move page's queue.
extern ScreenQueue ui_move_queue;

// Heater-fault codes of the host's heater checks, the preheat page's events.
enum UiHeaterFault {
    UI_HEATER_FAULT_BED_HEATING = 0,
    UI_HEATER_FAULT_NOZZLE_HEATING = 1,
    UI_HEATER_FAULT_BED_SENSOR = 2,
    UI_HEATER_FAULT_NOZZLE_SENSOR = 3,
};

// The preheat page's queue.
extern ScreenQueue ui_preheat_queue;

// The vibration page's queue: the resonance tester's progress codes (0 to 7).
extern ScreenQueue ui_vibration_queue;
