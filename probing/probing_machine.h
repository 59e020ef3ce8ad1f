// What probing drives: the tool head's position and moves, the steppers'
// kinematic position, the probing move of the homing module and the Z
// rail's endstop position. The running printer serves it with its tool head
// and homing module (PrinterProbingMachine); a test serves it with a
// scripted bed. Host thread only.
#pragma once

#include <vector>

class DSP_limit;

class ProbingMachine {
public:
    // The mark of a coordinate that manual_move keeps.
    static constexpr double NOT_GIVEN = 2.2250738585072014e-308;

    virtual ~ProbingMachine() = default;

    // The tool head's commanded position (X, Y, Z, E).
    virtual std::vector<double> get_position() = 0;
    // Declares the tool head's position; no axis becomes homed.
    virtual void set_position(const std::vector<double>& position) = 0;
    // Moves X, Y and Z (NOT_GIVEN keeps one) at speed mm/s; throws when the
    // tool head refuses the move, so that nothing probes at the wrong place.
    virtual void manual_move(const std::vector<double>& xyz, double speed) = 0;
    // Flushes the look-ahead; the print time at which the last move ends.
    virtual double queued_end_time() = 0;
    // The position (X, Y, Z) that the steppers' commanded positions give.
    virtual std::vector<double> kinematic_position() = 0;
    // One probing move of the endstop toward the target; the position where
    // it stopped, with *triggered telling whether the probe triggered.
    virtual std::vector<double> probe_to(DSP_limit* endstop, const std::vector<double>& target, double speed,
                                         bool* triggered) = 0;
    // The Z rail's endstop position in memory.
    virtual void set_z_endstop_position(double position) = 0;
};
