/*
 * Builds one axis rail from its configuration section: the steppers, the endstops that stop them,
 * the travel range and the homing settings. The constructor adds the first stepper, and
 * create_multi_rail adds those of the numbered sections that follow. The solver, queue and
 * position methods then pass one setting to every stepper in the shared list, so they must run
 * after the last stepper is added.
 */
#include "motion/printer_rail.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "mcu/objects/pin_registry.h"
#include "motion/stepper_from_section.h"

#include <cfloat>

// When need_position_minmax is false the range runs from 0 to the endstop. A default endstop of
// DBL_MAX or NO_DEFAULT makes position_endstop a required option.
PrinterRail::PrinterRail(Printer& printer, const std::string& section, bool need_position_minmax,
                         double default_position_endstop)
    : printer_(printer)
{
    add_stepper(section);
    const ConfigFile& config = *printer_.configfile();
    position_endstop = config.read_float(section, "position_endstop", default_position_endstop);
    if (need_position_minmax) {
        position_min = config.read_float(section, "position_min", 0.0);
        // Without a maximum the range would end at next to nothing, and
        // every move and homing of the axis would go wrong.
        if (config.read_string(section, "position_max", "").empty())
            throw ConfigError(section, "position_max", config_error_text(section, "position_max", "must be given"));
        // The last argument makes a maximum that is not above position_min an error.
        position_max = config.read_float(section, "position_max", DBL_MIN, DBL_MIN, DBL_MAX, position_min);
    } else {
        position_min = 0.0;
        position_max = position_endstop;
    }
    // Without a default the option is required: read as the largest
    // double, homing would declare the axis at 1.797e308.
    if ((default_position_endstop == DBL_MAX || default_position_endstop == NO_DEFAULT) &&
        ConfigFile::trim(config.read_string(section, "position_endstop", "")).empty())
        throw ConfigError(section, "position_endstop", config_error_text(section, "position_endstop", "must be given"));
    homing_speed = config.read_float(section, "homing_speed", 5.0, DBL_MIN, DBL_MAX, 0.0);
    // The defaults follow homing_speed: at 20 mm/s the second speed is 10 and the retract speed
    // 20.
    second_homing_speed =
        config.read_float(section, "second_homing_speed", homing_speed * 0.5, DBL_MIN, DBL_MAX, 0.0);
    homing_retract_speed = config.read_float(section, "homing_retract_speed", homing_speed, DBL_MIN, DBL_MAX, 0.0);
    homing_retract_dist = config.read_float(section, "homing_retract_dist", 5.0, 0.0);
    // Only true settles the direction here; false, given or defaulted, leaves it to the endstop's
    // place in the range.
    homing_positive_dir = config.read_bool(section, "homing_positive_dir", false);
    if (!homing_positive_dir) {
        // Not set: an endstop in the upper quarter of the range homes upwards.
        double quarter = static_cast<double>(static_cast<long long>(position_max - position_min)) * 0.25;
        // For a range of 0 to 235 the quarter is 58.75: an endstop at 0 homes downwards, one at
        // 176.25 or above upwards, and one in between stays downwards. The range is cut to whole
        // millimetres before the quarter is taken.
        if (position_endstop <= position_min + quarter)
            homing_positive_dir = false;
        else if (position_endstop >= position_max - quarter)
            homing_positive_dir = true;
    }
}

PrinterRail::~PrinterRail() = default;

// Creates the section's stepper and connects it to an endstop. The first stepper creates one even
// without an endstop_pin; a later stepper without a pin is attached to the first endstop, so one
// switch stops both.
void PrinterRail::add_stepper(const std::string& section)
{
    owned_steppers_.push_back(create_stepper(printer_, section, units_in_radians));
    DSP_motor* stepper = owned_steppers_.back().get();
    steppers.push_back(stepper);
    const ConfigFile& config = *printer_.configfile();
    const std::string endstop_pin = config.read_string(section, "endstop_pin", "");
    if (!endstop_list.empty() && endstop_pin.empty()) {
        endstop_list.front()->attach_stepper(stepper);
        return;
    }
    PrinterPins& pins = *find_pins(printer_);
    DSP_limit* endstop = nullptr;
    // The virtual endstop is a pin of the section's driver: "stepper_x" asks for
    // "tmc2209_stepper_x:virtrual_endstop". The spelling is part of the option and pin names and
    // must match on both sides.
    if (config.read_int(section, "virtrual_endstop", 0) != 0)
        endstop = static_cast<DSP_limit*>(
            pins.create_pin("endstop", "tmc2209_" + section + ":virtrual_endstop", section, "virtrual_endstop"));
    else
        endstop = static_cast<DSP_limit*>(pins.create_pin("endstop", endstop_pin, section, "endstop_pin"));
    // The rail takes ownership here; endstop_list holds plain pointers to the same objects.
    owned_endstops_.emplace_back(endstop);
    endstop->attach_stepper(stepper);
    endstop_names.push_back(stepper->get_name());
    endstop_list.push_back(endstop);
    // One bit for each stepper: two give 3. The 64-bit shift keeps the result right up to 32
    // steppers.
    stepper_bits = static_cast<uint32_t>((1ULL << steppers.size()) - 1);
}

RailHomingParams PrinterRail::homing_params() const
{
    // The values are matched by position, and most are doubles, so a swapped pair would still
    // compile.
    return {homing_speed,        position_endstop,    homing_retract_speed,
            homing_retract_dist, homing_positive_dir, second_homing_speed};
}

void PrinterRail::setup_step_solver(char letter)
{
    for (DSP_motor* stepper : steppers)
        stepper->attach_axis_solver(letter);
}

void PrinterRail::setup_corexz_solver(char sign)
{
    for (DSP_motor* stepper : steppers)
        stepper->attach_corexz_solver(sign);
}

void PrinterRail::setup_delta_solver(double arm_length_sq, double tower_x, double tower_y)
{
    for (DSP_motor* stepper : steppers)
        stepper->attach_delta_solver(arm_length_sq, tower_x, tower_y);
}

void PrinterRail::set_trapezoid_queue(trapezoid_queue* queue)
{
    for (DSP_motor* stepper : steppers)
        stepper->set_motion_queue(queue);
}

// Needs at least three coordinates. All three go to each stepper because a CoreXZ or delta
// stepper's position depends on more than one axis.
void PrinterRail::set_position(const std::vector<double>& coordinate)
{
    for (DSP_motor* stepper : steppers)
        stepper->set_coordinate(coordinate[0], coordinate[1], coordinate[2]);
}

// For "stepper_z" the further sections are "stepper_z1", "stepper_z2" and so on; the first missing
// number ends the search. The range is read from the first section only, and DBL_MAX makes its
// position_endstop required.
std::unique_ptr<PrinterRail> create_multi_rail(Printer& printer, const std::string& section)
{
    auto rail = std::make_unique<PrinterRail>(printer, section, true, DBL_MAX);
    for (int i = 1; i < 99; ++i) {
        const std::string further = section + std::to_string(i);
        if (!printer.configfile()->has_section(further))
            break;
        rail->add_stepper(further);
    }
    return rail;
}
