/*
 * Probes the bed at each configured screw and tells how far to turn it to match a base screw. The
 * constructor reads the screws and hands them to a ProbePointsHelper with probe_finalize as its
 * callback. SCREWS_TILT_CALCULATE stores its parameters in members and runs the helper;
 * probe_finalize reads them, replies one line per screw and leaves a deviation error in failure_
 * for the command to throw. Screws, names and probed positions are matched by index, so their
 * order must agree.
 */
#include "dormant/screws_tilt_adjust.h"

#include "dormant/point_lines.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/string_helpers.h"
#include "probing/printer_probing_machine.h"
#include "probing/probe_points_helper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// The order matters: an odd index means a counter-clockwise thread, and thread_factor uses the
// same index for its own table.
const char* const THREADS[6] = {"CW-M3", "CCW-M3", "CW-M4", "CCW-M4", "CW-M5", "CCW-M5"};

}  // namespace

std::string ScrewTurn::text() const
{
    char line[200];
    if (base)
        std::snprintf(line, sizeof line, "%s : x=%.1f, y=%.1f, z=%.5f : base", name.c_str(), x, y, z);
    else if (!adjust)
        std::snprintf(line, sizeof line, "%s : x=%.1f, y=%.1f, z=%.5f : adjust %s 0 turns (within 0.001 mm)",
                      name.c_str(), x, y, z, sign.c_str());
    else
        std::snprintf(line, sizeof line, "%s : x=%.1f, y=%.1f, z=%.5f : adjust %s %.2f turns", name.c_str(), x, y, z,
                      sign.c_str(), turns);
    return line;
}

// Millimetres of travel for one turn; an index outside the table gets the first entry, 0.5.
double ScrewsTiltAdjust::thread_factor(int thread)
{
    static const double factors[6] = {0.5, 0.5, 0.7, 0.7, 0.8, 0.8};
    return thread >= 0 && thread < 6 ? factors[thread] : factors[0];
}

ScrewsTiltAdjust::ScrewsTiltAdjust(Printer& printer, const std::string& section)
    : printer_(printer), section_(section)
{
    const ConfigFile& config = *printer_.configfile();
    std::vector<ProbePointsHelper::Point> points;
    // Reading ends at the first gap: with screw1, screw2 and screw4 set, screw4 is not read.
    for (int n = 1; n <= 99; ++n) {
        const std::string option = "screw" + std::to_string(n);
        const std::string value = config.read_string(section, option, "");
        if (value.empty())
            break;
        const std::vector<std::string> fields = string_split(value, ",");
        double xy[2];
        for (size_t i = 0; i < 2; ++i) {
            const char* start = i < fields.size() ? fields[i].c_str() : "";
            char* end = nullptr;
            xy[i] = std::strtod(start, &end);
            // strtod leaves end at start when it finds no number; a missing second field is read
            // as empty text and so is refused here too.
            if (end == start)
                throw ConfigError(section, option,
                                  config_error_text(section, option, "needs two numbers \"x,y\", not \"" + value + "\""));
        }
        screws_.emplace_back(xy[0], xy[1]);
        names_.push_back(config.read_string(section, option + "_name", ""));
        points.push_back({xy[0], xy[1]});
    }
    const std::string thread = config.read_string(section, "screw_thread", "CW-M3");
    for (int i = 0; i < 6; ++i)
        if (thread == THREADS[i])
            thread_ = i;
    probe_helper_ = std::make_unique<ProbePointsHelper>(
        printer, probing_machine_of(printer), section,
        [this](const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions) {
            return probe_finalize(offsets, positions);
        },
        points);
    use_point_lines(*probe_helper_, config, section, points, 3);
    printer_.gcode()->register_command("SCREWS_TILT_CALCULATE",
                                       [this](GCodeCommand& c) { cmd_SCREWS_TILT_CALCULATE(c); });
}

ScrewsTiltAdjust::~ScrewsTiltAdjust() = default;

void ScrewsTiltAdjust::cmd_SCREWS_TILT_CALCULATE(GCodeCommand& command)
{
    max_deviation_ = command.get_float("MAX_DEVIATION", NO_VALUE);
    direction_ = command.get("DIRECTION", "");
    if (screws_.empty())
        throw std::runtime_error(section_ + ": no screws (screw1, screw2 ...) to probe");
    failure_.clear();
    try {
        probe_helper_->run(command);
    } catch (const std::exception&) {
        // A failure recorded by probe_finalize takes the place of the exception the run ended
        // with; other errors pass on unchanged.
        if (failure_.empty())
            throw;
    }
    if (!failure_.empty())
        throw std::runtime_error(failure_);
}

std::string ScrewsTiltAdjust::probe_finalize(const std::vector<double>& /*offsets*/,
                                             const std::vector<std::vector<double>>& positions)
{
    const bool counter_clockwise = thread_ % 2 == 1;
    const std::string own = counter_clockwise ? "CCW" : "CW";
    // The "points" option can add positions beyond the screws; these get no result.
    const size_t count = std::min(screws_.size(), positions.size());
    size_t base = 0;
    double base_z = count > 0 ? positions[0][2] : 0.0;
    if (!direction_.empty() && count > 0) {
        // With the highest screw as base no difference is negative, so the turns all go the
        // thread's own way. Any other DIRECTION text takes the lowest screw, and the turns go the
        // opposite way.
        const bool highest = direction_ == own;
        for (size_t i = 1; i < count; ++i)
            if (highest ? positions[i][2] > base_z : positions[i][2] < base_z)
                base_z = positions[i][2];
        // base_z was copied from one of these positions, so the exact comparison finds it; on a
        // tie the first screw is the base.
        for (size_t i = 0; i < count; ++i)
            if (positions[i][2] == base_z) {
                base = i;
                break;
            }
    }
    results_.clear();
    double worst = 0.0;
    for (size_t i = 0; i < count; ++i) {
        ScrewTurn turn;
        turn.name = names_[i].empty() ? "screw " + std::to_string(i + 1) : names_[i];
        turn.x = screws_[i].first;
        turn.y = screws_[i].second;
        turn.z = positions[i][2];
        turn.base = i == base;
        turn.sign = own;
        if (!turn.base) {
            const double difference = base_z - turn.z;
            // Taken before the 0.001 threshold, so MAX_DEVIATION also covers differences too small
            // to ask for a turn.
            worst = std::max(worst, std::fabs(difference));
            if (std::fabs(difference) >= 0.001) {
                // For CW-M3 and a base at 2.0, a screw at 1.8 gives 0.2 / 0.5 = 0.4 turns CW, and
                // one at 2.1 gives 0.2 turns CCW.
                const double turns = difference / thread_factor(thread_);
                turn.adjust = true;
                turn.turns = std::fabs(turns);
                if (counter_clockwise)
                    turn.sign = turns >= 0 ? "CCW" : "CW";
                else
                    turn.sign = turns >= 0 ? "CW" : "CCW";
            }
        }
        results_.push_back(turn);
        printer_.gcode()->reply_info(turn.text());
    }
    // The distance is from the base, not between extremes: 2.1 and 1.9 around a base of 2.0 count
    // as 0.1.
    if (max_deviation_ != NO_VALUE && worst > max_deviation_) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: a screw is %.5f mm off the base, more than MAX_DEVIATION %.5f mm",
                      section_.c_str(), worst, max_deviation_);
        // Reported once the probe's series has ended.
        failure_ = text;
        return "error";
    }
    return "";
}
