// The simulator's single-threaded loop: polls every link end (and the control
// channel), hands each the time at which it is served, ticks them about
// every 10 ms, and ends on SIGTERM or SIGINT.
#pragma once

#include "sim/poll_client.h"

#include <vector>

// A turn of the loop this long (seconds) is reported in the simulator's output.
constexpr double SIM_LOOP_HELD_UP = 1.0;

// Installs the signal handlers; call once before run_sim_loop.
void sim_loop_install_signals();
// Runs until a stop signal arrives.
void run_sim_loop(const std::vector<PollClient*>& clients);
