// The homing machine of the running printer: its tool head and kinematics,
// the endstops and steppers on the MCUs, the part-cooling fan and G-code
// input, and the printer's event handlers.
#pragma once

#include "probing/homing_machine.h"
#include "probing/printer_machine_base.h"

// Lets PrinterHoming and HomingMove work against the HomingMachine interface while the running
// printer does the work. It keeps no homing state of its own; position lookup and the checked tool
// head access come from the base class.
class PrinterHomingMachine : public PrinterMachineBase<HomingMachine> {
public:
    // The text is what toolhead() throws when homing is tried too early. Construction itself
    // checks nothing, so the machine can be made before the tool head exists.
    explicit PrinterHomingMachine(Printer& printer)
        : PrinterMachineBase(printer, "G28: the printer has no kinematics")
    {
    }

    // homing_axes names the axes being homed (0 x, 1 y, 2 z); an empty list only redeclares the
    // position.
    void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes) override;
    void move(const std::vector<double>& position, double speed) override;
    void move_until_trigger(const std::vector<double>& position, double speed) override;
    void dwell(double seconds) override;
    void flush_all_steps() override;
    double queued_end_time() override;
    void wait_until_idle() override;
    Kinematics& kinematics() override;

    std::vector<DSP_limit*> rail_endstops(PrinterRail* rail) override;
    RailHomingParams rail_homing_params(PrinterRail* rail) override;
    std::vector<DSP_motor*> endstop_steppers(DSP_limit* endstop) override;
    void start_homing(DSP_limit* endstop, int sample_count, int triggered, double print_time, double sample_time,
                      double rest_time) override;
    bool finish_homing(DSP_limit* endstop, double end_time) override;
    // Signed count, 0 when the endstop recorded no contact.
    int64_t steps_after_contact(DSP_limit* endstop, DSP_motor* stepper) override;
    std::string stepper_name(DSP_motor* stepper) override;
    int64_t step_count(DSP_motor* stepper) override;
    double stepper_position_for(DSP_motor* stepper, const std::vector<double>& position) override;
    double step_distance(DSP_motor* stepper) override;

    // Empty without a part fan.
    std::optional<double> part_fan_speed() override;
    void run_gcode(const std::string& line) override;

    void emit_homing_move(const std::string& event, HomingMove* move) override;
    void emit_home_rails(const std::string& event, Homing* homing, const std::vector<PrinterRail*>& rails) override;
};
