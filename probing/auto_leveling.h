// The module of section "auto_leveling": "G29" runs the whole automatic
// levelling on the printer (heat the bed and the nozzle, home, prime and
// wipe the nozzle, let it cool, calibrate the probe's Z offset at the target
// spot, probe a new bed mesh, put everything back) as a hierarchical state
// machine named "auto_leveling". Every action is a G-code line; progress
// comes back through the homing and probe listener codes. The host thread
// advances the machine by one step on every pass of its loop; the screen
// reads the current and previous state names from its own thread.
//
// A state that waits for the printer (a hot or cool nozzle, a homing or
// probing result) gives up after "state_timeout" seconds and goes to ERROR,
// which switches the heaters off: a listener code that never comes (on a
// kinematics that sends none, say) cannot leave the bed and nozzle hot.
#pragma once

#include "host/gcode_command.h"

#include <atomic>
#include <memory>
#include <string>

class Printer;
class LevelingMachine;

// Event ids of the levelling machine beyond the engine's own (entry, exit,
// init, idle).
enum AutoLevelEvent : int {
    AUTO_LEVEL_EVENT_START = 4,
    AUTO_LEVEL_EVENT_HEATED = 5,
    AUTO_LEVEL_EVENT_Z_HOMED = 6,
    AUTO_LEVEL_EVENT_Y_HOMED = 7,
    AUTO_LEVEL_EVENT_PROBE_DONE = 10,
    AUTO_LEVEL_EVENT_FAILED = 11,
};

class AutoLeveling {
public:
    // Reads the options, registers "G29" and "G29.1", builds the machine and
    // registers with the homing and probe listener tables.
    AutoLeveling(Printer& printer, const std::string& section);
    // The same, reading and setting the printer through the given machine.
    AutoLeveling(Printer& printer, const std::string& section, LevelingMachine& machine);
    ~AutoLeveling();
    AutoLeveling(const AutoLeveling&) = delete;
    AutoLeveling& operator=(const AutoLeveling&) = delete;

    void cmd_G29(GCodeCommand& command);
    void cmd_G29_1(GCodeCommand& command);

    double bed_mesh_temp = 60.0;
    double extruder_temp = 210.0;
    double move_speed = 30.0 * 60.0;  // mm/min
    double extrude_x = 66.0;
    double extrude_y = 0.0;
    double extrude_z = 15.0;
    double extrude_length = 50.0;
    double extrude_speed = 3.0 * 60.0;
    double extruder_pullback_length = 35.0;
    double extruder_pullback_speed = 30.0 * 60.0;
    double extruder_cool_down_temp = 140.0;
    // The touch screen's calibration page sets and reads the spot on its own thread.
    std::atomic<double> target_spot_x{66.0};
    std::atomic<double> target_spot_y{250.0};
    double lifting_after_completion = 15.0;
    double extruder_wipe_z = -1.2;
    // How long a state waits for the printer before it gives up, seconds.
    double state_timeout = 900.0;

    // For the state handlers (host thread).
    struct States;
    void run(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void go_to(int state);
    void post(int event);
    void start_waiting();
    bool waited_too_long(const char* what);
    void restore_safe_z_home_spot();
    void set_home_spot_to_endstop_corner();
    LevelingMachine& machine() { return machine_; }
    bool wipe_done = false;
    bool heated_posted = false;

private:
    void init(const std::string& section);

    Printer& printer_;
    std::unique_ptr<LevelingMachine> own_machine_;
    LevelingMachine& machine_;
    double waiting_since_ = 0.0;
};

// One step of the machine (host thread); does nothing when the module was
// never built.
void auto_leveling_run_step();
// The current and previous state names (static texts), from any thread;
// null when the module was never built (the previous one also before the
// first step).
const char* auto_leveling_get_state_name();
const char* auto_leveling_get_prev_state_name();
// The listener functions registered with the homing and probe tables.
void auto_leveling_on_homing(unsigned code);
void auto_leveling_on_probe(unsigned code);
