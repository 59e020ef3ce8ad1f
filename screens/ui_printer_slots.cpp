// The slots of the call table that reach host modules directly: temperatures
// and targets, speed, progress, fans, flags, the Z offset, the configuration
// values and the levelling target spot. Each finds its module through the
// printer's lookup at the call (a module that does not exist leaves the
// output untouched and changes nothing) and touches only what the module
// keeps for other threads: atomics, values under the module's own lock, or
// lines handed to the host thread through its inboxes.
#include "screens/ui_printer_slots.h"

#include "host/command_queues.h"
#include "host/config_file.h"
#include "host/gcode_move.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "heaters/fan.h"
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/pid_calibrate.h"
#include "heaters/printer_fan.h"
#include "heaters/printer_fan_generic.h"
#include "heaters/printer_heater_bed.h"
#include "heaters/printer_heaters.h"
#include "jobs/modules.h"
#include "jobs/pause_resume.h"
#include "jobs/print_stats.h"
#include "jobs/virtual_sd.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "motion/printer_rail.h"
#include "motion/stepper_enable.h"
#include "motion/toolhead.h"
#include "probing/auto_leveling.h"
#include "probing/modules.h"
#include "resonance/adxl345.h"
#include "resonance/modules.h"
#include "resonance/resonance_tester.h"
#include "ui/ui_printer_api.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// The lookups below go through here. The pointer is dereferenced without a null test, so the
// printer must exist before a slot is called.
Printer& printer()
{
    return *get_printer();
}

// Prefers the heater the extruder itself holds. Without an extruder, or with one that has no
// heater, it falls back to the heater registered under the name "extruder"; null means neither was
// found.
Heater* nozzle_heater()
{
    if (PrinterExtruder* extruder = find_extruder(printer()))
        if (Heater* heater = extruder->get_heater())
            return heater;
    PrinterHeaters* heaters = find_heaters(printer());
    return heaters != nullptr ? heaters->heater_by_name("extruder") : nullptr;
}

// There is no fallback by name here, unlike nozzle_heater: without the bed module the result is
// null.
Heater* bed_heater()
{
    PrinterHeaterBed* bed = find_heater_bed(printer());
    return bed != nullptr ? bed->heater() : nullptr;
}

// The Z rail of the kinematics, null with fewer than three rails.
PrinterRail* z_rail()
{
    ToolHead* toolhead = find_toolhead(printer());
    Kinematics* kinematics = toolhead != nullptr ? toolhead->kinematics() : nullptr;
    if (kinematics == nullptr || kinematics->rails.size() < 3)
        return nullptr;
    // Rails are indexed in axis order here, so index 2 needs the size test above.
    return kinematics->rails[2];
}

// The host thread changes the Z endstop (M8233) as a plain double; the
// screen takes it in one relaxed load so it never sees a torn value.
double z_position_endstop(PrinterRail& rail)
{
    double value = 0.0;
    __atomic_load(&rail.position_endstop, &value, __ATOMIC_RELAXED);
    return value;
}

// The n-th generic fan in configuration order, null when there are fewer.
PrinterFanGeneric* generic_fan(size_t index)
{
    // The index counts from 0: with two generic fans configured, 0 and 1 find a fan and 2 gives
    // null, which the callers treat as nothing to do.
    auto fans = find_generic_fans(printer());
    return index < fans.size() ? fans[index].second : nullptr;
}

void send_generic_fan_text(size_t index, const char* text)
{
    // Tested before the fan is looked up, so a null text throws even when that fan is not
    // configured.
    if (text == nullptr)
        throw std::logic_error("null G-code line");
    // The fan's name and the text are joined with nothing between them, so the text must bring its
    // own leading space or separator.
    if (PrinterFanGeneric* fan = generic_fan(index))
        ui_api_queue_gcode((fan->name() + text).c_str());
}

// Multiplies the requested speed by scale, which lets one helper serve slots with different units:
// a speed of 0.5 reads as 50 with scale 100 and as 0.5 with scale 1. This is the speed asked for,
// not a measured one.
void get_generic_fan_value(size_t index, double scale, double* out)
{
    if (PrinterFanGeneric* fan = generic_fan(index))
        *out = fan->fan().requested_speed() * scale;
}

