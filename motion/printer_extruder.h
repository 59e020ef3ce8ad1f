// One extruder of the sections "extruder", "extruder1", "extruder2" ...: the
// filament drive of the tool head. It owns its stepper, its own trapezoid
// queue and the pressure-advance step solver, and uses the heater of its
// section (or the one it shares). The tool head and the look-ahead ask the
// active extruder to check moves that move E, to limit corner speeds by the
// change of extrusion rate and to take the E part of released moves.
//
// Host thread only, except pressure_advance and flow_calibrated, which the
// touch screen reads (and, for flow_calibrated, writes) as whole values.
#pragma once

#include "motion/extruder_axis.h"

#include <atomic>
#include <memory>
#include <string>

class DSP_motor;
class GCodeCommand;
class Heater;
class Printer;
class ToolHead;
struct step_solver;
struct trapezoid_queue;

struct ReactorTimer;

class PrinterExtruder : public ExtruderAxis {
public:
    static constexpr double DEFAULT_MAX_EXTRUDE_ONLY_DISTANCE = 60.0;

    // Builds the extruder of the section; index is 0 for "extruder" and n for
    // "extruder<n>". A missing nozzle_diameter or filament_diameter and a
    // shared_heater that names no heater are configuration errors.
    PrinterExtruder(Printer& printer, const std::string& name, int index);
    ~PrinterExtruder() override;
    PrinterExtruder(const PrinterExtruder&) = delete;
    PrinterExtruder& operator=(const PrinterExtruder&) = delete;

    // ExtruderAxis.
    const std::string& get_name() const override { return name_; }
    bool validate_move(Move& move) override;
    double junction_speed(const Move& previous, const Move& move) const override;
    void move(double print_time, const Move& move) override;
    void finalize_moves(double print_time) override;
    trapezoid_queue* motion_queue() override { return motion_queue_; }
    double commanded_position() const override;

    trapezoid_queue* get_trapezoid_queue() { return motion_queue_; }
    Heater* get_heater() const { return heater_; }
    DSP_motor* stepper() const { return stepper_; }
    // Sets the factor (s) and the smoothing time (s); a factor of 1e-15 or
    // less switches the smoothing off, the values are kept either way.
    void apply_pressure_advance(double pressure_advance, double smooth_time);
    // Called when a print file is opened; nothing to do.
    void note_print_file_opened() {}

    // Commands.
    void cmd_RESET_EXTRUDER(GCodeCommand& command);
    void cmd_M900(GCodeCommand& command);
    void cmd_SET_PRESSURE_ADVANCE(GCodeCommand& command);
    void cmd_ACTIVATE_EXTRUDER(GCodeCommand& command);
    void cmd_SET_EXTRUDER_STEP_DISTANCE(GCodeCommand& command);
    void cmd_M104(GCodeCommand& command);
    void cmd_M109(GCodeCommand& command);
    void cmd_LOAD_FILAMENT(GCodeCommand& command);
    // The pressure-advance test print; sets flow_calibrated only when every
    // step of it succeeded, and fails (throws) at the first that did not.
    void cmd_FLOW_CALIBRATION(GCodeCommand& command);

    // The model-fan rule: the part fan fully on while the nozzle is hotter
    // than model_fan_temp, off otherwise, written only on a change. Returns
    // the next wake time.
    double set_fan_callback(double eventtime);
    // Switches the part fan off and parks the rule until M104 or M109.
    void reset_model_fan();
    double model_fan_value() const { return model_fan_value_; }
    ReactorTimer* model_fan_timer() const { return model_fan_timer_; }

    double nozzle_diameter() const { return nozzle_diameter_; }
    double filament_cross_section() const { return filament_cross_section_; }
    double extrude_ratio_limit() const { return extrude_ratio_limit_; }
    double max_extrude_only_velocity() const { return max_extrude_only_velocity_; }
    double max_extrude_only_accel() const { return max_extrude_only_accel_; }
    double max_extrude_only_distance() const { return max_extrude_only_distance_; }
    double instantaneous_corner_velocity() const { return instantaneous_corner_velocity_; }
    double pressure_advance() const { return pressure_advance_.load(); }
    double pressure_advance_smooth_time() const { return pressure_advance_smooth_time_; }

    // Set by the flow calibration; the touch screen reads and writes it.
    std::atomic<bool> flow_calibrated{false};
    // Set by the touch screen (its own thread) to end LOAD_FILAMENT's feed.
    std::atomic<bool> load_stop_requested{false};

private:
    void read_options(int index);
    void register_commands(bool first);
    // The extruder a keyed command without its key acts on: the active one.
    static PrinterExtruder* active(Printer& printer);
    void start_model_fan_rule();
    void set_nozzle_temperature(GCodeCommand& command, bool wait);
    void write_model_fan(double value);

    Printer& printer_;
    ToolHead& toolhead_;
    std::string name_;
    Heater* heater_ = nullptr;
    std::unique_ptr<DSP_motor> owned_stepper_;
    DSP_motor* stepper_ = nullptr;
    double nozzle_diameter_ = 0.0;
    double filament_cross_section_ = 0.0;
    double extrude_ratio_limit_ = 0.0;
    double max_extrude_only_velocity_ = 0.0;
    double max_extrude_only_accel_ = 0.0;
    double max_extrude_only_distance_ = DEFAULT_MAX_EXTRUDE_ONLY_DISTANCE;
    double instantaneous_corner_velocity_ = 1.0;
    std::atomic<double> pressure_advance_{0.0};
    double pressure_advance_smooth_time_ = 0.0;
    trapezoid_queue* motion_queue_ = nullptr;
    step_solver* solver_ = nullptr;
    double model_fan_value_ = 0.0;
    ReactorTimer* model_fan_timer_ = nullptr;
};

// Builds every extruder of the configuration: "extruder", then "extruder1",
// "extruder2" ... up to the first index without a section (at most 99). The
// first becomes the Printer's extruder and the active one.
void add_printer_extruders(Printer& printer);
