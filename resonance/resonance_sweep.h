// The excitation half of a resonance test: the frequency-sweep settings of
// the "resonance_tester" section and its probe points, and the sweep itself,
// which moves the tool head back and forth along a test direction at a
// frequency rising steadily from a start to an end frequency, each swing
// with the acceleration of its frequency. Host thread, inside a command.
#pragma once

#include <memory>
#include <string>
#include <vector>

class GCodeCommand;
class Printer;

// A test direction: "x", "y", or "axis=<a>,<b>" for a direction of two
// numbers; (dir_x, dir_y) has length 1.
struct ResonanceAxis {
    ResonanceAxis(const std::string& name, double a, double b);
    std::string name;
    double dir_x = 0.0;
    double dir_y = 0.0;
};

// The axis of an AXIS text: none for an empty text; "x" and "y" exactly;
// otherwise two numbers separated by "," (std::invalid_argument for a field
// that is no number, or for a text of one number: no direction).
std::unique_ptr<ResonanceAxis> parse_axis(const std::string& text);

// The "probe_points" option of the section: one point a line, numbers
// separated by ","; std::invalid_argument for a field that is no number.
std::vector<std::vector<double>> parse_probe_points(const Printer& printer, const std::string& section);

class ResonanceSweep {
public:
    // The slowest sweep a test may ask for (Hz/s), the configuration's own
    // minimum: at 0.1 the default range already takes some 20 minutes and
    // 350000 moves; 0.01 would queue millions on the host thread.
    static constexpr double MIN_HZ_PER_SEC = 0.1;

    ResonanceSweep(Printer& printer, const std::string& section);

    // Takes the test's range and rate from FREQ_START, FREQ_END, HZ_PER_SEC;
    // std::invalid_argument, changing nothing, for a rate below
    // MIN_HZ_PER_SEC (also one the configuration set).
    void prepare(GCodeCommand& command);
    // The nominal length of the prepared sweep (s): half a period a step.
    double estimate_duration() const;
    // The longest the sweep's moves may take on the tool head (s), which
    // sizes the recording: a swing of 1/2 a t^2 that starts and ends at rest
    // lasts sqrt(2) t, not its nominal quarter period t.
    double planned_duration() const;
    // Queues the sweep along the axis; INPUT_SHAPING of the command, when 0
    // (the default), switches shaping off for it. Returns at once.
    void run(const ResonanceAxis& axis, GCodeCommand& command);

    double min_freq() const { return min_freq_; }
    double max_freq() const { return max_freq_; }
    double accel_per_hz() const { return accel_per_hz_; }
    double hz_per_sec() const { return hz_per_sec_; }
    double freq_start() const { return freq_start_; }
    double freq_end() const { return freq_end_; }
    const std::vector<std::vector<double>>& probe_points() const { return probe_points_; }
    // Takes min_freq, max_freq, accel_per_hz and hz_per_sec from the section
    // again: the printer parameter codes change them in the configuration
    // and they take effect at once.
    void reload_settings();
    // The engineering script changes the live range.
    void set_min_freq(double value) { min_freq_ = value; }
    void set_max_freq(double value) { max_freq_ = value; }
    void set_accel_per_hz(double value) { accel_per_hz_ = value; }
    void set_hz_per_sec(double value) { hz_per_sec_ = value; }

    // The step frequencies of the prepared sweep, in order.
    std::vector<double> step_frequencies() const;

private:
    Printer& printer_;
    std::string section_;
    double min_freq_ = 5.0;
    double max_freq_ = 10000.0 / 75.0;
    double accel_per_hz_ = 75.0;
    std::vector<std::vector<double>> probe_points_;
    double freq_start_ = 0.0;
    double freq_end_ = 0.0;
    double hz_per_sec_ = 1.0;
};