// Takes the requested speed unscaled, whatever unit the matching getter reports: fan 0 reads as 50
// at half speed, but is set to half speed with 0.5.
void set_generic_fan_value(size_t index, const double* value)
{
    if (PrinterFanGeneric* fan = generic_fan(index))
        fan->fan().set_requested_speed(*value);
}

// Always writes the output: without the stepper-enable module the answer is false, where many
// other getters leave the caller's value alone.
void stepper_enabled(const char* name, bool* out)
{
    PrinterStepperEnable* enable = find_stepper_enable(printer());
    *out = enable != nullptr && enable->is_stepper_enabled(name);
}

// The default is returned directly when there is no configuration, and otherwise handed to
// read_float as its own default.
double read_user_float(const char* section, const char* option, double default_value)
{
    ConfigFile* config = printer().configfile();
    return config != nullptr ? config->read_float(section, option, default_value) : default_value;
}

// Changes the configuration object only. The file follows when write_user_config runs, so a setter
// that stops here needs a later save.
void set_user_float(const char* section, const char* option, double value)
{
    if (ConfigFile* config = printer().configfile())
        config->set_float(section, option, value);
}

// Writes the whole user configuration, so it also carries out values that other setters left
// waiting in the object.
void write_user_config()
{
    if (ConfigFile* config = printer().configfile())
        config->write(ConfigFile::USER_CONFIG);
}

// Works on printer().unmodifiable(), a separate accessor from the one set_user_float uses; in this
// unit it is where the target spot is kept.
void write_protected_config()
{
    if (ConfigFile* config = printer().unmodifiable())
        config->write(ConfigFile::PROTECTED_CONFIG);
}

} // namespace

// Speed.

void ui_api_set_speed_factor(const int* percent)
{
    Printer& p = printer();
    GCodeMove* move = p.gcode_move();
    if (move == nullptr)
        return;
    // Setting 150 while printing changes the live speed only; setting 150 while paused also puts
    // 150 into PAUSE_STATE below, so resuming does not bring the old speed back.
    move->set_speed_percent(*percent);
    // RESUME restores the state the pause saved: it must carry the new speed
    // too. The saved states are guarded by the move state's own lock, which
    // SAVE_GCODE_STATE takes on the host thread as well.
    PrintStats* stats = find_print_stats(p);
    if (stats != nullptr && stats->get_state() == PRINT_STATE_PAUSED)
        move->set_saved_speed_percent("PAUSE_STATE", *percent);
}

void ui_api_get_speed_factor(double* factor)
{
    if (GCodeMove* move = printer().gcode_move())
        *factor = move->get_speed_factor();
}

// Print progress.

void ui_api_get_file_size(int* size)
{
    if (VirtualSD* sd = find_virtual_sdcard(printer()))
        *size = static_cast<int>(sd->file_size());
}

void ui_api_get_file_position(int* position)
{
    if (VirtualSD* sd = find_virtual_sdcard(printer()))
        *position = static_cast<int>(sd->file_position());
}

void ui_api_get_is_idle(bool* idle)
{
    PrintStats* stats = find_print_stats(printer());
    if (stats == nullptr)
        return;
    // The state is read once, so the value printed and the value tested are the same. Standby and
    // complete count as idle; a paused print does not.
    PrintState state = stats->get_state();
    std::cout << static_cast<int>(state) << std::endl;
    *idle = state == PRINT_STATE_STANDBY || state == PRINT_STATE_COMPLETE;
}

void ui_api_get_print_duration(double* seconds)
{
    // The status is computed for the present moment, which is why the module's own clock is passed
    // in.
    if (PrintStats* stats = find_print_stats(printer()))
        *seconds = stats->get_status(stats->now()).print_duration;
}

// Not a plain read: it asks the print statistics to reset themselves if the print is complete, and
// reports whether they did. A caller must act on a true result, since the state that produced it
// has been reset. Without the module the answer is false.
void ui_api_take_print_complete(bool* complete)
{
    PrintStats* stats = find_print_stats(printer());
    *complete = stats != nullptr && stats->reset_if_complete();
}

void ui_api_get_total_duration(double* seconds)
{
    if (PrintStats* stats = find_print_stats(printer()))
        *seconds = stats->get_elapsed_time();
}

// Temperatures.

void ui_api_set_nozzle_target(const int* degrees)
{
    // The slot carries whole degrees while the heater works with doubles; without a heater the
    // request is dropped.
    if (Heater* heater = nozzle_heater())
        heater->write_target(static_cast<double>(*degrees));
}

