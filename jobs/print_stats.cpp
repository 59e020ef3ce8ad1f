/*
 * Turns the events of a print into one record and computes snapshots of it on demand. A print goes
 * through set_file, then mark_printing, then pauses and resumes, and ends in finish, which freezes
 * the times. Host values are read before the lock is taken, the record changes under the lock, and
 * listeners are called after it is released, so a listener can call the getters. get_status is
 * more than a reader: it advances the filament count and the durations from the caller's time and
 * the last published host values.
 */
#include "jobs/print_stats.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/part_fan.h"
#include "host/printer.h"
#include "jobs/local_task_id.h"
#include "jobs/modules.h"
#include "jobs/print_start_gate.h"
#include "jobs/virtual_sd.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <cmath>
#include <cstring>
#include <mutex>

// Static, so one lock serves every PrintStats object. It is not recursive: a method that holds it
// must not call a public method that locks, nor notify(), whose listeners may read the record.
std::shared_mutex PrintStats::lock_;

namespace {

ListenerSlots<void(int)>& listener_slots()
{
    // Built on the first call, so a listener can be registered before any PrintStats object
    // exists.
    static ListenerSlots<void(int)> slots;
    return slots;
}

bool time_is_set(double time)
{
    // Zero stands for "not set" in the time fields, and the same test tells whether any filament
    // was used. A negative value counts as set.
    return std::fabs(time) > 1e-15;
}

// Copies text into a fixed field, cut to fit, always terminated.
template <size_t N>
void copy_text(char (&field)[N], const std::string& text)
{
    // One byte is kept for the terminator: a name of 300 bytes in a field of 256 keeps its first
    // 255.
    size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    // "/a/b.gcode" gives "b.gcode", and a path that ends in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

PrintStats::PrintStats(Printer& printer) : printer_(printer), clock_(monotonic_seconds)
{
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode != nullptr) {
        // Both handlers capture this, so the object must live as long as the dispatcher can call
        // them.
        gcode->register_command("M117", [this](GCodeCommand& c) { cmd_M117(c); });
        gcode->register_command("SET_PRINT_STATS_INFO", [this](GCodeCommand& c) { cmd_SET_PRINT_STATS_INFO(c); });
    }
    reset();
}

int PrintStats::register_callback(Listener listener)
{
    return listener_slots().add(std::move(listener));
}

void PrintStats::clear_callbacks()
{
    listener_slots().clear();
}

void PrintStats::notify()
{
    // The argument is the constant 1 and says nothing about the change; a listener has to ask the
    // record for the state.
    listener_slots().notify(1);
}

PrintStats::HostValues PrintStats::read_host_values() const
{
    // Takes no lock, so callers run it before they lock. A module that is missing leaves its
    // default: E position 0, extrude factor 1, endstop 0.
    HostValues values;
    if (const GCodeMove* gcode_move = printer_.gcode_move()) {
        GCodeMoveStatus status = gcode_move->get_status();
        // Index 3 is the extruder axis, after X, Y and Z.
        values.e_position = status.commanded_position[3];
        values.extrude_factor = status.extrude_factor;
    }
    if (const auto* toolhead = find_toolhead(printer_)) {
        const Kinematics* kinematics = toolhead->kinematics();
        if (kinematics != nullptr && kinematics->rails.size() > 2 && kinematics->rails[2] != nullptr)
            values.z_position_endstop = kinematics->rails[2]->position_endstop;
    }
    return values;
}

void PrintStats::publish_host_values()
{
    HostValues values = read_host_values();
    std::unique_lock<std::shared_mutex> lock(lock_);
    host_ = values;
}

void PrintStats::update_filament_locked()
{
    // A zero extrude factor (no G-code state) cannot scale anything.
    if (host_.extrude_factor != 0.0)
        filament_used += (host_.e_position - last_e_position) / host_.extrude_factor;
    // Moves on even when the factor was zero, so that the skipped distance is not added by a later
    // call. With a factor of 2, a move from E 100 to E 110 counts as 5 mm, and a retraction takes
    // filament off again.
    last_e_position = host_.e_position;
}

void PrintStats::set_file(const std::string& path, int new_src, const std::string& new_taskid)
{
    // Comes first because it clears the file name and the task id set below. Its notification
    // therefore reaches the listeners before the new file is in the record.
    reset();
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        filename = path;
        src = new_src;
        taskid = new_taskid;
        m_filename_without_path = base_name(path);
        // "0" means that no local task id is drawn yet; mark_printing replaces it when src is 0.
        copy_text(localtask, "0");
    }
    LOG_INFO("print_stats", "filename:%s m_filename_without_path %s src %d taskid %s\n", path.c_str(),
             base_name(path).c_str(), new_src, new_taskid.c_str());
}

