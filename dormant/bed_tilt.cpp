/*
 * Corrects Z for a tilted bed by adding a plane, x * x_adjust + y * y_adjust + z_adjust, to each
 * G-code move on its way to the tool head and taking it off again when the position is read back.
 * BedTilt hooks both directions into gcode_move. With "points" in the section, BedTiltCalibrate
 * probes the bed, fits the plane and hands the result to set_adjustments(), which puts it to use
 * and into the config.
 */
#include "dormant/bed_tilt.h"

#include "dormant/point_lines.h"
#include "dormant/probe_trigger_height.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "motion/vector_math.h"
#include "probing/printer_probing_machine.h"
#include "probing/probe_points_helper.h"

#include <cstdio>

std::string bed_tilt_message(double x_adjust, double y_adjust, double z_adjust)
{
    char text[200];
    std::snprintf(text, sizeof text, "x_adjust: %fy_adjust: %fz_adjust: %f", x_adjust, y_adjust, z_adjust);
    return text;
}

BedTilt::BedTilt(Printer& printer, const std::string& section) : printer_(printer)
{
    printer_.on_event(event_key("open", MODULE_BED_TILT), [this] { on_open(); });
    const ConfigFile& config = *printer_.configfile();
    x_adjust_ = config.read_float(section, "x_adjust", 0.0);
    y_adjust_ = config.read_float(section, "y_adjust", 0.0);
    z_adjust_ = config.read_float(section, "z_adjust", 0.0);
    // Without "points" there is no calibration object, and BED_TILT_CALIBRATE is not registered.
    if (!config.read_string(section, "points", "").empty())
        calibrate_ = std::make_unique<BedTiltCalibrate>(printer, section, *this);
    // The hooks below need the module, so it is created if nothing has done so yet.
    if (printer_.gcode_move() == nullptr)
        printer_.create_module("gcode_move");
    // The hooks these calls hand back are dropped: the tilt talks to the
    // tool head itself.
    GCodeMove& move = *printer_.gcode_move();
    move.set_move_hook([this](const std::vector<double>& target, double speed) { return this->move(target, speed); });
    move.set_position_hook([this] { return position(); });
}

void BedTilt::on_open()
{
    toolhead_ = printer_.toolhead();
}

// Falls back to asking the printer, so that the hooks also work before the "open" event has stored
// the pointer.
ToolHeadInterface* BedTilt::toolhead() const
{
    return toolhead_ != nullptr ? toolhead_ : printer_.toolhead();
}

// With x_adjust 0.01, y_adjust 0 and z_adjust 0.1, a target of X100 Z0.2 goes out as Z 0.2 + 1.0 +
// 0.1 = 1.3. The target must hold four values; false also means that there is no tool head.
bool BedTilt::move(const std::vector<double>& target, double speed)
{
    ToolHeadInterface* head = toolhead();
    if (head == nullptr)
        return false;
    raised_[0] = target[0];
    raised_[1] = target[1];
    raised_[2] = target[2] + target[0] * x_adjust_ + target[1] * y_adjust_ + z_adjust_;
    raised_[3] = target[3];
    return head->move(raised_, speed);
}

std::vector<double> BedTilt::position()
{
    ToolHeadInterface* head = toolhead();
    if (head == nullptr)
        return std::vector<double>(4, 0.0);
    std::vector<double> p = head->get_position();
    // The exact reverse of move(), possible because X and Y pass unchanged: 1.3 at X100 gives 0.2
    // again. Both formulas must change together.
    p[2] -= p[0] * x_adjust_ + p[1] * y_adjust_ + z_adjust_;
    return p;
}

void BedTilt::set_adjustments(double x_adjust, double y_adjust, double z_adjust)
{
    x_adjust_ = x_adjust;
    y_adjust_ = y_adjust;
    z_adjust_ = z_adjust;
    // Comes after the new values are stored, so a position read through the hook from here on uses
    // the new tilt.
    printer_.gcode_move()->resync_position();
    ConfigFile& config = *printer_.configfile();
    config.set_float("bed_tilt", "x_adjust", x_adjust);
    config.set_float("bed_tilt", "y_adjust", y_adjust);
    config.set_float("bed_tilt", "z_adjust", z_adjust);
}

BedTiltCalibrate::BedTiltCalibrate(Printer& printer, const std::string& section, BedTilt& bed_tilt)
    : printer_(printer), bed_tilt_(bed_tilt)
{
    probe_helper_ = std::make_unique<ProbePointsHelper>(
        printer, probing_machine_of(printer), section,
        [this](const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions) {
            return probe_finalize(offsets, positions);
        },
        std::vector<ProbePointsHelper::Point>{});
    use_point_lines(*probe_helper_, *printer.configfile(), section, {}, 3);
    printer_.gcode()->register_command("BED_TILT_CALIBRATE", [this](GCodeCommand& c) { cmd_BED_TILT_CALIBRATE(c); });
}

// Defined here, where ProbePointsHelper is a complete type, as destroying it requires.
BedTiltCalibrate::~BedTiltCalibrate() = default;

void BedTiltCalibrate::cmd_BED_TILT_CALIBRATE(GCodeCommand& command)
{
    probe_helper_->run(command);
}

std::string BedTiltCalibrate::probe_finalize(const std::vector<double>& offsets,
                                             const std::vector<std::vector<double>>& positions)
{
    // Offsets missing from the list count as 0.
    const double x_offset = offsets.size() > 0 ? offsets[0] : 0.0;
    const double y_offset = offsets.size() > 1 ? offsets[1] : 0.0;
    const double z_offset = probe_trigger_height(offsets);
    std::vector<Vec3> points;
    for (const std::vector<double>& p : positions)
        points.push_back({p[0], p[1], p[2]});
    // The search starts from the tilt in use and the probe's trigger height.
    ParameterMap fit = coordinate_descent(
        {{"x_adjust", bed_tilt_.x_adjust()}, {"y_adjust", bed_tilt_.y_adjust()}, {"z_adjust", z_offset}}, points);
    const double x_adjust = fit["x_adjust"];
    const double y_adjust = fit["y_adjust"];
    // Takes the trigger height and the slope across the probe's X and Y offsets out of the fitted
    // constant. A fit of 2.1 with z_offset 2.0, x_adjust 0.01, x_offset 20 and no Y part gives 2.1
    // - 2.0 - 0.2 = -0.1.
    const double z_adjust = fit["z_adjust"] - z_offset - x_adjust * x_offset - y_adjust * y_offset;
    bed_tilt_.set_adjustments(x_adjust, y_adjust, z_adjust);
    printer_.gcode()->reply_info(bed_tilt_message(x_adjust, y_adjust, z_adjust));
    return "";
}
