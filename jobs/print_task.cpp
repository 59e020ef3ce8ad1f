// The print-task handler. Every message owns a copy of its record, so a
// second "start" or "update" posted before the UI loop ran cannot change the
// first. All the handler's state belongs to the UI thread, except the copy's
// state and its cancel flag, which the copy thread shares.
#include "jobs/print_task.h"

#include "jobs/file_explorer.h"
#include "jobs/gcode_preview.h"
#include "jobs/print_start_gate.h"
#include "jobs/print_stats.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/filament_sensor.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/qm_curl.h"
#include "platform/qm_file_transforms.h"
#include "platform/qm_system.h"
#include "platform/qm_time.h"
#include "platform/qm_utils.h"
#include "platform/store_files.h"
#include "ui/ui_printer_api.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr const char* TAG = "ui_app";
constexpr const char* LOCAL_ROOT = "/mnt/UDISK";
constexpr const char* USB_ROOT = "/mnt/exUDISK";
constexpr int QUEUE_SIZE = 32;
// Counts the terminator: print_task_file_path refuses a path of 512 characters or more.
constexpr size_t TASK_PATH_SIZE = 512;
// The printing page's Z-offset box goes no further either way (mm).
constexpr double Z_OFFSET_LIMIT = 5.0;

// Copy states shared with the copy thread.
enum : uint8_t { COPY_NONE = 0, COPY_TASK = 2, COPY_VERIFIED = 4, COPY_CANCELLED = 5 };

// One queued message. The kind tells which of the two records is filled; the other is zeroed when
// the message is posted.
struct PrintTaskMsg {
    int32_t kind;
    RemotePrintTask task;
    PrintSettingsRequest settings;
};

std::mutex queue_lock;
// A ring: the oldest message is at queue_head and the next free slot is queue_count places
// further. With the head at 30 and 5 messages waiting, the next one goes to slot 3.
PrintTaskMsg queue[QUEUE_SIZE];
int queue_head = 0;
int queue_count = 0;
// Starts and verified copies posted and not yet handled to their end: with
// the download and copy states they say whether a task is in hand.
std::atomic<int> starts_in_hand{0};

bool starts_a_task(int32_t kind)
{
    // Both the posting and the processing side use this test, which keeps starts_in_hand balanced.
    // A kind added here is counted on both.
    return kind == PRINT_TASK_START || kind == PRINT_TASK_COPY_VERIFIED;
}

// Guards the settings and hooks below, apart from the atomic flag. Readers copy what they need and
// release the lock before calling it, so a hook may itself call one of the setters.
std::mutex config_lock;
PrintTaskCloud cloud = {};
PrintTaskDownloader downloader = {};
int nozzle_limit = 260;
int bed_limit = 100;
std::atomic<bool> filament_detection{false};
void (*print_started_hook)() = nullptr;
void (*redraw_rows_hook)() = nullptr;
void (*notice_hook)(const char* text) = nullptr;
void (*dismiss_hook)() = nullptr;
void (*speed_mode_hook)(int index) = nullptr;
int (*print_state_source)() = nullptr;

// UI thread.
RemotePrintTask current_task = {};
std::atomic<bool> downloading{false};  // read by the operator channel too
// Null while no transfer exists; cancel, the poll and the shutdown each set it back to null after
// destroying the transfer.
void* download = nullptr;
std::string task_path;
// The file the running download fills; put in task_path's place once its
// digest matched.
std::string download_partial;
uint64_t last_reported_percent = 0;
uint64_t last_poll_ms = 0;

// The UI thread moves this from none to task before it starts the copy thread. The copy thread
// sets the verified or cancelled result and finally returns it to none.
std::atomic<uint8_t> copy_state{COPY_NONE};
// The Cloud tab's own download of a recommended file runs.
std::atomic<bool> screen_download{false};
std::atomic<bool> copy_cancel{false};
std::thread copy_thread;
std::string copy_source;
std::string copy_destination;
std::string copy_partial;  // filled by the copy thread, put in place by the UI thread

// Guards the overlay and the waiting notices, so they can be fetched while the UI thread changes
// them.
std::mutex view_lock;
PrintTaskOverlay overlay = {false, "hidden", 0, false};
std::vector<std::string> notices;

// The platform's download, behind the downloader's table.
int platform_create(void** handle, const char* url, const char* path, uint64_t limit)
{
    qm_curl_download_task_t* task = nullptr;
    int result = qm_curl_download_task_create(&task, url, path, "https", limit);
    // On failure the caller's handle is left untouched.
    if (result != 0)
        return result;
    *handle = task;
    return 0;
}

int platform_state(void* handle, uint64_t* downloaded, uint64_t* total)
{
    return qm_curl_download_task_get_state(static_cast<qm_curl_download_task_t*>(handle), downloaded, total);
}

