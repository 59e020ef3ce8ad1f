// SIGINT and SIGTERM end the printer program cleanly, within a second and
// with status 0, whatever its threads are doing: the heaters are switched
// off at the MCU, the log is flushed to its file and the process ends. A
// watcher thread of its own does it, so a long command on the host thread
// (a heating wait, homing) or a busy interface loop cannot hold it up.
#pragma once

// Installs the handlers and starts the watcher; called first thing in main,
// before any other thread starts.
void start_stop_signal_watch();