void ui_api_set_bed_target(const int* degrees)
{
    if (Heater* heater = bed_heater())
        heater->write_target(static_cast<double>(*degrees));
}

void ui_api_get_nozzle_temp(double* degrees)
{
    if (Heater* heater = nozzle_heater())
        *degrees = heater->get_status().temperature;
}

void ui_api_get_bed_temp(double* degrees)
{
    if (Heater* heater = bed_heater())
        *degrees = heater->get_status().temperature;
}

namespace {

// Both limits are inclusive: with limits of 0 and 120, a reading of 120 is valid and 120.1 is not.
// A NaN fails both comparisons and is invalid. Without a heater there are no limits to break, so
// every reading passes.
bool within_range(const Heater* heater, double degrees)
{
    return heater == nullptr || (degrees >= heater->min_temp() && degrees <= heater->max_temp());
}

} // namespace

// Judges a reading the caller already has instead of fetching a new one, so the value shown and
// the value checked can be the same.
bool ui_api_nozzle_reading_valid(double degrees)
{
    return within_range(nozzle_heater(), degrees);
}

bool ui_api_bed_reading_valid(double degrees)
{
    return within_range(bed_heater(), degrees);
}

void ui_api_get_nozzle_target(double* degrees)
{
    if (Heater* heater = nozzle_heater())
        *degrees = heater->get_status().target;
}

// Writes 0 when there is no bed heater, whereas the nozzle's getter leaves the output as it was; a
// caller of that one must initialise its variable.
void ui_api_get_bed_target(double* degrees)
{
    Heater* heater = bed_heater();
    *degrees = heater != nullptr ? heater->get_status().target : 0.0;
}

// Fans.

void ui_api_send_generic_fan0_text(const char* text)
{
    send_generic_fan_text(0, text);
}

void ui_api_send_generic_fan1_text(const char* text)
{
    send_generic_fan_text(1, text);
}

void ui_api_send_generic_fan2_text(const char* text)
{
    send_generic_fan_text(2, text);
}

void ui_api_get_fan_percent(int* percent)
{
    // Adding 0.5 before the cast rounds to the nearest percent. A speed of 0.29 times 100 is
    // slightly below 29 in binary floating point; a bare cast would give 28, but 29.49... is cut
    // to 29.
    if (PrinterFan* fan = find_fan(printer()))
        *percent = static_cast<int>(0.5 + fan->fan.requested_speed() * 100.0);
}

// The only generic fan slot with scale 100; the two after it return the speed as the fan holds it.
void ui_api_get_generic_fan0_percent(double* percent)
{
    get_generic_fan_value(0, 100.0, percent);
}

void ui_api_get_generic_fan1_value(double* value)
{
    get_generic_fan_value(1, 1.0, value);
}

void ui_api_get_generic_fan2_value(double* value)
{
    get_generic_fan_value(2, 1.0, value);
}

void ui_api_set_fan_value(const int* value)
{
    if (PrinterFan* fan = find_fan(printer()))
        fan->fan.set_requested_speed(static_cast<double>(*value));
}

void ui_api_set_generic_fan0_value(const double* value)
{
    set_generic_fan_value(0, value);
}

void ui_api_set_generic_fan1_value(const double* value)
{
    set_generic_fan_value(1, value);
}

void ui_api_set_generic_fan2_value(const double* value)
{
    set_generic_fan_value(2, value);
}

// Tool head and steppers.

void ui_api_get_toolhead_position(UiToolheadPosition* position)
{
    if (ToolHead* toolhead = find_toolhead(printer())) {
        // All coordinates come from one snapshot, so the four fields are not gathered by separate
        // calls while the head moves.
        ToolHead::Coord at = toolhead->position_snapshot();
        *position = UiToolheadPosition{at[0], at[1], at[2], at[3]};
    }
}

void ui_api_get_toolhead_position_vector(std::vector<double>* position)
{
    if (ToolHead* toolhead = find_toolhead(printer())) {
        ToolHead::Coord at = toolhead->position_snapshot();
        // assign replaces the old contents and size, so the caller may reuse one vector from poll
        // to poll.
        position->assign(at.begin(), at.end());
    }
}

void ui_api_set_z_rail_value(const int* value)
{
    // A relaxed store passes on this one number and nothing else; it gives a reader no ordering
    // with other data.
    if (PrinterRail* rail = z_rail())
        rail->ui_value.store(*value, std::memory_order_relaxed);
}

