// The threads between the printer and its MCU (each link's I/O thread and
// dispatch thread, the clock queries) run at real-time priority where the
// system permits it. Measured on a crowded machine at the normal priority, a
// link's I/O thread waited 2.1 s for a processor while other work ran: no
// block went out or came in meanwhile, and the MCU, its steps and its outputs
// fell behind. The printer's host thread, which loops without sleeping, stays
// at the normal priority.
#pragma once

// Real-time priority of the link's threads (SCHED_FIFO; any real-time task of
// the system that is higher still comes first).
constexpr int LINK_REALTIME_PRIORITY = 10;

// Asks for it for the calling thread; logs once per process whether the
// link's threads got it, and why not when they did not.
void link_thread_take_realtime();
