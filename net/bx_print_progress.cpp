// The print's reports to the cloud: the listeners of the print statistics and
// of pause and resume (printer host thread), the routine's handling of the
// print-state and resumed events, and the reports built from a snapshot.
#include "host/part_fan.h"
#include "host/printer.h"
#include "heaters/fan_speed_listeners.h"
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heater_bed.h"
#include "host/module_numbers.h"
#include "host/gcode_move.h"
#include "jobs/modules.h"
#include "jobs/pause_resume.h"
#include "jobs/print_stats.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "net/bx_app_internal.h"
#include "net/bx_report.h"
#include "platform/clock.h"
#include "platform/filament_sensor.h"
#include "platform/log.h"
#include "platform/qm_time.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

namespace {

// The record is written by the host thread (listeners) and the routine:
// every access goes through this one lock, and the file is replaced whole.
bx_print_record_t record;
// Not recursive: write_record and new_record_msgid take it themselves, so a caller must have let
// go of it first. It stays held while the file is written, which keeps the file and the copy in
// memory in step.
std::mutex record_lock;
// The last state the print-state callback handled; its exchange there drops a repeat of the same
// state. It starts at -1 and goes back to -1 in bx_progress_deinit.
std::atomic<int> last_posted_state{-1};
// The state of the event before this one. bx_progress_on_print_state compares it with PRINTING to
// tell a print that starts from one that goes on after a pause.
int previous_event_state = 0;  // routine

// Progress reporting (routine thread).
bool printing_reported = false;
// The values of the last printing report. Starting at 100 makes a print that reads 0 percent count
// as changed, so the first check past preheating reports it.
int32_t last_progress = 100;
int32_t last_layer = 0;
// The next whole minute of print time that is due a report, counted from 1.
uint64_t minute_counter = 1;
uint64_t last_check_ms = 0;
// Copied at the cancel's start, reported when it ends (listener thread).
std::mutex saved_lock;
double saved_print_time = 0;
int32_t saved_progress = 0;

// Held while snapshot_source runs, so the source must not call bx_print_snapshot or the setter,
// which would lock it a second time.
std::mutex snapshot_lock;
std::function<bool(PrintStatsInfo*)> snapshot_source;

// The range test relies on PAUSING to CANCELLING standing together in the enumeration; a state
// inserted between them counts as active too.
bool active(int state)
{
    return state == PRINT_STATE_PRINTING || state == PRINT_STATE_PAUSED ||
           (state >= PRINT_STATE_PAUSING && state <= PRINT_STATE_CANCELLING);
}

bool connected()
{
    return bx_app_get_connect_state() == BX_APP_STATE_CONNECTED;
}

// Preheating is judged by filament, not by temperature: until more than 0.2 has been used the
// print is reported as "preheating" with progress 0.
bool preheating(const PrintStatsInfo& info)
{
    return info.filament_used <= 0.2;
}

// Minutes left, or -1 when the file gives no estimate. A print that runs past its estimate stays
// at 0. With an estimate of 3600 s and 600.5 s printed, 2999.5 is floored to 2999 s and gives
// about 49.98 minutes.
double remain_minutes(const PrintStatsInfo& info)
{
    if (info.file_info.estimated_time <= 0)
        return -1.0;
    double remain = std::floor(static_cast<double>(info.file_info.estimated_time) - info.print_duration);
    if (remain < 0)
        remain = 0;
    return static_cast<double>(static_cast<float>(remain) / 60.0f);
}

// The localtask member is added only for a local print. That is decided by src being 0 when
// by_source is set, else by the task id being "0"; the two tests read different fields, so callers
// choose on purpose.
void add_identity(json_item_t* data, const PrintStatsInfo& info, bool by_source)
{
    json_add_string_to_object(data, "taskid", info.taskid);
    if (by_source ? info.src == 0 : std::strcmp(info.taskid, "0") == 0)
        json_add_string_to_object(data, "localtask", info.localtask);
}

// The print data block, members in the protocol's order.
json_item_t* data_block(const PrintStatsInfo& info, bool by_source)
{
    json_item_t* data = json_create_object();
    add_identity(data, info, by_source);
    json_add_string_to_object(data, "filename", info.filename);
    json_add_number_to_object(data, "print_time", info.print_duration / 60.0);
    // A negative progress or filament value is sent as 0, and a total of 0 layers as -1.
    json_add_number_to_object(data, "progress", info.progress < 0 ? 0 : info.progress);
    json_add_number_to_object(data, "supplies_usage", info.filament_used < 0 ? 0 : info.filament_used);
    json_add_number_to_object(data, "total_layers", info.total_layers == 0 ? -1 : info.total_layers);
    // Layer 0 becomes -1 only for slicer type 2; for other types 0 is sent as it is. The saved
    // record differs: write_record stores -1 for layer 0 whatever the slicer.
    json_add_number_to_object(data, "curr_layer",
                              info.curr_layer == 0 && info.file_info.slicer_type == 2 ? -1 : info.curr_layer);
    json_add_number_to_object(data, "remain_time", remain_minutes(info));
    return data;
}

// Changes a member that is already there and adds none, so a misspelt key has no effect and gives
// no error.
void set_member(json_item_t* data, const char* key, double value)
{
    json_item_t* item = json_get_object_item(data, key);
    if (item != nullptr)
        json_set_number(item, value);
}

// Saves the print's state so that it can still be reported after a restart. A print with task id
// "0" is not recorded: -1, with the record and the file untouched. The progress is passed apart
// from the snapshot so that a finished print can be stored as 100. The msgid is left alone and
// goes to the file as new_record_msgid set it.
int write_record(const PrintStatsInfo& info, int progress)
{
    if (std::strcmp(info.taskid, "0") == 0)
        return -1;
    std::lock_guard<std::mutex> guard(record_lock);
    bx_copy_field(record.taskid, sizeof record.taskid, info.taskid);
    record.progress = progress < 0 ? 0 : progress;
    bx_copy_field(record.filename, sizeof record.filename, info.filename);
    record.print_time = info.print_duration / 60.0;
    record.filament_used = info.filament_used < 0 ? 0 : info.filament_used;
    record.total_layers = info.total_layers == 0 ? -1 : info.total_layers;
    record.curr_layer = info.curr_layer == 0 ? -1 : info.curr_layer;
    record.remain_time = remain_minutes(info);
    record.slicer = info.file_info.slicer_type;
    bx_print_record_write(record);
    return 0;
}

// Pausing or paused: 10402 when the pause came with a runout the sensor
// still reports (detection switched on), else 10401.
int32_t pause_code()
{
    // The sensor is read anew for each report, so filament put back between "pausing" and "paused"
    // turns 10402 into 10401.
    return bx_module().filament_detection.load() != 0 && filament_sensor_present() == 0 ? 10402 : 10401;
}

// Takes the state before the code and the msgid after the data, while bx_app_report wants them in
// another order; both calls mix strings and numbers, so check the positions when changing either.
void report_print(const char* action, const char* state, int32_t code, json_item_t* data, const char* msgid = nullptr,
                  const char* msg = "")
{
    bx_app_report("print/report", "print", action, msgid, code, state, msg, data);
}

// Sends a fixed progress of 0, whatever the snapshot says, and does not save the record; callers
// that need it saved call write_record themselves. Without a link it returns before any JSON is
// built.
void report_preheating(const PrintStatsInfo& info)
{
    if (!bx_app_connected_link())
        return;
    json_item_t* data = json_create_object();
    add_identity(data, info, true);
    json_add_number_to_object(data, "remain_time", remain_minutes(info));
    json_add_string_to_object(data, "filename", info.filename);
    json_add_number_to_object(data, "print_time", info.print_duration / 60.0);
    json_add_number_to_object(data, "progress", 0);
    json_add_number_to_object(data, "supplies_usage", info.filament_used < 0 ? 0 : info.filament_used);
    json_add_number_to_object(data, "total_layers", info.total_layers == 0 ? -1 : info.total_layers);
    json_add_number_to_object(data, "curr_layer",
                              info.curr_layer == 0 && info.file_info.slicer_type == 2 ? -1 : info.curr_layer);
    report_print("start", "preheating", 200, data);
}

// Saves the record along with the report, but without a link does neither.
void report_printing(const PrintStatsInfo& info)
{
    if (!bx_app_connected_link())
        return;
    report_print("start", "printing", 200, data_block(info, true));
    write_record(info, info.progress);
}

// Gives the report that ends a print an id of its own and keeps it in the record, where
// bx_progress_record_answered looks for it. Only the copy in memory changes here; call it before
// write_record so that the id reaches the file.
std::string new_record_msgid()
{
    // A UUID's 36 characters and the terminator.
    char msgid[37];
    bx_new_uuid(msgid);
    {
        std::lock_guard<std::mutex> guard(record_lock);
        bx_copy_field(record.msgid, sizeof record.msgid, msgid);
    }
    LOG_INFO("bx_app", "report_msg_id :%s\n", msgid);
    return msgid;
}

} // namespace

