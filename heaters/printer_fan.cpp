#include "heaters/printer_fan.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"

PrinterFan::PrinterFan(Printer& printer, const std::string& section, FanPins* pins) : fan(printer, section, 0.0, pins)
{
    if (GCodeDispatch* gcode = printer.gcode()) {
        gcode->register_command("M106", [this](GCodeCommand& command) { cmd_M106(command); });
        gcode->register_command("M107", [this](GCodeCommand& command) { cmd_M107(command); });
    }
}

void PrinterFan::cmd_M106(GCodeCommand& command)
{
    // S above 255 asks for more than full speed: the fan clips it to max_power.
    double value = command.get_float("S", 255.0, 0.0);
    fan.set_speed_now(value / 255.0);
}

void PrinterFan::cmd_M107(GCodeCommand&)
{
    fan.set_speed_now(0.0);
}
