/*
 * Calibration runs on two levels that meet in outcomes_. A sequence command clears that list,
 * homes and runs G-code lines, among them PID_CALIBRATE, which leads back into calibrate(); that
 * lends the heater a relay law, waits and records how it went. finish_sequence() then compares the
 * list with the number of calibrations expected and tells the listeners. So the list must be
 * cleared before the lines run and judged after the last one. The gains go to the configuration
 * file, while the running heater gets its earlier law back.
 */
#include "heaters/pid_calibrate.h"

#include "heaters/control_autotune.h"
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/string_helpers.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

const char* const SECTION = "pid_calibrate";

// Empty pieces are dropped before the count is checked: "110, 110, 20," gives three numbers, while
// "110,,20" leaves two and is refused. Numbers after the third are kept but do not affect parking.
std::vector<double> read_test_points(const ConfigFile& config)
{
    std::string text = config.read_string(SECTION, "test_points", "110,110,20");
    std::vector<double> points;
    for (const std::string& piece : string_split(string_strip(text, " \t"), ",")) {
        std::string number = string_strip(piece, " \t");
        if (number.empty())
            continue;
        // stod stops at the first character it cannot use, so the number of characters read shows
        // whether the whole piece was a number: "12mm" reads 2 of 4 and is refused. A piece that
        // makes stod throw counts as 0 read, which cannot match the length of a non-empty piece.
        std::size_t used = 0;
        double value = 0.0;
        try {
            value = std::stod(number, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != number.size())
            throw ConfigError(SECTION, "test_points",
                              config_error_text(SECTION, "test_points", "'" + number + "' is not a number"));
        points.push_back(value);
    }
    // The sequences park at the first three numbers: X, Y and Z.
    if (points.size() < 3)
        throw ConfigError(SECTION, "test_points",
                          config_error_text(SECTION, "test_points", "'" + text + "' needs three numbers (X, Y, Z)"));
    return points;
}

std::string number_text(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

ListenerTable& pid_calibrate_listeners()
{
    static ListenerTable table;
    return table;
}

int pid_calibrate_register_listener(ListenerTable::Listener listener)
{
    return pid_calibrate_listeners().add(std::move(listener));
}

int pid_calibrate_notify_listeners(int code)
{
    pid_calibrate_listeners().notify(code);
    return 0;
}

PIDCalibrate::PIDCalibrate(Printer& printer, const std::string&)
    : printer_(printer),
      test_points_(read_test_points(*printer.configfile())),
      extruder_target_temp_(printer.configfile()->read_float(SECTION, "extruder_target_temp", 210.0)),
      heater_bed_target_temp_(printer.configfile()->read_float(SECTION, "heater_bed_target_temp", 60.0))
{
    // The handlers capture this, so the module must live as long as they can be called. Without a
    // dispatcher the settings are still read and checked, but no command is registered.
    if (GCodeDispatch* gcode = printer.gcode()) {
        gcode->register_command("PID_CALIBRATE", [this](GCodeCommand& command) { cmd_PID_CALIBRATE(command); });
        gcode->register_command("PID_CALIBRATE_ALL",
                                [this](GCodeCommand& command) { cmd_PID_CALIBRATE_ALL(command); });
        gcode->register_command("PID_CALIBRATE_HOTBED",
                                [this](GCodeCommand& command) { cmd_PID_CALIBRATE_HOTBED(command); });
        gcode->register_command("PID_CALIBRATE_NOZZLE",
                                [this](GCodeCommand& command) { cmd_PID_CALIBRATE_NOZZLE(command); });
    }
}

void PIDCalibrate::cmd_PID_CALIBRATE(GCodeCommand& command)
{
    std::string heater_name = command.get("HEATER", "");
    // Presence is judged by the text, because the number alone cannot tell a missing TARGET from a
    // given one.
    bool target_given = !command.get("TARGET", "").empty();
    double target = command.get_float("TARGET", DBL_MIN);
    command.get_int("WRITE_FILE", 0);
    try {
        calibrate(heater_name, target, target_given);
    } catch (...) {
        // The outcome is recorded before the exception goes on, so that a surrounding sequence
        // counts this calibration as failed.
        outcomes_.push_back(Outcome::FailureReported);
        throw;
    }
}

void PIDCalibrate::calibrate(const std::string& heater_name, double target, bool target_given)
{
    Heater* heater = nullptr;
    PrinterHeaters* heaters = find_heaters(printer_);
    // Only these two names are looked up. Any other name leaves the pointer null and ends as
    // NotRun without an exception; within a sequence, finish_sequence() turns that into a failure.
    if (heaters != nullptr && (heater_name == "extruder" || heater_name == "heater_bed"))
        heater = heaters->heater_by_name(heater_name);
    if (heater == nullptr) {
        outcomes_.push_back(Outcome::NotRun);
        return;
    }
    // The relay moves the target through Heater::set_temp, which stops only
    // at max_temp: without a reachable TARGET the wait would never end.
    double limit = heater->max_temp() - TARGET_MARGIN;
    // The negated comparison refuses a NaN target as well. With a max_temp of 250 the limit is
    // 235: a target of 235 passes and 236 is refused.
    if (!target_given || !(target <= limit)) {
        pid_calibrate_notify_listeners(CODE_FAILED);
        throw std::invalid_argument(target_given ? "PID_CALIBRATE: TARGET must be at most " + number_text(limit)
                                                 : std::string("PID_CALIBRATE: TARGET is required"));
    }

    if (ToolHeadInterface* toolhead = printer_.toolhead())
        toolhead->queued_end_time();
    auto relay = std::make_unique<ControlAutoTune>(*heater, target);
    ControlAutoTune* tune = relay.get();
    // Declared outside the block so that the relay outlives its time in the heater: the destructor
    // below stores the displaced relay here, which keeps the plain pointer tune valid until the
    // function returns.
    std::unique_ptr<Control> finished;
    {
        // The heater's own law comes back however the wait ends: the relay
        // must never outlive the command.
        struct RestoreControl {
            Heater& heater;
            std::unique_ptr<Control> old_control;
            std::unique_ptr<Control>& finished;
            ~RestoreControl() { finished = heater.set_control_law(std::move(old_control)); }
        } restore{*heater, heater->set_control_law(std::move(relay)), finished};
        heaters->set_temperature(*heater, target, true);
    }

    // No reading reaches the relay any more: its peaks can be read without the lock.
    last_peaks_ = tune->peaks();
    // A relay that is still heating or is short of peaks was cut off before its swings were
    // complete, so no gains are computed from it. This path returns instead of throwing, and the
    // caller goes on normally.
    if (tune->heating() || tune->peaks().size() < ControlAutoTune::PEAKS_NEEDED) {
        pid_calibrate_notify_listeners(CODE_FAILED);
        outcomes_.push_back(Outcome::FailureReported);
        return;
    }
    ControlAutoTune::Gains gains = tune->final_gains();
    std::printf("Log and report results\n");
    std::printf("Autotune: final: Kp=%f Ki=%f Kd=%f\n", gains.kp, gains.ki, gains.kd);
    std::fflush(stdout);

    ConfigFile& config = *printer_.configfile();
    config.set(heater_name, "control", "pid");
    config.set_float(heater_name, "pid_Kp", gains.kp);
    config.set_float(heater_name, "pid_Ki", gains.ki);
    config.set_float(heater_name, "pid_Kd", gains.kd);
    // Gains that never reached the file are a failed calibration.
    if (!config.write(ConfigFile::USER_CONFIG)) {
        pid_calibrate_notify_listeners(CODE_FAILED);
        throw std::runtime_error(std::string("PID_CALIBRATE: cannot write ") + ConfigFile::USER_CONFIG);
    }
    outcomes_.push_back(Outcome::Succeeded);
}

void PIDCalibrate::run_line(const std::string& line)
{
    if (GCodeIO* io = printer_.gcode_io())
        io->run_gcode(line);
    else if (GCodeDispatch* gcode = printer_.gcode())
        gcode->run_gcode_text(line);
}

bool PIDCalibrate::home()
{
    run_line("G28");
    std::string homed;
    if (ToolHeadInterface* toolhead = printer_.toolhead()) {
        std::map<std::string, std::string> status = toolhead->get_status(monotonic_seconds());
        auto found = status.find("homed_axes");
        if (found != status.end())
            homed = found->second;
    }
    // The order of the letters does not matter, but each must be present: "xy" fails at z. Without
    // a toolhead or a "homed_axes" entry the text stays empty and homing counts as failed.
    for (char axis : {'x', 'y', 'z'}) {
        if (homed.find(axis) == std::string::npos) {
            LOG_ERROR("pid_calibrate", "G28 failed\n");
            return false;
        }
    }
    return true;
}

std::string PIDCalibrate::test_point_line() const
{
    // read_test_points() guarantees the three entries. The defaults give "G1 X110.000000
    // Y110.000000 Z20.000000 F1800", a move at 1800 mm/min, which is 30 mm/s.
    return "G1 X" + number_text(test_points_[0]) + " Y" + number_text(test_points_[1]) + " Z" +
           number_text(test_points_[2]) + " F1800";
}

std::string PIDCalibrate::calibrate_line(const std::string& heater_name, double target) const
{
    return "PID_CALIBRATE HEATER=" + heater_name + " TARGET=" + number_text(target);
}

void PIDCalibrate::run_sequence(const std::string& heater_name, double target)
{
    // A PID_CALIBRATE sent on its own also appends to this list; leftovers would upset the count
    // in finish_sequence().
    outcomes_.clear();
    pid_calibrate_notify_listeners(CODE_STARTED);
    if (!home()) {
        pid_calibrate_notify_listeners(CODE_FAILED);
        return;
    }
    for (const std::string& line : {test_point_line(), std::string("M106 S255"), calibrate_line(heater_name, target),
                                    std::string("M104 S0"), std::string("M140 S0"), std::string("M107"),
                                    std::string("M18")})
        run_line(line);
    finish_sequence(1);
}

void PIDCalibrate::finish_sequence(std::size_t expected)
{
    // After a shutdown this function sends neither code 2 nor code 0, and the flag stays as it
    // was.
    if (printer_.is_shutdown())
        return;
    // The count matters as much as the values: all_of is true for an empty list, so without it a
    // calibration line that never ran would pass as a success.
    bool all_done = outcomes_.size() == expected &&
                    std::all_of(outcomes_.begin(), outcomes_.end(),
                                [](Outcome outcome) { return outcome == Outcome::Succeeded; });
    if (all_done) {
        pid_calibrate_notify_listeners(CODE_DONE);
        calibrated_.store(true);
        return;
    }
    // A failed calibration must not end as a success; tell it once.
    bool told = std::find(outcomes_.begin(), outcomes_.end(), Outcome::FailureReported) != outcomes_.end();
    if (!told)
        pid_calibrate_notify_listeners(CODE_FAILED);
}

void PIDCalibrate::cmd_PID_CALIBRATE_NOZZLE(GCodeCommand&)
{
    run_sequence("extruder", extruder_target_temp_);
}

void PIDCalibrate::cmd_PID_CALIBRATE_HOTBED(GCodeCommand&)
{
    run_sequence("heater_bed", heater_bed_target_temp_);
}

void PIDCalibrate::cmd_PID_CALIBRATE_ALL(GCodeCommand&)
{
    outcomes_.clear();
    if (!home())
        return;
    std::vector<std::string> lines = {test_point_line(),
                                      "M106 S255",
                                      calibrate_line("extruder", extruder_target_temp_),
                                      "M106 S255",
                                      calibrate_line("heater_bed", heater_bed_target_temp_),
                                      "M104 S0",
                                      "M140 S0",
                                      "M107",
                                      "M18"};
    pid_calibrate_notify_listeners(CODE_STARTED);
    if (GCodeDispatch* gcode = printer_.gcode())
        gcode->run_gcode(lines);
    // Both calibrations must have left an entry: if the nozzle succeeds and the bed's line never
    // runs, the list holds one entry instead of two and the sequence fails.
    finish_sequence(2);
}