void platform_destroy(void** handle)
{
    // The library wants the address of a typed pointer, so the handle passes through a local one
    // and the caller's is cleared by hand.
    auto* task = static_cast<qm_curl_download_task_t*>(*handle);
    qm_curl_download_task_destory(&task);
    *handle = nullptr;
}

PrintTaskDownloader active_downloader()
{
    std::lock_guard<std::mutex> guard(config_lock);
    // Works on a copy, so the transfer functions run without the lock. Each missing entry falls
    // back to the platform by itself, which lets a caller replace just one of them.
    PrintTaskDownloader result = downloader;
    if (result.create == nullptr)
        result.create = platform_create;
    if (result.state == nullptr)
        result.state = platform_state;
    if (result.destroy == nullptr)
        result.destroy = platform_destroy;
    if (result.free_space == nullptr)
        result.free_space = qm_check_free_space;
    return result;
}

PrintTaskCloud active_cloud()
{
    std::lock_guard<std::mutex> guard(config_lock);
    return cloud;
}

void set_status(int32_t status)
{
    // Called with 0 once a copy or download has begun, and with 1 when one fails or is cancelled
    // or when the filament is missing. Without a cloud it does nothing.
    PrintTaskCloud c = active_cloud();
    if (c.set_status != nullptr)
        c.set_status(status);
}

// A report on the current task: "progress" only when given (>= 0).
void report(const char* action, const char* state, int32_t code, int64_t progress, bool with_msgid)
{
    PrintTaskCloud c = active_cloud();
    if (c.report == nullptr)
        return;
    json_item_t* data = json_create_object();
    json_add_string_to_object(data, "taskid", current_task.taskid);
    if (progress >= 0)
        json_add_number_to_object(data, "progress", static_cast<double>(progress));
    char* text = json_print_unformatted(data);
    json_delete(data);
    // The text is freed right after this call, so a receiver that needs it later must copy it. An
    // empty msgid is passed where the report does not answer the task message itself.
    c.report(action, state, code, text != nullptr ? text : "{}", with_msgid ? current_task.msgid : "");
    json_free(text);
}

void show(const char* presentation, bool visible, bool confirm)
{
    std::lock_guard<std::mutex> guard(view_lock);
    // A box that is not visible is named "hidden" whatever the caller passed. The percentage is
    // left alone; set_bar changes it.
    overlay.presentation = visible ? presentation : "hidden";
    overlay.visible = visible;
    overlay.confirm_shown = confirm;
}

void overlay_reset()
{
    show("hidden", false, false);
}

void set_bar(int percent)
{
    std::lock_guard<std::mutex> guard(view_lock);
    overlay.percent = percent;
}

void notice(const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(view_lock);
        // Kept in the list even when a hook shows it, until print_task_take_notices fetches it.
        // The two locks are taken one after the other, and neither is held while the hook runs.
        notices.push_back(text);
    }
    void (*hook)(const char*) = nullptr;
    {
        std::lock_guard<std::mutex> guard(config_lock);
        hook = notice_hook;
    }
    if (hook != nullptr)
        hook(text.c_str());
}