void PrintStats::reset_locked()
{
    // The layer total, the slicer's settings, src, the local task id and the base name stay, so
    // snapshots still show them after a reset.
    filename.clear();
    message.clear();
    curr_layer = 0;
    last_e_position = 0.0;
    paused_total = 0.0;
    total_duration = 0.0;
    filament_used = 0.0;
    pause_start_time = 0.0;
    start_time = 0.0;
    pre_extrusion_duration = 0.0;
    taskid = "0";
    state = PRINT_STATE_STANDBY;
}

void PrintStats::reset()
{
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        reset_locked();
    }
    notify();
}

bool PrintStats::reset_if_complete()
{
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        // The test and the reset share one lock, so two callers cannot both get true for the same
        // print. Nothing is notified when the state differs.
        if (state != PRINT_STATE_COMPLETE)
            return false;
        reset_locked();
    }
    notify();
    return true;
}

void PrintStats::mark_printing()
{
    HostValues values = read_host_values();
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        host_ = values;
        double time = clock_();
        // An unset start time means a new print. With a start and an open pause this is a resume:
        // paused at 100 s and resumed at 130 s adds 30 s to paused_total. With a start and no
        // pause the times run on.
        if (!time_is_set(start_time)) {
            start_time = time;
        } else if (time_is_set(pause_start_time)) {
            paused_total += time - pause_start_time;
            pause_start_time = 0.0;
        }
        // Takes the present E position as the new base, so filament moved between the pause and
        // the resume is not counted.
        last_e_position = host_.e_position;
        state = PRINT_STATE_PRINTING;
        // Only a print with src 0 gets a local id, and it keeps that id through its resumes, as it
        // is drawn only while the field is empty or "0".
        if (src != 0) {
            copy_text(localtask, "0");
        } else if (localtask[0] == '\0' || std::strcmp(localtask, "0") == 0) {
            copy_text(localtask, new_local_task_id());
        }
    }
    notify();
    // The listeners may still read the message of the print that ended before.
    std::unique_lock<std::shared_mutex> lock(lock_);
    message.clear();
}

void PrintStats::set_state_and_notify(PrintState new_state, bool unless_ended)
{
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        // A pause that completes after the print was cancelled or failed must not cover that end,
        // so it leaves both the state and the listeners alone.
        if (unless_ended && (state == PRINT_STATE_CANCELLED || state == PRINT_STATE_ERROR))
            return;
        state = new_state;
    }
    notify();
}

void PrintStats::mark_pausing()
{
    // The pause is recorded before its own moves (retraction, lift): the
    // filament they draw back, fed again on the resume, and their time are
    // no part of the print. Recorded only when they come, a paused print
    // would count the retraction as filament taken back for good.
    HostValues values = read_host_values();
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        if (state != PRINT_STATE_CANCELLED && state != PRINT_STATE_ERROR && !time_is_set(pause_start_time)) {
            host_ = values;
            pause_start_time = clock_();
            update_filament_locked();
        }
    }
    // Called after the lock is released, since it locks again. It tests the state once more
    // because the print may have ended in between.
    set_state_and_notify(PRINT_STATE_PAUSING, true);
}

