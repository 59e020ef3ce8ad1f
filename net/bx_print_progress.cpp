// The print's reports to the cloud: the listeners of the print statistics and
// of pause and resume (printer host thread), the routine's handling of the
// print-state and resumed events, and the reports built from a snapshot.
#include "host/part_fan.h"
#include "host/printer.h"
#include "heaters/fan_speed_listeners.h"
#include "host/module_numbers.h"
#include "host/gcode_move.h"
#include "jobs/modules.h"
#include "jobs/pause_resume.h"
#include "jobs/print_stats.h"
#include "net/bx_app_internal.h"
#include "net/bx_report.h"
#include "platform/clock.h"
#include "platform/filament_sensor.h"
#include "platform/log.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

bx_print_record_t record;
std::mutex record_lock;
std::atomic<int> last_posted_state{-1};
int previous_event_state = 0;  // routine

bool active(int state)
{
    return state == PRINT_STATE_PRINTING || state == PRINT_STATE_PAUSED ||
           (state >= PRINT_STATE_PAUSING && state <= PRINT_STATE_CANCELLING);
}

bool connected()
{
    return bx_app_get_connect_state() == BX_APP_STATE_CONNECTED;
}

double remain_minutes(const PrintStatsInfo& info)
{
    if (info.file_info.estimated_time <= 0)
        return -1.0;
    double remain = std::floor(static_cast<double>(info.file_info.estimated_time) - info.print_duration);
    if (remain < 0)
        remain = 0;
    return static_cast<double>(static_cast<float>(remain) / 60.0f);
}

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
    json_add_number_to_object(data, "progress", info.progress < 0 ? 0 : info.progress);
    json_add_number_to_object(data, "supplies_usage", info.filament_used < 0 ? 0 : info.filament_used);
    json_add_number_to_object(data, "total_layers", info.total_layers == 0 ? -1 : info.total_layers);
    json_add_number_to_object(data, "curr_layer",
                              info.curr_layer == 0 && info.file_info.slicer_type == 2 ? -1 : info.curr_layer);
    json_add_number_to_object(data, "remain_time", remain_minutes(info));
    return data;
}

void set_member(json_item_t* data, const char* key, double value)
{
    json_item_t* item = json_get_object_item(data, key);
    if (item != nullptr)
        json_set_number(item, value);
}

void write_record(const PrintStatsInfo& info, int progress)
{
    if (std::strcmp(info.taskid, "0") == 0)
        return;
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
}

// Pausing or paused: 10402 when the pause came with a runout the sensor
// still reports (detection switched on), else 10401.
int32_t pause_code()
{
    return bx_module().filament_detection.load() != 0 && filament_sensor_present() == 0 ? 10402 : 10401;
}

void report_print(const char* action, const char* state, int32_t code, json_item_t* data, const char* msgid = nullptr)
{
    bx_app_report("print/report", "print", action, msgid, code, state, "", data);
}

} // namespace

bool bx_print_snapshot(PrintStatsInfo* info)
{
    Printer* printer = bx_module().printer.load();
    PrintStats* stats = printer != nullptr ? find_print_stats(*printer) : nullptr;
    if (stats == nullptr)
        return false;
    stats->get_status(monotonic_seconds(), info);
    return true;
}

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
    if (active(module.last_print_state.load()))
        bx_progress_add_task_identity(data);
    json_add_number_to_object(data, "curr_hotbed_temp", module.bed.load());
    json_add_number_to_object(data, "curr_nozzle_temp", module.nozzle.load());
    json_add_number_to_object(data, "target_hotbed_temp", module.bed_target.load());
    json_add_number_to_object(data, "target_nozzle_temp", module.nozzle_target.load());
    bx_app_report("tempature/report", "tempature", "auto", nullptr, 200, "done", "", data);
}

void bx_app_report_settings()
{
    BxModule& module = bx_module();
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

void bx_progress_deinit()
{
    std::lock_guard<std::mutex> guard(record_lock);
    record = {};
    last_posted_state.store(-1);
    previous_event_state = 0;
}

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
        set_member(data, "progress", 100);
        set_member(data, "remain_time", 0);
        char msgid[37];
        bx_new_uuid(msgid);
        {
            std::lock_guard<std::mutex> guard(record_lock);
            bx_copy_field(record.msgid, sizeof record.msgid, msgid);
        }
        LOG_INFO("bx_app", "report_msg_id :%s\n", msgid);
        report_print("start", "finished", 200, data, msgid);
        module.work_status.store(1);
        int32_t free_status = 1;
        if (bx_app_connected_link())
            bx_app_post_own_event(BX_EVENT_STATUS, &free_status, sizeof free_status);
        write_record(info, 100);
    } else if (state == PRINT_STATE_PRINTING &&
               (previous_event_state == 0 || (previous_event_state >= 3 && previous_event_state <= 5))) {
        LOG_INFO("bx_app", "report busy\n");
        bx_app_report_status("busy");
        module.work_status.store(0);
        bool printing = info.filament_used > 0.2;
        json_item_t* data = data_block(info, true);
        if (!printing)
            set_member(data, "progress", 0);
        report_print("start", printing ? "printing" : "preheating", 200, data);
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
}

void bx_progress_on_connected() {}

void bx_progress_check() {}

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
    last_posted_state.store(state);
    if (state != PRINT_STATE_CANCELLING && state != PRINT_STATE_COMPLETE)
        return;
    std::string taskid = stats->get_taskid();
    bool same_task;
    {
        std::lock_guard<std::mutex> guard(record_lock);
        same_task = taskid == record.taskid;
    }
    if (!same_task)
        return;
    PrintStatsInfo info{};
    stats->get_status(monotonic_seconds(), &info);
    write_record(info, state == PRINT_STATE_COMPLETE ? 100 : info.progress);
}

void bx_app_print_task_callback(int code)
{
    if (code == PAUSE_CODE_RESUMED && connected())
        bx_app_queue_latest(BX_EVENT_RESUMED, 0);
}

void bx_app_watch_printer(Printer& printer)
{
    bx_module().printer.store(&printer);
    PrintStats::register_callback(bx_app_print_state_callback);
    PauseResume::register_callback(bx_app_print_task_callback);
    fan_register_speed_listener(bx_app_fan_callback);
    printer.on_event(event_key(Z_OFFSET_CHANGED_EVENT, MODULE_CLOUD_CLIENT), [] { bx_app_request_settings_report(); });
}