// An empty function switches back to the live printer's statistics.
void bx_app_testing_set_snapshot(std::function<bool(PrintStatsInfo*)> source)
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    snapshot_source = std::move(source);
}

int bx_app_write_print_record(const PrintStatsInfo& info)
{
    return write_record(info, info.progress);
}

int bx_app_write_print_record_final(const PrintStatsInfo& info)
{
    return write_record(info, 100);
}

// Marks the task as accepted but not yet printing with progress -999. The other fields still hold
// the previous print's values, so bx_progress_report_unfinished sends none of them when it finds
// this mark.
void bx_progress_record_accept(const char* taskid)
{
    std::lock_guard<std::mutex> guard(record_lock);
    bx_copy_field(record.taskid, sizeof record.taskid, taskid);
    record.progress = -999;
    bx_print_record_write(record);
}

void bx_progress_record_answered(const char* msgid)
{
    std::lock_guard<std::mutex> guard(record_lock);
    // Without the test for an empty id, an answer with an empty msgid would match a record that
    // was never reported.
    if (record.msgid[0] == '\0' || std::strcmp(record.msgid, msgid) != 0)
        return;
    // 999 lies above the 998 limit in bx_progress_report_unfinished, so an answered record is not
    // reported again.
    record.progress = 999;
    bx_print_record_write(record);
    LOG_INFO("bx_app", "report_msg_id : %s rec_msg_id %s\n", msgid, record.msgid);
}

