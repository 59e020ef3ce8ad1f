// PID calibration, module "pid_calibrate": PID_CALIBRATE swaps the relay into
// the nozzle or bed heater, waits for its swings and writes the gains with
// "control: pid" into the user configuration file; PID_CALIBRATE_NOZZLE,
// PID_CALIBRATE_HOTBED and PID_CALIBRATE_ALL are the touch screen's
// sequences around it (home, park at the test point, fan on, calibrate,
// everything off). Listeners hear 1 when a sequence starts, 2 when it ends
// with every calibration done, 0 when it fails. Host thread only.
#pragma once

#include "heaters/control_autotune.h"
#include "heaters/listener_table.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

class GCodeCommand;
class Printer;

class PIDCalibrate {
public:
    static constexpr int CODE_FAILED = 0;
    static constexpr int CODE_STARTED = 1;
    static constexpr int CODE_DONE = 2;
    // Ordinary targets stop this far below a heater's max_temp; so must the
    // relay's, or the wait could never end.
    static constexpr double TARGET_MARGIN = 15.0;

    // Too few or non-numeric "test_points" are a ConfigError.
    PIDCalibrate(Printer& printer, const std::string& section);

    void cmd_PID_CALIBRATE(GCodeCommand& command);
    void cmd_PID_CALIBRATE_ALL(GCodeCommand& command);
    void cmd_PID_CALIBRATE_HOTBED(GCodeCommand& command);
    void cmd_PID_CALIBRATE_NOZZLE(GCodeCommand& command);

    bool calibrated() const { return calibrated_.load(); }
    void set_calibrated(bool calibrated) { calibrated_.store(calibrated); }
    const std::vector<double>& test_points() const { return test_points_; }
    double extruder_target_temp() const { return extruder_target_temp_; }
    double heater_bed_target_temp() const { return heater_bed_target_temp_; }
    // The peaks the last relay recorded, complete or not.
    const std::vector<ControlAutoTune::Peak>& last_peaks() const { return last_peaks_; }

private:
    enum class Outcome {
        NotRun,           // no such heater: nothing was done or told
        FailureReported,  // refused or incomplete; the listeners heard 0
        Succeeded,
    };

    // Records the outcome of one calibration; throws when it is refused.
    void calibrate(const std::string& heater_name, double target, bool target_given);
    // One calibration sequence of the touch screen for the named heater.
    void run_sequence(const std::string& heater_name, double target);
    // Homes; false, with "G28 failed" in the log, when X, Y or Z is not homed.
    bool home();
    std::string test_point_line() const;
    std::string calibrate_line(const std::string& heater_name, double target) const;
    void run_line(const std::string& line);
    // After a sequence with `expected` calibrations: code 2 and the flag when
    // all succeeded, else code 0 unless a calibration already told it.
    void finish_sequence(std::size_t expected);

    Printer& printer_;
    std::vector<double> test_points_;
    double extruder_target_temp_;
    double heater_bed_target_temp_;
    std::atomic<bool> calibrated_{false};
    std::vector<Outcome> outcomes_;  // of the calibrations of the running sequence
    std::vector<ControlAutoTune::Peak> last_peaks_;
};

// The 16 listeners of calibration progress; registration returns 0, or -1
// when all are taken.
ListenerTable& pid_calibrate_listeners();
int pid_calibrate_register_listener(ListenerTable::Listener listener);
int pid_calibrate_notify_listeners(int code);
