// The print-task handler: turns the cloud's print tasks into prints. The cloud
// client posts tasks and settings from its own thread; the UI loop calls
// print_task_process on every pass, so the handling, the supervision of a
// download and the print start run on the UI thread; a copy from the USB
// disk runs on a thread of its own. The cloud side plugs its reports in
// through print_task_set_cloud (it sits above this folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum {
    PRINT_TASK_START = 0,
    PRINT_TASK_REDRAW_ROWS = 5,
    PRINT_TASK_SETTINGS = 6,
    PRINT_TASK_SLICING = 7,
    PRINT_TASK_CANCEL = 8,
    PRINT_TASK_COPY_CANCELLED = 9,
    PRINT_TASK_COPY_STARTED = 10,
    PRINT_TASK_COPY_VERIFIED = 12,
    PRINT_TASK_COPY_FAILED = 13,
};

enum : uint8_t {
    PRINT_TASK_FILE_DOWNLOAD = 0,
    PRINT_TASK_FILE_LOCAL = 1,
    PRINT_TASK_FILE_USB = 2,
};

struct RemotePrintTask {
    char taskid[64];
    char url[512];
    char filename[255];
    char md5[64];
    char filepath[512];  // folder below the store's root, starting with "/"
    char msgid[64];
    uint8_t filetype;
    uint8_t project_type;
    uint64_t filesize;
};

// A member the command did not carry is absent: it changes nothing. The
// others apply when above 0, except the Z offset, which may be negative; it
// goes through the call table's Z-offset slot, held to the printing page's
// range (-5 to 5 mm), and the speed through its speed slot.
struct PrintSettingsRequest {
    double target_nozzle_temp = -1;
    double target_hotbed_temp = -1;
    int32_t fan_speed_pct = -1;
    int32_t print_speed_mode = -1;
    double z_comp = -1;
    bool z_comp_present = false;
};

// What the cloud client does for the handler (all may be left null).
struct PrintTaskCloud {
    // A "print/report" of type "print": data is a JSON object's text; msgid
    // empty for a new one.
    void (*report)(const char* action, const char* state, int32_t code, const char* data, const char* msgid);
    void (*set_status)(int32_t status);  // 0 busy, 1 free
    void (*request_settings_report)();
};
void print_task_set_cloud(const PrintTaskCloud& cloud);

// The download and the free-space check the handler uses; the platform's
// unless a test replaces them (null members restore the platform's).
struct PrintTaskDownloader {
    // 0 and a handle; -1 when it could not start; QM_CURL_REFUSED_SIZE or
    // QM_CURL_REFUSED_SPACE when the server announced more than limit (the
    // task's own size) or more than the store has free, before any byte.
    int (*create)(void** handle, const char* url, const char* device_path, uint64_t limit);
    // The state (0 running, 1 done, 2 failed) and the byte counts.
    int (*state)(void* handle, uint64_t* downloaded, uint64_t* total);
    void (*destroy)(void** handle);
    // 0 when the folder has room for a file of size bytes (twice the size free).
    int (*free_space)(const char* device_directory, uint64_t size);
};
void print_task_set_downloader(const PrintTaskDownloader& downloader);

// The UI's maximum targets, which limit the cloud's (°C).
void print_task_set_limits(int nozzle_max, int bed_max);
// Whether the filament detection is on (the UI's setting).
void print_task_set_filament_detection(bool on);
// The UI's hooks run when a print starts (the printing page) and for kind 5
// (redraw the print tab's rows); may be left null.
void print_task_set_ui_hooks(void (*print_started)(), void (*redraw_rows)());
// The screen's notice box: each notice's English text goes to it as well
// as to the list below, from whichever thread found it (may be null).
void print_task_set_notice_hook(void (*post)(const char* text));
// The screen's dismissal of every popup, run as a print starts (may be null).
void print_task_set_dismiss_hook(void (*dismiss_all)());
// The screen's speed-mode selection (0, 1, 2), set when the cloud's settings
// name a speed mode (may be null).
void print_task_set_speed_mode_hook(void (*select)(int index));
// Where the print's state comes from (null: the printer's print statistics):
// while a print runs, a task is refused and changes nothing.
void print_task_set_print_state_source(int (*state)());

// Start-up, once: the queue and the state. A second call empties both (tests).
void print_task_init();
// Any thread: queues a copy of the record (a RemotePrintTask for kind 0, a
// PrintSettingsRequest for kind 6, else ignored); 1 queued, 0 when full.
int print_task_post(int32_t kind, const void* data);
// UI thread: handles every queued message, then supervises a download.
void print_task_process();
// UI thread: starts the print of a device path with the current task's id;
// 0, or -1 refused.
int print_start_file(const char* path);

// The overlay's presentation, which the screens will draw; the operator
// channel shows it.
struct PrintTaskOverlay {
    bool visible;
    std::string presentation;  // "hidden", "downloading", "copying", "slicing"
    int percent;               // the bar while downloading
    bool confirm_shown;
};
PrintTaskOverlay print_task_overlay();
// Notices posted to the screen, oldest first (kept until taken).
std::vector<std::string> print_task_take_notices();
// The handler's task: its id and what it does now ("idle", "downloading",
// "copying").
std::string print_task_activity();
// Any thread: whether a task is in hand, from the moment its start is posted
// until it has failed or its print was asked for: a start queued or being
// handled, a download or a copy running, a copied file waiting for its
// print, or a download the screen's Cloud tab runs. The cloud client refuses
// another start meanwhile, before it records anything of it, and reports the
// printer busy.
bool print_task_busy();
// UI thread: the Cloud tab's download of a recommended file began (true) or
// ended (false); a task in hand meanwhile.
void print_task_set_screen_download(bool running);
// Joins a copy thread that ended by itself (end of tests, shutdown).
void print_task_shutdown();

// The checks of a task's names: the file name is one path component; the
// folder starts with "/" and stays below the root after normalisation with
// links resolved. The result is the file's device path, or "" refused.
std::string print_task_file_path(const char* root, const char* filepath, const char* filename);
