#include "jobs/pause_resume.h"

#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/gcode_move.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "jobs/modules.h"
#include "jobs/power_loss_snapshots.h"
#include "jobs/print_stats.h"
#include "jobs/virtual_sd.h"
#include "motion/modules.h"
#include "motion/toolhead.h"
#include "platform/buzzer.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const PAUSE_HELP = "Pauses the current print";
const char* const RESUME_HELP = "Resumes the print from a pause";
const char* const CLEAR_PAUSE_HELP = "Clears the current paused state without resuming the print";
const char* const CANCEL_HELP = "Cancel the current print";

// Static so that the screen and the cloud client can register before a
// printer exists; zero at program start.
ListenerSlots<void(int)> listeners;

// A number as the batches write it ("%f").
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

} // namespace

PauseResume::PauseResume(Printer& printer, const std::string& section)
    : printer_(printer), alarm_(buzzer_request_repeat)
{
    if (printer_.configfile() != nullptr)
        recover_velocity_ = printer_.configfile()->read_float(section, "recover_velocity", 50.0);
    printer_.on_event(event_key("open", MODULE_NUMBER), [this] { handle_connect(); });
    GCodeDispatch* gcode = printer_.gcode();
    auto add = [gcode, this](const char* name, void (PauseResume::*handler)(GCodeCommand&), const char* help) {
        gcode->register_command(name, [this, handler](GCodeCommand& c) { (this->*handler)(c); }, false, help);
    };
    add("M76", &PauseResume::cmd_PAUSE, PAUSE_HELP);
    add("M601", &PauseResume::cmd_PAUSE, PAUSE_HELP);
    add("PAUSE", &PauseResume::cmd_PAUSE, PAUSE_HELP);
    add("M75", &PauseResume::cmd_RESUME, RESUME_HELP);
    add("M602", &PauseResume::cmd_RESUME, RESUME_HELP);
    add("RESUME", &PauseResume::cmd_RESUME, RESUME_HELP);
    add("CLEAR_PAUSE", &PauseResume::cmd_CLEAR_PAUSE, CLEAR_PAUSE_HELP);
    add("M77", &PauseResume::cmd_CANCEL_PRINT, CANCEL_HELP);
    add("M603", &PauseResume::cmd_CANCEL_PRINT, CANCEL_HELP);
    add("CANCEL_PRINT", &PauseResume::cmd_CANCEL_PRINT, CANCEL_HELP);
    add("M600", &PauseResume::cmd_M600, "");
    add("STOP_RESUME", &PauseResume::cmd_STOP_RESUME, RESUME_HELP);
    add("STOP_PRINT", &PauseResume::cmd_STOP_PRINT, CANCEL_HELP);
}

int PauseResume::register_callback(Listener listener)
{
    return listeners.add(std::move(listener));
}

void PauseResume::clear_callbacks()
{
    listeners.clear();
}

void PauseResume::notify(int code)
{
    listeners.notify(code);
}

void PauseResume::handle_connect()
{
    printer_.create_module("virtual_sdcard");
    virtual_sd_ = find_virtual_sdcard(printer_);
}

bool PauseResume::file_print_active() const
{
    return virtual_sd_ != nullptr && virtual_sd_->is_active();
}

int PauseResume::stats_state() const
{
    PrintStats* stats = find_print_stats(printer_);
    return stats != nullptr ? stats->get_state() : PRINT_STATE_STANDBY;
}

bool PauseResume::no_print_started() const
{
    // Standby: no print since the printer started (or since its file was
    // unloaded), unless a file was just selected and its timer is yet to run.
    return !file_print_held_ && stats_state() == PRINT_STATE_STANDBY && !file_print_active();
}

bool PauseResume::no_print() const
{
    // The print-from-file module stays active after the end of its file:
    // the statistics tell whether the print has ended.
    if (file_print_held_)
        return false;
    int state = stats_state();
    return state == PRINT_STATE_COMPLETE || state == PRINT_STATE_CANCELLED || state == PRINT_STATE_ERROR ||
           no_print_started();
}

