/*
 * Measures heights by moving down until an endstop triggers, and builds the probe commands on
 * that. probe makes one move through the ProbingMachine, probe_samples repeats it until the
 * readings agree, and the commands report, calibrate from or analyse the results. The wrapper is
 * told when a series of probes begins and ends; series_open records this, so nested users share
 * one series. Homing events reach the wrapper too when the first endstop involved is this probe's
 * own.
 */
#include "probing/printer_probe.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "motion/printer_rail.h"
#include "platform/log.h"
#include "probing/homing_move.h"
#include "probing/modules.h"
#include "probing/probe_endstop_wrapper.h"
#include "probing/probe_listeners.h"
#include "probing/probing_machine.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

// The probe's own events carry the probe module's number, then the section.
const char* const EVENT_NUMBER = ":21:";

} // namespace

// Options are read first, because the bed-mesh probe then overrides its two Z values with those of
// the main probe's section. The wrapper, endstop and machine are only referred to and must outlive
// the probe.
PrinterProbe::PrinterProbe(Printer& printer, const std::string& section, ProbeEndstopWrapperBase* wrapper_,
                           DSP_limit* endstop, ProbingMachine& machine)
    : name(section), wrapper(wrapper_), printer_(printer), endstop_(endstop), machine_(machine)
{
    read_options(section);
    register_handlers();
    if (section == "bed_mesh_probe") {
        // The bed-mesh probe always shares the main probe's Z offset.
        ConfigFile* config = printer.configfile();
        ConfigFile* protected_config = printer.unmodifiable();
        // Negated as in read_options: a configured 1.0 is held as -1.0, also when there is no
        // configuration.
        z_offset = -(config != nullptr ? config->read_float("probe", "z_offset", 1.0) : 1.0);
        z_offset_adjust =
            protected_config != nullptr ? protected_config->read_float("probe", "z_offset_adjust", 0.2) : 0.2;
    }
}

void PrinterProbe::read_options(const std::string& section)
{
    // Stands in for a missing configuration, so every option falls back to its default.
    static const ConfigFile empty("");
    const ConfigFile& config = printer_.configfile() != nullptr ? *printer_.configfile() : empty;
    const ConfigFile& protected_config =
        printer_.unmodifiable() != nullptr ? *printer_.unmodifiable() : empty;
    speed = config.read_float(section, "speed", 5.0, DBL_MIN, DBL_MAX, 0.0);
    final_speed = config.read_float(section, "final_speed", 3.0, DBL_MIN, DBL_MAX, 0.0);
    // Defaults to speed, which therefore has to be read before it.
    lift_speed = config.read_float(section, "lift_speed", speed, DBL_MIN, DBL_MAX, 0.0);
    x_offset = config.read_float(section, "x_offset", 0.0);
    y_offset = config.read_float(section, "y_offset", 0.0);
    // The member has the opposite sign of the configured value; probe_calibrate_finalize turns it
    // back when it writes.
    z_offset = -config.read_float(section, "z_offset", 1.0);
    z_offset_adjust = protected_config.read_float(section, "z_offset_adjust", 0.2);
    move_after_each_sample = config.read_float(section, "move_after_each_sample", 0.0);
    // The option is only tested for being present; the limit itself comes from the "stepper_z"
    // section, or else from "printer".
    if (!config.read_string(section, "stepper_z", "").empty())
        z_position_min = config.read_float("stepper_z", "position_min", 0.0);
    else
        z_position_min = config.read_float("printer", "minimum_z_position", 0.0);
    samples = config.read_int(section, "samples", 2, 1);
    sample_retract_dist = config.read_float(section, "sample_retract_dist", 5.0, DBL_MIN, DBL_MAX, 0.0);
    samples_result = config.read_string(section, "samples_result", "average");
    samples_tolerance = config.read_float(section, "samples_tolerance", 0.1, 0.0);
    samples_tolerance_retries = config.read_int(section, "samples_tolerance_retries", 2, 0);
}