// The offset is the Z endstop position minus the base Z of the G-code state. Both modules are
// needed; if either is absent the output stays as it was.
void ui_api_get_z_offset(double* offset)
{
    PrinterRail* rail = z_rail();
    GCodeMove* move = printer().gcode_move();
    if (rail != nullptr && move != nullptr)
        *offset = z_position_endstop(*rail) - move->get_base_z();
}

void ui_api_set_z_offset(const double* value)
{
    PrinterRail* rail = z_rail();
    if (rail == nullptr)
        return;
    char line[256];
    // The inverse of ui_api_get_z_offset: with the endstop at 2.50 and a wanted offset of 2.40 the
    // line carries Z=0.10, and once the base Z is 0.10 the getter returns 2.50 - 0.10 = 2.40. The
    // formula must change in both places together. MOVE=1 makes the head follow at once, at
    // MOVE_SPEED 5.
    std::snprintf(line, sizeof line, "SET_GCODE_OFFSET Z=%.2f MOVE=1 MOVE_SPEED=5.0", z_position_endstop(*rail) - *value);
    ui_api_queue_gcode(line);
}

void ui_api_get_stepper_x_enabled(bool* enabled)
{
    stepper_enabled("stepper_x", enabled);
}

void ui_api_get_stepper_y_enabled(bool* enabled)
{
    stepper_enabled("stepper_y", enabled);
}

void ui_api_get_stepper_z_enabled(bool* enabled)
{
    stepper_enabled("stepper_z", enabled);
}

// Reads the same stepper as the function before it; the call table has two slots for it.
void ui_api_get_stepper_z_enabled_2(bool* enabled)
{
    stepper_enabled("stepper_z", enabled);
}

// Calls the tool head directly instead of queueing a G-code line, so the request does not wait
// behind lines already queued.
void ui_api_abort_motion()
{
    if (ToolHead* toolhead = find_toolhead(printer()))
        toolhead->request_stop();
}

void ui_api_stop_filament_load()
{
    // The flag is raised before motion is aborted, so it is already set when the stop is
    // requested. The abort follows even when there is no extruder.
    if (PrinterExtruder* extruder = find_extruder(printer()))
        extruder->load_stop_requested.store(true);
    ui_api_abort_motion();
}

// Flags of modules.

void ui_api_get_shaper_calibrated(bool* calibrated)
{
    // The three calibration getters write false when their module is absent, so a page sees "not
    // calibrated" and not a stale value.
    ResonanceTester* tester = find_resonance_tester(printer());
    *calibrated = tester != nullptr && tester->calibrated();
}

void ui_api_get_pid_calibrated(bool* calibrated)
{
    PIDCalibrate* pid = find_pid_calibrate(printer());
    *calibrated = pid != nullptr && pid->calibrated();
}

void ui_api_get_flow_calibrated(bool* calibrated)
{
    PrinterExtruder* extruder = find_extruder(printer());
    *calibrated = extruder != nullptr && extruder->flow_calibrated.load();
}

void ui_api_set_shaper_calibrated(const bool* calibrated)
{
    if (ResonanceTester* tester = find_resonance_tester(printer()))
        tester->set_calibrated(*calibrated);
}

void ui_api_set_pid_calibrated(const bool* calibrated)
{
    if (PIDCalibrate* pid = find_pid_calibrate(printer()))
        pid->set_calibrated(*calibrated);
}

void ui_api_set_flow_calibrated(const int* calibrated)
{
    // The slot passes an int where the other two flags are bool; any nonzero value counts as
    // calibrated.
    if (PrinterExtruder* extruder = find_extruder(printer()))
        extruder->flow_calibrated.store(*calibrated != 0);
}

void ui_api_get_pressure_advance(double* advance)
{
    if (PrinterExtruder* extruder = find_extruder(printer()))
        *advance = extruder->pressure_advance();
}

void ui_api_get_pause_resume_flag(bool* flag)
{
    // Without the pause module the output keeps its value, unlike the calibration flags above, so
    // the caller must give it a start value.
    if (PauseResume* pause = find_pause_resume(printer()))
        *flag = pause->ui_flag();
}

void ui_api_set_pause_resume_flag(const bool* flag)
{
    if (PauseResume* pause = find_pause_resume(printer()))
        pause->set_ui_flag(*flag);
}

// Configuration values.

