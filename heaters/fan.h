// Fans. The part-cooling fan takes its speed from the fan commands and from the
// touch screen's fan queue.
#pragma once

#include "host/part_fan.h"

#include <string>

class Printer;

class Fan : public PartFan {
public:
    // Sets the fan's output (a fraction 0..1) at the end of the queued moves.
    void set_speed_now(double speed) override;
    double speed() const override { return speed_; }

private:
    double speed_ = 0.0;
};

// The part-cooling fan: the module of section "fan".
class PrinterFan {
public:
    PrinterFan(Printer& printer, const std::string& section);

    Fan fan;
};
