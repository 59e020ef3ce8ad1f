// What safe Z homing drives besides the homing module's own G28: the tool
// head's position and manual moves, the homed axes, the rails' endstops with
// a state query on their MCU, and the extruder's part-fan rule. The running
// printer serves it with its tool head and MCUs (PrinterSafeZMachine); a
// test serves it with a recorder. Host thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

class DSP_limit;

class SafeZMachine {
public:
    // One endstop of a rail and the name it is reported under.
    struct NamedEndstop {
        std::string name;
        DSP_limit* endstop;
    };

    virtual ~SafeZMachine() = default;

    virtual std::vector<double> get_position() = 0;
    virtual void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes) = 0;
    // x, y, z; a component equal to the smallest normal double keeps its
    // value. False when the tool head refused the move.
    virtual bool manual_move(const std::vector<double>& xyz, double speed) = 0;
    // The letters of the homed axes, as the tool head's status gives them.
    virtual std::string homed_axes() = 0;
    virtual void clear_z_homed() = 0;

    // The endstops of all rails, rail by rail in rail order.
    virtual std::vector<NamedEndstop> rail_endstops() = 0;
    // Whether the endstop reads pressed now; none when its MCU gave no
    // answer within the link's bounded wait. The text says why.
    virtual std::optional<bool> endstop_pressed(DSP_limit* endstop, std::string& why_not) = 0;

    // Switches the part fan off and parks the extruder's rule that drives it.
    virtual void reset_model_fan() = 0;
};