bx_print_record_t bx_progress_record()
{
    std::lock_guard<std::mutex> guard(record_lock);
    return record;
}

// False, with info untouched, when the printer or its statistics are not there yet. A source set
// for testing takes precedence, and its result is returned as it is.
bool bx_print_snapshot(PrintStatsInfo* info)
{
    {
        std::lock_guard<std::mutex> guard(snapshot_lock);
        if (snapshot_source)
            return snapshot_source(info);
    }
    Printer* printer = bx_module().printer.load();
    PrintStats* stats = printer != nullptr ? find_print_stats(*printer) : nullptr;
    if (stats == nullptr)
        return false;
    stats->get_status(monotonic_seconds(), info);
    return true;
}

// Adds nothing when there is no snapshot; the report then goes out without a task id.
void bx_progress_add_task_identity(json_item_t* data)
{
    PrintStatsInfo info{};
    if (bx_print_snapshot(&info))
        add_identity(data, info, false);
}

void bx_app_report_temperature()
{
    BxModule& module = bx_module();
    json_item_t* data = json_create_object();
    // Outside a running or paused print the report carries temperatures only.
    if (active(module.last_print_state.load()))
        bx_progress_add_task_identity(data);
    json_add_number_to_object(data, "curr_hotbed_temp", module.bed.load());
    json_add_number_to_object(data, "curr_nozzle_temp", module.nozzle.load());
    json_add_number_to_object(data, "target_hotbed_temp", module.bed_target.load());
    json_add_number_to_object(data, "target_nozzle_temp", module.nozzle_target.load());
    bx_app_report("tempature/report", "tempature", "auto", nullptr, 200, "done", "", data);
}

