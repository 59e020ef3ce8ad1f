// Bed tilt compensation (section "bed_tilt"): every G-code target is raised
// by x * x_adjust + y * y_adjust + z_adjust and handed to the tool head, and
// the tool head's position read back has it taken off. With probe points
// configured, BED_TILT_CALIBRATE probes them, fits the plane and installs the
// new factors (also into the configuration held in memory). It takes the
// place of the move transforms installed before it (the bed mesh among
// them) rather than stacking on them: a mesh probed over the same bed holds
// its tilt as well, and the two together would lift the nozzle twice. Host
// thread only.
#pragma once

#include "host/gcode_move.h"

#include <memory>
#include <string>
#include <vector>

class BedTilt;
class GCodeCommand;
class Printer;
class ProbePointsHelper;
class ToolHeadInterface;

class BedTiltCalibrate {
public:
    BedTiltCalibrate(Printer& printer, const std::string& section, BedTilt& bed_tilt);
    ~BedTiltCalibrate();

    void cmd_BED_TILT_CALIBRATE(GCodeCommand& command);
    std::string probe_finalize(const std::vector<double>& offsets, const std::vector<std::vector<double>>& positions);

private:
    Printer& printer_;
    BedTilt& bed_tilt_;
    std::unique_ptr<ProbePointsHelper> probe_helper_;
};

class BedTilt {
public:
    BedTilt(Printer& printer, const std::string& section);
    BedTilt(const BedTilt&) = delete;
    BedTilt& operator=(const BedTilt&) = delete;

    bool move(const std::vector<double>& target, double speed);
    std::vector<double> position();
    // Installs the factors, resynchronises the G-code position and writes
    // them into the "bed_tilt" section of the configuration in memory.
    void set_adjustments(double x_adjust, double y_adjust, double z_adjust);

    double x_adjust() const { return x_adjust_; }
    double y_adjust() const { return y_adjust_; }
    double z_adjust() const { return z_adjust_; }
    bool has_calibrate() const { return calibrate_ != nullptr; }
    BedTiltCalibrate* calibrate() const { return calibrate_.get(); }

private:
    void on_open();
    ToolHeadInterface* toolhead() const;

    Printer& printer_;
    double x_adjust_ = 0.0;
    double y_adjust_ = 0.0;
    double z_adjust_ = 0.0;
    ToolHeadInterface* toolhead_ = nullptr;  // the printer's, from "open" on
    std::unique_ptr<BedTiltCalibrate> calibrate_;
    // The raised target handed on, kept so that a move allocates nothing.
    std::vector<double> raised_ = std::vector<double>(4);
};

// The message of a calibration: "x_adjust: %fy_adjust: %fz_adjust: %f".
std::string bed_tilt_message(double x_adjust, double y_adjust, double z_adjust);
