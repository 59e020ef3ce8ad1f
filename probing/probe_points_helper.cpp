/*
 * Visits a list of points, gathers one position at each and passes the full set to the finish
 * function. The size of results is the progress counter: next_point uses it both to pick the next
 * point and to see that a pass is complete. An automatic run loops inside run, whereas a manual
 * run returns at once and is carried on by the callback of each manual probe, so the helper must
 * outlive it.
 */
#include "probing/probe_points_helper.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/log.h"
#include "probing/manual_probe_helper.h"
#include "probing/modules.h"
#include "probing/printer_probe.h"
#include "probing/probe_endstop_wrapper.h"
#include "probing/probe_listeners.h"
#include "probing/probing_machine.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>

std::vector<ProbePointsHelper::Point> parse_probe_points(const std::string& text, int* dropped)
{
    std::vector<ProbePointsHelper::Point> parsed;
    *dropped = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ProbePointsHelper::Point point;
        // Splits one line at its commas. "10,20" gives 10 and 20; "10," gives 10 and 0, because
        // the empty piece after a comma counts as a number; "10" gives a single number and is
        // dropped below.
        size_t start = 0;
        while (true) {
            size_t comma = line.find(',', start);
            std::string piece = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // A blank line has no number at all; any other piece counts.
            if (!(comma == std::string::npos && start == 0 && ConfigFile::trim(piece).empty()))
                point.push_back(std::strtod(piece.c_str(), nullptr));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (point.size() < 2) {
            // Blank lines end up here too and are counted as dropped.
            ++*dropped;
            continue;
        }
        parsed.push_back(point);
    }
    return parsed;
}

ProbePointsHelper::ProbePointsHelper(Printer& printer, ProbingMachine& machine, const std::string& section,
                                     Finish finish_function, const std::vector<Point>& default_points)
    : points(default_points), name(section), finish(std::move(finish_function)), printer_(printer),
      machine_(machine)
{
    // Stands in when the printer has no configuration file, so that each option takes its default.
    // It is static because config may refer to it.
    static const ConfigFile empty("");
    const ConfigFile& config = printer.configfile() != nullptr ? *printer.configfile() : empty;
    std::string text = config.read_string(section, "points", "");
    int dropped = 0;
    std::vector<Point> configured = parse_probe_points(text, &dropped);
    if (dropped > 0)
        LOG_WARN("probe", "%s: %d line(s) of points without X and Y left out\n", section.c_str(), dropped);
    // Configured points are added after the default ones and do not replace them, so the defaults
    // are probed first.
    points.insert(points.end(), configured.begin(), configured.end());
    horizontal_move_z = config.read_float(section, "horizontal_move_z", 5.0);
    speed = config.read_float(section, "speed", 50.0, DBL_MIN, DBL_MAX, 0.0);
    lift_speed = speed;
    use_offsets = false;
    probe_offsets = {0.0, 0.0, 0.0};
}

void ProbePointsHelper::require_points(int minimum) const
{
    if (static_cast<int>(points.size()) < minimum)
        std::cout << "Need at least " << minimum << " probe points for " << name << std::endl;
}

void ProbePointsHelper::set_points(const std::vector<Point>& new_points, int minimum)
{
    points = new_points;
    require_points(minimum);
}

void ProbePointsHelper::run(GCodeCommand& command)
{
    // The command's name picks the probe: one containing BED_MESH_CALIBRATE uses the bed mesh
    // probe, any other the ordinary one.
    const bool bed_mesh = command.command_name().find("BED_MESH_CALIBRATE") != std::string::npos;
    PrinterProbe* probe = bed_mesh ? find_bed_mesh_probe(printer_) : find_probe(printer_);
    const std::string method = command.get("METHOD", "automatic");
    results.clear();
    finish_failed = false;
    // A missing probe falls back to manual probing even when METHOD asks for automatic. The
    // offsets are zeroed because no probe is involved, and the finish function receives them like
    // that.
    if (probe == nullptr || method != "automatic") {
        lift_speed = speed;
        probe_offsets = {0.0, 0.0, 0.0};
        manual_step();
        return;
    }
    lift_speed = probe->get_lift_speed(&command);
    probe_offsets = probe->offsets();
    if (probe_offsets[2] > horizontal_move_z)
        std::cout << "horizontal_move_z can't be less than probe's z_offset" << std::endl;
    probe->wrapper->begin_series();
    probe->series_open = true;
    // Listeners hear only of runs made with the bed mesh probe.
    const bool notifies = probe == find_bed_mesh_probe(printer_);
    // Only a failed sampled probe ends the run here; an error of the moves
    // or of the finish function leaves through the caller.
    while (true) {
        if (next_point()) {
            if (notifies)
                probe_notify_listeners(finish_failed ? 1 : 0);
            break;
        }
        std::vector<double> position;
        try {
            position = probe->probe_samples(command);
        } catch (const std::exception&) {
            LOG_ERROR("probe", "bed mesh probe error\n");
            if (notifies)
                probe_notify_listeners(1);
            // finish_failed is still false here, so run returns normally after a failed probe. The
            // finish function is not called for the incomplete pass.
            break;
        }
        results.push_back(position);
    }
    // The flag is a public member of the probe and may have been cleared during the run. Testing
    // it keeps the series from being ended twice.
    if (probe->series_open) {
        probe->series_open = false;
        probe->wrapper->end_series();
    }
    // Thrown only after the series is closed, so that a finish function's "error" does not leave
    // the series open.
    if (finish_failed)
        throw std::runtime_error(name + ": the probed points gave no result");
}

bool ProbePointsHelper::next_point()
{
    // Z goes up alone, before any X or Y travel, so that the nozzle is not dragged across the bed
    // from the last probed height.
    machine_.manual_move({ProbingMachine::NOT_GIVEN, ProbingMachine::NOT_GIVEN, horizontal_move_z}, lift_speed);
    if (results.size() >= points.size()) {
        machine_.queued_end_time();
        const std::string outcome = finish(probe_offsets, results);
        if (outcome != "retry") {
            finish_failed = outcome == "error";
            return true;
        }
        // Emptying the results also resets the progress counter. With three points, "retry" after
        // the third result makes the index 0 again, and the move below goes to the first point.
        results.clear();
    }
    Point point = points[results.size()];
    if (use_offsets) {
        // The nozzle is placed so that the probe, not the nozzle, is over the point. For X 100 and
        // an x offset of 20 the nozzle goes to 80.
        point[0] -= probe_offsets[0];
        point[1] -= probe_offsets[1];
    }
    point.push_back(horizontal_move_z);
    machine_.manual_move({point[0], point[1], point[2]}, speed);
    return false;
}

void ProbePointsHelper::manual_step()
{
    if (next_point())
        return;
    GCodeCommand command = printer_.gcode()->make_command("", "", {});
    ManualProbeHelper::start(*printer_.gcode(), machine_, command,
                             [this](const std::vector<double>& position) { manual_probe_done(position); });
}

void ProbePointsHelper::manual_probe_done(const std::vector<double>& position)
{
    // An empty position means the manual probe gave no result. The run stops there without calling
    // the finish function, and the next run clears what was collected.
    if (position.empty())
        return;
    results.push_back(position);
    manual_step();
}
