// The cloud client: one MQTT 5 session over TLS with the maker's broker, run
// by one task of the platform's thread pool (the routine). Every other thread
// reaches it by posting an event into the routine's queue or by reading a few
// values under the cloud lock; only the routine publishes.
#pragma once

#include "platform/qm_callback.h"

#include <cstdint>

// Connection states (bx_app_get_connect_state).
enum {
    BX_APP_STATE_IDLE = 0,
    BX_APP_STATE_CONNECT_REQUESTED = 1,
    BX_APP_STATE_CLOSED = 2,
    BX_APP_STATE_CONNECTING = 3,
    BX_APP_STATE_CONNECTED = 4,
};

// Event ids of the routine's queue.
enum {
    BX_EVENT_MQTT_CONNECTED = 0,
    BX_EVENT_VERSION_REPORT = 1,
    BX_EVENT_OTA_START = 3,
    BX_EVENT_OTA_DOWNLOADING = 4,
    BX_EVENT_OTA_UPDATE_SUCCESS = 5,
    BX_EVENT_OTA_UPDATE_FAIL = 6,
    BX_EVENT_OTA_DOWNLOAD_FAIL = 7,
    BX_EVENT_OTA_UPDATING = 8,
    BX_EVENT_CONNECT_REQUEST = 11,
    BX_EVENT_STATUS = 12,
    BX_EVENT_REPORT = 13,
    BX_EVENT_LINK_LOST = 14,
    BX_EVENT_TEMPERATURE = 15,
    BX_EVENT_PRINT_STATE = 16,
    BX_EVENT_SETTINGS_REPORT = 17,
    BX_EVENT_FAN = 18,
    BX_EVENT_RESUMED = 19,
    BX_EVENT_VIDEO_START = 20,
    BX_EVENT_VIDEO_STOP = 21,
    // The streaming glue's signalling: data is a bx_video_message_t the
    // routine publishes on the printer's "video/report" topic (see
    // bx_app_post_video_message).
    BX_EVENT_VIDEO_MESSAGE = 22,
    // The registration was reloaded without an identity for the slot.
    BX_EVENT_END_SESSION = 23,
};

struct bx_thread_event_t {
    int32_t id;
    void* data;  // heap copy made by the poster, freed by the routine; may be null
    int32_t size;
};

// Observer payload of bx_app_register_callback.
enum {
    BX_APP_EVENT_STATUS_CHANGED = 0,
    BX_APP_EVENT_CONNECTED = 1,
    BX_APP_EVENT_DISCONNECTED = 2,
};
struct bx_app_event_t {
    int32_t id;
    char url[256];
};

// Start-up, once (the thread pool runs): the client, then the camera scan.
// Aborts when the task cannot start.
void bx_app_init();
// The client alone: its task, observers and the listeners it registers.
void bx_app_start_client();
// Region (0 global, 1 China), environment (0 test, 1 production) and the
// filament detection switch, from the interface's settings; the slot of the
// registration is environment + 2 x region. Call before loading.
void bx_app_set_settings(int region, int environment, int filament_detection);
// The registration: 0, or -1 when missing, short or not registered for any slot.
int bx_app_load_connect_info();
// All six texts non-empty: -1 otherwise or when a file cannot be written,
// else the result of posting the connect request.
int bx_app_save_connect_info(const char* device_id, const char* device_key, const char* machine_code,
                             const char* ca, const char* cert, const char* key);

int bx_app_get_connect_state();
int bx_app_register_callback(qm_callback_fn function, void* user);
void bx_app_unregister_callback(qm_callback_fn function, void* user);
// Copies the current slot's machine code (out holds 128 bytes): 0, or -1 when
// out is null or the slot has none.
int bx_app_get_machine_code(char* out);

// Posts an event with a heap copy of size bytes (none when size is 0); waits
// while the queue is full. -1 when the copy cannot be had.
int bx_app_post_event(int32_t id, const void* data, int32_t size);
// The same without waiting: -1 when the queue is full (nothing posted).
int bx_app_try_post_event(int32_t id, const void* data, int32_t size);

// Observers of the network and Wi-Fi modules (they post event 14).
void bx_app_net_callback(void* event, void* user);
void bx_app_wlan_callback(void* event, void* user);

// The printer host's events the client follows and the listeners it
// registers need the printer: called once by the host thread as it builds it.
class Printer;
void bx_app_watch_printer(Printer& printer);

// The remembered work status: 0 busy, 1 free, 2 send the remembered one again.
int bx_app_set_status(int32_t value);
void bx_app_request_settings_report();
void bx_app_report_recommend_list();

// The firmware-update page's steps: each writes the boot variable and posts
// its report.
int bx_app_ota_state_start();
int bx_app_ota_state_downloading(int32_t progress);
int bx_app_ota_state_update_success();
int bx_app_ota_state_update_fail(int32_t code);
int bx_app_ota_state_download_fail(int32_t code);
int bx_app_ota_state_updating(int32_t total_steps, int32_t current_step, int32_t current_progress);

// The listeners (registered by bx_app_init / bx_app_watch_printer). They run on
// the host, UI or network threads and never wait for the routine: when its
// queue is full the latest value of each kind is kept for its next pass.
void bx_app_temperature_callback();
void bx_app_fan_callback();
void bx_app_print_state_callback(int value);
void bx_app_print_task_callback(int code);

// The firmware the cloud offers (bx_app_get_ota_info), as the firmware-update
// page reads it.
struct bx_ota_info_t {
    char version[64];
    char url[512];
    char md5[64];
    int32_t size;
    uint8_t force;
    uint8_t unused[3];
    int32_t state;
};
static_assert(sizeof(bx_ota_info_t) == 652, "the firmware offer record's layout");
// 0, or -1 when out is null.
int bx_app_get_ota_info(bx_ota_info_t* out);
// What starts the cloud update on the firmware-update page once a newer
// firmware is offered (the page sits above this folder).
void bx_app_set_ota_start_hook(void (*hook)(const bx_ota_info_t& offer));

// The printing page's requests (the page sits above this folder): the
// cloud's pause, resume and stop go through them as if the user had pressed
// the page's button. A member left null makes that command do nothing.
struct BxPrintControl {
    void (*pause)();
    void (*resume)();
    void (*stop)();
};
void bx_app_set_print_control(const BxPrintControl& control);

// The cloud's recommended prints (bx_app_get_print_info).
constexpr int BX_RECOMMEND_ENTRIES = 20;
struct bx_recommend_entry_t {
    char file_name[255];
    char md5[64];
    int64_t size;
    int64_t est_time;
    char img_url[255];
    char url[255];
};
struct bx_recommend_list_t {
    bx_recommend_entry_t entries[BX_RECOMMEND_ENTRIES];
    int32_t count;
};
// 0, or -1 when out is null.
int bx_app_get_print_info(bx_recommend_list_t* out);
// The running firmware's version, which offers are compared with.
constexpr const char* BX_FIRMWARE_VERSION = "3.0.3";