// The targets as the heaters hold them now: a cloud "update" that has just
// set them is reported with what it applied, not with what the status bar
// read before.
namespace {
// The conversion to int drops the fraction, so 219.9 is stored as 219. A heater that is not found
// leaves its last stored target in place.
void refresh_targets(BxModule& module)
{
    Printer* printer = module.printer.load();
    if (printer == nullptr)
        return;
    if (PrinterExtruder* extruder = find_extruder(*printer))
        if (Heater* heater = extruder->get_heater())
            module.nozzle_target.store(static_cast<int>(heater->target()));
    if (PrinterHeaterBed* bed = find_heater_bed(*printer))
        if (Heater* heater = bed->heater())
            module.bed_target.store(static_cast<int>(heater->target()));
}
} // namespace

void bx_app_report_settings()
{
    BxModule& module = bx_module();
    refresh_targets(module);
    PrintStatsInfo info{};
    bool have = bx_print_snapshot(&info);
    json_item_t* data = json_create_object();
    json_add_string_to_object(data, "taskid", have ? info.taskid : "0");
    json_add_string_to_object(data, "localtask", have ? info.localtask : "0");
    json_add_number_to_object(data, "curr_hotbed_temp", module.bed.load());
    json_add_number_to_object(data, "curr_nozzle_temp", module.nozzle.load());
    json_item_t* settings = json_add_object_to_object(data, "settings");
    json_add_number_to_object(settings, "target_nozzle_temp", module.nozzle_target.load());
    json_add_number_to_object(settings, "target_hotbed_temp", module.bed_target.load());
    json_add_number_to_object(settings, "fan_speed_pct", have ? info.fan_speed_pct : 0);
    json_add_number_to_object(settings, "print_speed_mode", have ? info.print_speed_mode : 2);
    char z_comp[32];
    std::snprintf(z_comp, sizeof z_comp, "%.2f", have ? info.z_comp : 0.0);
    json_add_string_to_object(settings, "z_comp", z_comp);
    bx_app_report("print/report", "print", "update", nullptr, 200, "updated", "", data);
}

void bx_progress_init()
{
    std::lock_guard<std::mutex> guard(record_lock);
    bx_print_record_read(&record);
    LOG_INFO("bx_app", "read record taskid %s progress%d\n", record.taskid, record.progress);
}

// Resets the state in memory only. The file is not written, so bx_progress_init can read the last
// record back.
void bx_progress_deinit()
{
    std::lock_guard<std::mutex> guard(record_lock);
    record = {};
    last_posted_state.store(-1);
    previous_event_state = 0;
    printing_reported = false;
    last_progress = 100;
    last_layer = 0;
    minute_counter = 1;
    last_check_ms = 0;
}