void PrintStats::mark_paused()
{
    HostValues values = read_host_values();
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        host_ = values;
        // After mark_pausing the earlier pause time stands. Without it, the pause and the filament
        // up to now are recorded here.
        if (!time_is_set(pause_start_time)) {
            pause_start_time = clock_();
            update_filament_locked();
        }
    }
    set_state_and_notify(PRINT_STATE_PAUSED, true);
}

void PrintStats::mark_resuming()
{
    // The pause time stays open, so the resume's own moves count as paused time until
    // mark_printing closes it.
    set_state_and_notify(PRINT_STATE_RESUMING, false);
}

void PrintStats::mark_cancelling()
{
    set_state_and_notify(PRINT_STATE_CANCELLING, false);
}

void PrintStats::finish(PrintState new_state, const std::string& new_message)
{
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        state = new_state;
        message = new_message;
        // Clearing start_time stops get_status from advancing the times. A second end, such as an
        // error after a cancel, changes the state and the message but keeps the duration.
        if (time_is_set(start_time)) {
            total_duration = clock_() - start_time;
            start_time = 0.0;
            // A print that used no filament counts wholly as time before extrusion.
            if (!time_is_set(filament_used))
                pre_extrusion_duration = total_duration - paused_total;
        }
    }
    notify();
}

void PrintStats::mark_complete()
{
    finish(PRINT_STATE_COMPLETE, "");
}

void PrintStats::mark_cancelled()
{
    finish(PRINT_STATE_CANCELLED, "");
}

void PrintStats::mark_error(const std::string& error_message)
{
    finish(PRINT_STATE_ERROR, error_message);
}

void PrintStats::set_file_info(SliceParam info)
{
    std::unique_lock<std::shared_mutex> lock(lock_);
    file_info = info;
}

PrintStatsInfo PrintStats::get_status(double eventtime, PrintStatsInfo* copy)
{
    PrintStatsInfo info{};
    // Values other threads keep atomic or fixed since start-up.
    double speed_factor = 0.0;
    double base_z = 0.0;
    if (const GCodeMove* gcode_move = printer_.gcode_move()) {
        speed_factor = gcode_move->get_speed_factor();
        base_z = gcode_move->get_base_z();
    }
    double fan_speed = printer_.part_fan() != nullptr ? printer_.part_fan()->speed() : 0.0;
    int64_t file_position = 0;
    int64_t file_size = 0;
    if (const VirtualSD* sd = find_virtual_sdcard(printer_)) {
        file_position = sd->file_position();
        file_size = sd->file_size();
    }

    // Locked for writing, because the filament and the durations below are stored back into the
    // record.
    std::unique_lock<std::shared_mutex> lock(lock_);
    // An open pause is added to this local copy only; added to paused_total, it would be counted
    // again by every later snapshot. eventtime must come from the same time base as clock_.
    double paused = paused_total;
    if (time_is_set(start_time)) {
        if (time_is_set(pause_start_time))
            paused += eventtime - pause_start_time;
        else
            update_filament_locked();
        total_duration = eventtime - start_time;
        // The value is renewed until the first filament is counted and then stays, so it is as
        // fine as the interval between calls.
        if (!time_is_set(filament_used))
            pre_extrusion_duration = total_duration - paused;
    }
    // Started at 100 s and asked at 400 s, with 40 s before extrusion and 60 s of pauses, gives
    // 300 - 40 - 60 = 200 s.
    info.print_duration = total_duration - pre_extrusion_duration - paused;
    double percent = speed_factor * 100.0;
    info.print_speed_mode = percent < 100.0 ? 1.0 : (percent > 100.0 ? 3.0 : 2.0);
    info.fan_speed_pct = fan_speed * 100.0;
    info.z_comp = printer_.gcode_move() != nullptr ? base_z - host_.z_position_endstop : 0.0;
    copy_text(info.filename, m_filename_without_path);
    copy_text(info.localtask, localtask);
    copy_text(info.taskid, taskid);
    info.curr_layer = curr_layer;
    info.total_layers = total_layers;
    info.total_duration = total_duration;
    info.filament_used = filament_used;
    info.src = src;
    info.state = state;
    info.message = message;
    info.file_info = file_info;
    info.progress = 0;
    bool running = state == PRINT_STATE_PRINTING || state == PRINT_STATE_PAUSED || state == PRINT_STATE_PAUSING ||
                   state == PRINT_STATE_RESUMING || state == PRINT_STATE_CANCELLING;
    // Outside a running print the progress is 0, also after a complete one. The fraction is cut,
    // not rounded: 999 of 1000 bytes gives 99.
    if (running && file_size > 0) {
        double progress = static_cast<double>(file_position) / static_cast<double>(file_size) * 100.0;
        progress = progress < 0.0 ? 0.0 : (progress > 100.0 ? 100.0 : progress);
        info.progress = static_cast<int32_t>(progress);
    }
    if (copy != nullptr)
        *copy = info;
    return info;
}