// The section name ends each event name, so two probes can listen to the same kind of event under
// separate names. The handlers capture this, so the probe must live as long as they can be called.
void PrinterProbe::register_handlers()
{
    printer_.on_event_with<HomingMove*>("homing:homing_move_begin" + std::string(EVENT_NUMBER) + name,
                                  [this](HomingMove* move) { handle_homing_move_begin(move); });
    printer_.on_event_with<HomingMove*>("homing:homing_move_end" + std::string(EVENT_NUMBER) + name,
                                  [this](HomingMove* move) { handle_homing_move_end(move); });
    printer_.on_event_with<Homing*, std::vector<PrinterRail*>>("homing:home_rails_begin" + std::string(EVENT_NUMBER) + name,
                                 [this](Homing* homing, std::vector<PrinterRail*> rails) {
                                     handle_home_rails_begin(homing, rails);
                                 });
    printer_.on_event_with<Homing*, std::vector<PrinterRail*>>("homing:home_rails_end" + std::string(EVENT_NUMBER) + name,
                                 [this](Homing* homing, std::vector<PrinterRail*> rails) {
                                     handle_home_rails_end(homing, rails);
                                 });
    printer_.on_event("gcode:command_error" + std::string(EVENT_NUMBER) + name, [this] { handle_command_error(); });

    GCodeDispatch* gcode = printer_.gcode();
    if (gcode == nullptr)
        return;
    // Only these two sections get commands, which keeps the probes from registering the same name
    // twice. HOME_ACCURACY is the accuracy test run with the bed-mesh probe.
    if (name == "probe") {
        gcode->register_command("PROBE", [this](GCodeCommand& c) { cmd_PROBE(c); });
        gcode->register_command("QUERY_PROBE", [this](GCodeCommand& c) { cmd_QUERY_PROBE(c); });
        gcode->register_command("PROBE_CALIBRATE", [this](GCodeCommand& c) { cmd_PROBE_CALIBRATE(c); });
        gcode->register_command("PROBE_ACCURACY", [this](GCodeCommand& c) { cmd_PROBE_ACCURACY(c); });
    } else if (name == "bed_mesh_probe") {
        gcode->register_command("HOME_ACCURACY", [this](GCodeCommand& c) { cmd_PROBE_ACCURACY(c); });
    }
}

// A null command is allowed and gives the configured speed.
double PrinterProbe::get_lift_speed(const GCodeCommand* command) const
{
    if (command == nullptr)
        return lift_speed;
    return command->get_float("LIFT_SPEED", lift_speed, DBL_MIN, DBL_MAX, 0.0);
}

void PrinterProbe::open_series()
{
    wrapper->begin_series();
    series_open = true;
}

// Can be called when no series is open. The flag falls before the wrapper is called, so a second
// close from within end_series does nothing.
void PrinterProbe::close_series()
{
    if (!series_open)
        return;
    series_open = false;
    wrapper->end_series();
}

// Keeps X and Y and aims for the lowest allowed Z, relying on the trigger to stop the move. The
// position is returned even without a trigger, so callers must look at last_move_ok.
ProbePosition PrinterProbe::probe(double probe_speed)
{
    std::vector<double> target = machine_.get_position();
    target[2] = z_position_min;
    bool triggered = false;
    std::vector<double> position = machine_.probe_to(endstop_, target, probe_speed, &triggered);
    last_move_ok = triggered;
    return position;
}

// Collects samples until count of them in a row lie within the tolerance, then reduces them to one
// position as SAMPLES_RESULT asks. Command parameters take precedence over the configured values.
ProbePosition PrinterProbe::probe_samples(const GCodeCommand& command)
{
    const double lift = get_lift_speed(&command);
    const int count = command.get_int("SAMPLES", samples, 1);
    const double retract = command.get_float("SAMPLE_RETRACT_DIST", sample_retract_dist, DBL_MIN, DBL_MAX, 0.0);
    const double tolerance = command.get_float("SAMPLES_TOLERANCE", samples_tolerance, 0.0);
    const int retries = command.get_int("SAMPLES_TOLERANCE_RETRIES", samples_tolerance_retries, 0);
    const std::string result_kind = command.get("SAMPLES_RESULT", samples_result);

    // Only a series opened here is closed here; one opened by a caller or by homing stays open for
    // its owner.
    bool opened_here = false;
    if (!series_open) {
        open_series();
        opened_here = true;
    }
    const std::vector<double> start = machine_.get_position();
    std::vector<ProbePosition> positions;
    std::vector<double> heights;
    int retry = 0;
    while (static_cast<int>(positions.size()) < count) {
        // The last sample runs at final_speed: with two samples the first uses PROBE_SPEED and the
        // second final_speed. A single sample uses final_speed alone.
        const double sample_speed = static_cast<int>(positions.size()) == count - 1
                                        ? final_speed
                                        : command.get_float("PROBE_SPEED", speed, DBL_MIN, DBL_MAX, 0.0);
        ProbePosition position = probe(sample_speed);
        positions.push_back(position);
        heights.push_back(position[2]);
        const double highest = *std::max_element(heights.begin(), heights.end());
        const double lowest = *std::min_element(heights.begin(), heights.end());
        // Checked after every sample over all kept so far. With a tolerance of 0.1, heights 1.00
        // and 1.12 differ by 0.12, so both are discarded and counting restarts. A move without a
        // trigger counts as a failure as well. With 2 retries the third failure throws.
        if (highest - lowest > tolerance || !last_move_ok) {
            if (retry >= retries) {
                LOG_ERROR("probe", "PrinterProbe samples exceed samples_tolerance MAX:%f MIN:%f samples_tolerance:%f\n",
                          highest, lowest, tolerance);
                throw std::runtime_error("Probe samples exceed samples_tolerance");
            }
            LOG_WARN("probe", "PrinterProbe samples exceed tolerance. Retrying...\n");
            ++retry;
            positions.clear();
            heights.clear();
        }
        // Uses the sample just taken, even if the lists were cleared above. X and Y return to the
        // start so that each sample probes the same spot.
        const double after = position[2] + move_after_each_sample;
        machine_.manual_move({start[0], start[1], after}, sample_speed);
        // Skipped after the final sample, which leaves the tool at the height set above. After a
        // cleared attempt it always runs, since the lists are empty.
        if (static_cast<int>(positions.size()) < count)
            machine_.manual_move({start[0], start[1], position[2] + retract}, lift);
    }
    if (opened_here && series_open)
        close_series();
    // The leading :: picks the free function; the member of the same name would hide it.
    return ::samples_result(result_kind, positions);
}

