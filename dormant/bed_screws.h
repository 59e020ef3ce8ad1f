// Bed screws adjustment (section "bed_screws"): BED_SCREWS_ADJUST moves the
// nozzle over each screw in turn and waits for ACCEPT, ADJUSTED or ABORT; a
// pass in which a screw was adjusted starts again at the first screw, and
// after a clean coarse pass the fine-adjust positions are visited the same
// way. A move the tool head refuses (the motors were switched off while the
// user turned a screw) ends the adjustment with an error naming why. Host
// thread only.
#pragma once

#include <string>
#include <vector>

class GCodeCommand;
class Printer;
class ProbingMachine;

class BedScrews {
public:
    // The machine defaults to the printer's probing machine (its tool head).
    BedScrews(Printer& printer, const std::string& section, ProbingMachine* machine = nullptr);

    void cmd_BED_SCREWS_ADJUST(GCodeCommand& command);
    void cmd_ACCEPT(GCodeCommand& command);
    void cmd_ADJUSTED(GCodeCommand& command);
    void cmd_ABORT(GCodeCommand& command);

    // -1 idle, 0 coarse pass, 1 fine pass.
    int state() const { return state_; }
    int current_screw() const { return current_screw_; }
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<std::vector<double>>& screws() const { return screws_; }
    const std::vector<std::vector<double>>& fine_adjust() const { return fine_adjust_; }

private:
    std::vector<double> read_position(const std::string& option, const std::string& text) const;
    void move(double x, double y, double z, double speed);
    void move_to_screw(int pass, int index);
    void register_screw_commands();
    void unregister_screw_commands();
    void next_screw();

    Printer& printer_;
    ProbingMachine& machine_;
    std::string section_;
    int state_ = -1;
    int current_screw_ = 0;
    bool adjusted_ = false;
    std::vector<std::string> names_;
    std::vector<std::vector<double>> screws_;
    std::vector<std::vector<double>> fine_adjust_;
    double speed_ = 50.0;
    double probe_speed_ = 5.0;
    double horizontal_move_z_ = 5.0;
    double probe_height_ = 0.0;
};
