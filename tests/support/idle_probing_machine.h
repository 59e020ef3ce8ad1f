// A probing machine that is never asked to move: for modules built against
// the probing interface whose cases do not probe.
#pragma once

#include "probing/probing_machine.h"

#include <vector>

struct IdleProbingMachine : ProbingMachine {
    std::vector<double> get_position() override { return {0, 0, 0, 0}; }
    void set_position(const std::vector<double>&) override {}
    void manual_move(const std::vector<double>&, double) override {}
    double queued_end_time() override { return 0.0; }
    std::vector<double> kinematic_position() override { return {0, 0, 0}; }
    std::vector<double> probe_to(DSP_limit*, const std::vector<double>& target, double, bool* triggered) override
    {
        *triggered = false;
        return target;
    }
    void set_z_endstop_position(double) override {}
};
