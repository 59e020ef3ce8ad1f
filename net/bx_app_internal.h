// What the cloud client's own files share: the module state, the cloud lock,
// the routine's own queue and the publish path. Not for other folders.
#pragma once

#include "net/bx_app.h"
#include "net/bx_connect_info.h"
#include "net/bx_mqtt.h"
#include "platform/json.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

class Printer;
struct PrintStatsInfo;
struct bx_print_record_t;
struct thread;

struct BxModule {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;  // the cloud lock
    MqttLink* link = nullptr;  // [L] the connection, when link->exists()
    const char* broker_url = nullptr;  // [L]
    char user[256] = {};
    char password[513] = {};
    char client_id[256] = {};
    char machine_code[128] = {};
    char model_code[128] = {};
    char will_topic[512] = {};
    uint64_t last_activity = 0;
    uint8_t tls_failures = 0;  // [L]
    uint8_t connack_failures = 0;
    uint8_t resolver_failures = 0;  // [L]
    uint8_t resolver_index = 0;  // [L]
    bool clock_valid = false;
    int32_t state = BX_APP_STATE_IDLE;  // [L]
    qm_callback_t* observers = nullptr;
    bx_connect_info_t info = {};  // [L]
    std::atomic<int> region{0};
    std::atomic<int> environment{0};
    std::atomic<int> filament_detection{0};

    thread* task = nullptr;
    int wake_fd = -1;
    bool timer_created = false;
    uint64_t next_tick_ms = 0;
    unsigned long connection_id = 0;

    std::atomic<Printer*> printer{nullptr};
    // The work status the cloud was last told (0 busy, 1 free).
    std::atomic<int> work_status{1};
    // Last print state seen by the print-state listener.
    std::atomic<int> last_print_state{0};
    // The status bar's last values (written by the UI thread).
    std::atomic<int> bed{0}, nozzle{0}, bed_target{0}, nozzle_target{0};
    std::atomic<int> ota_state{0};
};

BxModule& bx_module();

// True on the routine's thread.
bool bx_app_on_routine();
// True when a connection exists; read under the cloud lock.
bool bx_app_connected_link();
// Publishes on the full topic when a connection exists (routine thread).
int bx_app_publish(const char* topic, const char* text);
// Builds "<prefix>/<model>/<device id>/<kind>".
void bx_topic(char* out, size_t size, const char* kind);
// The routine queues an event for itself: taken before the shared queue, so
// it never waits on its own full queue.
void bx_app_post_own_event(int32_t id, const void* data, int32_t size);
// A snapshot of the print, false without a printer.
bool bx_print_snapshot(PrintStatsInfo* info);
// Routine: the temperature report with the module's last values.
void bx_app_report_temperature();
// Routine: the settings report from a fresh snapshot.
void bx_app_report_settings();

// The print progress reports (routine thread): the handling of event 16 and
// 19, the connected sequence's print part and the idle-pass check.
void bx_progress_on_print_state(int32_t state);
void bx_progress_on_resumed();
// The connected sequence's print parts: the unfinished task's report, and,
// after the work status, the report of the print that runs.
void bx_progress_report_unfinished();
void bx_progress_report_running();
void bx_progress_check();
// Event 15's addition: the preheating report while nothing was reported yet.
void bx_progress_on_temperature_report();
// The print report record: a "start" accepted (progress -999), the server's
// answer to the record's msgid (999), and a copy of it.
void bx_progress_record_accept(const char* taskid);
void bx_progress_record_answered(const char* msgid);
bx_print_record_t bx_progress_record();
int bx_app_write_print_record(const PrintStatsInfo& info);
int bx_app_write_print_record_final(const PrintStatsInfo& info);
// The inbound command families (routine thread).
void bx_commands_print(json_item_t* root, const char* text);
void bx_commands_file(json_item_t* root);
void bx_commands_ota(json_item_t* root);
void bx_commands_status(json_item_t* root, const char* text);
// Plugs the print-task handler's reports into the routine; forgets the
// commands' records (stop).
void bx_commands_init();
void bx_commands_deinit();
void bx_progress_init();
void bx_progress_deinit();
// Adds "taskid" (and "localtask" for a print started on the printer).
void bx_progress_add_task_identity(json_item_t* data);
// Listeners: posts without waiting; when the queue is full the value is kept
// as the latest of its kind for the routine's next pass.
void bx_app_queue_latest(int32_t id, int32_t value);
// Listeners: posts without waiting and without losing the event: when the
// queue is full it waits, in order with the others of its kind, for the
// routine's next passes (a bounded number; past that it is logged and dropped).
void bx_app_post_in_order(int32_t id, const void* data, int32_t size);
// Inbound messages (routine thread).
void bx_app_handle_message(const char* topic, const void* payload, int length);
