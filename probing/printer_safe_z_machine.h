// The safe Z homing machine of the running printer: its tool head and
// kinematics, the endstops' state query on their MCU and the part fan.
#pragma once

#include "probing/printer_machine_base.h"
#include "probing/safe_z_machine.h"

struct ParseResult;

// Whether an endstop state reply ("76") reads pressed: its parameter "4" is
// the pin's level (inverted for an inverted pin); a reply without it reads
// not pressed.
bool state_reply_reads_pressed(const ParseResult& reply, int invert);

class PrinterSafeZMachine : public PrinterMachineBase<SafeZMachine> {
public:
    explicit PrinterSafeZMachine(Printer& printer)
        : PrinterMachineBase(printer, "G28: the printer has no kinematics")
    {
    }

    void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes) override;
    bool manual_move(const std::vector<double>& xyz, double speed) override;
    std::string homed_axes() override;
    void clear_z_homed() override;
    std::vector<NamedEndstop> rail_endstops() override;
    std::optional<bool> endstop_pressed(DSP_limit* endstop, std::string& why_not) override;
    void reset_model_fan() override;
};
