/*
 * Leads the user through adjusting the bed screws, one nozzle position at a time. The constructor
 * reads the positions; BED_SCREWS_ADJUST starts the coarse pass, and move_to_screw() lowers the
 * nozzle at a screw and then registers ACCEPT, ADJUSTED and ABORT. Each answer first removes these
 * three commands; the first two then go on through next_screw(). Between commands the progress
 * lives in state_, current_screw_ and adjusted_, so nothing blocks while the user works.
 */
#include "dormant/bed_screws.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "probing/printer_probing_machine.h"
#include "probing/probing_machine.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

BedScrews::BedScrews(Printer& printer, const std::string& section, ProbingMachine* machine)
    : printer_(printer), machine_(machine != nullptr ? *machine : probing_machine_of(printer)), section_(section)
{
    const ConfigFile& config = *printer_.configfile();
    // Stops at the first number missing: with screw1, screw2 and screw4 only two screws are read.
    for (int n = 1; n <= 99; ++n) {
        const std::string option = "screw" + std::to_string(n);
        const std::string text = config.read_string(section, option, "");
        if (text.empty())
            break;
        std::vector<double> position = read_position(option, text);
        char name[160];
        std::snprintf(name, sizeof name, "screw at %f,%f", position[0], position[1]);
        names_.push_back(config.read_string(section, option + "_name", name));
        screws_.push_back(position);
        const std::string fine = config.read_string(section, option + "_fine_adjust", "");
        if (!fine.empty())
            fine_adjust_.push_back(read_position(option + "_fine_adjust", fine));
    }
    if (screws_.size() < 3)
        std::cout << "bed_screws: Must have at least three screws" << std::endl;
    speed_ = config.read_float(section, "speed", 50.0, DBL_MIN, DBL_MAX, 0.0);
    probe_speed_ = config.read_float(section, "probe_speed", 5.0, DBL_MIN, DBL_MAX, 0.0);
    horizontal_move_z_ = config.read_float(section, "horizontal_move_z", 5.0);
    probe_height_ = config.read_float(section, "probe_height", 0.0);
    printer_.gcode()->register_command("BED_SCREWS_ADJUST", [this](GCodeCommand& c) { cmd_BED_SCREWS_ADJUST(c); });
}

// Splits at commas: "10,20" gives {10, 20}. Text that is no number counts as 0, and numbers after
// the second are kept but not used for the moves.
std::vector<double> BedScrews::read_position(const std::string& option, const std::string& text) const
{
    std::vector<double> position;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // At the last part comma is npos, and the huge length makes substr() run to the end of the
        // text.
        position.push_back(std::strtod(text.substr(start, comma - start).c_str(), nullptr));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The nozzle travels to X and Y: both must be there.
    if (position.size() < 2)
        throw ConfigError(section_, option,
                          config_error_text(section_, option, "needs at least two numbers \"x,y\", not \"" + text + "\""));
    return position;
}

void BedScrews::move(double x, double y, double z, double speed)
{
    machine_.manual_move({x, y, z}, speed);
}

void BedScrews::move_to_screw(int pass, int index)
{
    const double keep = ProbingMachine::NOT_GIVEN;
    const std::string& name = names_[static_cast<size_t>(index)];
    try {
        // Lifts first, travels at that height and only then lowers, so the nozzle is not dragged
        // over the bed.
        move(keep, keep, horizontal_move_z_, probe_speed_);
        const std::vector<double>& position =
            pass == 0 ? screws_[static_cast<size_t>(index)] : fine_adjust_[static_cast<size_t>(index)];
        move(position[0], position[1], horizontal_move_z_, speed_);
        move(keep, keep, probe_height_, probe_speed_);
    } catch (const std::exception& error) {
        // The answers are already gone: without this the helper would stay
        // "in progress" with nothing left that could end it.
        state_ = -1;
        throw std::runtime_error("bed_screws: the move to " + name + " failed (" + error.what() +
                                 "); the adjustment has ended, BED_SCREWS_ADJUST starts it again");
    }
    // Recorded only after all three moves succeeded. The commands come last, so an answer can be
    // given only once the nozzle is in place.
    state_ = pass;
    current_screw_ = index;
    printer_.gcode()->reply_info("Adjust " + name +
                                 ". Then run ACCEPT, ADJUSTED, or ABORT\n"
                                 "         Use ADJUSTED if a significant screw adjustment is made");
    register_screw_commands();
}

void BedScrews::register_screw_commands()
{
    GCodeDispatch& gcode = *printer_.gcode();
    gcode.register_command_now("ACCEPT", [this](GCodeCommand& c) { cmd_ACCEPT(c); });
    gcode.register_command_now("ADJUSTED", [this](GCodeCommand& c) { cmd_ADJUSTED(c); });
    gcode.register_command_now("ABORT", [this](GCodeCommand& c) { cmd_ABORT(c); });
}

void BedScrews::unregister_screw_commands()
{
    GCodeDispatch& gcode = *printer_.gcode();
    gcode.register_command_now("ACCEPT", nullptr);
    gcode.register_command_now("ADJUSTED", nullptr);
    gcode.register_command_now("ABORT", nullptr);
}

void BedScrews::cmd_BED_SCREWS_ADJUST(GCodeCommand& /*command*/)
{
    if (state_ != -1) {
        std::cout << "Already in bed_screws helper; use ABORT to exit" << std::endl;
        return;
    }
    if (screws_.empty())
        throw std::runtime_error(section_ + ": no screws (screw1, screw2 ...) to visit");
    // Clears what an aborted run may have left; otherwise a clean first pass would be repeated.
    adjusted_ = false;
    move(ProbingMachine::NOT_GIVEN, ProbingMachine::NOT_GIVEN, horizontal_move_z_, speed_);
    move_to_screw(0, 0);
}

// Chooses the next step when a screw is answered. With four screws, index 3 ends the coarse pass:
// if any was adjusted it starts again at index 0, otherwise the fine pass begins, or the helper
// ends when there are no fine positions. An adjustment in the fine pass leads back to the coarse
// pass too.
void BedScrews::next_screw()
{
    const size_t next = static_cast<size_t>(current_screw_) + 1;
    const size_t length = state_ == 0 ? screws_.size() : fine_adjust_.size();
    if (next < length) {
        move_to_screw(state_, static_cast<int>(next));
    } else if (adjusted_) {
        adjusted_ = false;
        move_to_screw(0, 0);
    } else if (state_ == 0 && !fine_adjust_.empty()) {
        move_to_screw(1, 0);
    } else {
        // Idle before the last lift, so that a refused move still leaves BED_SCREWS_ADJUST ready
        // to start.
        state_ = -1;
        move(ProbingMachine::NOT_GIVEN, ProbingMachine::NOT_GIVEN, horizontal_move_z_, probe_speed_);
    }
}

void BedScrews::cmd_ACCEPT(GCodeCommand& /*command*/)
{
    unregister_screw_commands();
    next_screw();
}

void BedScrews::cmd_ADJUSTED(GCodeCommand& /*command*/)
{
    unregister_screw_commands();
    // Remembered until the end of the pass; the remaining screws are still visited first.
    adjusted_ = true;
    next_screw();
}

// Makes no move: the nozzle stays where it is.
void BedScrews::cmd_ABORT(GCodeCommand& /*command*/)
{
    unregister_screw_commands();
    state_ = -1;
}
