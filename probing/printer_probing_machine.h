// The probing machine of the running printer: its tool head, kinematics and
// homing module. One per printer, found or made by probing_machine_of.
#pragma once

#include "probing/printer_machine_base.h"
#include "probing/probing_machine.h"

class PrinterProbingMachine : public PrinterMachineBase<ProbingMachine> {
public:
    explicit PrinterProbingMachine(Printer& printer)
        : PrinterMachineBase(printer, "probing needs the tool head and its kinematics")
    {
    }

    void set_position(const std::vector<double>& position) override;
    void manual_move(const std::vector<double>& xyz, double speed) override;
    double queued_end_time() override;
    std::vector<double> kinematic_position() override;
    std::vector<double> probe_to(DSP_limit* endstop, const std::vector<double>& target, double speed,
                                 bool* triggered) override;
    void set_z_endstop_position(double position) override;
};

// The printer's probing machine, made (and owned by the printer) on first use.
ProbingMachine& probing_machine_of(Printer& printer);
