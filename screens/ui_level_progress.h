// How far the auto-levelling run a page started has come, read from the
// host's state names. The host keeps the end of its last run ("IDLE" after
// "BED_MESH") until the next one starts, so a page counts that end only
// after it has seen its own run under way; and a run the printer's shutdown
// cut short is never done.
#pragma once

struct UiLevelRun {
    bool under_way = false;  // a running state was seen since the page started its run
};

// What the page shows: 0, 1 or 2 the step in progress (those before it
// done), 3 all done; -1 keeps what it shows (its run has not begun, or a
// state that changes nothing).
constexpr int UI_LEVEL_KEEP = -1, UI_LEVEL_DONE = 3;
int ui_level_progress(UiLevelRun* run, const char* state, const char* previous);
