// Inbound cloud messages, on the routine's thread: every command that is not
// itself an answer is acknowledged with its msgid; an answer to the print
// report record's msgid marks the record as reported; the commands are then
// dispatched by their type.
#include "host/printer.h"
#include "jobs/file_explorer.h"
#include "jobs/modules.h"
#include "jobs/pause_resume.h"
#include "jobs/print_stats.h"
#include "jobs/print_task.h"
#include "net/bx_app_internal.h"
#include "net/bx_numbers.h"
#include "net/bx_report.h"
#include "net/bx_video_route.h"
#include "platform/device_path.h"
#include "platform/filament_sensor.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/qm_utils.h"
#include "platform/store_files.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>

namespace {

// The cloud's last "start": a member the command lacks keeps its value (the
// file size) or its default. The handler gets a copy of it.
RemotePrintTask remote_task = {};
std::mutex remote_task_lock;

pthread_rwlock_t ota_lock = PTHREAD_RWLOCK_INITIALIZER;
bx_ota_info_t ota_info = {};
std::atomic<void (*)(const bx_ota_info_t&)> ota_start_hook{nullptr};

std::mutex print_control_lock;
BxPrintControl print_control = {};

std::mutex recommend_lock;
bx_recommend_list_t recommend = {};

ExplorerList usb_listing = {};
ExplorerList local_listing = {};

const char* text_of(json_item_t* parent, const char* name)
{
    json_item_t* item = json_get_object_item(parent, name);
    return json_is_string(item) ? json_get_string(item) : nullptr;
}

int current_state()
{
    return bx_module().last_print_state.load();
}

std::string current_taskid()
{
    Printer* printer = bx_module().printer.load();
    PrintStats* stats = printer != nullptr ? find_print_stats(*printer) : nullptr;
    if (stats != nullptr)
        return stats->get_taskid();
    PrintStatsInfo info{};
    return bx_print_snapshot(&info) ? info.taskid : "0";
}

std::atomic<int> paused_override{-1};

bool paused_flag()
{
    int forced = paused_override.load();
    if (forced >= 0)
        return forced != 0;
    Printer* printer = bx_module().printer.load();
    PauseResume* pause = printer != nullptr ? find_pause_resume(*printer) : nullptr;
    return pause != nullptr && pause->is_paused();
}

// A print reply: the data is the current task id (and again as "localtask"
// when it is "0").
void reply(const char* action, const char* state, int32_t code)
{
    std::string taskid = current_taskid();
    json_item_t* data = json_create_object();
    json_add_string_to_object(data, "taskid", taskid.c_str());
    if (taskid == "0")
        json_add_string_to_object(data, "localtask", taskid.c_str());
    bx_app_report("print/report", "print", action, nullptr, code, state, "", data);
}

// The printing page runs the cloud's pause, resume and stop as if the user
// had pressed its button, with the page's own checks (a resume during a
// filament runout is refused there).
void request_from_page(void (*BxPrintControl::*which)(), const char* what)
{
    void (*request)() = nullptr;
    {
        std::lock_guard<std::mutex> guard(print_control_lock);
        request = print_control.*which;
    }
    if (request == nullptr) {
        LOG_ERROR("bx_app", "no printing page for the %s\n", what);
        return;
    }
    request();
}

bool print_active(int state)
{
    return state == 1 || state == 2 || (state >= 6 && state <= 8);
}

int32_t pausing_code()
{
    return bx_module().filament_detection.load() != 0 && filament_sensor_present() == 0 ? 10402 : 10401;
}

void pause_command(const char* taskid)
{
    std::string current = current_taskid();
    LOG_INFO("bx_app", "pause taskid: %s cur_taskid: %s\n", taskid, current.c_str());
    int state = current_state();
    bool paused = paused_flag();
    if (current != taskid) {
        LOG_INFO("bx_app", "pause failed 10102\n");
        reply("pause", "failed", 10102);
    } else if (((state == 1 || state == 2 || state == 6) && paused) || state == 2) {
        LOG_ERROR("bx_app", "already paused\n");
        reply("pause", "failed", 10103);
    } else if (state == 6) {
        LOG_ERROR("bx_app", "already pauseing\n");
        reply("pause", "pauseing", pausing_code());
    } else if (state == 1) {
        request_from_page(&BxPrintControl::pause, "pause");
    } else if (state == 7 || state == 8) {
        reply("pause", "failed", 10111);
    } else {
        LOG_INFO("bx_app", "pause failed 10102\n");
        reply("pause", "failed", 10102);
    }
}

void resume_command(const char* taskid)
{
    std::string current = current_taskid();
    LOG_INFO("bx_app", "resume taskid: %s cur_taskid: %s\n", taskid, current.c_str());
    int state = current_state();
    bool paused = paused_flag();
    if (current != taskid) {
        LOG_INFO("bx_app", "resume failed 10102\n");
        reply("resume", "failed", 10102);
    } else if ((state == 1 || state == 2 || state == 7) && !paused) {
        LOG_ERROR("bx_app", "not paused\n");
        reply("resume", "failed", 10125);
    } else if (state == 7) {
        LOG_ERROR("bx_app", "already resuming\n");
        reply("resume", "resuming", 10501);
    } else if (state == 1 || state == 2) {
        request_from_page(&BxPrintControl::resume, "resume");
    } else if (state == 6 || state == 8) {
        reply("resume", "failed", 10111);
    } else {
        LOG_INFO("bx_app", "resume failed 10102\n");
        reply("resume", "failed", 10102);
    }
}

void stop_command(const char* taskid)
{
    std::string current = current_taskid();
    LOG_INFO("bx_app", "stop taskid: %s cur_taskid: %s\n", taskid, current.c_str());
    int state = current_state();
    bool same = current == taskid;
    bool remote;
    {
        std::lock_guard<std::mutex> guard(remote_task_lock);
        remote = std::strcmp(remote_task.taskid, taskid) == 0;
    }
    if (same && state == 8) {
        LOG_ERROR("bx_app", "already stopping\n");
        reply("stop", "stopping", 10601);
    } else if (same && (state == 1 || state == 2)) {
        request_from_page(&BxPrintControl::stop, "stop");
    } else if (same && (state == 6 || state == 7)) {
        reply("stop", "failed", 10111);
    } else if (remote && state <= 5) {
        LOG_INFO("bx_app", "cancel download or copy\n");
        print_task_post(PRINT_TASK_CANCEL, nullptr);
    } else {
        LOG_INFO("bx_app", "stop failed 10102\n");
        reply("stop", "failed", 10102);
    }
}

// A "start" refused: the cloud hears "failed" with the task's id and message
// id, and nothing else changes (neither the task record nor the report record).
void refuse_start(const char* why, const char* taskid, const char* msgid)
{
    LOG_ERROR("bx_app", "start refused: %s\n", why);
    json_item_t* data = json_create_object();
    json_add_string_to_object(data, "taskid", taskid != nullptr ? taskid : "");
    json_add_number_to_object(data, "progress", 0);
    bx_app_report("print/report", "print", "start", msgid, 10105, "failed", "", data);
}

// A byte-sized member: absent or no number gives the fallback; a number out
// of 0..255 is refused.
bool byte_member(json_item_t* data, const char* name, uint8_t fallback, uint8_t* out)
{
    json_item_t* item = json_get_object_item(data, name);
    if (!json_is_number(item)) {
        *out = fallback;
        return true;
    }
    return bx_number_in<uint8_t>(item, 0, 255, out);
}

void start_command(json_item_t* root, json_item_t* data)
{
    const char* msgid = text_of(root, "msgid");
    const char* taskid = data != nullptr ? text_of(data, "taskid") : nullptr;
    // While a print runs nothing of it may change: not the screen, the
    // history, the report record nor the file it prints.
    if (print_active(current_state())) {
        refuse_start("a print runs", taskid, msgid);
        return;
    }
    // Nor while another task is in hand (downloading, copying, queued): the
    // task record names the running task, which a stop with its id cancels,
    // and the report record follows it.
    if (print_task_busy()) {
        refuse_start("another task runs", taskid, msgid);
        return;
    }
    json_item_t* size = json_get_object_item(data, "filesize");
    uint64_t filesize = 0;
    uint8_t filetype = 0;
    uint8_t project_type = 1;
    if ((json_is_number(size) && !bx_number_in<uint64_t>(size, 0, UINT64_MAX, &filesize)) ||
        !byte_member(data, "filetype", 0, &filetype) || !byte_member(data, "project_type", 1, &project_type)) {
        refuse_start("a number out of range", taskid, msgid);
        return;
    }
    // A name the task's record cannot hold whole would be stored, and
    // printed, under another one (cut short, its ".gcode" lost).
    const char* filename = data != nullptr ? text_of(data, "filename") : nullptr;
    if (filename != nullptr && std::strlen(filename) >= sizeof remote_task.filename) {
        refuse_start("the file name is longer than 254 bytes", taskid, msgid);
        return;
    }
    RemotePrintTask copy;
    {
        std::lock_guard<std::mutex> guard(remote_task_lock);
        auto field = [data](char* out, size_t size, const char* name) {
            const char* text = data != nullptr ? text_of(data, name) : nullptr;
            bx_copy_field(out, size, text != nullptr ? text : "");
        };
        field(remote_task.taskid, sizeof remote_task.taskid, "taskid");
        field(remote_task.url, sizeof remote_task.url, "url");
        field(remote_task.filename, sizeof remote_task.filename, "filename");
        field(remote_task.md5, sizeof remote_task.md5, "md5");
        field(remote_task.filepath, sizeof remote_task.filepath, "filepath");
        if (json_is_number(size))
            remote_task.filesize = filesize;
        remote_task.filetype = filetype;
        remote_task.project_type = project_type;
        bx_copy_field(remote_task.msgid, sizeof remote_task.msgid, msgid != nullptr ? msgid : "");
        LOG_INFO("bx_app", "json_msg_id %s\n", remote_task.msgid);
        LOG_INFO("bx_app", "md5: %s\n", remote_task.md5);
        copy = remote_task;
    }
    bx_progress_record_accept(copy.taskid);
    print_task_post(PRINT_TASK_START, &copy);
}

void update_command(json_item_t* data)
{
    const char* taskid = text_of(data, "taskid");
    if (taskid == nullptr)
        return;
    std::string current = current_taskid();
    LOG_INFO("bx_app", "update taskid: %s cur_taskid: %s\n", taskid, current.c_str());
    if (current != taskid)
        return;
    json_item_t* settings = json_get_object_item(data, "settings");
    PrintSettingsRequest request;
    auto number = [settings](const char* name, bool* present) {
        json_item_t* item = json_get_object_item(settings, name);
        *present = json_is_number(item);
        return *present ? json_get_number(item) : -1.0;
    };
    bool present = false;
    request.target_nozzle_temp = number("target_nozzle_temp", &present);
    request.target_hotbed_temp = number("target_hotbed_temp", &present);
    request.z_comp = number("z_comp", &request.z_comp_present);
    // The two integers must fit; the handler limits the others.
    for (auto [name, out] : {std::pair<const char*, int32_t*>{"fan_speed_pct", &request.fan_speed_pct},
                             std::pair<const char*, int32_t*>{"print_speed_mode", &request.print_speed_mode}}) {
        json_item_t* item = json_get_object_item(settings, name);
        if (json_is_number(item) && !bx_number_in<int32_t>(item, INT32_MIN, INT32_MAX, out)) {
            LOG_ERROR("bx_app", "update refused: %s out of range\n", name);
            return;
        }
    }
    print_task_post(PRINT_TASK_SETTINGS, &request);
}

void add_slice_number(json_item_t* object, const char* name, double value)
{
    json_add_number_to_object(object, name, value > static_cast<double>(1e-5f) ? value : -1);
}

void add_slice_text(json_item_t* object, const char* name, const char* value)
{
    json_add_string_to_object(object, name, value[0] != '\0' ? value : "-1");
}

void slice_param_command(json_item_t* data)
{
    const char* taskid = text_of(data, "taskid");
    if (taskid == nullptr)
        return;
    std::string current = current_taskid();
    LOG_INFO("bx_app", "getSliceParam taskid: %s cur_taskid: %s\n", taskid, current.c_str());
    PrintStatsInfo info{};
    if (current != taskid || !bx_print_snapshot(&info))
        return;
    const SliceParam& p = info.file_info;
    json_item_t* reply_data = json_create_object();
    json_add_string_to_object(reply_data, "taskid", info.taskid);
    json_item_t* slice = json_add_object_to_object(reply_data, "slice_param");
    add_slice_number(slice, "remain_time", static_cast<double>(static_cast<float>(p.estimated_time) / 60.0f));
    add_slice_text(slice, "filament_type", p.filament_type);
    add_slice_number(slice, "layer_height", p.layer_height);
    add_slice_number(slice, "fill_density", p.fill_density);
    add_slice_text(slice, "brim_type", p.brim_type);
    add_slice_number(slice, "support_material_auto", p.support_material_auto);
    add_slice_text(slice, "printer_settings_id", p.printer_settings_id);
    add_slice_number(slice, "filament_retract_length", p.filament_retract_length);
    add_slice_number(slice, "bed_temperature", p.bed_temperature);
    add_slice_number(slice, "temperature", p.temperature);
    add_slice_number(slice, "perimeters", p.perimeters);
    add_slice_number(slice, "perimeter_extrusion_width", p.perimeter_extrusion_width);
    add_slice_number(slice, "travel_speed", p.travel_speed);
    add_slice_number(slice, "perimeter_speed", p.perimeter_speed);
    add_slice_number(slice, "size_x", p.size_x);
    add_slice_number(slice, "size_y", p.size_y);
    add_slice_number(slice, "size_z", p.size_z);
    add_slice_number(slice, "est_filament", p.used_filament);
    json_add_number_to_object(slice, "total_layers", p.total_layers == 0 ? -1.0 : p.total_layers);
    bx_app_report("print/report", "print", "getSliceParam", nullptr, 200, "done", "", reply_data);
}

void localtasktrans_command(json_item_t* data)
{
    const char* taskid = text_of(data, "taskid");
    if (taskid == nullptr || text_of(data, "localtask") == nullptr)
        return;
    Printer* printer = bx_module().printer.load();
    PrintStats* stats = printer != nullptr ? find_print_stats(*printer) : nullptr;
    if (stats != nullptr)
        stats->set_taskid(taskid);
    PrintStatsInfo info{};
    if (bx_print_snapshot(&info))
        bx_app_write_print_record(info);
    bx_app_request_settings_report();
}

// --- file commands ---

void file_reply(const char* action, const char* state, int32_t code, json_item_t* data)
{
    bx_app_report("file/report", "file", action, nullptr, code, state, "", data);
}

// The folder a listing names: the root itself unless "path" is a folder that
// starts with "/" and, links resolved, stays under the root.
std::string listing_folder(const char* root, json_item_t* data)
{
    const char* path = text_of(data, "path");
    if (path == nullptr || path[0] != '/')
        return root;
    std::string real_root = device_resolved_path(root);
    std::string real = device_resolved_path(std::string(root) + path);
    while (real.size() > 1 && real.back() == '/')
        real.pop_back();
    if (real_root.empty() || real.empty() ||
        (real != real_root && real.compare(0, real_root.size() + 1, real_root + "/") != 0))
        return root;
    return std::string(root) + real.substr(real_root.size());
}

void list_command(const char* action, const char* root, ExplorerList* listing, json_item_t* data, bool with_dirs)
{
    if (json_is_object(data)) {
        std::string folder = listing_folder(root, data);
        explorer_read_dir(folder.c_str(), listing);
        explorer_sort_list(1, 1, listing);
    }
    json_item_t* reply_data = json_create_object();
    json_add_number_to_object(reply_data, "list_mode", 0);
    json_item_t* records = json_add_array_to_object(reply_data, "records");
    for (int32_t i = 0; i < listing->total; i++) {
        const ExplorerEntry& entry = listing->entries[i];
        if (entry.is_dir && !with_dirs)
            continue;
        json_item_t* record = json_create_object();
        json_add_bool_to_object(record, "is_dir", entry.is_dir != 0);
        json_add_string_to_object(record, "filename", entry.name);
        json_add_number_to_object(record, "timestamp", static_cast<double>(static_cast<int64_t>(entry.mtime) * 1000));
        json_add_number_to_object(record, "size", static_cast<double>(entry.size));
        json_add_item_to_array(records, record);
    }
    file_reply(action, "done", 200, reply_data);
}

// Whether the deletion would take what the running print reads: its file,
// or a folder holding it. The target's folder is already its real one; its
// last part is not followed (removing a link leaves what it names).
bool holds_the_print(const std::string& target)
{
    const std::string printed = print_stats_get_held_file();
    if (printed.empty())
        return false;
    const size_t slash = target.rfind('/');
    const std::string folder = device_resolved_path(target.substr(0, slash));
    const std::string real_print = device_resolved_path(printed);
    if (folder.empty() || real_print.empty())
        return false;
    const std::string real_target = folder + target.substr(slash);
    return real_print == real_target || real_print.compare(0, real_target.size() + 1, real_target + "/") == 0;
}

void delete_command(const char* action, const char* root, json_item_t* data, bool local)
{
    const char* path = text_of(data, "path");
    const char* filename = text_of(data, "filename");
    if (path == nullptr || filename == nullptr || (local && path[0] == '\0'))
        return;
    std::string folder = path[0] == '\0' ? "/" : path;
    std::string target = print_task_file_path(root, folder.c_str(), filename);
    if (target.empty() || !device_file_exists(target) ||
        (local && (target == explorer_get_test_model_dir() ||
                   target.compare(0, std::strlen(explorer_get_test_model_dir()) + 1,
                                  std::string(explorer_get_test_model_dir()) + "/") == 0))) {
        LOG_ERROR("bx_app", "stat %s error\n", log_safe_text(target.empty() ? filename : target).c_str());
        file_reply(action, "failed", 11001, nullptr);
        return;
    }
    // The printer's own files in the store (the log it writes, the update's
    // files, the snapshots) and what the running print reads stay.
    if (local && (store_own_file(target) || holds_the_print(target))) {
        LOG_ERROR("bx_app", "%s is in use, not deleted\n", log_safe_text(target).c_str());
        file_reply(action, "failed", 11001, nullptr);
        return;
    }
    struct stat info;
    bool dir = ::lstat(device_path(target).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (explorer_delete_path(target.c_str(), dir ? 1 : 0) != 0) {
        LOG_ERROR("bx_app", dir ? "rmdir %s error\n" : "remove %s error\n", log_safe_text(target).c_str());
        file_reply(action, "failed", 11001, nullptr);
        return;
    }
    file_reply(action, "success", 200, nullptr);
}

void recommend_command(json_item_t* data)
{
    json_item_t* records = json_get_object_item(data, "records");
    if (!json_is_array(records))
        return;
    int count = json_get_array_size(records);
    if (count > BX_RECOMMEND_ENTRIES)
        count = BX_RECOMMEND_ENTRIES;
    {
        std::lock_guard<std::mutex> guard(recommend_lock);
        recommend = {};
        recommend.count = count;
        for (int i = 0; i < count; i++) {
            json_item_t* item = json_get_array_item(records, i);
            const char* name = text_of(item, "file_name");
            const char* md5 = text_of(item, "md5");
            const char* url = text_of(item, "url");
            const char* img = text_of(item, "img_url");
            int64_t size = 0;
            int64_t time = 0;
            if (name == nullptr || md5 == nullptr || url == nullptr || img == nullptr ||
                !bx_number_in<int64_t>(json_get_object_item(item, "size"), INT64_MIN, INT64_MAX, &size) ||
                !bx_number_in<int64_t>(json_get_object_item(item, "est_time"), INT64_MIN, INT64_MAX, &time))
                continue;
            bx_recommend_entry_t& entry = recommend.entries[i];
            bx_copy_field(entry.file_name, sizeof entry.file_name, name);
            bx_copy_field(entry.md5, sizeof entry.md5, md5);
            bx_copy_field(entry.url, sizeof entry.url, url);
            bx_copy_field(entry.img_url, sizeof entry.img_url, img);
            entry.size = size;
            entry.est_time = time;
        }
    }
    print_task_post(PRINT_TASK_REDRAW_ROWS, nullptr);
}

// --- firmware offers ---

enum class Offer { Stored, Ignored, Refused };

Offer store_offer(json_item_t* data)
{
    if (!json_is_object(data))
        return Offer::Ignored;
    json_item_t* force = json_get_object_item(data, "force_update");
    const char* md5 = text_of(data, "firmware_md5");
    const char* version = text_of(data, "firmware_version");
    const char* name = text_of(data, "firmware_name");
    const char* url = text_of(data, "firmware_url");
    json_item_t* size_item = json_get_object_item(data, "firmware_size");
    if (!json_is_true(force) || md5 == nullptr || version == nullptr || name == nullptr || url == nullptr ||
        !json_is_number(size_item))
        return Offer::Ignored;
    int32_t size = 0;
    if (!bx_number_in<int32_t>(size_item, INT32_MIN, INT32_MAX, &size)) {
        LOG_ERROR("bx_app", "firmware offer refused: firmware_size out of range\n");
        return Offer::Refused;
    }
    pthread_rwlock_wrlock(&ota_lock);
    bx_copy_field(ota_info.version, sizeof ota_info.version, version);
    bx_copy_field(ota_info.url, sizeof ota_info.url, url);
    bx_copy_field(ota_info.md5, sizeof ota_info.md5, md5);
    ota_info.size = size;
    ota_info.force = 1;
    pthread_rwlock_unlock(&ota_lock);
    LOG_INFO("bx_app", "force update: %s cur: %s\n", version, BX_FIRMWARE_VERSION);
    LOG_INFO("bx_app", "firmware_name: %s firmware_size: %d\n", log_safe_text(name).c_str(), static_cast<int>(size));
    return Offer::Stored;
}

// A download address carries the storage's signature in its query: the log
// keeps its scheme and host only.
std::string scheme_and_host(const std::string& url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    return url.substr(0, url.find_first_of("/?#", start));
}

void log_print_command(json_item_t* root, const char* text)
{
    json_item_t* url = json_get_object_item(json_get_object_item(root, "data"), "url");
    if (!json_is_string(url)) {
        LOG_INFO("bx_app", "type:print %s\n", text);
        return;
    }
    json_item_t* copy = json_duplicate(root, 1);
    json_item_t* copied_url = json_get_object_item(json_get_object_item(copy, "data"), "url");
    json_set_string(copied_url, scheme_and_host(json_get_string(url)).c_str());
    char* printed = json_print_unformatted(copy);
    json_delete(copy);
    LOG_INFO("bx_app", "type:print %s\n", printed != nullptr ? printed : "");
    json_free(printed);
}

} // namespace

void bx_commands_print(json_item_t* root, const char* text)
{
    log_print_command(root, text);
    const char* action = text_of(root, "action");
    if (action == nullptr)
        return;
    LOG_INFO("bx_app", "print action: %s\n", action);
    json_item_t* data = json_get_object_item(root, "data");
    if (std::strstr(action, "query") != nullptr) {
        bx_app_set_status(2);
    } else if (std::strstr(action, "sendSliceRequest") != nullptr) {
        print_task_post(PRINT_TASK_SLICING, nullptr);
    } else if (std::strstr(action, "localtasktrans") != nullptr) {
        localtasktrans_command(data);
    } else if (std::strstr(action, "start") != nullptr) {
        start_command(root, json_is_object(data) ? data : nullptr);
    } else if (std::strstr(action, "pause") != nullptr) {
        if (const char* taskid = text_of(data, "taskid"))
            pause_command(taskid);
    } else if (std::strstr(action, "resume") != nullptr) {
        if (const char* taskid = text_of(data, "taskid"))
            resume_command(taskid);
    } else if (std::strstr(action, "stop") != nullptr) {
        if (const char* taskid = text_of(data, "taskid"))
            stop_command(taskid);
    } else if (std::strstr(action, "update") != nullptr) {
        update_command(data);
    } else if (std::strcmp(action, "getSliceParam") == 0) {
        slice_param_command(data);
    }
}

void bx_commands_file(json_item_t* root)
{
    const char* action = text_of(root, "action");
    if (action == nullptr)
        return;
    LOG_INFO("bx_app", "file action: %s\n", action);
    json_item_t* data = json_get_object_item(root, "data");
    if (std::strstr(action, "listUdisk") != nullptr)
        list_command("listUdisk", explorer_get_usb_root(), &usb_listing, data, true);
    else if (std::strstr(action, "listLocal") != nullptr)
        list_command("listLocal", explorer_get_local_root(), &local_listing, data, false);
    else if (std::strstr(action, "deleteLocal") != nullptr)
        delete_command("deleteLocal", explorer_get_local_root(), data, true);
    else if (std::strstr(action, "deleteUdisk") != nullptr)
        delete_command("deleteUdisk", explorer_get_usb_root(), data, false);
    else if (std::strstr(action, "cloudRecommendList") != nullptr)
        recommend_command(data);
}

void bx_commands_ota(json_item_t* root)
{
    const char* action = text_of(root, "action");
    if (action == nullptr)
        return;
    LOG_INFO("bx_app", "ota action: %s\n", action);
    json_item_t* data = json_get_object_item(root, "data");
    if (std::strstr(action, "reportVersion") != nullptr) {
        store_offer(data);
    } else if (std::strstr(action, "cancel") != nullptr) {
        // Nothing stops a download or installation that runs.
    } else if (std::strstr(action, "update") != nullptr) {
        Offer offer_result = store_offer(data);
        if (offer_result == Offer::Refused) {
            // Answered, and nothing kept: neither the offer nor the update state.
            bx_app_report("ota/report", "ota", "update", nullptr, 10802, "update-failed", "", nullptr);
            return;
        }
        if (offer_result != Offer::Stored)
            return;
        bx_ota_info_t offer;
        bx_app_get_ota_info(&offer);
        if (qm_version_compare(offer.version, BX_FIRMWARE_VERSION) > 0) {
            if (auto hook = ota_start_hook.load())
                hook(offer);
        } else {
            LOG_INFO("bx_app", "ota version pass, no need update\n");
            bx_boot_variable_set("BX_APP_OTA_STATE_UPDATE_FAIL");
            int32_t code = 10802;
            bx_app_post_own_event(BX_EVENT_OTA_UPDATE_FAIL, &code, sizeof code);
        }
    }
}

void bx_commands_status(json_item_t* root, const char* text)
{
    LOG_INFO("bx_app", "type:status %s\n", text);
    const char* action = text_of(root, "action");
    if (action == nullptr)
        return;
    LOG_INFO("bx_app", "print action: %s\n", action);
    if (std::strstr(action, "query") != nullptr)
        bx_app_set_status(2);
}

int bx_app_get_ota_info(bx_ota_info_t* out)
{
    if (out == nullptr)
        return -1;
    pthread_rwlock_rdlock(&ota_lock);
    *out = ota_info;
    out->state = bx_module().ota_state.load();
    pthread_rwlock_unlock(&ota_lock);
    return 0;
}

void bx_app_testing_set_paused(int paused)
{
    paused_override.store(paused);
}

void bx_app_set_ota_start_hook(void (*hook)(const bx_ota_info_t& offer))
{
    ota_start_hook.store(hook);
}

void bx_app_set_print_control(const BxPrintControl& control)
{
    std::lock_guard<std::mutex> guard(print_control_lock);
    print_control = control;
}

int bx_app_get_print_info(bx_recommend_list_t* out)
{
    if (out == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(recommend_lock);
    *out = recommend;
    return 0;
}

// The handler's reports go through the routine's queue.
void bx_commands_init()
{
    PrintTaskCloud cloud;
    cloud.report = [](const char* action, const char* state, int32_t code, const char* data, const char* msgid) {
        bx_app_post_report("print/report", "print", action, state, code, "", data, msgid);
    };
    cloud.set_status = [](int32_t status) { bx_app_set_status(status); };
    cloud.request_settings_report = bx_app_request_settings_report;
    print_task_set_cloud(cloud);
}

void bx_commands_deinit()
{
    std::lock_guard<std::mutex> guard(remote_task_lock);
    remote_task = {};
    std::lock_guard<std::mutex> recommend_guard(recommend_lock);
    recommend = {};
    pthread_rwlock_wrlock(&ota_lock);
    ota_info = {};
    pthread_rwlock_unlock(&ota_lock);
}

void bx_app_handle_message(const char* topic, const void* payload, int length)
{
    if (topic == nullptr || payload == nullptr || length <= 0) {
        LOG_ERROR("bx_app", "topic or msg is NULL\n");
        return;
    }
    std::string text(static_cast<const char*>(payload), static_cast<size_t>(length));
    json_item_t* root = json_parse_with_length(text.data(), text.size());
    if (root == nullptr || !json_is_object(root)) {
        LOG_ERROR("bx_app", "json_msg is NULL\n");
        json_delete(root);
        return;
    }
    json_item_t* msgid = json_get_object_item(root, "msgid");
    bool answer = std::strstr(topic, "/response") != nullptr;
    if (!answer && json_is_string(msgid)) {
        LOG_INFO("bx_app", "/response->msgid: %s\n", json_get_string(msgid));
        json_item_t* ack = json_create_object();
        json_add_string_to_object(ack, "msgid", json_get_string(msgid));
        char* ack_text = json_print(ack);
        json_delete(ack);
        if (ack_text != nullptr) {
            char response_topic[512];
            bx_topic(response_topic, sizeof response_topic, "response");
            bx_app_publish(response_topic, ack_text);
            json_free(ack_text);
        }
    }
    if (answer && json_is_string(msgid))
        bx_progress_record_answered(json_get_string(msgid));
    const char* type = text_of(root, "type");
    if (type != nullptr) {
        if (std::strstr(type, "ota") != nullptr) {
            bx_commands_ota(root);
        } else if (std::strstr(type, "print") != nullptr) {
            bx_commands_print(root, text.c_str());
        } else if (std::strstr(type, "file") != nullptr) {
            bx_commands_file(root);
        } else if (std::strstr(type, "video") != nullptr) {
            bx_video_route_message(root);  // camera commands and signalling
        } else if (std::strstr(type, "status") != nullptr) {
            bx_commands_status(root, text.c_str());
        } else {
            LOG_ERROR("bx_app", "unknow json_type: %s\n", type);
            LOG_ERROR("bx_app", "unknow msg: %s\n", text.c_str());
        }
    }
    int ota = bx_module().ota_state.load();
    if (ota == 3 || ota == 6 || ota == 7)
        bx_boot_variable_set("");
    json_delete(root);
}
