// What the screen must not do to a running print. Motors off, jogs, homing,
// levelling, extruding or retracting on the Tools tab, a PID or calibration
// run would spoil the part: while a print is printing or paused (or on its
// way between the two) the buttons that start them are refused with a
// notice, whatever page they are on and however it was reached.
#pragma once

// True while a print is printing, paused, pausing or resuming (any thread).
bool ui_print_busy();
// UI thread, at the start of such a button's action: true, with the notice
// posted, when the action must not run.
bool ui_print_guard_refuses();
