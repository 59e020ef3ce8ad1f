// The module of section "safe_z_home": takes "G28" over from the homing
// module, lifts the nozzle clear of the bed first (by "z_lift" when the Z
// switch is pressed at the start, or by the Z hop), homes X and Y before Z,
// homes Z at a fixed spot above the bed and can lift and return to the
// former X/Y afterwards. The homing itself is the homing module's G28,
// called with G28 commands of this module's making. Host thread only.
#pragma once

#include "host/gcode_dispatch.h"

#include <memory>
#include <string>

class Printer;
class SafeZMachine;

class SafeZHoming {
public:
    // Reads the options, has the homing module made and replaces its "G28".
    SafeZHoming(Printer& printer, const std::string& section);
    // The same, driving the given machine.
    SafeZHoming(Printer& printer, const std::string& section, SafeZMachine& machine);
    ~SafeZHoming();
    SafeZHoming(const SafeZHoming&) = delete;
    SafeZHoming& operator=(const SafeZHoming&) = delete;

    void cmd_G28(GCodeCommand& command);

    double home_x_position = 0.0;
    double home_y_position = 0.0;
    double z_lift = 10.0;
    double z_hop = 0.0;
    double z_hop_speed = 15.0;
    double speed = 50.0;
    bool move_to_previous = false;

private:
    void init(const std::string& section);
    void check_pressed_z_endstop();
    void hop_z();
    void home(const GCodeCommand::Parameters& parameters);
    void manual_move(const std::vector<double>& xyz, double move_speed, const char* what);

    Printer& printer_;
    std::unique_ptr<SafeZMachine> own_machine_;
    SafeZMachine& machine_;
    GCodeDispatch::Handler saved_g28_;
};
