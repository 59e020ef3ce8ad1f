/*
 * Shapes stepper motion by wrapping the steppers' solvers in shaper solvers and giving those a
 * pulse-train type, frequency and damping ratio per axis. The constructor only reads settings and
 * registers handlers; the wrapping waits for the open event, when the kinematics can be walked.
 * From then on the connect step, the G-code command and the off/on pair all go through
 * update_shaping, which keeps the toolhead's scan window, the wrappers, the stored settings and
 * the published copies in step.
 */
#include "resonance/input_shaper.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/log.h"
#include "steps/itersolve.h"
#include "steps/kin_shaper.h"

#include <cfloat>
#include <cstdio>
#include <iostream>

namespace {

// A configured name outside the table selects zv.
int type_of_name(const std::string& name)
{
    auto found = InputShaper::shaper_types().find(name);
    return found != InputShaper::shaper_types().end() ? found->second : SHAPER_ZV;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may hold the
// reference and iterators into it.
const std::map<std::string, int>& InputShaper::shaper_types()
{
    static const std::map<std::string, int> TYPES{
        {"zv", SHAPER_ZV}, {"zvd", SHAPER_ZVD}, {"mzv", SHAPER_MZV}, {"ei", SHAPER_EI},
        {"2hump_ei", SHAPER_2HUMP_EI}, {"3hump_ei", SHAPER_3HUMP_EI},
    };
    return TYPES;
}

InputShaper::InputShaper(Printer& printer, const std::string& section) : printer_(printer)
{
    const ConfigFile& config = *printer_.configfile();
    damping_ratio_x_ = config.read_float(section, "damping_ratio_x", 0.1, 0.0, 1.0);
    damping_ratio_y_ = config.read_float(section, "damping_ratio_y", 0.1, 0.0, 1.0);
    shaper_freq_x_ = config.read_float(section, "shaper_freq_x", 0.0, 0.0);
    shaper_freq_y_ = config.read_float(section, "shaper_freq_y", 0.0, 0.0);
    // The shared type is the default for both axes: with shaper_type ei and shaper_type_y zvd, X
    // gets ei and Y zvd. With no type configured at all, both get mzv.
    const std::string both = config.read_string(section, "shaper_type", "mzv");
    shaper_type_x_ = type_of_name(config.read_string(section, "shaper_type_x", both));
    shaper_type_y_ = type_of_name(config.read_string(section, "shaper_type_y", both));
    // The getter reports a ratio above 1 and keeps it; with it (or exactly 1)
    // the train would be NaN, so that axis goes unshaped instead.
    if (!shaper_damping_has_train(damping_ratio_x_))
        note_unshaped_axis('X', damping_ratio_x_);
    if (!shaper_damping_has_train(damping_ratio_y_))
        note_unshaped_axis('Y', damping_ratio_y_);
    printer_.on_event(event_key("open", MODULE_INPUT_SHAPER), [this] { handle_connect(); });
    if (GCodeDispatch* gcode = printer_.gcode()) {
        for (const char* name : {"M593", "SET_INPUT_SHAPER"})
            gcode->register_command(
                name, [this](GCodeCommand& command) { cmd_SET_INPUT_SHAPER(command); }, false, help_);
    }
}

InputShaper::~InputShaper()
{
    // Frees the wrappers through their embedded solver. The inner solvers they were bound to are
    // not freed here.
    for (shaper_kin* sk : shaped_solvers_)
        step_solver_free(&sk->solver);
}

void InputShaper::note_unshaped_axis(char axis, double damping)
{
    std::cout << "input_shaper: damping ratio " << damping << " of " << axis << " has no pulse train: " << axis
              << " is not shaped" << std::endl;
    LOG_WARN("input_shaper", "damping ratio %f of %c has no pulse train: %c is not shaped\n", damping, axis, axis);
}

void InputShaper::handle_connect()
{
    ToolHead* toolhead = find_toolhead(printer_);
    if (toolhead == nullptr || toolhead->kinematics() == nullptr)
        return;
    // A second connection must not wrap the wrappers (shaping twice).
    if (!shaped_solvers_.empty())
        return;
    // Each stepper's solver is swapped for a fresh wrapper first, because the swap is what hands
    // back the inner solver that the bind needs. Steppers without a solver are passed over.
    for (PrinterRail* rail : toolhead->kinematics()->rails) {
        for (DSP_motor* stepper : rail->get_steppers()) {
            if (stepper->solver() == nullptr)
                continue;
            shaper_kin* record = shaper_kin_alloc();
            step_solver* inner = stepper->swap_solver(&record->solver);
            if (shaper_kin_bind(record, inner) != 0) {
                // A stepper of neither X nor Y (Z) keeps its own solver.
                stepper->swap_solver(inner);
                step_solver_free(&record->solver);
                continue;
            }
            // Both lists grow together, so the same index gives a wrapper and the solver inside
            // it.
            shaped_solvers_.push_back(record);
            inner_solvers_.push_back(inner);
        }
    }
    LOG_INFO("input_shaper", "%zu steppers wrapped for shaping\n", shaped_solvers_.size());
    // No window has been announced to the toolhead for these wrappers yet, so the update below
    // must report 0 as the old one.
    scan_window_ = 0.0;
    // Passing the stored settings back in makes the types compare equal, so this first call
    // flushes no steps; it only sets the window and fills the new wrappers.
    update_shaping(shaper_type_x_, shaper_type_y_, shaper_freq_x_, shaper_freq_y_, damping_ratio_x_,
                   damping_ratio_y_);
}

void InputShaper::update_shaping(int type_x, int type_y, double freq_x, double freq_y, double damping_x,
                                 double damping_y)
{
    ToolHead* toolhead = find_toolhead(printer_);
    // No step generation may straddle a change of shaper type.
    if (toolhead != nullptr && (type_x != shaper_type_x_ || type_y != shaper_type_y_))
        toolhead->flush_all_steps();
    // The windows come from the new settings while the members still hold the old ones. One scan
    // time serves both axes, so the wider window wins.
    const double window_x = shaper_kin_calc_window(type_x, freq_x, damping_x);
    const double window_y = shaper_kin_calc_window(type_y, freq_y, damping_y);
    const double new_window = window_x >= window_y ? window_x : window_y;
    if (toolhead != nullptr)
        toolhead->set_scan_time(new_window, scan_window_);
    // Stored only after the toolhead call, which needs the previous window as its second argument.
    scan_window_ = new_window;
    shaper_type_x_ = type_x;
    shaper_type_y_ = type_y;
    shaper_freq_x_ = freq_x;
    shaper_freq_y_ = freq_y;
    damping_ratio_x_ = damping_x;
    damping_ratio_y_ = damping_y;
    for (shaper_kin* record : shaped_solvers_)
        shaper_kin_set_params(record, type_x, type_y, freq_x, freq_y, damping_x, damping_y);
    // Atomic copies for published_setting, which reads these instead of the plain members.
    published_type_x_.store(type_x);
    published_type_y_.store(type_y);
    published_freq_x_.store(freq_x);
    published_freq_y_.store(freq_y);
}

std::string InputShaper::published_setting(char axis) const
{
    // Any axis other than 'x' reads the Y setting. A type missing from the table shows as "?"; mzv
    // at 52.4 gives "mzv:52.40".
    const int type = axis == 'x' ? published_type_x_.load() : published_type_y_.load();
    const double freq = axis == 'x' ? published_freq_x_.load() : published_freq_y_.load();
    std::string name = "?";
    for (const auto& entry : shaper_types())
        if (entry.second == type)
            name = entry.first;
    char text[32];
    std::snprintf(text, sizeof text, ":%.2f", freq);
    return name + text;
}

void InputShaper::shaping_off()
{
    // A repeated call while shaping is already off must not overwrite the saved pair with zeros:
    // after 50/40 is saved, a second call returns here and 50/40 can still be restored.
    if ((saved_freq_x_ != 0.0 || saved_freq_y_ != 0.0) && shaper_freq_x_ == 0.0 && shaper_freq_y_ == 0.0)
        return;
    saved_freq_x_ = shaper_freq_x_;
    saved_freq_y_ = shaper_freq_y_;
    // Zero frequencies turn shaping off, while types and damping ratios stay stored for the
    // return.
    update_shaping(shaper_type_x_, shaper_type_y_, 0.0, 0.0, damping_ratio_x_, damping_ratio_y_);
}

bool InputShaper::shaping_on()
{
    // Returns true only if a saved frequency was put back. One nonzero axis is enough: a saved
    // 50/0 restores X at 50 and leaves Y at 0. Clearing the pair afterwards makes a second call
    // return false and change nothing.
    bool restored = false;
    if (saved_freq_x_ != 0.0 || saved_freq_y_ != 0.0) {
        update_shaping(shaper_type_x_, shaper_type_y_, saved_freq_x_, saved_freq_y_, damping_ratio_x_,
                       damping_ratio_y_);
        restored = true;
    }
    saved_freq_x_ = 0.0;
    saved_freq_y_ = 0.0;
    return restored;
}

void InputShaper::cmd_SET_INPUT_SHAPER(GCodeCommand& command)
{
    // The current settings are the defaults, so a parameter left out keeps its value and a bare
    // command reapplies what is in force.
    const double damping_x = command.get_float("DAMPING_RATIO_X", damping_ratio_x_, 0.0, 1.0);
    const double damping_y = command.get_float("DAMPING_RATIO_Y", damping_ratio_y_, 0.0, 1.0);
    const double freq_x = command.get_float("SHAPER_FREQ_X", shaper_freq_x_, 0.0);
    const double freq_y = command.get_float("SHAPER_FREQ_Y", shaper_freq_y_, 0.0);
    int type_x = shaper_type_x_;
    int type_y = shaper_type_y_;
    // Names are matched exactly; a missing or unknown one changes nothing.
    const auto& types = shaper_types();
    auto both = types.find(command.get("SHAPER_TYPE", ""));
    // A known SHAPER_TYPE sets both axes and the per-axis names are then not looked at. Otherwise
    // each axis is matched alone, so one can change while the other keeps its type.
    if (both != types.end()) {
        type_x = type_y = both->second;
    } else {
        auto x = types.find(command.get("SHAPER_TYPE_X", ""));
        if (x != types.end())
            type_x = x->second;
        auto y = types.find(command.get("SHAPER_TYPE_Y", ""));
        if (y != types.end())
            type_y = y->second;
    }
    // A ratio of exactly 1 passes the getter's limits but has no train.
    if (damping_x != damping_ratio_x_ && !shaper_damping_has_train(damping_x))
        note_unshaped_axis('X', damping_x);
    // The note appears only when the ratio differs from the stored one, so repeating the same
    // command does not repeat it.
    if (damping_y != damping_ratio_y_ && !shaper_damping_has_train(damping_y))
        note_unshaped_axis('Y', damping_y);
    update_shaping(type_x, type_y, freq_x, freq_y, damping_x, damping_y);
}
