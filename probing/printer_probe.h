// The Z probe module: single probing moves, sampled probes (several moves at
// one spot with a tolerance check, retries and a median, weighted or average
// result), and the commands PROBE, QUERY_PROBE, PROBE_CALIBRATE and
// PROBE_ACCURACY ("probe"), or HOME_ACCURACY ("bed_mesh_probe"). It tells its
// probe endstop when series of probing moves begin and end and when its own
// probing moves start and stop, and reports outcomes to the probe listener
// table. Both instances live until the process ends. Host thread only.
#pragma once

#include "probing/probe_results.h"

#include <string>
#include <vector>

class DSP_limit;
class GCodeCommand;
class Homing;
class HomingMove;
class Printer;
class PrinterRail;
class ProbeEndstopWrapperBase;
class ProbingMachine;

class PrinterProbe {
public:
    // Reads the section's options and registers the event handlers and the
    // commands of the instance. `endstop` is the wrapper's endstop object,
    // the one the probing moves use and the homing events are matched on.
    PrinterProbe(Printer& printer, const std::string& section, ProbeEndstopWrapperBase* wrapper,
                 DSP_limit* endstop, ProbingMachine& machine);
    PrinterProbe(const PrinterProbe&) = delete;
    PrinterProbe& operator=(const PrinterProbe&) = delete;

    // (x_offset, y_offset, z_offset) as held.
    std::vector<double> offsets() const { return {x_offset, y_offset, z_offset}; }
    // "LIFT_SPEED" of the command (above 0), or the configured lift speed.
    double get_lift_speed(const GCodeCommand* command) const;
    // One probing move down to z_position_min; the position at the trigger.
    ProbePosition probe(double speed);
    // A sampled probe at the current X and Y; throws when the samples stay
    // out of tolerance (or keep missing the trigger) after the retries.
    ProbePosition probe_samples(const GCodeCommand& command);
    DSP_limit* endstop() const { return endstop_; }

    void cmd_PROBE(GCodeCommand& command);
    void cmd_QUERY_PROBE(GCodeCommand& command);
    void cmd_PROBE_CALIBRATE(GCodeCommand& command);
    void cmd_PROBE_ACCURACY(GCodeCommand& command);
    void probe_calibrate_finalize();

    void handle_homing_move_begin(HomingMove* move);
    void handle_homing_move_end(HomingMove* move);
    void handle_home_rails_begin(Homing* homing, const std::vector<PrinterRail*>& rails);
    void handle_home_rails_end(Homing* homing, const std::vector<PrinterRail*>& rails);
    void handle_command_error() {}

    std::string name;
    ProbeEndstopWrapperBase* wrapper;
    double speed = 5.0;
    double final_speed = 3.0;
    double lift_speed = 5.0;
    double x_offset = 0.0;
    double y_offset = 0.0;
    double z_offset = -1.0;
    double calibrate_z = 0.0;
    bool series_open = false;
    double move_after_each_sample = 0.0;
    double z_offset_adjust = 0.2;
    double z_position_min = 0.0;
    int samples = 2;
    double sample_retract_dist = 5.0;
    std::string samples_result;
    double samples_tolerance = 0.1;
    int samples_tolerance_retries = 2;
    bool last_move_ok = false;

private:
    void read_options(const std::string& section);
    void register_handlers();
    bool is_own_move(HomingMove* move) const;
    void open_series();
    void close_series();

    Printer& printer_;
    DSP_limit* endstop_;
    ProbingMachine& machine_;
};
