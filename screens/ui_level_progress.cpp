/*
 * Turns the host's current and previous state names into a step number for a levelling page,
 * remembering in UiLevelRun that a run has begun.
 */
#include "screens/ui_level_progress.h"

#include "screens/ui_printer_halt.h"

#include <cstring>

int ui_level_progress(UiLevelRun* run, const char* state, const char* previous)
{
    if (state == nullptr || previous == nullptr)
        return UI_LEVEL_KEEP;
    const bool idle = std::strcmp(state, "IDLE") == 0;
    if (!idle)
        run->under_way = true;
    // Previous BED_MESH with a first IDLE keeps the display; RUN_HEAT then returns 0, and a later
    // IDLE after BED_MESH returns 3.
    if (!run->under_way)
        return UI_LEVEL_KEEP;
    if (std::strcmp(state, "RUN_HEAT") == 0)
        return 0;
    if (std::strcmp(state, "RUN_CLEAN") == 0)
        return 1;
    if (std::strcmp(state, "PROBE_CALIBRA") == 0 || std::strcmp(state, "BED_MESH") == 0)
        return 2;
    if (idle && std::strcmp(previous, "BED_MESH") == 0 && !ui_printer_shut_down())
        return UI_LEVEL_DONE;
    return UI_LEVEL_KEEP;
}
