// The simulator asks the system for what a real-time MCU has: the processor
// when its time comes, and memory that never waits on the disk. On a crowded
// machine, measured here, the kernel left it queued on a processor for 1.0 to
// 1.7 s without a moment of run time, behind a printer's host thread that
// loops without sleeping (its own printer's or another's); and it waited 1.9 s
// for a page of its own code, dropped from memory by the page cache of a
// build folder's copy, to be read back from the disk.
#pragma once

#include <string>

// The real-time priority asked for (SCHED_FIFO, low in its range: any
// real-time task of the system still comes first).
constexpr int SIM_REALTIME_PRIORITY = 10;

// Asks for real-time scheduling for the calling thread and the threads it
// creates after; where that is not permitted, for the highest priority (the
// lowest nice value) permitted. Returns the line that says what it got, and
// why not more.
std::string sim_claim_processor();

// Keeps every page of the process in memory once it is used (locked as it is
// faulted in, so that memory merely reserved, such as a sanitizer's, is never
// taken). Returns the line that says whether it may.
std::string sim_claim_memory();

// Seconds the calling thread has so far spent ready to run but waiting for a
// processor (from /proc/thread-self/schedstat); negative when unknown.
double thread_seconds_waiting_for_processor();