// Standard exceptions end here: they are logged and passed to the listeners as 3, while success is
// 2. The caller sees a normal return either way.
void PrinterProbe::cmd_PROBE(GCodeCommand& command)
{
    try {
        ProbePosition position = probe_samples(command);
        LOG_INFO("probe", "Probe Result is %.6f\n", position[2]);
        probe_notify_listeners(2);
    } catch (const std::exception& error) {
        LOG_ERROR("probe", "Probe error:%s\n", error.what());
        probe_notify_listeners(3);
    }
}

void PrinterProbe::cmd_QUERY_PROBE(GCodeCommand& /*command*/)
{
    machine_.queued_end_time();
}

// Probes once with the usual sampling, redeclares Z from the result, moves the tool by the probe
// offsets and stores the new Z offset. A failure in any of these steps is reported to the
// listeners as 3.
void PrinterProbe::cmd_PROBE_CALIBRATE(GCodeCommand& command)
{
    const double lift = get_lift_speed(&command);
    try {
        ProbePosition position = probe_samples(command);
        LOG_INFO("probe", "PrinterProbe cmd_PROBE_CALIBRATE Result is z=%.6f\n", position[2]);
        std::vector<double> current = machine_.get_position();
        // Shifts the Z origin without moving. With a trigger at 1.5, an adjustment of 0.2 and the
        // tool still at 1.5, the new Z is 1.5 - 1.7 = -0.2.
        current[2] -= position[2] + z_offset_adjust;
        machine_.set_position(current);
        calibrate_z = position[2];
        const double above = position[2] + sample_retract_dist;
        // Rises before going sideways, so the shift by the X and Y offsets happens clear of the
        // contact height.
        machine_.manual_move({position[0], position[1], above}, lift);
        machine_.manual_move({position[0] + x_offset, position[1] + y_offset, above}, lift);
        probe_calibrate_finalize();
        probe_notify_listeners(2);
    } catch (const std::exception& error) {
        LOG_ERROR("probe", "Probe error:%s\n", error.what());
        probe_notify_listeners(3);
    }
}

// Derives the offset from the main probe's old one and gives it to both probes, the Z endstop and
// the configuration, so that they agree. With an old offset of -1.0, calibrate_z 0.5 and an
// adjustment of 0.2 it becomes -1.7. The configuration then receives z_offset 1.7 and
// position_endstop -1.7.
void PrinterProbe::probe_calibrate_finalize()
{
    // Falls back to this probe when no main probe is registered.
    PrinterProbe* main_probe = find_probe(printer_) != nullptr ? find_probe(printer_) : this;
    double offset = main_probe->z_offset - calibrate_z - z_offset_adjust;
    // Limits the result to -5 to 5, whatever was measured.
    offset = std::min(std::max(offset, -5.0), 5.0);
    ConfigFile* config = printer_.configfile();
    if (config != nullptr) {
        config->set_float("probe", "z_offset", -offset);
        config->set_float("stepper_z", "position_endstop", offset);
    }
    main_probe->z_offset = offset;
    z_offset = offset;
    if (find_bed_mesh_probe(printer_) != nullptr)
        find_bed_mesh_probe(printer_)->z_offset = offset;
    machine_.set_z_endstop_position(offset);
    LOG_INFO("probe",
             "probe_calibrate_finalize: z_offset: %.3f\nThe SAVE_CONFIG command will update the printer config file\n"
             "with the above and restart the printer.\n",
             offset);
    // Comes last, so the new offset is already in use when a failed write throws;
    // cmd_PROBE_CALIBRATE catches that and reports it.
    if (config != nullptr && !config->write(ConfigFile::USER_CONFIG))
        throw std::runtime_error(std::string("cannot write ") + ConfigFile::USER_CONFIG);
}