PrintState PrintStats::get_state() const
{
    std::shared_lock<std::shared_mutex> lock(lock_);
    return state;
}

double PrintStats::get_elapsed_time() const
{
    double time = clock_();
    std::shared_lock<std::shared_mutex> lock(lock_);
    // Pauses are included. The result is a duration only between mark_printing and finish, as
    // start_time is 0 otherwise.
    return time - start_time;
}

std::string PrintStats::get_taskid() const
{
    std::shared_lock<std::shared_mutex> lock(lock_);
    return taskid;
}

void PrintStats::set_taskid(const std::string& new_taskid)
{
    std::unique_lock<std::shared_mutex> lock(lock_);
    taskid = new_taskid;
}

std::string PrintStats::get_held_file() const
{
    std::shared_lock<std::shared_mutex> lock(lock_);
    // The file name outlives the end of a print, so the state decides; both are read under one
    // lock to belong together.
    return print_state_holds_printer(state) ? filename : std::string();
}

void PrintStats::cmd_SET_PRINT_STATS_INFO(GCodeCommand& command)
{
    int current = command.get_int("CURRENT_LAYER", 0);
    int total = command.get_int("TOTAL_LAYERS", 0);
    std::unique_lock<std::shared_mutex> lock(lock_);
    // Zero stands for a parameter that was not given. Layer 12 of 10 is stored as 10, while a
    // layer given alone is stored as it comes.
    if (current != 0 && total != 0) {
        total_layers = total;
        // Compared as unsigned numbers: a negative layer counts as past the top.
        curr_layer = static_cast<unsigned>(current) > static_cast<unsigned>(total) ? total : current;
        file_info.total_layers = static_cast<uint32_t>(total);
    } else if (current != 0) {
        curr_layer = current;
    } else if (total != 0) {
        total_layers = total;
        file_info.total_layers = static_cast<uint32_t>(total);
    }
}

void PrintStats::cmd_M117(GCodeCommand&)
{
    {
        std::unique_lock<std::shared_mutex> lock(lock_);
        // A message shown while no print runs starts none: the state, and
        // the figures of the print that ended, stay as they are.
        if (state != PRINT_STATE_PRINTING)
            return;
        message.clear();
        // M117 during a print starts its times again: with start_time cleared, mark_printing takes
        // the branch of a new print. The filament, the layers and the file are kept.
        paused_total = 0.0;
        total_duration = 0.0;
        pause_start_time = 0.0;
        start_time = 0.0;
        pre_extrusion_duration = 0.0;
    }
    mark_printing();
}

PrintState print_stats_get_state()
{
    // The process printer must exist, as its pointer is dereferenced; only its statistics may be
    // missing.
    PrintStats* stats = find_print_stats(*get_printer());
    return stats == nullptr ? PRINT_STATE_STANDBY : stats->get_state();
}

std::string print_stats_get_held_file()
{
    PrintStats* stats = find_print_stats(*get_printer());
    return stats == nullptr ? std::string() : stats->get_held_file();
}
