// Real-time scheduling for a thread that must run when its time comes (the
// threads between the printer and its MCU; the firmware simulator's loop).
// At the normal priority a crowded machine can keep such a thread waiting for
// a processor for seconds while other work runs.
#pragma once

#include <string>

// SCHED_FIFO at `priority` for the calling thread and the threads it creates
// after; false with the system's reason in *refused when it is not permitted.
bool thread_take_realtime(int priority, std::string* refused);
