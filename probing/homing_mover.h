// Something other than the tool head that a homing move can drive: an extra
// stepper with a motion queue of its own (the manual stepper). The homing
// move asks its machine for the tool head's operations; a machine built over
// a mover answers them from the mover and everything else (the endstops,
// the step counts, the events) from the printer's own machine, so the tool
// head homes exactly as before. Host thread only.
#pragma once

#include <vector>

class DSP_motor;
class HomingMachine;
class Kinematics;

class HomingMover {
public:
    virtual ~HomingMover() = default;

    // Brings the mover's own time line level with the tool head's.
    virtual void mover_flush() = 0;
    // The mover's position as a position vector (x, y, z, e).
    virtual std::vector<double> mover_position() = 0;
    virtual void mover_set_position(const std::vector<double>& position) = 0;
    // The print time at which the mover's queued motion ends.
    virtual double mover_last_time() = 0;
    virtual void mover_dwell(double delay) = 0;
    // Queues the whole move to the target; the endstop's trigger stops the
    // stepper on the MCU.
    virtual void mover_drip_move(const std::vector<double>& target, double speed) = 0;
    // Where the mover stands for its steppers' positions.
    virtual Kinematics& mover_kinematics() = 0;
    virtual std::vector<DSP_motor*> mover_steppers() = 0;
};
