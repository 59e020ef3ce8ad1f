// The printer's shutdown as the pages see it. Once the host has shut down
// (or is about to), nothing a page started runs any further: a page shows
// no step of its run as done from then on, and a page that only waits for
// its run gives the user the way back.
#pragma once

// True once the printer host has shut down or a shutdown is pending (any thread).
bool ui_printer_shut_down();
