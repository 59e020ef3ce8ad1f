/*
 * Wraps the G28 handler of the homing module in a sequence that keeps the nozzle off the bed.
 * cmd_G28 first raises Z, then homes X and Y, then moves to the configured spot and homes Z there.
 * The homing steps go through home() to the saved handler, and the other moves through the machine
 * interface. A refused move or a silent Z switch throws, which ends the sequence at that step.
 */
#include "probing/safe_z_homing.h"

#include "host/config_file.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "motion/toolhead.h"
#include "probing/printer_safe_z_machine.h"
#include "probing/safe_z_machine.h"

#include <cfloat>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

constexpr double KEEP = ToolHead::NOT_GIVEN;

// Listener codes of this module's G28.
constexpr int CODE_BEGIN = 11;
constexpr int CODE_END = 12;

bool has_axis(const std::string& homed_axes, char letter)
{
    return homed_axes.find(letter) != std::string::npos;
}

} // namespace

SafeZHoming::SafeZHoming(Printer& printer, const std::string& section)
    : printer_(printer), own_machine_(std::make_unique<PrinterSafeZMachine>(printer)), machine_(*own_machine_)
{
    init(section);
}

SafeZHoming::SafeZHoming(Printer& printer, const std::string& section, SafeZMachine& machine)
    : printer_(printer), machine_(machine)
{
    init(section);
}

SafeZHoming::~SafeZHoming() = default;

void SafeZHoming::init(const std::string& section)
{
    if (const ConfigFile* config = printer_.configfile()) {
        home_x_position = config->read_float(section, "home_x_position", 0.0);
        home_y_position = config->read_float(section, "home_y_position", 0.0);
        z_lift = config->read_float(section, "z_lift", 10.0);
        z_hop = config->read_float(section, "z_hop", 0.0);
        z_hop_speed = config->read_float(section, "z_hop_speed", 15.0, DBL_MIN, DBL_MAX, 0.0);
        speed = config->read_float(section, "speed", 50.0, DBL_MIN, DBL_MAX, 0.0);
        move_to_previous = config->read_bool(section, "move_to_previous", false);
    }
    // The homing module registers the G28 this module calls for the homing itself.
    printer_.create_module("homing");
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode != nullptr) {
        // Registering an empty handler hands back the one in place, which home() calls later, so
        // the homing module has to be created before this line.
        saved_g28_ = gcode->register_command("G28", nullptr);
        gcode->register_command("G28", [this](GCodeCommand& command) { cmd_G28(command); });
    }
    if (printer_.configfile() != nullptr && printer_.configfile()->has_section("homing_override"))
        std::cout << "config error: homing_override and safe_z_homing cannot be used simultaneously" << std::endl;
}

void SafeZHoming::manual_move(const std::vector<double>& xyz, double move_speed, const char* what)
{
    // A refused move would leave the nozzle low or away from the spot while
    // the homing goes on; the command stops instead.
    if (!machine_.manual_move(xyz, move_speed))
        throw std::runtime_error(std::string("G28: the tool head refused the ") + what);
}

void SafeZHoming::home(const GCodeCommand::Parameters& parameters)
{
    if (!saved_g28_)
        throw std::runtime_error("G28: no homing module to home the axes");
    if (printer_.gcode() == nullptr)
        throw std::runtime_error("G28: no G-code dispatcher");
    // A fresh command is built so that the homing handler sees the axes chosen here and not the
    // parameters of the G28 that came in.
    GCodeCommand command = printer_.gcode()->make_command("G28", "G28", parameters);
    saved_g28_(command);
}

void SafeZHoming::check_pressed_z_endstop()
{
    // The Z switch is the third endstop of the rails; a machine with fewer
    // has none to ask, and homing X and Y blind could drag the nozzle over
    // the bed.
    std::vector<SafeZMachine::NamedEndstop> endstops = machine_.rail_endstops();
    if (endstops.size() < 3)
        throw std::runtime_error("G28: safe_z_home needs the Z endstop, the third of the rails' endstops, but the "
                                 "machine has " +
                                 std::to_string(endstops.size()));
    const SafeZMachine::NamedEndstop& z = endstops[2];
    std::string why_not;
    std::optional<bool> pressed = machine_.endstop_pressed(z.endstop, why_not);
    // Without an answer the nozzle may be resting on the bed: nothing moves.
    if (!pressed)
        throw std::runtime_error("G28: endstop " + z.name + " did not answer its state query" +
                                 (why_not.empty() ? std::string() : " (" + why_not + ")"));
    if (!*pressed)
        return;
    std::vector<double> position = machine_.get_position();
    // The present coordinates are declared again with Z as a homed axis, because Z may not be
    // homed yet when the lift is made. The lift is relative: at Z 0 with a z_lift of 10 the target
    // is 10.
    machine_.set_position(position, {2});
    manual_move({KEEP, KEEP, position[2] + z_lift}, z_hop_speed, "lift off the pressed Z switch");
}

// An unhomed Z has no true height, so its hop is relative to the present coordinate, and the homed
// mark set for the move is taken back afterwards. A homed Z is raised to the absolute height z_hop
// and never lowered: with z_hop 5, a nozzle at 2 goes to 5 and one at 8 stays.
void SafeZHoming::hop_z()
{
    std::string homed = machine_.homed_axes();
    std::vector<double> position = machine_.get_position();
    if (!has_axis(homed, 'z')) {
        machine_.set_position(position, {2});
        manual_move({KEEP, KEEP, position[2] + z_hop}, z_hop_speed, "Z hop");
        machine_.clear_z_homed();
    } else if (position[2] < z_hop) {
        manual_move({KEEP, KEEP, z_hop}, z_hop_speed, "Z hop");
    }
}

void SafeZHoming::cmd_G28(GCodeCommand& command)
{
    homing_notify_listeners(CODE_BEGIN);
    if (z_hop == 0.0)
        check_pressed_z_endstop();
    else
        hop_z();

    // An axis counts as asked for when its parameter has text; the number itself is not used. With
    // none of the three given, all are homed.
    bool want_x = !command.get("X", "").empty();
    bool want_y = !command.get("Y", "").empty();
    bool want_z = !command.get("Z", "").empty();
    if (!want_x && !want_y && !want_z)
        want_x = want_y = want_z = true;

    if (want_x || want_y) {
        GCodeCommand::Parameters parameters;
        if (want_x)
            parameters["X"] = "0";
        if (want_y)
            parameters["Y"] = "0";
        home(parameters);
    }
    if (want_z) {
        // The homing spot is given in X/Y coordinates, which mean nothing until both axes are
        // homed, so a G28 for Z alone homes them first when needed.
        std::string homed = machine_.homed_axes();
        if (!has_axis(homed, 'x') || !has_axis(homed, 'y'))
            home({{"X", "0"}, {"Y", "0"}});
        // Read after any X/Y homing, so the way back leads to where that homing left the head, not
        // to where it stood before the command.
        std::vector<double> previous = machine_.get_position();
        manual_move({home_x_position, home_y_position, KEEP}, speed, "move to the Z homing spot");
        home({{"Z", "0"}});
        // The hop comes before the way back, so that the sideways move runs at height z_hop and
        // not where the Z homing ended.
        if (z_hop != 0.0)
            manual_move({KEEP, KEEP, z_hop}, z_hop_speed, "Z hop");
        if (move_to_previous)
            manual_move({previous[0], previous[1], KEEP}, speed, "move back to the former X/Y");
    }
    machine_.reset_model_fan();
    homing_notify_listeners(CODE_END);
}
