// Writes the simulated machine's carriage positions to a file every tick of
// the simulator's loop, one line "<seconds> x=<mm> y=<mm> z=<mm>" with the
// seconds from the simulator's start, so that tests and a person can follow
// (and plot) where the machine went. A tick that comes late (a busy machine)
// also writes where the carriages were at each tick period it missed: a
// short stroke made in between would be lost otherwise.
#pragma once

#include "sim/machine/machine_model.h"
#include "sim/poll_client.h"

#include <cstdio>

class PositionRecorder : public PollClient {
public:
    // Writes to `out` (not owned); null: nothing is written.
    PositionRecorder(MachineModel& machine, FILE* out, double start_time)
        : machine_(machine), out_(out), start_time_(start_time)
    {
    }

    void collect_poll(std::vector<struct pollfd>* fds) override { (void)fds; }
    void on_poll(const std::vector<struct pollfd>& fds, double now) override
    {
        (void)fds;
        (void)now;
    }
    void on_tick(double now) override;

    // Seconds between the lines a late tick fills in, and how far back it
    // goes at most (the steppers keep their steps for a little over a
    // second of the fastest MCU clock).
    static constexpr double PERIOD = 0.010;
    static constexpr double MOST_MISSED = 0.5;

private:
    void write(double time);

    MachineModel& machine_;
    FILE* out_;
    double start_time_;
    double last_ = -1.0;  // the time of the last line, -1 before the first
};
