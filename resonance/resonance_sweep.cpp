/*
 * Turns a frequency range and a rate into short back-and-forth moves along one direction, with an
 * acceleration proportional to the frequency. Settings come from the configuration and prepare()
 * lays a command's values over them. The step list, both durations and run() then walk the same
 * frequency progression, so prepare() has to come first. run() raises the acceleration limits,
 * parks input shaping unless told otherwise, queues the swings around the current position and
 * puts limits and shaping back.
 */
#include "resonance/resonance_sweep.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "platform/clock.h"
#include "platform/string_helpers.h"
#include "resonance/input_shaper.h"
#include "resonance/modules.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// The step frequency is a running sum, so rounding may carry a last step that equals the end just
// past it; this tolerance keeps that step in the sweep.
constexpr double FREQ_SLACK = 0.000001;
const char* const BLANKS = " \t\r\n";

std::string format_f(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

double number_of(const std::string& field)
{
    // std::stod throws std::invalid_argument when no number leads the field, which is how a bad
    // AXIS or probe point gets reported.
    return std::stod(string_strip(field, BLANKS));
}

double status_number(const std::map<std::string, std::string>& status, const char* key)
{
    auto found = status.find(key);
    return found != status.end() ? std::atof(found->second.c_str()) : 0.0;
}

// How long a move of `length` takes at `accel`, its speed capped at
// `speed`, when it starts and ends at rest: the longest the planner may make it.
double sweep_move_time(double length, double speed, double accel)
{
    // Speeding up from rest and braking again takes speed^2 / accel of path. With that much room
    // there is a cruise: 20 mm at 10 mm/s and 10 mm/s^2 lasts 2 + 1 = 3 s. A shorter path peaks at
    // its middle: 2.5 mm at 10 mm/s^2 takes 2 * sqrt(0.25) = 1 s.
    if (length * accel >= speed * speed)
        return length / speed + speed / accel;
    return 2.0 * std::sqrt(length / accel);
}

} // namespace

ResonanceAxis::ResonanceAxis(const std::string& axis_name, double a, double b) : name(axis_name)
{
    if (name.empty())
        name = "axis=" + format_f(a) + "," + format_f(b);
    // A zero vector has no length to divide by, so the name picks a unit axis: x for "x", y
    // otherwise.
    if (a == 0.0 && b == 0.0) {
        dir_x = name == "x" ? 1.0 : 0.0;
        dir_y = name == "x" ? 0.0 : 1.0;
        return;
    }
    // The numbers (3, 4) have length 5 and become (0.6, 0.8), so their size does not scale the
    // swings.
    const double length = std::sqrt(a * a + b * b);
    dir_x = a / length;
    dir_y = b / length;
}

std::unique_ptr<ResonanceAxis> parse_axis(const std::string& text)
{
    if (text.empty())
        return nullptr;
    if (text == "x")
        return std::make_unique<ResonanceAxis>("x", 1.0, 0.0);
    if (text == "y")
        return std::make_unique<ResonanceAxis>("y", 0.0, 1.0);
    const std::vector<std::string> fields = string_split(text, ",");
    if (fields.empty())
        throw std::invalid_argument("AXIS " + text + " has no direction");
    const double a = number_of(fields[0]);
    // One number is no direction: no test may run along it.
    if (fields.size() < 2)
        throw std::invalid_argument("AXIS " + text + " needs two numbers, a direction x,y");
    const double b = number_of(fields[1]);
    return std::make_unique<ResonanceAxis>("", a, b);
}

std::vector<std::vector<double>> parse_probe_points(const Printer& printer, const std::string& section)
{
    std::vector<std::vector<double>> points;
    const ConfigFile* config = printer.configfile();
    if (config == nullptr)
        return points;
    const std::string text = config->read_string(section, "probe_points", "");
    for (const std::string& line : string_split(text, "\n")) {
        std::vector<double> point;
        for (const std::string& field : string_split(string_strip(line, BLANKS), ","))
            point.push_back(number_of(field));
        if (!point.empty())
            points.push_back(point);
    }
    return points;
}

ResonanceSweep::ResonanceSweep(Printer& printer, const std::string& section) : printer_(printer), section_(section)
{
    reload_settings();
    probe_points_ = parse_probe_points(printer, section);
}

void ResonanceSweep::reload_settings()
{
    const ConfigFile* config = printer_.configfile();
    if (config == nullptr)
        return;
    // min_freq is read first because it is passed on as the lower limit of max_freq.
    min_freq_ = config->read_float(section_, "min_freq", 5.0, 1.0);
    max_freq_ = config->read_float(section_, "max_freq", 10000.0 / 75.0, min_freq_, 200.0);
    accel_per_hz_ = config->read_float(section_, "accel_per_hz", 75.0, DBL_MIN, DBL_MAX, 0.0);
    hz_per_sec_ = config->read_float(section_, "hz_per_sec", 1.0, 0.1, 2.0);
}

