// Skew correction (section "skew_correction"): three factors (XY, XZ, YZ)
// that turn G-code targets into machine positions for a frame whose axes
// are not square, placed in the G-code move chain at "open" in front of the
// transforms already there; and named profiles kept as sections
// "skew_correction <name>" of the configuration. Host thread only.
#pragma once

#include "host/gcode_move.h"

#include <map>
#include <string>
#include <vector>

class GCodeCommand;
class Printer;

// The factor (tangent of the skew angle) of a parallelogram ABCD measured by
// its diagonals AC and BD and its side AD; not a number for lengths that
// form no parallelogram.
double skew_factor_from_lengths(double ac, double bd, double ad);

class SkewCorrection {
public:
    static constexpr double NO_VALUE = 2.2250738585072014e-308;

    SkewCorrection(Printer& printer, const std::string& section);
    SkewCorrection(const SkewCorrection&) = delete;
    SkewCorrection& operator=(const SkewCorrection&) = delete;

    void install_transform();
    bool move(const std::vector<double>& target, double speed);
    std::vector<double> get_position();
    std::vector<double> skew_position(const std::vector<double>& position) const;
    std::vector<double> unskew_position(const std::vector<double>& position) const;
    void set_factors(double xy, double xz, double yz);

    void cmd_GET_CURRENT_SKEW(GCodeCommand& command);
    void cmd_CALC_MEASURED_SKEW(GCodeCommand& command);
    // Throws for a plane value without three lengths or one whose factor is
    // not a number; no factor changes then.
    void cmd_SET_SKEW(GCodeCommand& command);
    void cmd_SKEW_PROFILE(GCodeCommand& command);

    // The report of GET_CURRENT_SKEW.
    std::string current_skew_text() const;
    double xy_factor() const { return xy_; }
    double xz_factor() const { return xz_; }
    double yz_factor() const { return yz_; }
    // Profile name -> (xy, xz, yz).
    std::map<std::string, std::vector<double>> profiles() const;

private:
    void load_profiles();

    Printer& printer_;
    std::string name_;
    double xy_ = 0.0;
    double xz_ = 0.0;
    double yz_ = 0.0;
    MoveHook next_move_hook_;
    PositionHook next_position_hook_;
    std::map<std::string, double> xy_table_, xz_table_, yz_table_;
    // The skewed target handed on, kept so that a move allocates nothing.
    std::vector<double> skewed_ = std::vector<double>(4);
};