bool one_component(const char* name)
{
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char* c = name; *c != '\0'; ++c) {
        // Compared as unsigned: where char is signed, the bytes of a UTF-8 name are negative and
        // would fall under 0x20, refusing every name with accents.
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

void join_copy_thread()
{
    // A thread that has ended stays joinable until it is joined, and assigning a new thread over a
    // joinable one terminates the process.
    if (copy_thread.joinable())
        copy_thread.join();
}

void remove_file(const std::string& path)
{
    if (!path.empty())
        device_remove(path);
}

// A print runs (printing, paused, pausing, resuming or cancelling): a new
// task must change nothing.
bool printer_busy()
{
    int (*source)() = nullptr;
    {
        std::lock_guard<std::mutex> guard(config_lock);
        source = print_state_source;
    }
    // A source that was set replaces the print statistics. It is called after the lock is
    // released.
    return print_state_holds_printer(source != nullptr ? source() : static_cast<int>(print_stats_get_state()));
}

// A regular file or nothing: a copy reads only such a one (a link on the
// disk could name any file of the printer).
bool plain_or_missing(const std::string& path)
{
    struct stat info;
    // lstat looks at a link itself instead of following it, so a link is refused like a directory
    // or a device. An error other than "not there" refuses too, since nothing is then known about
    // the path.
    if (::lstat(device_path(path).c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

void no_space()
{
    // Both the log line and the report read current_task, so the caller must have stored the task
    // first.
    LOG_ERROR(TAG, "not enough free space for %llu bytes\n", static_cast<unsigned long long>(current_task.filesize));
    report("start", "failed", 10106, -1, true);
    notice("Insufficient local storage capacity, please delete the files");
}

// The copy thread: fills the temporary file the UI thread made beside the
// destination and tells whether both digests agree; the UI thread puts it in
// place, so a local file of the same name survives a failed or cancelled copy.
void copy_routine(std::string source, std::string partial)
{
    LOG_INFO(TAG, "app_explore_routine %s %s\n", log_safe_text(source).c_str(),
             log_safe_text(partial).c_str());
    // Used only for the time in the log. The two paths are this thread's own copies, so later
    // changes to the UI thread's strings do not reach it.
    uint64_t start = qm_time_monotonic_ms();
    qm_copy_t* copy = nullptr;
    if (qm_copy_create(&copy, source.c_str(), partial.c_str()) != 0) {
        LOG_ERROR(TAG, "qm_copy_create failed\n");
        device_remove(partial);
        copy_state.store(COPY_NONE);
        print_task_post(PRINT_TASK_COPY_FAILED, nullptr);
        return;
    }
    uint64_t total = 0;
    uint64_t copied = 0;
    bool complete = false;
    for (;;) {
        // A failed step leaves the state at COPY_TASK, which is read as a failure below.
        if (qm_copy_step(copy, &total, &copied) != 0)
            break;
        // Looked at once per step, so a cancel waits for the step that is running.
        if (copy_cancel.load()) {
            copy_state.store(COPY_CANCELLED);
            break;
        }
        // Also ends the copy of an empty file, where both counts are 0 after the first successful
        // step.
        if (copied >= total) {
            complete = true;
            break;
        }
    }
    qm_copy_destroy(&copy);
    if (complete) {
        unsigned char source_digest[16];
        unsigned char copy_digest[16];
        // Both digests are made from the files on disk, so the copy is read back. A digest that
        // cannot be made counts like one that differs, and the state stays at COPY_TASK.
        if (qm_md5(source.c_str(), source_digest) != 0 || qm_md5(partial.c_str(), copy_digest) != 0 ||
            std::memcmp(source_digest, copy_digest, sizeof source_digest) != 0)
            LOG_ERROR(TAG, "qm_md5 failed\n");
        else
            copy_state.store(COPY_VERIFIED);
        LOG_INFO(TAG, "copy spent ticks %llu\n", static_cast<unsigned long long>(qm_time_monotonic_ms() - start));
    }
    LOG_INFO(TAG, "app_explore_routine done\n");
    // One of three values is left here: verified, cancelled, or COPY_TASK for each failure. The
    // partial file is kept only for the first, as the UI thread still has to put it in place.
    uint8_t state = copy_state.load();
    if (state != COPY_VERIFIED)
        device_remove(partial);
    int32_t kind = state == COPY_VERIFIED    ? PRINT_TASK_COPY_VERIFIED
                   : state == COPY_CANCELLED ? PRINT_TASK_COPY_CANCELLED
                                             : PRINT_TASK_COPY_FAILED;
    // Posted before the state clears, so that a verified copy is in hand
    // without a gap until its print is asked for.
    print_task_post(kind, nullptr);
    copy_state.store(COPY_NONE);
}

// Refused tasks are told so: the cloud would otherwise wait for a report.
void refuse(const RemotePrintTask& task, const char* why)
{
    LOG_ERROR(TAG, "task refused: %s\n", why);
    // report() takes its ids from current_task, so the refused task stands there for one call.
    // Putting the old one back keeps the later reports of a running task under its own id.
    RemotePrintTask saved = current_task;
    current_task = task;
    report("start", "failed", 10105, 0, true);
    current_task = saved;
}

void start_task(const RemotePrintTask& task)
{
    // These tests come before anything is changed, so a refused start leaves the overlay and the
    // running task as they were.
    if (downloading || copy_state.load() != COPY_NONE || screen_download.load()) {
        refuse(task, "another task runs");
        return;
    }
    if (printer_busy()) {
        refuse(task, "a print runs");
        return;
    }
    if (task.filetype != PRINT_TASK_FILE_LOCAL && task.filetype != PRINT_TASK_FILE_USB &&
        task.filetype != PRINT_TASK_FILE_DOWNLOAD)
        return;  // a kind of task this printer does not know
    // A download needs no folder, as it goes to the root of the local store under its file name.
    if (task.filetype != PRINT_TASK_FILE_DOWNLOAD && task.filepath[0] == '\0') {
        refuse(task, "no file path");
        return;
    }
    overlay_reset();
    // From here on a failure is reported under the new task's ids.
    current_task = task;
    LOG_INFO(TAG, "file_name %s\n", log_safe_text(current_task.filename).c_str());
    LOG_INFO(TAG, "file_type:%d\n", current_task.filetype);
    PrintTaskDownloader dl = active_downloader();
    if (task.filetype == PRINT_TASK_FILE_LOCAL) {
        std::string path = print_task_file_path(LOCAL_ROOT, task.filepath, task.filename);
        // A missing file passes this test; it only keeps out links and things that are no regular
        // file.
        if (path.empty() || !plain_or_missing(path)) {
            refuse(task, "file path");
            return;
        }
        task_path = path;
        print_start_file(task_path.c_str());
        return;
    }
    if (task.filetype == PRINT_TASK_FILE_USB) {
        std::string path = print_task_file_path(USB_ROOT, task.filepath, task.filename);
        // The folder on the disk is dropped: a file in "/models" there lands directly in the local
        // root.
        std::string destination = print_task_file_path(LOCAL_ROOT, "/", task.filename);
        // Only a file of the disk itself is copied: a link there could name
        // any file of the printer (its private key, say).
        if (path.empty() || destination.empty() || !plain_or_missing(path) || !store_target_allowed(destination)) {
            refuse(task, "file path");
            return;
        }
        task_path = path;
        // A result other than 0 means that the announced size does not fit.
        if (dl.free_space(LOCAL_ROOT, task.filesize) != 0) {
            no_space();
            return;
        }
        // An earlier copy may have cleared its state while its closing message still waits in the
        // queue; its thread must be joined before copy_thread is assigned again.
        join_copy_thread();
        std::string partial = durable_create_temporary(destination);
        if (partial.empty()) {
            LOG_ERROR(TAG, "no temporary file beside %s\n", log_safe_text(destination).c_str());
            print_task_post(PRINT_TASK_COPY_FAILED, nullptr);
            return;
        }
        copy_source = path;
        copy_destination = destination;
        copy_partial = partial;
        copy_cancel.store(false);
        // Set before the thread exists. Set afterwards, it could overwrite the result of a copy
        // that ended quickly, and the handler would look busy for good. The cancel flag is cleared
        // first for a like reason.
        copy_state.store(COPY_TASK);
        try {
            copy_thread = std::thread(copy_routine, copy_source, copy_partial);
        } catch (const std::system_error&) {
            // No thread runs to clean up, so the temporary file and the state are put right here.
            // The failure then takes the queue's usual way.
            device_remove(partial);
            copy_state.store(COPY_NONE);
            LOG_ERROR(TAG, "create app_explore_routine thread failed\n");
            print_task_post(PRINT_TASK_COPY_FAILED, nullptr);
            return;
        }
        print_task_post(PRINT_TASK_COPY_STARTED, nullptr);
        set_status(0);
        return;
    }
    // A download: the address is logged by scheme and host only, since its
    // query carries the storage's signature.
    std::string url = task.url;
    // The search for the host's end starts past "://", or the scheme's own slashes would stop it.
    // With no such end the whole text is taken.
    size_t host_end = url.find_first_of("/?#", url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    LOG_INFO(TAG, "download from %s\n", log_safe_text(url.substr(0, host_end)).c_str());
    LOG_INFO(TAG, "file_md5 %s\n", log_safe_text(task.md5).c_str());
    LOG_INFO(TAG, "file_size %llu\n", static_cast<unsigned long long>(task.filesize));
    std::string path = print_task_file_path(LOCAL_ROOT, "/", task.filename);
    if (path.empty() || !store_target_allowed(path)) {
        refuse(task, "file name");
        return;
    }
    task_path = path;
    if (dl.free_space(LOCAL_ROOT, task.filesize) != 0) {
        no_space();
        return;
    }
    // The download fills a new file beside the target; the target is
    // replaced only once the digest matched.
    // The server's size is held to the task's: the download never writes
    // more than the task announced, nor more than the store has free.
    std::string partial = url.compare(0, 8, "https://") == 0 ? durable_create_temporary(task_path) : "";
    int created = partial.empty() ? -1 : dl.create(&download, task.url, partial.c_str(), task.filesize);
    if (created != 0) {
        download = nullptr;
        remove_file(partial);
        // A lack of space found by the downloader is told like one found beforehand, with code
        // 10106; other failures carry 10105.
        if (created == QM_CURL_REFUSED_SPACE) {
            no_space();
            return;
        }
        LOG_ERROR(TAG, created == QM_CURL_REFUSED_SIZE ? "download refused: the server's size is not the task's\n"
                                                       : "download not started\n");
        report("start", "failed", 10105, 0, true);
        notice("File download failed");
        return;
    }
    // Stored only once the transfer runs; the poll, cancel and the shutdown take the file to
    // remove from here.
    download_partial = partial;
    set_status(0);
    // Lets supervise_download poll the transfer at the end of print_task_process.
    downloading = true;
    set_bar(0);
    show("downloading", true, false);
    report("start", "downloading", 200, 0, true);
}

// Limited before the conversion: a value past an int's range is no int.
int limited(double value, int limit)
{
    // Written as a negated test so that NaN, which fails every comparison, gives 0 as well.
    if (!(value > 0))
        return 0;
    // With a limit of 260, a request for 300 gives 260, while 214.9 falls through and is cut to
    // 214.
    if (value >= limit)
        return limit;
    return static_cast<int>(value);
}

void apply_settings(const PrintSettingsRequest& settings)
{
    LOG_INFO(TAG, "fan_speed_pct: %d\n", settings.fan_speed_pct);
    LOG_INFO(TAG, "print_speed_mode: %d\n", settings.print_speed_mode);
    LOG_INFO(TAG, "z_comp: %f\n", settings.z_comp);
    LOG_INFO(TAG, "target_nozzle_temp: %f\n", settings.target_nozzle_temp);
    LOG_INFO(TAG, "target_hotbed_temp: %f\n", settings.target_hotbed_temp);
    // Zero or less means "not given" for the fan, the speed mode and both temperatures, so such a
    // value leaves the present setting alone.
    if (settings.fan_speed_pct > 0) {
        int percent = settings.fan_speed_pct;
        ui_api_set_fan_percent(&percent);
    }
    if (settings.print_speed_mode > 0) {
        // The mode the screen shows follows, as when the user picks it.
        static const int speeds[] = {50, 100, 130};
        int mode = settings.print_speed_mode;
        // Mode 3 gives 130 %. A mode past the table, such as 7, gives 100 % and does not move the
        // screen's choice, whose index counts from 0.
        int speed = mode >= 1 && mode <= 3 ? speeds[mode - 1] : 100;
        void (*hook)(int) = nullptr;
        {
            std::lock_guard<std::mutex> guard(config_lock);
            hook = speed_mode_hook;
        }
        if (hook != nullptr && mode >= 1 && mode <= 3)
            hook(mode - 1);
        if (ui_printer_api.set_speed_factor != nullptr)
            ui_printer_api.set_speed_factor(&speed);
    }
    // The offset has its own flag because 0 is a valid offset. A request for 7.5 mm is held to 5.
    if (settings.z_comp_present && ui_printer_api.set_z_offset != nullptr) {
        double offset = std::clamp(settings.z_comp, -Z_OFFSET_LIMIT, Z_OFFSET_LIMIT);
        ui_printer_api.set_z_offset(&offset);
    }
    int nozzle_max, bed_max;
    {
        std::lock_guard<std::mutex> guard(config_lock);
        nozzle_max = nozzle_limit;
        bed_max = bed_limit;
    }
    // Set at once (not queued as G-code): the settings report that follows
    // carries the targets applied.
    if (settings.target_nozzle_temp > 0 && ui_printer_api.set_nozzle_target != nullptr) {
        int degrees = limited(settings.target_nozzle_temp, nozzle_max);
        ui_printer_api.set_nozzle_target(&degrees);
    }
    if (settings.target_hotbed_temp > 0 && ui_printer_api.set_bed_target != nullptr) {
        int degrees = limited(settings.target_hotbed_temp, bed_max);
        ui_printer_api.set_bed_target(&degrees);
    }
    PrintTaskCloud c = active_cloud();
    if (c.request_settings_report != nullptr)
        c.request_settings_report();
}

void cancel()
{
    PrintTaskDownloader dl = active_downloader();
    if (download != nullptr) {
        uint64_t done = 0;
        uint64_t total = 0;
        int state = dl.state(download, &done, &total);
        // A transfer that has just ended is left to supervise_download, which owns the handling of
        // success and failure.
        if (state != QM_CURL_DOWNLOAD_RUNNING)
            return;  // the next poll handles the end
        // The total is 0 while the size is unknown, so the division is skipped.
        uint64_t percent = total == 0 ? 0 : done * 100 / total;
        downloading = false;
        dl.destroy(&download);
        download = nullptr;
        report("start", "failed", 10105, static_cast<int64_t>(percent), false);
        overlay_reset();
        notice("File download failed");
        // Removed after the transfer is destroyed, so nothing writes to the file any more.
        remove_file(download_partial);
        download_partial.clear();
        set_bar(0);
        set_status(1);
        return;
    }
    // Only a copy still being made is stopped. The UI thread waits for it, and the copy thread's
    // closing message then does the reporting, so nothing is reported here.
    if (copy_state.load() == COPY_TASK) {
        copy_cancel.store(true);
        join_copy_thread();
    }
}

// A task whose print cannot start as a print runs: its file goes, nothing else changes.
bool refused_while_printing(const std::string& partial)
{
    // Asked again at the end of a transfer, as a print may have been started while it ran.
    if (!printer_busy())
        return false;
    remove_file(partial);
    overlay_reset();
    refuse(current_task, "a print runs");
    return true;
}

void copy_verified()
{
    overlay_reset();
    if (refused_while_printing(copy_partial))
        return;
    // Worked out afresh, so the folder is resolved and held to the root again just before the file
    // is put there.
    std::string destination = print_task_file_path(LOCAL_ROOT, "/", current_task.filename);
    if (destination.empty() || !store_put_in_place(copy_partial, destination)) {
        remove_file(copy_partial);
        // Posted instead of handled here, so that every failed copy gets its status and report in
        // one place.
        print_task_post(PRINT_TASK_COPY_FAILED, nullptr);
        return;
    }
    print_start_file(destination.c_str());
}

// Reports a download's percentage to the cloud: each step of five once, and
// 100 once, however many polls see the transfer hold its last byte and
// whether the end is seen by a poll or by the transfer's completion.
// Unsigned on purpose: after a download that reached 100 the first poll of
// the next one reports at once.
void report_download_percent(uint64_t percent)
{
    bool first_full = percent > 99 && last_reported_percent < 100;
    // After 40 a poll at 44 stays silent and one at 45 reports. After a download that ended at
    // 100, a first poll at 3 gives 3 - 100, which wraps to a huge number and reports.
    if (percent - last_reported_percent > 4 || first_full) {
        last_reported_percent = percent;
        report("start", "downloading", 200, static_cast<int64_t>(percent), false);
    }
}

void download_finished()
{
    set_bar(100);
    report_download_percent(100);
    std::string partial;
    // Empties the global name, so that a later shutdown cannot take this file for an unfinished
    // download.
    partial.swap(download_partial);
    if (!device_file_exists(partial)) {
        overlay_reset();
        notice("File download failed");
        return;
    }
    if (refused_while_printing(partial))
        return;
    // Three outcomes are told apart: the digest differs, the file is in place, or the digest
    // matched but the file could not be placed.
    StorePlacement placement = store_place_download(partial, task_path, current_task.md5, TAG);
    if (placement == StorePlacement::DigestDiffers) {
        report("start", "checking", 10113, -1, false);
        overlay_reset();
        notice("MD5 check failed.");
        set_status(1);
        return;
    }
    // The check has passed at this point even if the placing failed; that failure follows as a
    // report of its own.
    report("start", "checking", 200, -1, false);
    overlay_reset();
    if (placement != StorePlacement::Placed) {
        report("start", "failed", 10105, 100, false);
        notice("File download failed");
        set_status(1);
        return;
    }
    LOG_INFO(TAG, "download complete\n");
    print_start_file(task_path.c_str());
}

void supervise_download()
{
    uint64_t now = qm_time_monotonic_ms();
    // Polls at most about ten times a second, however often the UI loop calls.
    if (!downloading || now - last_poll_ms <= 100)
        return;
    PrintTaskDownloader dl = active_downloader();
    if (download == nullptr) {
        last_poll_ms = now;
        return;
    }
    uint64_t done = 0;
    uint64_t total = 0;
    int state = dl.state(download, &done, &total);
    if (state == QM_CURL_DOWNLOAD_DONE) {
        // The flag and the handle are cleared before the file is checked and moved, so the
        // transfer is closed by the time its file is used.
        downloading = false;
        dl.destroy(&download);
        download = nullptr;
        download_finished();
    } else if (state == QM_CURL_DOWNLOAD_FAILED) {
        downloading = false;
        dl.destroy(&download);
        download = nullptr;
        set_status(1);
        // 30 of 120 bytes is told as 25; with an unknown total it is 0.
        report("start", "failed", 10105, total == 0 ? 0 : static_cast<int64_t>(done * 100 / total), false);
        overlay_reset();
        notice("File download failed");
        remove_file(download_partial);
        download_partial.clear();
        set_bar(0);
    } else if (total != 0 && done != 0) {
        uint64_t percent = done * 100 / total;
        report_download_percent(percent);
        set_bar(static_cast<int>(percent));
    }
    last_poll_ms = now;
}

} // namespace

void print_task_set_cloud(const PrintTaskCloud& c)
{
    std::lock_guard<std::mutex> guard(config_lock);
    cloud = c;
}

void print_task_set_downloader(const PrintTaskDownloader& d)
{
    std::lock_guard<std::mutex> guard(config_lock);
    // An entry left null selects the platform's own function in active_downloader.
    downloader = d;
}

void print_task_set_limits(int nozzle_max, int bed_max)
{
    std::lock_guard<std::mutex> guard(config_lock);
    // Used from the next settings request on; targets already set are not touched.
    nozzle_limit = nozzle_max;
    bed_limit = bed_max;
}

void print_task_set_filament_detection(bool on)
{
    filament_detection.store(on);
}

void print_task_set_ui_hooks(void (*print_started)(), void (*redraw_rows)())
{
    std::lock_guard<std::mutex> guard(config_lock);
    print_started_hook = print_started;
    redraw_rows_hook = redraw_rows;
}

void print_task_set_notice_hook(void (*post)(const char* text))
{
    std::lock_guard<std::mutex> guard(config_lock);
    // The hook is called on the thread that raises the notice, with text that lives only as long
    // as the call.
    notice_hook = post;
}

void print_task_set_dismiss_hook(void (*dismiss_all)())
{
    std::lock_guard<std::mutex> guard(config_lock);
    dismiss_hook = dismiss_all;
}

void print_task_set_speed_mode_hook(void (*select)(int index))
{
    std::lock_guard<std::mutex> guard(config_lock);
    speed_mode_hook = select;
}

void print_task_set_print_state_source(int (*state)())
{
    std::lock_guard<std::mutex> guard(config_lock);
    // Null returns to the state kept by the print statistics.
    print_state_source = state;
}

void print_task_init()
{
    // Runs while the old handle and file names are still known. The queue is emptied after it
    // because a copy thread that is stopped posts one last message. The limits, the hooks and the
    // cloud table are kept.
    print_task_shutdown();
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        queue_head = 0;
        queue_count = 0;
        starts_in_hand.store(0);
    }
    current_task = {};
    downloading = false;
    download = nullptr;
    task_path.clear();
    download_partial.clear();
    copy_partial.clear();
    last_reported_percent = 0;
    last_poll_ms = 0;
    copy_state.store(COPY_NONE);
    copy_cancel.store(false);
    screen_download.store(false);
    std::lock_guard<std::mutex> guard(view_lock);
    overlay = {false, "hidden", 0, false};
    notices.clear();
}

int print_task_post(int32_t kind, const void* data)
{
    std::lock_guard<std::mutex> guard(queue_lock);
    // A full queue drops the message, and the result 0 is the only sign of it; 1 means queued.
    if (queue_count == QUEUE_SIZE)
        return 0;
    PrintTaskMsg& message = queue[(queue_head + queue_count) % QUEUE_SIZE];
    message.kind = kind;
    // Counted under the lock, before the message can be taken, so the count cannot be lowered
    // ahead of its rise.
    if (starts_a_task(kind))
        starts_in_hand.fetch_add(1);
    // The slots are reused, so the record of an earlier message is wiped. The new one is copied,
    // and the caller may free its own on return.
    message.task = {};
    message.settings = {};
    if (kind == PRINT_TASK_START && data != nullptr)
        message.task = *static_cast<const RemotePrintTask*>(data);
    if (kind == PRINT_TASK_SETTINGS && data != nullptr)
        message.settings = *static_cast<const PrintSettingsRequest*>(data);
    ++queue_count;
    return 1;
}

void print_task_process()
{
    for (;;) {
        PrintTaskMsg message;
        {
            // Held only to take one message out. Handlers post messages themselves, and this mutex
            // cannot be locked twice by one thread; what they post is handled in this same call.
            std::lock_guard<std::mutex> guard(queue_lock);
            if (queue_count == 0)
                break;
            message = queue[queue_head];
            queue_head = (queue_head + 1) % QUEUE_SIZE;
            --queue_count;
        }
        switch (message.kind) {
        case PRINT_TASK_START:
            start_task(message.task);
            break;
        case PRINT_TASK_REDRAW_ROWS: {
            void (*hook)() = nullptr;
            {
                std::lock_guard<std::mutex> guard(config_lock);
                hook = redraw_rows_hook;
            }
            if (hook != nullptr)
                hook();
            break;
        }
        case PRINT_TASK_SETTINGS:
            apply_settings(message.settings);
            break;
        case PRINT_TASK_SLICING:
            show("slicing", true, true);
            break;
        case PRINT_TASK_CANCEL:
            cancel();
            break;
        case PRINT_TASK_COPY_CANCELLED:
            // The message is posted shortly before the thread returns, so this waits only for its
            // last statements.
            join_copy_thread();
            overlay_reset();
            set_status(1);
            report("stop", "stoped", 10601, -1, false);
            break;
        case PRINT_TASK_COPY_STARTED:
            show("copying", true, false);
            break;
        case PRINT_TASK_COPY_VERIFIED:
            join_copy_thread();
            copy_verified();
            break;
        case PRINT_TASK_COPY_FAILED:
            join_copy_thread();
            overlay_reset();
            set_status(1);
            report("start", "failed", 10106, -1, false);
            break;
        default:
            break;
        }
        // Lowered after the handler has run: by then a copy or download has set its own state, and
        // print_task_busy shows no gap between the two.
        if (starts_a_task(message.kind))
            starts_in_hand.fetch_sub(1);
    }
    // Comes after the queue, so a waiting cancel is handled before the transfer is looked at.
    supervise_download();
}

int print_start_file(const char* path)
{
    if (printer_busy()) {
        refuse(current_task, "a print runs");
        return -1;
    }
    // The sensor is asked only while detection is on, and 0 is its answer for no filament.
    if (filament_detection.load() && filament_sensor_present() == 0) {
        notice("Material Breakage: Please replace the material.");
        report("start", "failed", 10107, -1, true);
        set_status(1);
        return -1;
    }
    // The path stands between quotes in the command and the task id without any. A quote or line
    // break in either, or a space or "=" in the id, would end the value early or add parameters.
    if (std::strpbrk(path, "\"\n\r") != nullptr || std::strpbrk(current_task.taskid, " \"=\n\r") != nullptr) {
        LOG_ERROR(TAG, "print refused for %s\n", log_safe_text(path).c_str());
        return -1;
    }
    // The printing page takes the screen: no box of before stays over it.
    void (*dismiss)() = nullptr;
    {
        std::lock_guard<std::mutex> guard(config_lock);
        dismiss = dismiss_hook;
    }
    if (dismiss != nullptr)
        dismiss();
    // The screen's own state is prepared first; the command that starts the print goes out last,
    // followed only by the history entry.
    explorer_set_file(path);
    gcode_preview_parse(path);
    void (*hook)() = nullptr;
    {
        std::lock_guard<std::mutex> guard(config_lock);
        hook = print_started_hook;
    }
    if (hook != nullptr)
        hook();
    // Commands still waiting from before are dropped, so they cannot run ahead of the print.
    ui_api_clear_gcode_queue();
    ui_api_apply_max_accel();
    char command[1024];
    // An empty task id is sent as "0", so the parameter keeps a value.
    std::snprintf(command, sizeof command, "SDCARD_PRINT_FILE src=1 taskid=%s FILENAME=\"%s\"",
                  current_task.taskid[0] != '\0' ? current_task.taskid : "0", path);
    LOG_INFO(TAG, "start print command:%s\n", log_safe_text(command).c_str());
    ui_api_send_gcode(command);
    explorer_add_history();
    return 0;
}

PrintTaskOverlay print_task_overlay()
{
    std::lock_guard<std::mutex> guard(view_lock);
    return overlay;
}

std::vector<std::string> print_task_take_notices()
{
    std::lock_guard<std::mutex> guard(view_lock);
    std::vector<std::string> taken;
    // The swap leaves the list empty, so each notice is handed out once.
    taken.swap(notices);
    return taken;
}

bool print_task_busy()
{
    // Reads atomics alone, so it takes no lock. Together they cover a task from its posting until
    // its print is asked for.
    return starts_in_hand.load() > 0 || downloading || copy_state.load() != COPY_NONE || screen_download.load();
}

void print_task_set_screen_download(bool running)
{
    screen_download.store(running);
}

std::string print_task_activity()
{
    // A start that is still queued and the Cloud tab's own download both show as "idle" here,
    // although print_task_busy counts them.
    if (downloading)
        return "downloading";
    if (copy_state.load() != COPY_NONE)
        return "copying";
    return "idle";
}

void print_task_shutdown()
{
    // The flag goes up before the join, which would otherwise wait for the whole copy.
    if (copy_state.load() != COPY_NONE)
        copy_cancel.store(true);
    join_copy_thread();
    if (download != nullptr) {
        PrintTaskDownloader dl = active_downloader();
        // The transfer is ended before its file is removed, so that it cannot go on writing to it.
        dl.destroy(&download);
        download = nullptr;
        remove_file(download_partial);
        download_partial.clear();
    }
}

std::string print_task_file_path(const char* root, const char* filepath, const char* filename)
{
    // The folder must begin with "/", since it is appended directly to the root; "/" alone means
    // the root itself.
    if (root == nullptr || filepath == nullptr || filename == nullptr || filepath[0] != '/' ||
        !one_component(filename))
        return "";
    std::string folder = std::string(root) + filepath;
    std::string joined = folder + (folder.back() == '/' ? "" : "/") + filename;
    if (joined.size() >= TASK_PATH_SIZE)
        return "";
    // Both paths are resolved before they are compared, so ".." or a link in the folder is judged
    // by where it leads. A folder that cannot be resolved gives "".
    std::string real_root = device_resolved_path(root);
    std::string real_folder = device_resolved_path(folder);
    if (real_root.empty() || real_folder.empty())
        return "";
    while (real_folder.size() > 1 && real_folder.back() == '/')
        real_folder.pop_back();
    // The slash in the comparison matters: without it "/mnt/UDISK2" would pass as a folder inside
    // "/mnt/UDISK".
    if (real_folder != real_root && real_folder.compare(0, real_root.size() + 1, real_root + "/") != 0)
        return "";
    // Joins the root as given with the resolved rest of the folder: "/a/../b" under the root
    // becomes the root plus "/b" and the file name.
    std::string result = std::string(root) + real_folder.substr(real_root.size()) + "/" + filename;
    // Measured again because a resolved folder can be longer than the one given.
    return result.size() < TASK_PATH_SIZE ? result : "";
}