void ui_api_set_pressure_advance(const double* advance)
{
    // The value goes into the configuration first because write_user_config at the end saves what
    // the object holds then. The queued line in between applies the value to the running extruder,
    // so no restart is needed.
    set_user_float("extruder", "pressure_advance", *advance);
    char line[256];
    std::snprintf(line, sizeof line, "SET_PRESSURE_ADVANCE ADVANCE=%.2f", *advance);
    ui_api_queue_gcode(line);
    write_user_config();
}

// Falls back to 150 for the line length, as the function after it falls back to 5 for the spacing,
// so a page gets usable numbers before anything was saved.
void ui_api_get_flow_line_length(double* length)
{
    *length = read_user_float("flow_calibration", "line_length", 150.0);
}

void ui_api_get_flow_line_space(double* space)
{
    *space = read_user_float("flow_calibration", "line_space", 5.0);
}

// Held in the configuration object only, as is the spacing below. The value reaches the file at
// ui_api_save_config_files, or earlier if ui_api_set_pressure_advance writes the user
// configuration.
void ui_api_set_flow_line_length(const double* length)
{
    set_user_float("flow_calibration", "line_length", *length);
}

void ui_api_set_flow_line_space(const double* space)
{
    set_user_float("flow_calibration", "line_space", *space);
}

// Writes both files, the user's and the protected one; each is skipped by itself if its
// configuration does not exist.
void ui_api_save_config_files()
{
    write_user_config();
    write_protected_config();
}

// The levelling target spot.

void ui_api_set_target_spot_x(const double* x)
{
    if (AutoLeveling* leveling = find_auto_leveling(printer())) {
        // Changes only the live spot, which the probe uses at once. Keeping it over a restart
        // takes ui_api_save_target_spot, and ui_api_load_target_spot replaces it with the stored
        // one.
        leveling->target_spot_x.store(*x);
        std::cout << "x = " << *x << std::endl;
    }
}

void ui_api_set_target_spot_y(const double* y)
{
    if (AutoLeveling* leveling = find_auto_leveling(printer())) {
        leveling->target_spot_y.store(*y);
        std::cout << "y = " << *y << std::endl;
    }
}

void ui_api_get_target_spot_x(double* x)
{
    if (AutoLeveling* leveling = find_auto_leveling(printer()))
        *x = leveling->target_spot_x.load();
}

void ui_api_get_target_spot_y(double* y)
{
    if (AutoLeveling* leveling = find_auto_leveling(printer()))
        *y = leveling->target_spot_y.load();
}

void ui_api_save_target_spot()
{
    AutoLeveling* leveling = find_auto_leveling(printer());
    ConfigFile* config = printer().unmodifiable();
    // Both are needed, and the test comes before the first write, so a save never stores X without
    // Y.
    if (leveling == nullptr || config == nullptr)
        return;
    config->set_float("auto_leveling", "target_spot_x", leveling->target_spot_x.load());
    config->set_float("auto_leveling", "target_spot_y", leveling->target_spot_y.load());
    // The two values above only changed the object; this call is what puts them in the file.
    write_protected_config();
}

void ui_api_load_target_spot()
{
    AutoLeveling* leveling = find_auto_leveling(printer());
    ConfigFile* config = printer().unmodifiable();
    if (leveling == nullptr || config == nullptr)
        return;
    // The live value serves as the default, so an option that is not stored leaves its coordinate
    // as it is: with X at 100 and no stored target_spot_x, 100 is stored back.
    leveling->target_spot_x.store(config->read_float("auto_leveling", "target_spot_x", leveling->target_spot_x.load()));
    leveling->target_spot_y.store(config->read_float("auto_leveling", "target_spot_y", leveling->target_spot_y.load()));
}

