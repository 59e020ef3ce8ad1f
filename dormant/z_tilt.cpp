/*
 * Levels the gantry in passes that the probe points helper drives: the command resets the run's
 * state, checks the setup and starts the helper, which hands the probed points to probe_finalize.
 * That fits a plane, turns it into one adjustment per pivot, has the steppers moved and answers
 * with a verdict from the retry tracker. A run that must stop leaves its reason in failure_, which
 * the command throws once the helper is back.
 */
#include "dormant/z_tilt.h"

#include "dormant/point_lines.h"
#include "dormant/probe_trigger_height.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "motion/vector_math.h"
#include "platform/string_helpers.h"
#include "probing/printer_probing_machine.h"
#include "probing/probe_points_helper.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

ProbeRetryTracker::ProbeRetryTracker(Printer& printer, const std::string& section)
    : printer_(printer), section_(section)
{
    const ConfigFile& config = *printer_.configfile();
    default_retries_ = config.read_int(section, "retries", 0, 0);
    default_tolerance_ = config.read_float(section, "retry_tolerance", 0.0, DBL_MIN, DBL_MAX, 0.0);
}

void ProbeRetryTracker::begin_run()
{
    const ConfigFile& config = *printer_.configfile();
    retries_ = config.read_int(section_, "RETRIES", default_retries_, 0, 30);
    tolerance_ = config.read_float(section_, "RETRY_TOLERANCE", default_tolerance_, 0.0, 1.0);
    retry_count_ = 0;
    previous_range_ = 0.0;
    growth_count_ = 0;
}

// Compares this pass with the one before: ranges 0.10, 0.12, 0.15 bring growth_count_ to 1 and
// then 2, at which failure() stops the run, while 0.10, 0.12, 0.11 brings it back to 0. With
// retries off nothing is counted. An empty list counts as range 0.
std::string ProbeRetryTracker::evaluate(const std::vector<double>& heights)
{
    if (retries_ == 0)
        return "";
    const auto extremes = std::minmax_element(heights.begin(), heights.end());
    const double range = heights.empty() ? 0.0 : *extremes.second - *extremes.first;
    // A previous range of 0 stands for no earlier pass, and the 1e-7 keeps rounding noise from
    // counting as growth.
    if (previous_range_ != 0.0 && range > previous_range_ + 1e-7)
        ++growth_count_;
    else if (growth_count_ > 0)
        --growth_count_;
    previous_range_ = range;
    if (range <= tolerance_)
        return "done";
    ++retry_count_;
    return "retry";
}

std::string ProbeRetryTracker::failure() const
{
    char text[200];
    if (growth_count_ > 1) {
        std::snprintf(text, sizeof text, "%s %.6f mm keeps growing; levelling stopped", value_label_.c_str(),
                      previous_range_);
        return text;
    }
    // evaluate has counted the current pass already, so with 2 retries the first two passes over
    // the tolerance go on and the third fails.
    if (retry_count_ > retries_) {
        std::snprintf(text, sizeof text, "%s %.6f mm still exceeds the tolerance %.6f mm after %d retries",
                      value_label_.c_str(), previous_range_, tolerance_, retries_);
        return text;
    }
    return "";
}

std::vector<std::pair<double, double>> parse_z_positions(const std::string& section, const std::string& text)
{
    std::vector<std::pair<double, double>> pivots;
    for (const std::string& line : string_split(point_lines(text), "\n")) {
        const std::vector<std::string> fields = string_split(line, ",");
        if (fields.size() == 1 && ConfigFile::trim(fields[0]).empty())
            continue;
        double values[2];
        for (size_t i = 0; i < 2; ++i) {
            char* end = nullptr;
            // A missing second field becomes an empty text, from which strtod takes nothing, so
            // "10" alone ends in the same error as a word.
            const char* start = i < fields.size() ? fields[i].c_str() : "";
            values[i] = std::strtod(start, &end);
            if (end == start)
                throw ConfigError(section, "z_positions",
                                  config_error_text(section, "z_positions",
                                                    "needs two numbers \"x,y\" on each line, not \"" + line + "\""));
        }
        pivots.emplace_back(values[0], values[1]);
    }
    return pivots;
}

