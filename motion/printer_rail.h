// One axis of the machine as the kinematics see it: the steppers that move
// together, the endstops that stop them, the axis range and the homing
// parameters, built from a stepper section ("stepper_z") and the further
// sections of the same name with a number appended ("stepper_z1", ...).
// Host thread only, at configuration time and during homing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DSP_limit;
class DSP_motor;
class Printer;
struct trapezoid_queue;

struct RailHomingParams {
    double speed;
    double position_endstop;
    double retract_speed;
    double retract_dist;
    bool positive_dir;
    double second_homing_speed;
};

class PrinterRail {
public:
    // The no-default marker for default_position_endstop.
    static constexpr double NO_DEFAULT = 2.2250738585072014e-308;

    // A missing position_max (with need_position_minmax) is a ConfigError:
    // the axis range would collapse to nothing.
    PrinterRail(Printer& printer, const std::string& section, bool need_position_minmax,
                double default_position_endstop);
    ~PrinterRail();
    PrinterRail(const PrinterRail&) = delete;
    PrinterRail& operator=(const PrinterRail&) = delete;

    void add_stepper(const std::string& section);
    std::pair<double, double> get_range() const { return {position_min, position_max}; }
    RailHomingParams homing_params() const;
    std::vector<DSP_motor*> get_steppers() const { return steppers; }
    std::vector<DSP_limit*> endstops() const { return endstop_list; }

    // 'x', 'y', 'z' Cartesian; '+' and '-' the CoreXY pair.
    void setup_step_solver(char letter);
    // '+' x + z and '-' x - z: the CoreXZ pair.
    void setup_corexz_solver(char sign);
    void setup_delta_solver(double arm_length_sq, double tower_x, double tower_y);
    void set_trapezoid_queue(trapezoid_queue* queue);
    void set_position(const std::vector<double>& coordinate);

    // The rail's own steppers and endstops (owned below), in the order added.
    std::vector<DSP_motor*> steppers;
    std::vector<DSP_limit*> endstop_list;
    std::vector<std::string> endstop_names;
    bool units_in_radians = false;
    double position_min = 0.0;
    double position_max = 0.0;
    uint32_t stepper_bits = 0;
    double homing_speed = 0.0;
    double position_endstop = 0.0;
    double homing_retract_speed = 0.0;
    double homing_retract_dist = 0.0;
    bool homing_positive_dir = false;
    double second_homing_speed = 0.0;
    // A whole number the touch screen stores for the Z rail; nothing in
    // the motion code reads it.
    std::atomic<int> ui_value{0};

private:
    Printer& printer_;
    // The endstops outlive the steppers they stop (members go in reverse).
    std::vector<std::unique_ptr<DSP_limit>> owned_endstops_;
    std::vector<std::unique_ptr<DSP_motor>> owned_steppers_;
};

// The rail of the section with every further section of that name followed
// by 1, 2, ... up to 98 (up to the first one missing).
std::unique_ptr<PrinterRail> create_multi_rail(Printer& printer, const std::string& section);