// Queues a whole probing sequence for the host thread and returns without waiting for it. Homing
// comes first when it is needed, then the lift, the travel to the target spot, the probe and a
// second lift.
void ui_api_probe_target_spot()
{
    Printer& p = printer();
    AutoLeveling* leveling = find_auto_leveling(p);
    if (leveling == nullptr)
        return;
    // The homed axes as the host last published them: the tool head's own
    // record belongs to the host thread.
    std::string homed;
    // If there is no tool head, or its status has no "homed_axes" entry, the string stays empty
    // and the axes count as not homed, which leads to a G28 first.
    if (ToolHeadInterface* toolhead = p.toolhead()) {
        auto status = toolhead->published_status();
        auto found = status.find("homed_axes");
        if (found != status.end())
            homed = found->second;
    }
    // Each letter is searched for separately, so their order does not matter: "zyx" counts as
    // homed, while "xy" lacks z and homes all axes again.
    bool all_homed = homed.find('x') != std::string::npos && homed.find('y') != std::string::npos &&
                     homed.find('z') != std::string::npos;
    char move[256];
    // With the spot at 110, 95 and a move speed of 3000 this gives "G0 X110.00 Y95.00 F3000.00".
    // The text is made before anything is queued, so a later change of the spot does not affect
    // this sequence.
    std::snprintf(move, sizeof move, "G0 X%.2f Y%.2f F%.2f", leveling->target_spot_x.load(),
                  leveling->target_spot_y.load(), leveling->move_speed);
    // Every line before the one wake-up: the host sees the sequence whole.
    if (!all_homed)
        ui_command_queue.push_back("G28");
    // The order matters. G90 makes the coordinates that follow absolute, and the head rises to Z
    // 10 before it travels sideways, at F360, which is 360 mm/min or 6 mm/s. PROBE runs once the
    // spot is reached, and the head lifts again afterwards. The closing G91 leaves relative
    // positioning selected, so later moves must not assume absolute coordinates.
    for (const char* line : {"G90", "G0 Z10 F360", "M211 S0", static_cast<const char*>(move), "PROBE",
                             "G0 Z10 F360", "G91"})
        ui_command_queue.push_back(line);
    ui_command_queue.raise_flag();
}

// Functions of the same unit that no slot holds.

void ui_api_get_input_shaper(char* type_x, double* freq_x, char* type_y, double* freq_y)
{
    ConfigFile* config = printer().configfile();
    // Without a configuration none of the four outputs is written, so the caller must fill them
    // beforehand.
    if (config == nullptr)
        return;
    std::string x = config->read_string("input_shaper", "shaper_type_x", "");
    std::string y = config->read_string("input_shaper", "shaper_type_y", "");
    std::strcpy(type_x, x.c_str());
    *freq_x = config->read_float("input_shaper", "shaper_freq_x", 0.0);
    std::strcpy(type_y, y.c_str());
    *freq_y = config->read_float("input_shaper", "shaper_freq_y", 0.0);
}

// Stores type and frequency of both axes in the configuration object; nothing is written to the
// file here, and no line is queued to the host.
void ui_api_set_input_shaper(const char* type_x, double freq_x, const char* type_y, double freq_y)
{
    ConfigFile* config = printer().configfile();
    if (config == nullptr)
        return;
    config->set("input_shaper", "shaper_type_x", type_x);
    config->set_float("input_shaper", "shaper_freq_x", freq_x);
    config->set("input_shaper", "shaper_type_y", type_y);
    config->set_float("input_shaper", "shaper_freq_y", freq_y);
}

// Reads the stored gains, not those the heater is using now; a gain without a stored value comes
// back as 0.
void ui_api_get_extruder_pid(double* kp, double* ki, double* kd)
{
    *kp = read_user_float("extruder", "pid_Kp", 0.0);
    *ki = read_user_float("extruder", "pid_Ki", 0.0);
    *kd = read_user_float("extruder", "pid_Kd", 0.0);
}

// Finds the chip by its own name, not by its configuration section. If no chip matches, the output
// stays untouched, so the caller needs a start value to tell that case apart.
void ui_api_get_accel_fault(const char* chip, int* fault)
{
    for (const auto& [section, accel] : find_accelerometers(printer()))
        if (accel->name() == chip)
            *fault = accel->identity_fault.load();
}

void ui_api_set_accel_fault(const char* chip, const int* fault)
{
    for (const auto& [section, accel] : find_accelerometers(printer()))
        if (accel->name() == chip)
            accel->identity_fault.store(*fault);
}

void ui_api_list_accel_chips(const char** names)
{
    auto chips = find_accelerometers(printer());
    // Sorting by name gives the same order whatever the order of the configuration sections.
    std::sort(chips.begin(), chips.end(),
              [](const auto& a, const auto& b) { return a.second->name() < b.second->name(); });
    // Fills entries from 0 up and reports no count, so the array needs room for every configured
    // accelerometer and entries beyond them keep their old contents.
    for (size_t i = 0; i < chips.size(); ++i)
        names[i] = chips[i].second->name().c_str();
}

