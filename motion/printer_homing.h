// The module "homing": G28, and the homing of rails at its least. Each rail
// set is declared at its force position (which marks its axes homed), moved
// once toward the home position with its endstops armed until a switch
// triggers, and the tool head is then set to the homed position computed
// from the steppers. No retract and no second, slower move.
#pragma once

#include <map>
#include <string>
#include <vector>

class DSP_limit;
class GCodeCommand;
class Homing;
class Printer;
class PrinterRail;

class PrinterHoming {
public:
    static constexpr int ENDSTOP_SAMPLE_COUNT = 4;
    static constexpr double ENDSTOP_SAMPLE_TIME = 0.000015;  // s

    PrinterHoming(Printer& printer, const std::string& section);

    // "G28": the axes named (X, Y, Z, with or without a value), or all three.
    void cmd_G28(GCodeCommand& command);
    // Homes the rails together; true when every endstop triggered.
    bool home_rails(Homing& homing, const std::vector<PrinterRail*>& rails, std::vector<double> force_position,
                    std::vector<double> home_position);

private:
    // One move toward the target that stops at the first trigger; true when
    // every endstop triggered. The tool head is then at the target.
    bool homing_move(const std::vector<DSP_limit*>& endstops, const std::vector<double>& target, double speed);
    double sample_rate(DSP_limit& endstop, const std::vector<double>& target, double speed);
    std::map<std::string, double> stepper_positions();

    Printer& printer_;
};
