/*
 * Turns the current state of the print statistics into a refusal text or null.
 */
#include "jobs/print_start_gate.h"

#include "jobs/print_stats.h"

const char* const PRINT_START_REFUSED_BUSY = "a print runs";

bool print_state_holds_printer(int state)
{
    switch (state) {
    case PRINT_STATE_PRINTING:
    case PRINT_STATE_PAUSED:
    case PRINT_STATE_PAUSING:
    case PRINT_STATE_RESUMING:
    case PRINT_STATE_CANCELLING:
        return true;
    // Standby, complete, cancelled and error land here; a new state that keeps the printer must be
    // listed above.
    default:
        return false;
    }
}

const char* print_start_refusal()
{
    return print_state_holds_printer(static_cast<int>(print_stats_get_state())) ? PRINT_START_REFUSED_BUSY : nullptr;
}