// Turns a queued state change into its report. The data comes from a fresh snapshot, not from the
// event, so it may be newer than the state being handled.
void bx_progress_on_print_state(int32_t state)
{
    PrintStatsInfo info{};
    if (!bx_print_snapshot(&info)) {
        previous_event_state = state;
        return;
    }
    BxModule& module = bx_module();
    if (state == PRINT_STATE_PAUSED) {
        LOG_INFO("bx_app", "paused\n");
        report_print("pause", "paused", pause_code(), data_block(info, true));
        write_record(info, info.progress);
    } else if (state == PRINT_STATE_COMPLETE) {
        json_item_t* data = data_block(info, true);
        // The snapshot may end short of 100 percent or with time left; a finished print is
        // reported as 100 and 0 regardless.
        set_member(data, "progress", 100);
        set_member(data, "remain_time", 0);
        // Must come before write_record below, which puts this id and progress 100 into the file.
        // If the answer never comes, the saved record lets the result be reported again.
        std::string msgid = new_record_msgid();
        report_print("start", "finished", 200, data, msgid.c_str());
        module.work_status.store(1);
        int32_t free_status = 1;
        if (bx_app_connected_link())
            bx_app_post_own_event(BX_EVENT_STATUS, &free_status, sizeof free_status);
        write_record(info, 100);
    } else if (state == PRINT_STATE_ERROR) {
        // The print ended without its part (a file the machine could not
        // do, a fault that stopped it): a failure, with the print's reason.
        LOG_INFO("bx_app", "print failed: %s\n", info.message.c_str());
        std::string msgid = new_record_msgid();
        report_print("start", "failed", 10105, data_block(info, true), msgid.c_str(), info.message.c_str());
        module.work_status.store(1);
        int32_t free_status = 1;
        if (bx_app_connected_link())
            bx_app_post_own_event(BX_EVENT_STATUS, &free_status, sizeof free_status);
        // Keeps the progress reached, unlike the finished case.
        write_record(info, info.progress);
    } else if (state == PRINT_STATE_PRINTING &&
               (previous_event_state == 0 || (previous_event_state >= 3 && previous_event_state <= 5))) {
        // Reached only from state 0 or 3 to 5, the same numbers bx_progress_report_unfinished
        // counts as ended. Going from PAUSED back to PRINTING is answered by
        // bx_progress_on_resumed instead.
        LOG_INFO("bx_app", "report busy\n");
        bx_app_report_status("busy");
        module.work_status.store(0);
        if (!preheating(info)) {
            report_printing(info);
            last_progress = info.progress;
            last_layer = info.curr_layer;
        } else {
            report_preheating(info);
        }
        // Needed although report_printing saves too: report_preheating does not, and without a
        // link neither of them does.
        write_record(info, info.progress);
        bx_app_report_settings();
    }
    previous_event_state = state;
}

void bx_progress_on_resumed()
{
    PrintStatsInfo info{};
    if (!bx_print_snapshot(&info))
        return;
    report_print("resume", "resumed", 10501, data_block(info, true));
    // After "resumed" the cloud is told the running state again, since a print can be paused while
    // still preheating.
    if (!preheating(info)) {
        report_printing(info);
        last_progress = info.progress;
    } else {
        report_preheating(info);
    }
}

// Repeats the preheating report along with the temperatures. It stops once printing_reported is
// set, as bx_progress_check does after the first filament.
void bx_progress_on_temperature_report()
{
    if (printing_reported || bx_module().last_print_state.load() != PRINT_STATE_PRINTING)
        return;
    PrintStatsInfo info{};
    if (bx_print_snapshot(&info) && preheating(info))
        report_preheating(info);
}

// Reports a saved print whose end was never answered, if the printer now holds another task or its
// print has ended. Progress -999 gives "failed", 100 gives "finished", and less gives "stoped": a
// record at 57 percent goes out as stopped at 57. 999 is skipped.
void bx_progress_report_unfinished()
{
    PrintStatsInfo info{};
    bool have = bx_print_snapshot(&info);
    int last = bx_module().last_print_state.load();
    // A copy, so the lock is free again when new_record_msgid takes it below.
    bx_print_record_t saved = bx_progress_record();
    bool other_task = !have || std::strcmp(info.taskid, saved.taskid) != 0;
    bool ended = last == 0 || (last >= 3 && last <= 5);
    if (saved.taskid[0] != '\0' && saved.progress <= 998 && (other_task || ended)) {
        std::string msgid = new_record_msgid();
        json_item_t* data = json_create_object();
        json_add_string_to_object(data, "taskid", saved.taskid);
        if (saved.progress == -999) {
            json_add_number_to_object(data, "progress", 0);
            report_print("start", "failed", 10105, data, msgid.c_str());
        } else {
            json_add_string_to_object(data, "filename", saved.filename);
            json_add_number_to_object(data, "print_time", saved.print_time);
            json_add_number_to_object(data, "progress", saved.progress);
            json_add_number_to_object(data, "supplies_usage", saved.filament_used);
            json_add_number_to_object(data, "total_layers", saved.total_layers > 0 ? saved.total_layers : -1);
            json_add_number_to_object(data, "curr_layer", saved.curr_layer > 0 ? saved.curr_layer : -1);
            bool finished = saved.progress >= 100;
            json_add_number_to_object(data, "remain_time",
                                      finished ? 0 : (saved.remain_time > 0 ? saved.remain_time : -1));
            if (finished)
                report_print("start", "finished", 200, data, msgid.c_str());
            else
                report_print("stop", "stoped", 10601, data, msgid.c_str());
        }
    }
}