ZTilt::ZTilt(Printer& printer, const std::string& section, std::unique_ptr<ZAdjustMachine> machine)
    : printer_(printer), section_(section),
      z_positions_(parse_z_positions(section, printer.configfile()->read_string(section, "z_positions", ""))),
      tracker_(printer, section), status_(printer)
{
    // The callback reaches helper_, made a few lines below, so no probing may start before the
    // constructor is done.
    probe_helper_ = std::make_unique<ProbePointsHelper>(
        printer, probing_machine_of(printer), section,
        [this](const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions) {
            return probe_finalize(offsets, positions);
        },
        std::vector<ProbePointsHelper::Point>{});
    use_point_lines(*probe_helper_, *printer.configfile(), section, {}, 2);
    helper_ = std::make_unique<ZAdjustHelper>(printer, section, static_cast<int>(z_positions_.size()),
                                              machine ? std::move(machine) : make_printer_z_adjust_machine(printer));
    printer_.gcode()->register_command("Z_TILT_ADJUST", [this](GCodeCommand& c) { cmd_Z_TILT_ADJUST(c); });
}

ZTilt::~ZTilt() = default;

void ZTilt::cmd_Z_TILT_ADJUST(GCodeCommand& command)
{
    status_.clear();
    tracker_.begin_run();
    failure_.clear();
    if (probe_helper_->points.empty())
        throw std::runtime_error(section_ + ": no probe points to level by");
    // Checked before probing: the fit would find no stepper to move.
    if (z_positions_.empty() || z_positions_.size() != helper_->z_stepper_count())
        throw std::runtime_error(section_ + ": z_positions gives " + std::to_string(z_positions_.size()) +
                                 " pivot(s) for " + std::to_string(helper_->z_stepper_count()) + " Z stepper(s)");
    try {
        probe_helper_->run(command);
    } catch (const std::exception&) {
        // A reason noted by probe_finalize replaces whatever the helper threw; without one the
        // exception is passed on unchanged.
        if (failure_.empty())
            throw;
    }
    if (!failure_.empty())
        throw std::runtime_error(failure_);
}

std::string ZTilt::probe_finalize(const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions)
{
    const double z_offset = probe_trigger_height(offsets);
    const double x_offset = offsets.size() > 0 ? offsets[0] : 0.0;
    const double y_offset = offsets.size() > 1 ? offsets[1] : 0.0;
    std::vector<Vec3> points;
    std::vector<double> heights;
    for (const std::vector<double>& p : positions) {
        points.push_back({p[0], p[1], p[2]});
        heights.push_back(p[2]);
    }
    ParameterMap fit = coordinate_descent({{"x_adjust", 0.0}, {"y_adjust", 0.0}, {"z_adjust", z_offset}}, points);
    const double speed = probe_helper_->get_lift_speed();
    const double x_adjust = fit["x_adjust"];
    const double y_adjust = fit["y_adjust"];
    // Takes the starting height and the share due to the probe's sideways offset out of the fitted
    // constant. With x_adjust 0.001, y_adjust 0, an x offset of 20 and a fitted z_adjust equal to
    // z_offset it is -0.02, so pivots at x 0 and 300 get -0.02 and 0.28.
    const double z_adjust = fit["z_adjust"] - z_offset - x_adjust * x_offset - y_adjust * y_offset;
    last_adjustments_.clear();
    for (const auto& pivot : z_positions_)
        last_adjustments_.push_back(pivot.first * x_adjust + pivot.second * y_adjust + z_adjust);
    std::string report = "Z adjustments:";
    char text[80];
    for (size_t i = 0; i < last_adjustments_.size(); ++i) {
        std::snprintf(text, sizeof text, " %s = %.6f", helper_->machine().stepper_name(i).c_str(),
                      last_adjustments_[i]);
        report += text;
    }
    printer_.gcode()->reply_info(report);
    // The steppers are moved before the verdict, so the range judged is the one from before this
    // correction, and even a pass judged "done" has been corrected.
    helper_->apply_adjustments(last_adjustments_, speed);
    std::string verdict = tracker_.evaluate(heights);
    if (verdict == "retry") {
        // Asked after evaluate, whose counters it reads; a pass within the tolerance does not get
        // here.
        failure_ = tracker_.failure();
        if (!failure_.empty())
            verdict = "error";
    }
    return status_.note_result(verdict);
}