void PauseResume::run_batch(const std::vector<std::string>& lines)
{
    printer_.gcode()->run_gcode(lines);
}

void PauseResume::wait_for_moves()
{
    if (printer_.toolhead() != nullptr)
        printer_.toolhead()->wait_until_idle();
}

void PauseResume::pause_source()
{
    if (source_hold_active_)
        return;
    if (file_print_active() && !no_print()) {
        file_print_held_ = true;
        virtual_sd_->pause_print();
    } else {
        file_print_held_ = false;
        printer_.gcode()->reply_info("action:paused");
    }
    source_hold_active_ = true;
}

void PauseResume::resume_source()
{
    if (file_print_held_) {
        virtual_sd_->resume_print();
        file_print_held_ = false;
    } else {
        printer_.gcode()->reply_info("action:resumed");
    }
    source_hold_active_ = false;
}

void PauseResume::cmd_PAUSE(GCodeCommand& command)
{
    if (print_paused.load()) {
        command.respond_info("Print already paused", true);
        return;
    }
    // With no print running (none since the printer started, or the last
    // one has ended) a pause would retract and lift for nothing, cold and
    // unhomed as the machine may be, and mark a print paused that is not
    // there. The pause inside a filament change parks the nozzle in any
    // case, leaving the record of the print alone.
    bool ended = no_print();
    if (ended && !filament_change_active_) {
        LOG_ERROR("pause_resume", "No print is running: pause refused\n");
        return;
    }
    PrintStats* stats = ended ? nullptr : find_print_stats(printer_);
    state_before_pause_ = stats_state();
    if (stats != nullptr)
        stats->mark_pausing();
    notify(PAUSE_CODE_PAUSE_ACCEPTED);
    pause_source();
    std::vector<std::string> lines{"BREAK_SAVE_STATUS save_reason=cmd_PAUSE_start", "SAVE_GCODE_STATE NAME=PAUSE_STATE"};
    if (!filament_change_active_)
        lines.insert(lines.end(), {"M83", "G1 E-2 F1800", "M82", "G91", "G1 Z10 F600", "G90"});
    run_batch(lines);
    wait_for_moves();
    printer_.gcode()->run_gcode_text("BREAK_SAVE_STATUS save_reason=cmd_PAUSE_end");
    ui_flag_ = false;
    print_paused = true;
    if (stats != nullptr)
        stats->mark_paused();
    notify(PAUSE_CODE_PAUSED);
}

void PauseResume::cmd_RESUME(GCodeCommand& command)
{
    if (!print_paused.load()) {
        command.respond_info("Print is not paused, resume aborted", true);
        return;
    }
    // Read before anything changes: a bad VELOCITY leaves the pause as it was.
    double velocity = command.get_float("VELOCITY", recover_velocity_);
    // Only a pause that marked the statistics paused is marked resuming: the
    // end of a resume brings only those back to printing.
    int state = stats_state();
    PrintStats* stats =
        state == PRINT_STATE_PAUSED || state == PRINT_STATE_PAUSING ? find_print_stats(printer_) : nullptr;
    if (stats != nullptr)
        stats->mark_resuming();
    notify(PAUSE_CODE_RESUME_ACCEPTED);
    std::vector<std::string> lines;
    if (filament_change_active_) {
        if (std::fabs(filament_reheat_temp_) >= 1e-15)
            lines.push_back("M109 S" + number(filament_reheat_temp_));
        lines.insert(lines.end(), {"M83", "G1 E" + number(filament_unload_length_) + "F180", "M82"});
    }
    lines.insert(lines.end(), {"M83", "G1 E2 F180", "G1 E-2 F1800", "G1 E2 F180", "M82"});
    if (!filament_change_active_)
        lines.insert(lines.end(), {"G91", "G1 Z-10 F600", "G90"});
    lines.push_back("RESTORE_GCODE_STATE NAME=PAUSE_STATE MOVE=1 MOVE_SPEED=" + number(velocity));
    run_batch(lines);
    filament_change_active_ = false;
    wait_for_moves();
    bool file_restarts = file_print_held_;
    resume_source();
    // A held file print returns the statistics to printing once its timer
    // runs; a pause of anything else returns them where the pause found them.
    if (stats != nullptr && !file_restarts && stats->get_state() == PRINT_STATE_RESUMING) {
        if (state_before_pause_ == PRINT_STATE_PRINTING)
            stats->mark_printing();
        else
            stats->reset();
    }
    ui_flag_ = false;
    print_paused = false;
    notify(PAUSE_CODE_RESUMED);
}