void ResonanceSweep::prepare(GCodeCommand& command)
{
    const double start = command.get_float("FREQ_START", min_freq_, 1.0);
    const double end = command.get_float("FREQ_END", max_freq_, start, 200.0);
    const double rate = command.get_float("HZ_PER_SEC", hz_per_sec_, DBL_MIN, DBL_MAX, 0.0, 2.0);
    if (rate < MIN_HZ_PER_SEC) {
        char text[160];
        std::snprintf(text, sizeof text, "HZ_PER_SEC %g is below the slowest sweep, %g Hz/s: a slower one would take "
                      "hours", rate, MIN_HZ_PER_SEC);
        throw std::invalid_argument(text);
    }
    freq_start_ = start;
    freq_end_ = end;
    hz_per_sec_ = rate;
}

std::vector<double> ResonanceSweep::step_frequencies() const
{
    std::vector<double> steps;
    // A step is two quarter-period moves, 2 * 0.25 / f seconds, and raises f by that time
    // multiplied by the rate: at 1 Hz/s, 5 Hz is followed by 5.1 Hz. The loops of both durations
    // and of run() must advance the same way.
    for (double f = freq_start_; f <= freq_end_ + FREQ_SLACK; f += 2.0 * (0.25 / f) * hz_per_sec_)
        steps.push_back(f);
    return steps;
}

double ResonanceSweep::estimate_duration() const
{
    double duration = 0.0;
    // The sum equals the frequency gained divided by the rate: 5 to 133.3 Hz at 1 Hz/s gives about
    // 128 s.
    for (double f = freq_start_; f <= freq_end_ + FREQ_SLACK; f += 2.0 * (0.25 / f) * hz_per_sec_)
        duration += 2.0 * (0.25 / f);
    return duration;
}

double ResonanceSweep::planned_duration() const
{
    double duration = 0.0;
    for (double f = freq_start_; f <= freq_end_ + FREQ_SLACK; f += 2.0 * (0.25 / f) * hz_per_sec_) {
        const double t = 0.25 / f;
        const double a = accel_per_hz_ * f;
        // At 5 Hz with 75 per Hz, t is 0.05 s and a is 375, so a move of 0.47 mm is too short to
        // reach 18.75 mm/s and takes 0.0707 s.
        duration += 2.0 * sweep_move_time(0.5 * a * t * t, a * t, a);
    }
    return duration;
}

void ResonanceSweep::run(const ResonanceAxis& axis, GCodeCommand& command)
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    GCodeDispatch* dispatch = printer_.gcode();
    GCodeIO* io = printer_.gcode_io();
    if (toolhead == nullptr || dispatch == nullptr)
        return;
    const std::vector<double> start = toolhead->get_position();
    const std::map<std::string, std::string> status = toolhead->get_status(monotonic_seconds());
    const double old_accel = status_number(status, "max_accel");
    const double old_accel_to_decel = status_number(status, "max_accel_to_decel");
    // The last step needs the highest acceleration, 10000 for 133.3 Hz at 75 per Hz. The limits
    // are set to it before the first swing, so that they do not cap the faster ones.
    const double a_max = freq_end_ * accel_per_hz_;
    dispatch->run_lines_unlocked({"SET_VELOCITY_LIMIT ACCEL=" + format_f(a_max) + " ACCEL_TO_DECEL=" + format_f(a_max)});
    InputShaper* shaper = find_input_shaper(printer_);
    if (shaper != nullptr && command.get_int("INPUT_SHAPING", 0) == 0)
        shaper->shaping_off();

    double sign = 1.0;
    std::vector<double> target = start;
    for (double f = freq_start_; f <= freq_end_ + FREQ_SLACK;) {
        const double t = 0.25 / f;
        const double a = accel_per_hz_ * f;
        const double v = a * t;
        const std::string m204 = "M204 S" + format_f(a);
        if (io != nullptr)
            io->run_gcode(m204);
        else
            dispatch->run_lines_unlocked({m204});
        const double length = 0.5 * a * t * t;
        target[0] = start[0] + sign * length * axis.dir_x;
        target[1] = start[1] + sign * length * axis.dir_y;
        toolhead->move(target, v);
        // Returning to the exact start keeps the swings from drifting. The sign flips after each
        // step, so two steps make one full oscillation.
        toolhead->move(start, v);
        f += 2.0 * t * hz_per_sec_;
        sign = -sign;
    }
    dispatch->run_lines_unlocked({"SET_VELOCITY_LIMIT ACCEL=" + format_f(old_accel) +
                                  " ACCEL_TO_DECEL=" + format_f(old_accel_to_decel)});
    if (shaper != nullptr)
        shaper->shaping_on();
}
