// The Cartesian kinematics: one rail per axis from "stepper_x", "stepper_y"
// and "stepper_z" (each with its further numbered sections), each stepper on
// the Cartesian step solver of its axis and the tool head's trapezoid queue.
// Moves of unhomed axes are refused (homing listener code 13), moves beyond
// a homed axis' soft limits are pulled back to the limit, and z motion is
// capped at max_z_velocity and max_z_accel. A "dual_carriage" section adds
// a second carriage on x or y; only the active one follows the tool head,
// and SET_DUAL_CARRIAGE switches between them.
#pragma once

#include "motion/kinematics.h"

class Printer;
class ToolHead;

class CartKinematics : public Kinematics {
public:
    static constexpr int MODULE_NUMBER = 16;

    // A missing stepper section of an axis, or a dual carriage on an axis
    // other than x or y, is a ConfigError naming it.
    CartKinematics(Printer& printer, ToolHead& toolhead, const std::string& section);
    CartKinematics(const CartKinematics&) = delete;
    CartKinematics& operator=(const CartKinematics&) = delete;

    std::vector<std::vector<StepperMotor*>> get_steppers() override;
    std::vector<double> position_from_steppers(std::map<std::string, double>& positions) override;
    bool home_carriage(Homing& homing, int axis, PrinterRail* rail) override;
    // Throws "G28 error" when an axis fails; every axis is then unhomed.
    void home(Homing& homing) override;
    bool check_limits(Move& move) override;
    bool validate_move(Move& move) override;
    void select_carriage(int carriage) override;
    // A CARRIAGE other than 0 or 1 (or none) fails the command.
    void cmd_SET_DUAL_CARRIAGE(GCodeCommand& command) override;

private:
    void build_rails(const std::string& section);
    void add_dual_carriage();

    Printer& printer_;
    ToolHead& toolhead_;
};
