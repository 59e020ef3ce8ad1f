/*
 * Turns one configuration section into a working stepper: it resolves the pins, works out the step
 * distance, builds the motor and hands it to stepper enabling and, when present, to forced moves.
 * The step distance is either taken directly from step_distance or computed as the travel of one
 * rotation divided by the steps in it and the gear ratio. Step distance errors are thrown before
 * the motor exists, so such a section never leaves a stepper registered.
 */
#include "motion/stepper_from_section.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_motor.h"
#include "mcu/objects/pin_registry.h"
#include "motion/force_move.h"
#include "motion/modules.h"
#include "motion/stepper_enable.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace {

constexpr double TWO_PI = 6.283185307179586;

// Being noreturn, it lets the callers carry on after a failed check without a return of their own.
[[noreturn]] void refuse(const std::string& section, const std::string& option, const std::string& detail)
{
    throw ConfigError(section, option, config_error_text(section, option, detail));
}

// One number of a gear-ratio stage: leading blanks skipped, trailing blanks
// allowed, nothing else.
bool read_number(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    // strtod leaves end at the start when it found no number, as with "abc".
    if (end == begin)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // Anything left after the blanks fails, so "80 " passes and "80x" does not. The finite test is
    // needed because strtod also accepts "inf" and "nan" and turns "1e999" into infinity.
    return *end == '\0' && std::isfinite(value);
}

}  // namespace

double read_gear_ratio(Printer& printer, const std::string& section, bool /*flag*/)
{
    const std::string text = printer.configfile()->read_string(section, "gear_ratio", "");
    double ratio = 1.0;
    if (text.empty())
        return ratio;
    // Every stage must be exactly "a:b": a stage with another count of numbers
    // has no ratio, and a zero in it would make the step distance endless.
    size_t stage_begin = 0;
    // The comparison includes the end of the text so that a trailing comma is caught: in "5:1,"
    // the next stage begins at 4, equal to the size, and is refused as an empty stage. After a
    // proper last stage the start is size + 1 and the loop ends.
    while (stage_begin <= text.size()) {
        size_t stage_end = text.find(',', stage_begin);
        if (stage_end == std::string::npos)
            stage_end = text.size();
        const std::string stage = text.substr(stage_begin, stage_end - stage_begin);
        size_t colon = stage.find(':');
        double first = 0.0, second = 0.0;
        // The missing colon is tested first, because the later parts use its position to cut the
        // stage. "1:2:3" fails on its second colon.
        if (colon == std::string::npos || stage.find(':', colon + 1) != std::string::npos ||
            !read_number(stage.substr(0, colon), first) || !read_number(stage.substr(colon + 1), second))
            refuse(section, "gear_ratio", "must be stages of two numbers \"a:b\" separated by \",\": " + text);
        if (!(first > 0.0) || !(second > 0.0))
            refuse(section, "gear_ratio", "must have numbers above 0: " + text);
        // Stages multiply: "80:16, 3:1" gives 80 / 16 = 5, then 5 * 3 = 15.
        ratio *= first / second;
        stage_begin = stage_end + 1;
    }
    return ratio;
}

double read_step_distance(Printer& printer, const std::string& section, bool units_in_radians, bool flag)
{
    const ConfigFile& config = *printer.configfile();
    // Presence is judged by the text, since a number read with a default could not show that the
    // option was absent.
    const bool has_rotation = !config.read_string(section, "rotation_distance", "").empty();
    const bool has_gear = !config.read_string(section, "gear_ratio", "").empty();
    double rotation_distance = 0.0;
    // The order of the cases sets the priority. Radians win even over a given rotation_distance,
    // and a gear_ratio without rotation_distance means one full turn, so step_distance is not
    // consulted then.
    if (units_in_radians || (!has_rotation && has_gear)) {
        rotation_distance = TWO_PI;
    } else if (!has_rotation && !config.read_string(section, "step_distance", "").empty()) {
        double step_distance = config.read_float(section, "step_distance", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
        if (!(step_distance > 0.0) || !std::isfinite(step_distance))
            refuse(section, "step_distance", "must be above 0");
        // This value is final: microsteps and full steps per rotation do not enter into it.
        return step_distance;
    } else {
        // A missing option would read as its no-value marker and give a step
        // distance of next to nothing.
        if (!has_rotation)
            refuse(section, "rotation_distance", "must be given (or step_distance)");
        rotation_distance = config.read_float(section, "rotation_distance", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
    }
    // A missing microsteps would read as INT_MIN and overflow the product.
    if (config.read_string(section, "microsteps", "").empty())
        refuse(section, "microsteps", "must be given");
    int microsteps = config.read_int(section, "microsteps", INT_MIN, 1);
    int full_steps = config.read_int(section, "full_steps_per_rotation", 200, 1);
    double gear = read_gear_ratio(printer, section, flag);
    // Widened before the multiplication, because the product of two large ints could overflow.
    const int64_t steps_per_rotation = static_cast<int64_t>(full_steps) * microsteps;
    // For example, 40 mm per rotation with 200 full steps and 16 microsteps gives 40 / 3200 =
    // 0.0125 mm; a gear ratio of 5 makes it 0.0025 mm.
    double step_distance = rotation_distance / (static_cast<double>(steps_per_rotation) * gear);
    // A step distance of 0 or less gives no steps, or endless ones.
    if (!(step_distance > 0.0) || !std::isfinite(step_distance))
        refuse(section, "rotation_distance", "must be above 0");
    // The number printed is the distance of one step, despite the label.
    std::cout << "rotation_dist--" << step_distance << "\n";
    return step_distance;
}

std::unique_ptr<DSP_motor> create_stepper(Printer& printer, const std::string& section, bool units_in_radians)
{
    const ConfigFile& config = *printer.configfile();
    PrinterPins& pins = *find_pins(printer);
    const PinParams& step_pin =
        pins.resolve(config.read_string(section, "step_pin", ""), true, false, "", section, "step_pin");
    const PinParams& dir_pin =
        pins.resolve(config.read_string(section, "dir_pin", ""), true, false, "", section, "dir_pin");
    double step_distance = read_step_distance(printer, section, units_in_radians, true);
    auto stepper = std::make_unique<DSP_motor>(section, step_pin, dir_pin, step_distance, units_in_radians);
    // The enable module keeps a reference, not ownership. Returning the unique_ptr does not move
    // the motor itself, so the reference holds as long as the caller keeps the stepper.
    stepper_enable_module(printer).add_stepper(*stepper, config.read_string(section, "enable_pin", ""));
    // Forced moves register their steppers here once they exist.
    printer.create_module("force_move");
    // Without a force_move module the stepper is still complete; it just isn't registered there.
    if (find_force_move(printer) != nullptr)
        find_force_move(printer)->add_stepper(*stepper);
    return stepper;
}
