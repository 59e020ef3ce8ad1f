// The module of the "resonance_tester" section: measures how the machine
// resonates and chooses the input shaper from it. For each probe point and
// test axis it drives the frequency sweep while the accelerometers record,
// turns the recordings into spectra merged per axis, and lets the shaper fit
// choose, save and apply the best shaper. Commands: MEASURE_AXES_NOISE,
// TEST_RESONANCES, SHAPER_CALIBRATE, SHAPER_CALIBRATE_ENGINEERING and the two
// scripts that home and calibrate both axes, whose progress the screens
// follow through a table of listeners. Host thread; every command blocks it
// until done.
#pragma once

#include "resonance/resonance_sweep.h"
#include "resonance/vibration_psd.h"

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class ADXL345;
class GCodeCommand;
class Printer;

// A resonance test that could not run; the dispatcher reports its text.
class ResonanceTesterError : public std::runtime_error {
public:
    explicit ResonanceTesterError(const std::string& text) : std::runtime_error(text) {}
};

// Progress codes of the listeners.
enum ResonanceProgress : int {
    RESONANCE_X_ACCEL_FAILED = 0,
    RESONANCE_Y_ACCEL_FAILED = 1,
    RESONANCE_SCRIPT_STARTED = 2,
    RESONANCE_X_STARTED = 3,
    RESONANCE_X_DONE = 4,
    RESONANCE_Y_STARTED = 5,
    RESONANCE_Y_DONE = 6,
    RESONANCE_SCRIPT_DONE = 7,
};

// A listener hears a progress code; its result is ignored. It runs on the
// host thread and must only hand the code on.
using ResonanceListener = int (*)(int code);

class ResonanceTester {
public:
    static constexpr int LISTENER_SLOTS = 16;
    using Spectra = std::map<std::string, std::unique_ptr<SpectrumData>>;

    ResonanceTester(Printer& printer, const std::string& section);
    ~ResonanceTester();
    ResonanceTester(const ResonanceTester&) = delete;
    ResonanceTester& operator=(const ResonanceTester&) = delete;

    // "open": finds the accelerometers by name.
    void handle_connect();
    // Sweeps each axis at each probe point while its accelerometers record;
    // with `spectra`, the recordings' spectra merged per axis name. A
    // recording that lost samples (AccelSamples::loss) gives no spectrum: its
    // loss is printed and, with `losses`, kept there under the axis name (the
    // first one of the axis).
    Spectra run_test(GCodeCommand& command, const std::vector<ResonanceAxis>& axes, bool spectra,
                     std::map<std::string, std::string>* losses = nullptr);

    // Any thread: the first free slot takes the listener (0); -1 when all
    // 16 are taken. Listeners stay for the life of the process.
    static int register_callback(ResonanceListener listener);
    static void notify(int code);
    // Empties the table (for a host built again, as the tests do).
    static void clear_callbacks();

    void cmd_MEASURE_AXES_NOISE(GCodeCommand& command);
    void cmd_TEST_RESONANCES(GCodeCommand& command);
    void cmd_SHAPER_CALIBRATE(GCodeCommand& command);
    void cmd_SHAPER_CALIBRATE_ENGINEERING(GCodeCommand& command);
    void cmd_SHAPER_CALIBRATE_SCRIPT(GCodeCommand& command);
    void cmd_SHAPER_CALIBRATE_SCRIPT_ENGINEERING(GCodeCommand& command);

    // Also read and cleared by the interface's thread (ui/ui_printer_api.h).
    bool calibrated() const { return calibrated_.load(); }
    void set_calibrated(bool value) { calibrated_.store(value); }
    double move_speed() const { return move_speed_; }
    double max_smoothing() const { return max_smoothing_; }
    ResonanceSweep& sweep() { return sweep_; }
    const std::vector<std::pair<std::string, std::string>>& accel_chip_names() const { return accel_chip_names_; }
    const std::vector<std::pair<std::string, ADXL345*>>& accelerometers() const { return accelerometers_; }

private:
    // The axes of SHAPER_CALIBRATE's AXIS: both, one, or none.
    static std::vector<ResonanceAxis> calibration_axes(GCodeCommand& command);
    // Homes when asked (or when not homed) and tells whether x, y and z are homed.
    bool home(bool always);
    void calibrate(GCodeCommand& command, bool fit);

    Printer& printer_;
    double move_speed_ = 50.0;
    ResonanceSweep sweep_;
    std::vector<std::pair<std::string, std::string>> accel_chip_names_;
    double max_smoothing_ = 0.0;
    std::vector<std::pair<std::string, ADXL345*>> accelerometers_;
    std::atomic<bool> calibrated_{false};
};