void PauseResume::forget_pause()
{
    print_paused = false;
    file_print_held_ = false;
    source_hold_active_ = false;
    filament_change_active_ = false;
    ui_flag_ = false;
}

void PauseResume::cmd_CLEAR_PAUSE(GCodeCommand&)
{
    print_paused = false;
    source_hold_active_ = false;
}

void PauseResume::cmd_CANCEL_PRINT(GCodeCommand&)
{
    // With no print since the printer started (or since its file was
    // unloaded) there is nothing to stop: the clean-up would retract a cold
    // nozzle and lift unhomed axes, and a cancelled print would appear.
    if (no_print_started()) {
        LOG_ERROR("pause_resume", "No print is running: cancel refused\n");
        return;
    }
    // The clean-up runs in any other state, but the record of a print that
    // has already ended complete or in error stays as it ended.
    int state = stats_state();
    bool ended = state == PRINT_STATE_COMPLETE || state == PRINT_STATE_ERROR;
    PrintStats* stats = ended ? nullptr : find_print_stats(printer_);
    if (stats != nullptr)
        stats->mark_cancelling();
    notify(PAUSE_CODE_CANCEL_STARTED);
    bool start_line_sent = false;
    // A file at its end is no print to stop: its cancel would mark it cancelled.
    if (file_print_active() && !ended) {
        if (!file_print_held_) {
            printer_.gcode()->run_gcode_text("BREAK_SAVE_STATUS save_reason=cmd_CANCEL_PRINT_start");
            start_line_sent = true;
        }
        virtual_sd_->cancel_print();
    } else if (file_print_held_ && virtual_sd_ != nullptr) {
        virtual_sd_->cancel_print();
    }
    source_hold_active_ = false;
    print_paused = false;
    // The heaters go off at the MCU as the stop is taken, ahead of the
    // clean-up's moves (a stop during a heat-up would otherwise heat on at
    // full power through the retraction, the lift and the homing; a target
    // of 0 alone reaches the MCU only with the heater's next reading, up to
    // a second later). They are set off again at the end, where the nozzle's
    // own rule for the part fan is armed again after the homing.
    if (PrinterHeaters* heaters = find_heaters(printer_))
        heaters->switch_all_off_now(monotonic_seconds());
    run_batch({"M83", "G1 E-2 F1800", "M82", "G91", "G0 Z10 F600", "G90", "G28 X Y", "M104 S0", "M140 S0", "M107",
               "M18"});
    if (stats != nullptr)
        stats->mark_cancelled();
    wait_for_moves();
    printer_.gcode()->run_gcode_text(start_line_sent ? "BREAK_SAVE_STATUS save_reason=cmd_CANCEL_PRINT_end"
                                                           : "BREAK_SAVE_STATUS save_reason=cmd_PAUSE_end");
    if (find_power_loss_snapshots(printer_) != nullptr)
        find_power_loss_snapshots(printer_)->delete_save_files();
    ui_flag_ = false;
    notify(PAUSE_CODE_CANCELLED);
}