// Tells the cloud the state of a print in progress, and sets the flags so that bx_progress_check
// carries on from here without repeating this report at once.
void bx_progress_report_running()
{
    PrintStatsInfo info{};
    if (!bx_print_snapshot(&info))
        return;
    int last = bx_module().last_print_state.load();
    if (last == PRINT_STATE_PRINTING) {
        if (preheating(info)) {
            report_preheating(info);
            write_record(info, info.progress);
            printing_reported = false;
        } else {
            report_printing(info);
            printing_reported = true;
        }
    } else if (last == PRINT_STATE_PAUSED) {
        report_print("pause", "paused", pause_code(), data_block(info, true));
        write_record(info, info.progress);
    }
    last_check_ms = qm_time_monotonic_ms();
    last_progress = info.progress;
}

// Looks at most once per 100 ms and reports when the percentage or layer changes, when printing is
// first seen, and when a minute of print time is due.
void bx_progress_check()
{
    uint64_t now = qm_time_monotonic_ms();
    if (now - last_check_ms <= 100 || bx_module().last_print_state.load() != PRINT_STATE_PRINTING) {
        if (now - last_check_ms > 100)
            last_check_ms = now;
        return;
    }
    last_check_ms = now;
    PrintStatsInfo info{};
    if (!bx_print_snapshot(&info))
        return;
    if (preheating(info)) {
        // Clearing the flag makes the first check after preheating send the temperatures and a
        // printing report even if progress and layer are unchanged.
        printing_reported = false;
        return;
    }
    if (info.progress != last_progress || info.curr_layer != last_layer) {
        report_printing(info);
        last_progress = info.progress;
        last_layer = info.curr_layer;
    }
    if (!printing_reported) {
        bx_app_report_temperature();
        report_printing(info);
        last_progress = info.progress;
    }
    if (info.print_duration <= 59.9) {
        printing_reported = true;
        minute_counter = 1;
    } else if (info.print_duration < static_cast<double>(minute_counter) * 60.0) {
        printing_reported = true;
    } else {
        // At 60.0 s with the counter at 1 the report goes out and the counter becomes 2, so the
        // next one is due at 120 s.
        report_printing(info);
        printing_reported = true;
        minute_counter++;
    }
}

// Runs on the host thread. While connected it only queues the state for the routine, which builds
// the report; while offline there is nobody to report to, so it saves the outcome in the record
// itself.
void bx_app_print_state_callback(int value)
{
    BxModule& module = bx_module();
    Printer* printer = module.printer.load();
    PrintStats* stats = printer != nullptr ? find_print_stats(*printer) : nullptr;
    if (stats == nullptr)
        return;
    if (connected()) {
        if (value != 1)
            return;
        int state = stats->get_state();
        module.last_print_state.store(state);
        if (last_posted_state.exchange(state) != state)
            bx_app_queue_latest(BX_EVENT_PRINT_STATE, state);
        return;
    }
    int state = stats->get_state();
    module.last_print_state.store(state);
    // Noted as posted although nothing was queued, so the same state is not queued as a change
    // after a reconnect.
    last_posted_state.store(state);
    if (state != PRINT_STATE_CANCELLING && state != PRINT_STATE_COMPLETE)
        return;
    std::string taskid = stats->get_taskid();
    bool same_task;
    {
        // The block ends the lock before write_record below, which takes it again and would
        // otherwise deadlock.
        std::lock_guard<std::mutex> guard(record_lock);
        same_task = taskid == record.taskid;
    }
    if (!same_task)
        return;
    PrintStatsInfo info{};
    stats->get_status(monotonic_seconds(), &info);
    // Only a task already in the record gets here, so an offline print of another task does not
    // overwrite what is still to be reported.
    write_record(info, state == PRINT_STATE_COMPLETE ? 100 : info.progress);
}

