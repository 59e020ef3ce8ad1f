#include "heaters/fan.h"

#include "host/printer.h"

void Fan::set_speed_now(double speed)
{
    if (speed < 0.0)
        speed = 0.0;
    if (speed > 1.0)
        speed = 1.0;
    speed_ = speed;
}

PrinterFan::PrinterFan(Printer& /*printer*/, const std::string& /*section*/) {}