// Fills the global call table through which the pages reach the host, so it must run before a page
// calls a slot set here. Adding a slot takes a function above and its assignment here.
void register_ui_callbacks()
{
    UiPrinterApi& api = ui_printer_api;
    // The G-code slots are filled first, so an assignment below would win if both set the same
    // slot.
    ui_api_register_gcode_slots(api);
    api.set_speed_factor = ui_api_set_speed_factor;
    api.get_speed_factor = ui_api_get_speed_factor;
    api.get_file_size = ui_api_get_file_size;
    api.get_is_idle = ui_api_get_is_idle;
    api.get_file_position = ui_api_get_file_position;
    api.get_toolhead_position = ui_api_get_toolhead_position;
    api.get_print_duration = ui_api_get_print_duration;
    api.set_nozzle_target = ui_api_set_nozzle_target;
    api.set_bed_target = ui_api_set_bed_target;
    api.get_nozzle_temp = ui_api_get_nozzle_temp;
    api.get_bed_temp = ui_api_get_bed_temp;
    api.get_nozzle_target = ui_api_get_nozzle_target;
    api.get_bed_target = ui_api_get_bed_target;
    api.send_generic_fan0_text = ui_api_send_generic_fan0_text;
    api.send_generic_fan1_text = ui_api_send_generic_fan1_text;
    api.send_generic_fan2_text = ui_api_send_generic_fan2_text;
    api.get_fan_percent = ui_api_get_fan_percent;
    api.get_generic_fan0_percent = ui_api_get_generic_fan0_percent;
    api.get_generic_fan1_value = ui_api_get_generic_fan1_value;
    api.get_generic_fan2_value = ui_api_get_generic_fan2_value;
    api.set_fan_value = ui_api_set_fan_value;
    api.set_generic_fan0_value = ui_api_set_generic_fan0_value;
    api.set_generic_fan1_value = ui_api_set_generic_fan1_value;
    api.set_generic_fan2_value = ui_api_set_generic_fan2_value;
    api.get_toolhead_position_vector = ui_api_get_toolhead_position_vector;
    api.take_print_complete = ui_api_take_print_complete;
    api.set_z_rail_value = ui_api_set_z_rail_value;
    api.get_shaper_calibrated = ui_api_get_shaper_calibrated;
    api.get_pid_calibrated = ui_api_get_pid_calibrated;
    api.get_flow_calibrated = ui_api_get_flow_calibrated;
    api.set_shaper_calibrated = ui_api_set_shaper_calibrated;
    api.set_pid_calibrated = ui_api_set_pid_calibrated;
    api.set_flow_calibrated = ui_api_set_flow_calibrated;
    api.get_stepper_x_enabled = ui_api_get_stepper_x_enabled;
    api.get_stepper_y_enabled = ui_api_get_stepper_y_enabled;
    api.get_stepper_z_enabled = ui_api_get_stepper_z_enabled;
    api.get_stepper_z_enabled_2 = ui_api_get_stepper_z_enabled_2;
    api.get_total_duration = ui_api_get_total_duration;
    api.get_pressure_advance = ui_api_get_pressure_advance;
    api.set_pressure_advance = ui_api_set_pressure_advance;
    api.get_flow_line_length = ui_api_get_flow_line_length;
    api.get_flow_line_space = ui_api_get_flow_line_space;
    api.set_flow_line_length = ui_api_set_flow_line_length;
    api.set_flow_line_space = ui_api_set_flow_line_space;
    api.save_config_files = ui_api_save_config_files;
    api.get_z_offset = ui_api_get_z_offset;
    api.set_z_offset = ui_api_set_z_offset;
    api.probe_target_spot = ui_api_probe_target_spot;
    api.set_target_spot_x = ui_api_set_target_spot_x;
    api.set_target_spot_y = ui_api_set_target_spot_y;
    api.save_target_spot = ui_api_save_target_spot;
    api.load_target_spot = ui_api_load_target_spot;
    api.get_pause_resume_flag = ui_api_get_pause_resume_flag;
    api.set_pause_resume_flag = ui_api_set_pause_resume_flag;
    api.abort_motion = ui_api_abort_motion;
    api.stop_filament_load = ui_api_stop_filament_load;
    api.get_target_spot_x = ui_api_get_target_spot_x;
    api.get_target_spot_y = ui_api_get_target_spot_y;
}