void bx_app_print_task_callback(int code)
{
    if (!connected())
        return;
    PrintStatsInfo info{};
    if (!bx_print_snapshot(&info))
        return;
    // The duration and progress saved when the cancel starts replace the snapshot's when it ends.
    // If it began at 57 percent, "stoped" and the record say 57, whatever the statistics read by
    // then.
    if (code == PAUSE_CODE_CANCEL_STARTED) {
        std::lock_guard<std::mutex> guard(saved_lock);
        saved_print_time = info.print_duration;
        saved_progress = info.progress;
    } else if (code == PAUSE_CODE_CANCELLED) {
        std::lock_guard<std::mutex> guard(saved_lock);
        info.print_duration = saved_print_time;
        info.progress = saved_progress;
    }
    bx_report_t request;
    // Reports from this thread are handed to the routine as an event, not sent directly. One that
    // bx_report_fill does not accept is dropped, and the JSON is released either way.
    auto post = [&](const char* action, const char* state, int32_t code_value, const char* msgid) {
        json_item_t* data = data_block(info, false);
        char* text = json_print_unformatted(data);
        json_delete(data);
        if (bx_report_fill(&request, "print/report", "print", action, state, code_value, "", text, msgid) == 0)
            bx_app_post_in_order(BX_EVENT_REPORT, &request, sizeof request);
        json_free(text);
    };
    switch (code) {
    case PAUSE_CODE_PAUSE_ACCEPTED:
        LOG_INFO("bx_app", "pausing\n");
        post("pause", "pausing", pause_code(), "");
        write_record(info, info.progress);
        break;
    case PAUSE_CODE_RESUME_ACCEPTED:
        LOG_INFO("bx_app", "resuming\n");
        post("resume", "resuming", 10501, "");
        write_record(info, info.progress);
        break;
    case PAUSE_CODE_RESUMED:
        LOG_INFO("bx_app", "resumed\n");
        // Only signals the routine; bx_progress_on_resumed builds the report from its own
        // snapshot.
        bx_app_queue_latest(BX_EVENT_RESUMED, 0);
        write_record(info, info.progress);
        break;
    case PAUSE_CODE_CANCEL_STARTED:
        LOG_INFO("bx_app", "canceling\n");
        post("stop", "stopping", 10601, "");
        write_record(info, info.progress);
        break;
    case PAUSE_CODE_CANCELLED: {
        LOG_INFO("bx_app", "canceled\n");
        std::string msgid = new_record_msgid();
        post("stop", "stoped", 10601, msgid.c_str());
        bx_module().work_status.store(1);
        int32_t free_status = 1;
        // Posted after the "stoped" report through the same ordered call, so the cloud learns of
        // the stop before the printer shows as free.
        if (bx_app_connected_link())
            bx_app_post_in_order(BX_EVENT_STATUS, &free_status, sizeof free_status);
        write_record(info, info.progress);
        break;
    }
    default:
        break;
    }
}

void bx_app_watch_printer(Printer& printer)
{
    // Stored before the listeners are registered, because they find the statistics through this
    // pointer. It is the address that is kept, so the printer must outlive its use here.
    bx_module().printer.store(&printer);
    PrintStats::register_callback(bx_app_print_state_callback);
    PauseResume::register_callback(bx_app_print_task_callback);
    fan_register_speed_listener(bx_app_fan_callback);
    printer.on_event(event_key(Z_OFFSET_CHANGED_EVENT, MODULE_CLOUD_CLIENT), [] { bx_app_request_settings_report(); });
}
