// The probe-point runner: probes a list of XY points one after another and
// hands the collected positions to its owner's finish function, which may
// ask for the whole pass again by returning "retry". A run is automatic (a
// sampled probe of the Z probe at each point) or manual (a manual probe at
// each point, the run going on inside the manual probing commands).
// Between points the nozzle travels at horizontal_move_z. Host thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class GCodeCommand;
class Printer;
class PrinterProbe;
class ProbingMachine;

class ProbePointsHelper {
public:
    using Point = std::vector<double>;
    // Given the probe offsets and the positions of one pass; "retry" asks
    // for the pass again, "error" ends the run as failed.
    using Finish = std::function<std::string(const std::vector<double>&, const std::vector<std::vector<double>>&)>;

    // Reads "points", "horizontal_move_z" and "speed" of the section. A
    // "points" line without at least X and Y cannot be travelled to: it is
    // dropped with a message naming the section.
    ProbePointsHelper(Printer& printer, ProbingMachine& machine, const std::string& section, Finish finish_function,
                      const std::vector<Point>& default_points);

    // Prints "Need at least N probe points for <name>" when fewer are held.
    void require_points(int minimum) const;
    void set_points(const std::vector<Point>& new_points, int minimum);
    void set_use_offsets(bool flag) { use_offsets = flag; }
    double get_lift_speed() const { return lift_speed; }
    // Starts a run. Automatic: returns when it ended. Manual: returns once
    // the manual probe of the first point has begun.
    void run(GCodeCommand& command);
    // Moves up, then to the next point; true when the run is finished.
    bool next_point();
    void manual_step();
    void manual_probe_done(const std::vector<double>& position);

    double horizontal_move_z = 5.0;
    bool use_offsets = false;
    double speed = 50.0;
    double lift_speed = 50.0;
    std::vector<double> probe_offsets{0.0, 0.0, 0.0};
    std::vector<Point> points;
    std::vector<std::vector<double>> results;
    std::string name;
    Finish finish;
    // The finish function of the run that ended last reported "error".
    bool finish_failed = false;

private:
    Printer& printer_;
    ProbingMachine& machine_;
};

// The points of a "points" text: one a line, numbers separated by commas
// (strtod; a piece that is no number gives 0). Lines with fewer than two
// numbers are left out and counted in *dropped.
std::vector<ProbePointsHelper::Point> parse_probe_points(const std::string& text, int* dropped);
