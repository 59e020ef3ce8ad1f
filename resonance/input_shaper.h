// The module of section "input_shaper": the shaper type, frequency and
// damping ratio of the X and Y axes. When the printer connects it wraps every
// stepper whose solver depends on X or Y in a shaping solver (steps/
// kin_shaper.h), keeps the wrappers' pulse trains in line with its settings
// and tells the tool head how far step generation must look around each
// move. SET_INPUT_SHAPER (also M593, whose named parameters never reach it)
// changes the settings; the resonance tester switches shaping off for a
// measurement and back on after it. Host thread only.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

class GCodeCommand;
class Printer;
struct shaper_kin;
struct step_solver;

class InputShaper {
public:
    InputShaper(Printer& printer, const std::string& section);
    ~InputShaper();
    InputShaper(const InputShaper&) = delete;
    InputShaper& operator=(const InputShaper&) = delete;

    // Wraps the X/Y steppers of the tool head's rails and applies the settings.
    void handle_connect();
    // Applies a complete setting: flushes step generation when a type
    // changes, reports the new window to the tool head and sets every
    // wrapper's trains.
    void update_shaping(int type_x, int type_y, double freq_x, double freq_y, double damping_x, double damping_y);
    // Parks the frequencies and shapes nothing; a second call keeps the first's.
    void shaping_off();
    // Restores parked frequencies; true when there were some.
    bool shaping_on();
    void cmd_SET_INPUT_SHAPER(GCodeCommand& command);

    // Name -> type index of the shapers ("zv" 0 ... "3hump_ei" 5).
    static const std::map<std::string, int>& shaper_types();

    // The current settings, as the calibration and the tests read them.
    int shaper_type_x() const { return shaper_type_x_; }
    int shaper_type_y() const { return shaper_type_y_; }
    double shaper_freq_x() const { return shaper_freq_x_; }
    double shaper_freq_y() const { return shaper_freq_y_; }
    double damping_ratio_x() const { return damping_ratio_x_; }
    double damping_ratio_y() const { return damping_ratio_y_; }
    double scan_window() const { return scan_window_; }
    // Any thread: "<type name>:<frequency>" of an axis ('x' or 'y') as last
    // applied, for the operator channel's status.
    std::string published_setting(char axis) const;
    const std::vector<shaper_kin*>& shaped_solvers() const { return shaped_solvers_; }
    const std::vector<step_solver*>& inner_solvers() const { return inner_solvers_; }

private:
    // An axis whose damping ratio has no finite pulse train is left unshaped:
    // said once on standard output and in the log.
    static void note_unshaped_axis(char axis, double damping);

    Printer& printer_;
    double scan_window_ = 0.0;
    int shaper_type_x_ = 0;
    int shaper_type_y_ = 0;
    double saved_freq_x_ = 0.0;
    double saved_freq_y_ = 0.0;
    double shaper_freq_x_ = 0.0;
    double shaper_freq_y_ = 0.0;
    double damping_ratio_x_ = 0.0;
    double damping_ratio_y_ = 0.0;
    std::string help_;
    std::atomic<int> published_type_x_{0};
    std::atomic<int> published_type_y_{0};
    std::atomic<double> published_freq_x_{0.0};
    std::atomic<double> published_freq_y_{0.0};
    std::vector<shaper_kin*> shaped_solvers_;
    std::vector<step_solver*> inner_solvers_;
};
