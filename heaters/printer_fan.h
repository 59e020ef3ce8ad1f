// The part-cooling fan, module of the section "fan": owns its Fan and serves
// M106 (S 0..255, default full speed) and M107 (off), both applied at the
// end of the queued moves.
#pragma once

#include "heaters/fan.h"

#include <string>

class GCodeCommand;

class PrinterFan {
public:
    PrinterFan(Printer& printer, const std::string& section, FanPins* pins = nullptr);

    void cmd_M106(GCodeCommand& command);
    void cmd_M107(GCodeCommand& command);
    Fan::Status get_status() const { return fan.get_status(); }

    Fan fan;
};
