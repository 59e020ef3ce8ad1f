/*
 * Defines the three page event queues once, so that pages can share them.
 */
#include "screens/ui_page_events.h"

ScreenQueue ui_move_queue;
ScreenQueue ui_preheat_queue;
ScreenQueue ui_vibration_queue;