// Repeats the probe on one spot at a single speed and prints statistics. Unlike probe_samples it
// applies no tolerance and no retries, as the spread is the result sought. Errors go on to the
// caller.
void PrinterProbe::cmd_PROBE_ACCURACY(GCodeCommand& command)
{
    const double probe_speed =
        command.get_float_single("PROBE_SPEED", static_cast<float>(speed), 0.0f, FLT_MAX, 0.0);
    const double lift = get_lift_speed(&command);
    // Takes 10 samples by default, regardless of the configured number.
    const int count = command.get_int("SAMPLES", 10, 1);
    const double retract = command.get_float_single("SAMPLE_RETRACT_DIST", static_cast<float>(sample_retract_dist),
                                                    0.0f, FLT_MAX, 0.0);
    std::vector<double> here = machine_.get_position();
    std::printf("PROBE_ACCURACY at X:%.3f Y:%.3f Z:%.3f (samples=%d retract=%.3f speed=%.1f lift_speed=%.1f)\n",
                here[0], here[1], here[2], count, retract, probe_speed, lift);
    std::fflush(stdout);
    open_series();
    std::vector<ProbePosition> positions;
    while (static_cast<int>(positions.size()) < count) {
        ProbePosition position = probe(probe_speed);
        positions.push_back(position);
        // Only Z is given, so the tool rises straight up from the trigger height before the next
        // sample.
        machine_.manual_move({ProbingMachine::NOT_GIVEN, ProbingMachine::NOT_GIVEN, position[2] + retract}, lift);
        // A probe that never triggered stopped at the end of its travel: its
        // positions are no measurement, and their statistics would look perfect.
        if (!last_move_ok) {
            // The throw skips the normal close below, so the series has to be ended here first.
            close_series();
            throw std::runtime_error("Probe did not trigger in sample " + std::to_string(positions.size()) + " of " +
                                     std::to_string(count) + ": no accuracy results");
        }
    }
    close_series();
    ProbeAccuracy accuracy = probe_accuracy(positions);
    std::printf("probe accuracy results: maximum %.6f, minimum %.6f, range %.6f, average %.6f, median %.6f, "
                "standard deviation %.6f\n",
                accuracy.maximum, accuracy.minimum, accuracy.range, accuracy.average, accuracy.median,
                accuracy.standard_deviation);
    std::fflush(stdout);
}

// Decides by the first endstop only: a move that lists this probe's endstop later is not its own.
// A null move or an empty list is refused.
bool PrinterProbe::is_own_move(HomingMove* move) const
{
    if (move == nullptr)
        return false;
    std::vector<DSP_limit*> endstops = move->endstops();
    return !endstops.empty() && endstops.front() == endstop_;
}

// Prepares the wrapper for homing moves as well as probing moves, as both raise this event.
void PrinterProbe::handle_homing_move_begin(HomingMove* move)
{
    if (is_own_move(move))
        wrapper->before_probe(move);
}

void PrinterProbe::handle_homing_move_end(HomingMove* move)
{
    if (is_own_move(move))
        wrapper->after_probe(move);
}

// Opens the series for the whole rail homing, so the fast move and the slower second one count as
// one series.
void PrinterProbe::handle_home_rails_begin(Homing* /*homing*/, const std::vector<PrinterRail*>& rails)
{
    for (PrinterRail* rail : rails) {
        std::vector<DSP_limit*> endstops = rail->endstops();
        if (!endstops.empty() && endstops.front() == endstop_)
            open_series();
    }
}

// Counterpart of handle_home_rails_begin with the same endstop test. If several rails match, only
// the first close has an effect.
void PrinterProbe::handle_home_rails_end(Homing* /*homing*/, const std::vector<PrinterRail*>& rails)
{
    for (PrinterRail* rail : rails) {
        std::vector<DSP_limit*> endstops = rail->endstops();
        if (!endstops.empty() && endstops.front() == endstop_)
            close_series();
    }
}
