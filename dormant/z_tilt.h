// Z tilt adjustment (section "z_tilt"): Z_TILT_ADJUST probes the configured
// points, fits a tilted plane to the heights, turns it into one height
// adjustment per Z stepper (each lifts the gantry at its z_positions pivot)
// and lets the Z adjust helper move the steppers apart. With retries the
// points are probed again until their range is within the tolerance; the
// command fails once the retries are used up or the range keeps growing.
// Host thread only.
#pragma once

#include "dormant/z_adjust_helper.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class GCodeCommand;
class Printer;
class ProbePointsHelper;

// The verdict of each probing pass of a run.
class ProbeRetryTracker {
public:
    ProbeRetryTracker(Printer& printer, const std::string& section);

    // Reads RETRIES (clamped to 0..30) and RETRY_TOLERANCE (0..1, reported
    // only) of the section, the lower-case options as defaults, and resets
    // the counters.
    void begin_run();
    // "" with retries off, "done" within tolerance, else "retry".
    std::string evaluate(const std::vector<double>& heights);
    // Why the run must stop after a "retry" (retries used up, or the range
    // grew twice more than it shrank), naming the last range; "" to go on.
    std::string failure() const;

    int retries() const { return retries_; }
    double tolerance() const { return tolerance_; }
    int retry_count() const { return retry_count_; }
    int growth_count() const { return growth_count_; }
    double previous_range() const { return previous_range_; }

private:
    Printer& printer_;
    std::string section_;
    int default_retries_;
    double default_tolerance_;
    std::string value_label_ = "Probed points range";
    int retries_ = 0;
    double tolerance_ = 0.0;
    int retry_count_ = 0;
    double previous_range_ = 0.0;
    int growth_count_ = 0;
};

// The pivots of a z_positions text: one "x,y" line per Z stepper, blank lines
// skipped, fields after the second ignored. Throws ConfigError naming the
// section for a line without two numbers.
std::vector<std::pair<double, double>> parse_z_positions(const std::string& section, const std::string& text);

class ZTilt {
public:
    // The Z adjust machine defaults to the printer's tool head.
    ZTilt(Printer& printer, const std::string& section, std::unique_ptr<ZAdjustMachine> machine = nullptr);
    ~ZTilt();
    ZTilt(const ZTilt&) = delete;
    ZTilt& operator=(const ZTilt&) = delete;

    void cmd_Z_TILT_ADJUST(GCodeCommand& command);
    // offsets: the probe's offsets as it holds them (x, y, and z negated);
    // positions: the probed (x, y, z).
    std::string probe_finalize(const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions);

    const std::vector<std::pair<double, double>>& z_positions() const { return z_positions_; }
    ProbeRetryTracker& tracker() { return tracker_; }
    ZAdjustStatus& status() { return status_; }
    ZAdjustHelper& helper() { return *helper_; }
    ProbePointsHelper& probe_helper() { return *probe_helper_; }
    // The adjustments of the last fit, one per Z stepper.
    const std::vector<double>& last_adjustments() const { return last_adjustments_; }

private:
    Printer& printer_;
    std::string section_;
    std::vector<std::pair<double, double>> z_positions_;
    ProbeRetryTracker tracker_;
    std::unique_ptr<ProbePointsHelper> probe_helper_;
    ZAdjustStatus status_;
    std::unique_ptr<ZAdjustHelper> helper_;
    std::vector<double> last_adjustments_;
    std::string failure_;
};
