// The module "manual_probe": MANUAL_PROBE starts a manual probe whose result
// changes nothing; Z_ENDSTOP_CALIBRATE (only with a "stepper_z"
// "position_endstop") starts one whose result sets that option in the
// printer configuration held in memory. Made with the tool head whether or
// not the configuration has the section. Host thread only.
#pragma once

#include <string>
#include <vector>

class GCodeCommand;
class Printer;
class ProbingMachine;

class ManualProbe {
public:
    ManualProbe(Printer& printer, const std::string& section, ProbingMachine& machine);
    ManualProbe(const ManualProbe&) = delete;
    ManualProbe& operator=(const ManualProbe&) = delete;

    void cmd_MANUAL_PROBE(GCodeCommand& command);
    void cmd_Z_ENDSTOP_CALIBRATE(GCodeCommand& command);
    void manual_probe_done(const std::vector<double>& /*position*/) {}
    void z_endstop_done(const std::vector<double>& position);

    // "stepper_z" "position_endstop" at start-up; DBL_MIN when missing.
    double z_position_endstop;

private:
    Printer& printer_;
    ProbingMachine& machine_;
};
