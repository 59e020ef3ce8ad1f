// The module "homing": G28, the homing of a set of rails (a fast move to the
// switches, a retract, a slow second move), the part-cooling fan off while
// Z homes, and the entries of the probe and the manual stepper. The
// kinematics decide the order of the axes and call back home_rails through
// the Homing record. Host thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DSP_limit;
class GCodeCommand;
class Homing;
class HomingMachine;
class HomingMover;
class Printer;
class PrinterRail;

class PrinterHoming {
public:
    // Registers "G28" with the printer's dispatcher, driving the printer's tool head.
    PrinterHoming(Printer& printer, const std::string& section);
    // Drives the given machine; registers nothing.
    explicit PrinterHoming(HomingMachine& machine);
    ~PrinterHoming();
    PrinterHoming(const PrinterHoming&) = delete;
    PrinterHoming& operator=(const PrinterHoming&) = delete;

    // "G28": the axes named (X, Y, Z, with or without a value), or all three.
    void cmd_G28(GCodeCommand& command);
    // The axes a G28 with these parameters homes (0 x, 1 y, 2 z).
    static std::vector<int> axes_of(GCodeCommand& command);
    // Homes the rails together; true when the first move triggered every endstop.
    bool home_rails(Homing& homing, const std::vector<PrinterRail*>& rails, std::vector<double> force_position,
                    std::vector<double> home_position);
    // One probing move of one endstop; the trigger position. Sets probe_succeeded.
    std::vector<double> probe_to(DSP_limit* endstop, const std::vector<double>& target, double speed);
    void home_single_stepper(const std::vector<DSP_limit*>& endstops, const std::vector<double>& target,
                             double speed, bool check_triggered);
    // The same homing move driving the mover instead of the tool head.
    void home_single_stepper(HomingMover& mover, const std::vector<DSP_limit*>& endstops,
                             const std::vector<double>& target, double speed, bool check_triggered);

    bool probe_succeeded = false;

private:
    std::vector<double> complete_coord(const std::vector<double>& coord);

    std::unique_ptr<HomingMachine> own_machine_;
    HomingMachine& machine_;
};
