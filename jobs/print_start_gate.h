// Whether a print may start now. A print that is printing, paused or on its
// way between those (pausing, resuming, cancelling) keeps the printer until
// it ends: a second start is refused to whoever asked (the operator, the
// screen, the cloud) before anything of the running print's records (the
// selected file, its preview, the history, the printing page, the report
// record) changes. The host refuses such a start too ("SD busy"), but only in
// its log, and only once the start had changed those records.
#pragma once

// The reason given for a start refused while a print runs.
extern const char* const PRINT_START_REFUSED_BUSY;

// Whether a print in `state` (a PrintState) keeps the printer.
bool print_state_holds_printer(int state);
// Any thread: PRINT_START_REFUSED_BUSY while the printer's print keeps it,
// else null.
const char* print_start_refusal();