void PauseResume::cmd_STOP_PRINT(GCodeCommand&)
{
    notify(PAUSE_CODE_CANCEL_STARTED);
    if ((file_print_active() || file_print_held_) && virtual_sd_ != nullptr)
        virtual_sd_->cancel_print();
    source_hold_active_ = false;
    print_paused = false;
    run_batch({"M104 S0", "M140 S0", "M107", "M18"});
    if (find_print_stats(printer_) != nullptr)
        find_print_stats(printer_)->mark_cancelled();
    wait_for_moves();
    notify(PAUSE_CODE_CANCELLED);
}

void PauseResume::cmd_M600(GCodeCommand& command)
{
    int beeps = command.get_int("B", 1, 0, 5);
    // Lengths: the lines below put the sign themselves, so a negative value
    // given here would write "E--2" (refused by the move's getter) or turn
    // the reload on RESUME into a retraction.
    double retract = std::fabs(command.get_float("E", 2.0));
    double reheat = command.get_float("R", 0.0);
    double unload = std::fabs(command.get_float("U", 50.0));
    double x = command.get_float("X", 0.0);
    double y = command.get_float("Y", 0.0);
    double z = command.get_float("Z", 10.0);
    notify(PAUSE_CODE_FILAMENT_CHANGE);
    filament_unload_length_ = unload;
    filament_change_active_ = true;
    filament_reheat_temp_ = reheat;
    run_batch({"PAUSE", "M83", "G1 E-" + number(retract) + " F1800", "G90",
               "G1 X" + number(x) + " Y" + number(y) + " F3600", "G91", "G1 Z" + number(z) + " F1800", "G90",
               "G1 E-" + number(unload) + " F1800", "M82"});
    if (alarm_)
        alarm_(0, 10, beeps);
}

void PauseResume::cmd_STOP_RESUME(GCodeCommand& command)
{
    // Every parameter is read first: one that is not a number changes nothing.
    double save_z_stop = command.get_float("save_z_stop", 0.0);
    double x = command.get_float("X", 0.0);
    double y = command.get_float("Y", 0.0);
    double z = command.get_float("Z", 0.0);
    double e = command.get_float("E", 0.0);
    double f = command.get_float("F", 0.0);
    std::printf("STOP_RESUME\n");
    GCodeMove* move = printer_.gcode_move();
    double z0 = move != nullptr ? move->get_status().base_position[2] : 0.0;
    if (printer_.gcode_io() != nullptr)
        printer_.gcode_io()->run_gcode_fmt("G28 X Y");
    wait_for_moves();
    double z1 = move != nullptr ? move->get_status().base_position[2] : 0.0;
    if (auto* toolhead = find_toolhead(printer_)) {
        std::vector<double> p = toolhead->get_position();
        toolhead->set_position({p[0], p[1], z1 - z0 + save_z_stop, p[3]}, {0, 1, 2});
    }
    // The power-loss module's own lines (a purge, a wipe) frame the move back.
    PowerLossSnapshots* snapshots = find_power_loss_snapshots(printer_);
    if (snapshots != nullptr && !snapshots->commands_before().empty())
        run_batch(snapshots->commands_before());
    std::string back = "G0 X" + number(x) + " Y" + number(y) + " Z" + number(z) + "  F12000";
    run_batch({"G0 Z" + number(z) + "  F12000", back});
    if (snapshots != nullptr && !snapshots->commands_after().empty())
        run_batch(snapshots->commands_after());
    std::printf("cmd_SDCARD_PRINT_FILE_from_break %s\n", back.c_str());
    std::string set_e = "G92  E" + number(e);
    std::string feed = "G1 F" + number(f);
    run_batch({set_e, feed});
    std::printf("cmd_SDCARD_PRINT_FILE_from_break  %s\ncmd_SDCARD_PRINT_FILE_from_break  %s\n", set_e.c_str(),
                feed.c_str());
    wait_for_moves();
    resume_source();
    ui_flag_ = false;
    print_paused = false;
}
