// The part-cooling fan as the command controller sees it: the touch screen's
// fan queue sets its speed on the host thread.
#pragma once

class PartFan {
public:
    virtual ~PartFan() = default;
    // Sets the fan's output (a fraction 0..1) at the end of the queued moves.
    virtual void set_speed_now(double speed) = 0;
    // The fan's current output (a fraction 0..1), as homing and probing read it.
    virtual double speed() const = 0;
};
