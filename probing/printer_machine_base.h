// What the running printer's machines (homing, probing, safe Z homing) share:
// the printer, its tool head (which must have its kinematics) and the tool
// head's position. The levelling machine shares the Z rail's endstop. Host
// thread only.
#pragma once

#include <vector>

class Kinematics;
class Printer;
class ToolHead;

template <typename Machine>
class PrinterMachineBase : public Machine {
public:
    // The tool head's commanded position.
    std::vector<double> get_position() override;

protected:
    // missing: the error a use without a tool head or kinematics throws.
    PrinterMachineBase(Printer& printer, const char* missing) : printer_(printer), missing_(missing) {}

    // Throws `missing` when the printer has no tool head or no kinematics.
    ToolHead& toolhead();

    Printer& printer_;

private:
    const char* missing_;
};

// Sets the Z rail's endstop position in memory (nothing without a Z rail).
void set_z_rail_endstop(Kinematics& kinematics, double position);
