// Screws tilt calculation (section "screws_tilt_adjust"): SCREWS_TILT_CALCULATE
// probes the point above every screw, takes one screw as the base and tells
// for each other screw which way and how many turns of its thread bring it
// to the base's height. Host thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class GCodeCommand;
class Printer;
class ProbePointsHelper;

// The outcome for one screw.
struct ScrewTurn {
    std::string name;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;            // probed height
    bool base = false;
    bool adjust = false;       // false: within 0.001 mm of the base (or the base)
    std::string sign;          // "CW" or "CCW"
    double turns = 0.0;        // magnitude, in turns of the thread
    std::string text() const;  // the report line
};

class ScrewsTiltAdjust {
public:
    static constexpr double NO_VALUE = 2.2250738585072014e-308;

    ScrewsTiltAdjust(Printer& printer, const std::string& section);
    ~ScrewsTiltAdjust();
    ScrewsTiltAdjust(const ScrewsTiltAdjust&) = delete;
    ScrewsTiltAdjust& operator=(const ScrewsTiltAdjust&) = delete;

    void cmd_SCREWS_TILT_CALCULATE(GCodeCommand& command);
    std::string probe_finalize(const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions);

    // The thread's height per turn (mm) by its table index.
    static double thread_factor(int thread);
    const std::vector<std::pair<double, double>>& screws() const { return screws_; }
    const std::vector<std::string>& names() const { return names_; }
    int thread() const { return thread_; }
    void set_direction(const std::string& direction) { direction_ = direction; }
    void set_max_deviation(double value) { max_deviation_ = value; }
    // The results of the last calculation, in screw order.
    const std::vector<ScrewTurn>& results() const { return results_; }

private:
    Printer& printer_;
    std::string section_;
    std::vector<std::pair<double, double>> screws_;
    std::vector<std::string> names_;
    double max_deviation_ = NO_VALUE;
    std::string direction_;
    int thread_ = 0;
    std::unique_ptr<ProbePointsHelper> probe_helper_;
    std::vector<ScrewTurn> results_;
    std::string failure_;
};
