// The cloud client's module state, start-up, connect timer, event handler and
// routine loop.
#include "net/bx_app.h"

#include "net/bx_app_internal.h"
#include "net/bx_app_testing.h"
#include "net/bx_report.h"
#include "net/bx_video_route.h"
#include "host/part_fan.h"
#include "host/printer.h"
#include "jobs/print_task.h"
#include "ui/ui_status_bar.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_camera.h"
#include "platform/qm_gatt.h"
#include "platform/qm_net.h"
#include "platform/qm_time.h"
#include "platform/qm_tpool.h"
#include "platform/qm_wlan.h"
#include "platform/utils_rsa.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

#ifndef PRINTER_CLOUD_BROKER_0
// The four brokers are indexed by current_slot(), which is environment + 2 * region: region 1 with
// environment 0 gives broker 2. Each can be set by the build.
#define PRINTER_CLOUD_BROKER_0 "mqtts://mqtt-test.global.brindlex-cloud.invalid:8883"
#endif
#ifndef PRINTER_CLOUD_BROKER_1
#define PRINTER_CLOUD_BROKER_1 "mqtts://mqtt.global.brindlex-cloud.invalid:8883"
#endif
#ifndef PRINTER_CLOUD_BROKER_2
#define PRINTER_CLOUD_BROKER_2 "mqtts://mqtt-test.cn.brindlex-cloud.invalid:8883"
#endif
#ifndef PRINTER_CLOUD_BROKER_3
#define PRINTER_CLOUD_BROKER_3 "mqtts://mqtt.cn.brindlex-cloud.invalid:8883"
#endif
#ifndef PRINTER_CLOUD_FIRMWARE_VERSION
#define PRINTER_CLOUD_FIRMWARE_VERSION "3.0.3"
#endif
#ifndef PRINTER_CLOUD_MACHINE_VERSION
#define PRINTER_CLOUD_MACHINE_VERSION "1.0.0"
#endif
#ifndef PRINTER_CLOUD_PERIPHERAL_VERSION
#define PRINTER_CLOUD_PERIPHERAL_VERSION "1.0.0"
#endif
#ifndef PRINTER_CLOUD_RESOLVER_1
// Rows 1 and 2 of the resolver table come from these two, rows 4 and 5 from the next two. Rows 0
// and 3 have no setting, since they take the system's own nameserver at each connect attempt.
#define PRINTER_CLOUD_RESOLVER_1 "8.8.8.8"
#endif
#ifndef PRINTER_CLOUD_RESOLVER_2
#define PRINTER_CLOUD_RESOLVER_2 "1.1.1.1"
#endif
#ifndef PRINTER_CLOUD_RESOLVER_4
#define PRINTER_CLOUD_RESOLVER_4 "114.114.114.114"
#endif
#ifndef PRINTER_CLOUD_RESOLVER_5
#define PRINTER_CLOUD_RESOLVER_5 "223.5.5.5"
#endif

namespace {

// An event's data may hold secrets (a stream start carries the temporary
// keys), so it is wiped before it goes back to the allocator, also when it is
// discarded unread.
void release_event_data(void* data, int32_t size)
{
    // OPENSSL_cleanse is used because a plain memset just before a free may be removed by the
    // optimiser. The size must be the one the data was allocated with.
    if (data != nullptr && size > 0)
        OPENSSL_cleanse(data, static_cast<size_t>(size));
    std::free(data);
}

// An event with its own heap copy of the data (none when size is 0); false
// when the copy cannot be had.
bool heap_event(int32_t id, const void* data, int32_t size, bx_thread_event_t* event)
{
    *event = {id, nullptr, 0};
    if (size <= 0 || data == nullptr)
        return true;
    // The size is stored only after the copy has been made, so an event with null data always has
    // size 0.
    event->data = std::malloc(static_cast<size_t>(size));
    if (event->data == nullptr)
        return false;
    std::memcpy(event->data, data, static_cast<size_t>(size));
    event->size = size;
    return true;
}

// Tests: where publishing goes instead of the broker (null: the broker).
std::atomic<void (*)(const char*, const char*)> publish_hook{nullptr};

constexpr uint32_t QUEUE_LENGTH = 1024;
// A fixed ring: an event posted while 32 are waiting is logged and dropped.
constexpr int OWN_QUEUE_LENGTH = 32;
constexpr uint64_t PING_IDLE_MS = 15000;
// The longest sleep of one routine pass; a due timer tick or a waiting event shortens it.
constexpr int POLL_WAIT_MS = 1000;
constexpr int KEEPALIVE_S = 60;

// Shared by the routine, the callbacks and the callers. Values that belong together, such as the
// broker URL, the identity and the state, go under its read-write lock; single values that
// listeners touch are atomics.
BxModule module_state;

// The printer is busy while a print holds it or a task is in hand (a cloud
// task's download or copy, the Cloud tab's download).
bool work_busy()
{
    // Read once, so that all the comparisons judge the same value even if a listener stores a new
    // one meanwhile.
    int last = module_state.last_print_state.load();
    return last == 1 || last == 2 || (last >= 6 && last <= 8) || print_task_busy();
}

// Filled from the build's settings; tests point them at their own broker.
char broker_table[4][256] = {PRINTER_CLOUD_BROKER_0, PRINTER_CLOUD_BROKER_1, PRINTER_CLOUD_BROKER_2,
                             PRINTER_CLOUD_BROKER_3};
// Rows 1, 2, 4 and 5 are filled when the client starts, rows 0 and 3 at each connect attempt.
char resolver_table[6][256];

std::atomic<uint64_t> timer_period_ms{3000};
std::atomic<int (*)()> wan_check{nullptr};
std::atomic<uint64_t> tick_count{0};
std::atomic<uint64_t> attempt_count{0};
std::atomic<bool> stop_requested{false};
// Set on the pool worker while it runs the routine.
thread_local bool running_routine = false;

// The request and its answer, both guarded by hold_mutex: hold_routine asks the routine to stand
// still, routine_holding says that it does.
bool hold_routine = false;
bool routine_holding = false;
pthread_cond_t hold_cond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t hold_mutex = PTHREAD_MUTEX_INITIALIZER;

// The routine's own events, taken before the shared queue.
bx_thread_event_t own_queue[OWN_QUEUE_LENGTH];
// Used without a lock, because only the routine's thread posts to and takes from this ring;
// bx_app_deinit empties it after the routine has finished.
int own_head = 0, own_count = 0;

// The listeners' latest values when the shared queue was full: the routine
// takes them on its next pass with nothing else queued. -1: none.
std::atomic<int> pending_print_state{-1};
std::atomic<int> pending_fan{-1};
std::atomic<bool> pending_temperature{false};
std::atomic<bool> pending_resumed{false};

// Listeners' events that found the shared queue full (or others already
// waiting here), in the order they came: taken once the shared queue is
// empty, so a cancel's "stopping", "stoped" and "free" all reach the cloud
// without the printer host ever waiting for the routine.
constexpr size_t IN_ORDER_LIMIT = 64;
// Also held while the shared queue is tried, so that two listeners cannot overtake each other
// between the check and the insertion.
std::mutex in_order_lock;
std::deque<bx_thread_event_t> in_order;

// The fan listener's reference: the last percent posted.
std::atomic<int> fan_reference{999};

// The lock is not recursive: code inside a WriteLock must not call functions that take either
// guard, such as bx_topic, bx_app_publish or notify_observers.
struct ReadLock {
    ReadLock() { pthread_rwlock_rdlock(&module_state.lock); }
    ~ReadLock() { pthread_rwlock_unlock(&module_state.lock); }
};
struct WriteLock {
    WriteLock() { pthread_rwlock_wrlock(&module_state.lock); }
    ~WriteLock() { pthread_rwlock_unlock(&module_state.lock); }
};

int wan_up()
{
    int (*check)() = wan_check.load();
    return check != nullptr ? check() : qm_net_is_wan_connected();
}

// The index of both the broker and the stored identity. The settings are forced to 0 or 1, so the
// result runs from 0 to 3: environment 1 and region 1 give 3.
int current_slot()
{
    return module_state.environment.load() + 2 * module_state.region.load();
}

void wake_routine()
{
    if (module_state.wake_fd >= 0) {
        uint64_t one = 1;
        // The write adds to the eventfd's counter. It can be refused only when the counter is
        // full, and then a wake is pending anyway, so the result does not matter.
        ssize_t ignored = ::write(module_state.wake_fd, &one, sizeof one);
        (void)ignored;
    }
}

void notify_observers(int32_t id)
{
    bx_app_event_t event{};
    event.id = id;
    {
        // The URL is copied under the lock and the observers run without it, so an observer may
        // call back into functions that lock, such as bx_app_get_connect_state.
        ReadLock guard;
        bx_copy_field(event.url, sizeof event.url, module_state.broker_url);
    }
    if (module_state.observers != nullptr)
        qm_callback_notify(module_state.observers, &event);
}

// Caller holds the write lock.
void choose_broker_locked()
{
    int index = current_slot();
    if (index > 3) {
        index = 3;
        module_state.broker_url = broker_table[index];
        LOG_INFO("bx_app", "UPDATE SERVER URL:%s\n", module_state.broker_url);
    } else {
        // The pointer goes to the table's row and not to a copy, so a row that changes later
        // changes the URL in use as well.
        module_state.broker_url = broker_table[index];
        LOG_INFO("bx_app", "update server url:%s\n", module_state.broker_url);
    }
}

// Caller holds the write lock.
void reset_counters_locked()
{
    module_state.tls_failures = 0;
    module_state.connack_failures = 0;
    module_state.resolver_failures = 0;
    // Starts at the first row of the region's half of the table: 0 for region 0, 3 for region 1.
    module_state.resolver_index = static_cast<uint8_t>(3 * module_state.region.load());
}

// Caller holds the write lock. A DISCONNECT when the WAN can carry it,
// otherwise the connection is dropped at the next pass.
void end_connection_locked()
{
    MqttLink* link = module_state.link;
    if (link == nullptr || !link->exists())
        return;
    if (wan_up()) {
        LOG_INFO("bx_app", "mqtt disconnect\n");
        link->disconnect();
    } else {
        LOG_INFO("bx_app", "mqtt is_closing\n");
        link->mark_closing();
    }
}

void md5_hex(const std::string& text, char out[33])
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // 16 digest bytes give 32 characters, so out needs 33 bytes.
    for (unsigned int i = 0; i < 16 && i < length; i++)
        std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    out[32] = '\0';
}

// {"config_id": id} while the provisioning service holds the id a phone
// asked for (the cloud binds the printer to that phone by it), else null.
json_item_t* config_id_data(std::string* id)
{
    char buffer[65] = {};
    if (qm_gatt_get_config_id(buffer) != 0)
        return nullptr;
    *id = buffer;
    json_item_t* data = json_create_object();
    json_add_string_to_object(data, "config_id", buffer);
    return data;
}

// One timer tick, run on the routine. With a connection it only refreshes the activity time;
// without one it checks each precondition in turn, builds the login and the last will, and makes
// one attempt. A tick that cannot connect simply returns, and the next one tries again.
void connect_timer()
{
    tick_count.fetch_add(1);
    struct tm utc = qm_time_gmtime(qm_time_now());
    // Stays true once set. tm_year counts from 1900, so the first accepted year is 2023; with an
    // unset clock the validity dates of the certificates could not be checked.
    if (utc.tm_year + 1900 > 2022)
        module_state.clock_valid = true;
    bool connection = false;
    {
        ReadLock guard;
        connection = module_state.link->exists();
    }
    if (connection) {
        // The library sends its own PINGREQ on the keep-alive; an idle
        // session only has its activity time refreshed here.
        uint64_t now = qm_time_monotonic_ms();
        if (wan_up() && module_state.clock_valid && qm_time_is_elapsed(module_state.last_activity, now, PING_IDLE_MS))
            module_state.last_activity = now;
        return;
    }
    {
        ReadLock guard;
        // Attempts stop after ten TLS failures or five refused logins. They start again once
        // reset_counters_locked has run, after a lost link or when the identity is loaded or
        // saved.
        if (module_state.tls_failures > 9 || module_state.connack_failures > 4)
            return;
        // An empty machine code means that this slot has not been registered, so there is nothing
        // to log in with.
        if (!wan_up() || !module_state.clock_valid ||
            module_state.info.machine_code[current_slot() & 3][0] == '\0')
            return;
    }
    // Fail closed: without the CA, the client certificate and its key, all
    // parsed, no attempt; it counts as a TLS failure.
    bool tls_url;
    {
        ReadLock guard;
        tls_url = std::strncmp(module_state.broker_url, "mqtts://", 8) == 0;
    }
    if (tls_url) {
        std::string missing = mqtt_check_tls_material(BX_CA_PATH, BX_CLIENT_CERT_PATH, BX_CLIENT_KEY_PATH);
        if (!missing.empty()) {
            // Counts towards the limit of ten, so missing files end the attempts until the
            // counters are reset.
            WriteLock guard;
            module_state.tls_failures++;
            LOG_ERROR("bx_app", "%s\n", missing.c_str());
            LOG_INFO("bx_app", "tls_verifi_false_cnt:%d\n", module_state.tls_failures);
            return;
        }
    }
    // The last will: the cloud learns "offline" when the link dies unasked.
    // The config id stays held until the online report has carried it.
    std::string config_id;
    json_item_t* data = config_id_data(&config_id);
    // The text belongs to this function and is freed on each way out below.
    char* will = bx_envelope_print("lastWill", "onlineReport", nullptr, "offline", 200, "device offline", data);
    if (will == nullptr)
        return;

    WriteLock guard;
    int slot = current_slot() & 3;
    char encrypted[1024];
    int encrypted_length = 0;
    // The password is the device key encrypted with the CA certificate's public key. The user name
    // is derived from it further down, so it has to exist first.
    if (utils_rsa_encrypt_cert_file(module_state.info.device_key[slot], BX_CA_PATH, encrypted, sizeof encrypted,
                                    &encrypted_length) != 0) {
        LOG_ERROR("bx_app", "Failed to encrypt data\n");
        json_free(will);
        return;
    }
    const char* device_id = module_state.info.device_id[slot];
    std::snprintf(module_state.will_topic, sizeof module_state.will_topic, "%s/%s/%s/%s", BX_TOPIC_PREFIX,
                  module_state.model_code, device_id, "lastWill/report");
    // The user name carries the MD5 of device id + password + device id, cut to 1023 characters
    // before hashing. Both sides must build the same text, so neither the order nor the limit can
    // be changed here alone.
    std::string joined = std::string(device_id) + encrypted + device_id;
    if (joined.size() > 1023)
        joined.resize(1023);
    char digest[33];
    md5_hex(joined, digest);
    std::snprintf(module_state.user, sizeof module_state.user, "dev|fdm|%s|%s", module_state.model_code, digest);
    bx_copy_field(module_state.password, sizeof module_state.password, encrypted);
    bx_copy_field(module_state.client_id, sizeof module_state.client_id, device_id);
    bx_copy_field(module_state.machine_code, sizeof module_state.machine_code, module_state.info.machine_code[slot]);

    // The resolver table is kept and rotated as the counters say; the MQTT
    // library resolves through the system's resolver (see docs/online-and-cloud.md).
    char nameserver[64] = {};
    // Without a system nameserver the fallback goes into rows 0 and 3, so neither half of the
    // table starts with an empty entry.
    if (qm_net_read_nameserver(nameserver, sizeof nameserver) != 0 || nameserver[0] == '\0') {
        LOG_ERROR("bx_app", "get default dns fail\n");
        std::snprintf(nameserver, sizeof nameserver, "%s", PRINTER_CLOUD_RESOLVER_5);
    }
    std::snprintf(resolver_table[0], sizeof resolver_table[0], "udp://%s:53", nameserver);
    std::snprintf(resolver_table[3], sizeof resolver_table[3], "udp://%s:53", nameserver);
    const char* resolver = resolver_table[module_state.resolver_index % 6];

    MqttLoginOptions options{};
    options.user = module_state.user;
    options.password = module_state.password;
    options.client_id = module_state.client_id;
    options.will_topic = module_state.will_topic;
    options.will_message = will;
    options.keepalive_s = KEEPALIVE_S;
    options.ca_path = BX_CA_PATH;
    options.cert_path = BX_CLIENT_CERT_PATH;
    options.key_path = BX_CLIENT_KEY_PATH;
    attempt_count.fetch_add(1);
    // The handler runs inside connect for its first events and takes the
    // lock itself: release it around the call.
    const std::string url = module_state.broker_url;
    // The guard above still counts on holding the lock, so it must be taken again before this
    // scope ends. The URL was copied because another thread may choose a different broker in the
    // meantime.
    pthread_rwlock_unlock(&module_state.lock);
    module_state.link->connect(url, options);
    pthread_rwlock_wrlock(&module_state.lock);
    module_state.last_activity = qm_time_monotonic_ms();
    LOG_INFO("bx_app", "mqtt ready connect to %s\n", url.c_str());
    LOG_INFO("bx_app", "mqtt dns:%s\n", resolver);
    // Freed only after the connect, because the options hold a pointer to it and not a copy.
    json_free(will);
}

// Has to run on the routine's thread, since it posts to the routine's own ring, which has no lock.
// It does little itself: state changes go to the observers and a successful login becomes an
// event.
void mqtt_event_handler(const MqttEvent& event, void* /*arg*/)
{
    unsigned long id = module_state.connection_id;
    switch (event.kind) {
    case MqttEventKind::Open:
        // Numbers the connections so that the log lines of one can be told from those of the next.
        module_state.connection_id = ++id;
        LOG_INFO("bx_app", "%lu CREATED\n", id);
        break;
    case MqttEventKind::Error:
        LOG_ERROR("bx_app", "%lu ERROR %s\n", id, event.text == nullptr ? "" : event.text);
        if (event.error_class == MqttErrorClass::Tls) {
            WriteLock guard;
            module_state.tls_failures++;
            LOG_INFO("bx_app", "tls_verifi_false_cnt:%d\n", module_state.tls_failures);
        } else if (event.error_class == MqttErrorClass::Resolver) {
            WriteLock guard;
            module_state.resolver_failures++;
            LOG_INFO("bx_app", "cur_dns_false_cnt:%d cur dns:%s\n", module_state.resolver_failures,
                     resolver_table[module_state.resolver_index % 6]);
            // The third failure moves on to the next row and starts the count again. From row 5
            // the index wraps round to 0.
            if (module_state.resolver_failures >= 3) {
                module_state.resolver_failures = 0;
                module_state.resolver_index = static_cast<uint8_t>((module_state.resolver_index + 1) % 6);
            }
        }
        break;
    case MqttEventKind::Connect:
        LOG_INFO("bx_app", "%lu CONNECTING to %s\n", id, module_state.broker_url);
        {
            WriteLock guard;
            module_state.state = BX_APP_STATE_CONNECTING;
        }
        notify_observers(BX_APP_EVENT_STATUS_CHANGED);
        break;
    case MqttEventKind::MqttOpen:
        if (event.code == 0) {
            struct tm local = qm_time_localtime(qm_time_now());
            LOG_INFO("bx_app", "%d-%d %d:%d:%d mqtt connected\n", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
            // The login is finished by connected_sequence on a later pass, so that subscribing and
            // publishing do not happen inside the library's callback.
            bx_app_post_own_event(BX_EVENT_MQTT_CONNECTED, nullptr, 0);
            LOG_INFO("bx_app", "%lu CONNECTED to %s\n", id, module_state.broker_url);
        } else {
            module_state.connack_failures++;
            LOG_ERROR("bx_app", "%lu CONNECT falt code %d cnt %d\n", id, event.code, module_state.connack_failures);
        }
        break;
    case MqttEventKind::Close:
        LOG_INFO("bx_app", "%lu CLOSED\n", id);
        {
            WriteLock guard;
            module_state.state = BX_APP_STATE_CLOSED;
        }
        // Sent after the write lock has been released, because notify_observers takes the lock
        // itself.
        notify_observers(BX_APP_EVENT_STATUS_CHANGED);
        notify_observers(BX_APP_EVENT_DISCONNECTED);
        break;
    case MqttEventKind::Message:
        bx_app_handle_message(event.topic, event.payload, event.payload_length);
        break;
    }
}

void handle_connect_request()
{
    {
        WriteLock guard;
        // An existing session is ended first, because it may have logged in with the previous
        // identity or at another broker.
        end_connection_locked();
        // The timer is created once and is due at once. A later request leaves the schedule alone,
        // and the next regular tick makes the connection.
        if (!module_state.timer_created) {
            module_state.timer_created = true;
            module_state.next_tick_ms = qm_time_monotonic_ms();  // runs now
        }
        module_state.state = BX_APP_STATE_CONNECT_REQUESTED;
    }
    notify_observers(BX_APP_EVENT_STATUS_CHANGED);
}

void handle_link_lost()
{
    WriteLock guard;
    MqttLink* link = module_state.link;
    if (link->exists() && !link->closing()) {
        LOG_INFO("bx_app", "wifi disconnect -> mqtt disconnect\n");
        link->mark_closing();
    }
    // Failures counted on the lost network say nothing about the next one, so the attempts may
    // start afresh.
    reset_counters_locked();
}

int32_t event_int(const bx_thread_event_t& event, int index, int32_t fallback)
{
    // Reading value 2 takes 3 * 4 = 12 bytes; a shorter event gives the fallback instead of a read
    // past its end.
    if (event.data == nullptr || event.size < static_cast<int32_t>((index + 1) * sizeof(int32_t)))
        return fallback;
    int32_t value;
    // Copied byte by byte, since the data pointer promises no alignment for an int32_t.
    std::memcpy(&value, static_cast<const char*>(event.data) + index * sizeof(int32_t), sizeof value);
    return value;
}

void report_ota(const char* state, int32_t code, json_item_t* data, int new_state)
{
    // The report goes out first and the new state is stored after it.
    bx_app_report("ota/report", "ota", "update", nullptr, code, state, "", data);
    module_state.ota_state.store(new_state);
}

void report_version()
{
    json_item_t* data = json_create_object();
    char device_id[128];
    {
        ReadLock guard;
        // The id is copied under the lock, which is released before the report, because the
        // publishing functions take it again.
        bx_copy_field(device_id, sizeof device_id, module_state.client_id);
    }
    json_add_string_to_object(data, "device_unionid", device_id);
    json_add_string_to_object(data, "machine_version", PRINTER_CLOUD_MACHINE_VERSION);
    json_add_string_to_object(data, "peripheral_version", PRINTER_CLOUD_PERIPHERAL_VERSION);
    json_add_string_to_object(data, "firmware_version", PRINTER_CLOUD_FIRMWARE_VERSION);
    bx_app_report("ota/report", "ota", "reportVersion", nullptr, 200, "report-success", "", data);
}

// Runs on the routine after each successful login. The order is what the cloud relies on:
// subscribe, report online, give version and temperatures, then the update's outcome, unfinished
// work and the busy or free status. The state becomes connected only at the end.
void connected_sequence()
{
    char topic[512];
    {
        ReadLock guard;
        // In an MQTT filter "+" stands for exactly one level and "#" for everything below, so one
        // subscription covers the commands of each kind for this device.
        std::snprintf(topic, sizeof topic, "%s/+/printer/%s/%s/#", BX_SUBSCRIBE_PREFIX, module_state.model_code,
                      module_state.client_id);
        if (module_state.link->exists() && module_state.link->subscribe(topic) == 0)
            module_state.last_activity = qm_time_monotonic_ms();
    }
    std::string config_id;
    json_item_t* online = config_id_data(&config_id);
    bx_app_report_last_will("onlineReport", "online", online, 200);
    if (online != nullptr) {
        // Cleared only now that the online report has carried it; connect_timer merely read it for
        // the last will, so a failed attempt does not lose it.
        qm_gatt_clear_config_id();
        LOG_INFO("bx_app", "config_id_buf:%s\n", config_id.c_str());
    }
    // Published here rather than queued, so the cloud sees the version
    // before the values that depend on it.
    report_version();
    bx_app_report_temperature();

    std::string ota = bx_boot_variable_get();
    if (ota.size() > 1) {
        LOG_INFO("bx_app", "ota_update_env:%s\n", ota.c_str());
        if (ota == "BX_APP_OTA_STATE_UPDATE_SUCCESS") {
            bx_boot_variable_set("BX_APP_OTA_STATE_UPDATE_SUCCESS");
            bx_app_post_own_event(BX_EVENT_OTA_UPDATE_SUCCESS, nullptr, 0);
        } else {
            // Any other value left behind, for example that of a download cut short by a restart,
            // is reported as a failed update with code 10802.
            bx_boot_variable_set("BX_APP_OTA_STATE_UPDATE_FAIL");
            int32_t code = 10802;
            bx_app_post_own_event(BX_EVENT_OTA_UPDATE_FAIL, &code, sizeof code);
        }
    }
    bx_boot_variable_set("");

    bx_progress_report_unfinished();
    if (work_busy()) {
        LOG_INFO("bx_app", "report busy\n");
        bx_app_report_status("busy");
        // 0 stands for busy and 1 for free, the same values that BX_EVENT_STATUS carries.
        module_state.work_status.store(0);
    } else {
        module_state.work_status.store(1);
        int32_t free_status = 1;
        // Queued in the routine's own ring, so "free" goes out after this sequence has returned
        // but before events from other threads.
        bx_app_post_own_event(BX_EVENT_STATUS, &free_status, sizeof free_status);
    }
    // After "busy": the cloud learns the printer is busy, then with what.
    bx_progress_report_running();
    bx_report_t recommend;
    if (bx_report_fill(&recommend, "file/report", "file", "cloudRecommendList", "done", 200, "", "", "") == 0)
        bx_app_post_own_event(BX_EVENT_REPORT, &recommend, sizeof recommend);
    {
        // Set last: the temperature and fan listeners post only in the connected state, so their
        // events do not get in ahead of the reports above.
        WriteLock guard;
        module_state.state = BX_APP_STATE_CONNECTED;
    }
    notify_observers(BX_APP_EVENT_STATUS_CHANGED);
    notify_observers(BX_APP_EVENT_CONNECTED);
}

void publish_report_request(const bx_thread_event_t& event)
{
    // A record smaller than the structure is dropped, as the copy below reads all of it.
    if (event.data == nullptr || event.size < static_cast<int32_t>(sizeof(bx_report_t)))
        return;
    bx_report_t report;
    std::memcpy(&report, event.data, sizeof report);
    // Texts that came through a queue are terminated here as well.
    report.kind[sizeof report.kind - 1] = report.type[sizeof report.type - 1] = '\0';
    report.action[sizeof report.action - 1] = report.state[sizeof report.state - 1] = '\0';
    report.msg[sizeof report.msg - 1] = report.data[sizeof report.data - 1] = '\0';
    report.msgid[sizeof report.msgid - 1] = '\0';
    json_item_t* data = json_parse(report.data);
    bx_app_report(report.kind, report.type, report.action, report.msgid, report.code, report.state, report.msg, data);
}

void publish_video_message(const bx_thread_event_t& event)
{
    if (event.data == nullptr || event.size < static_cast<int32_t>(offsetof(bx_video_message_t, data)))
        return;
    const bx_video_message_t* message = static_cast<const bx_video_message_t*>(event.data);
    // The bytes that really follow the header. With 100 of them, a message that claims a data
    // length of 101 is dropped.
    int32_t room = event.size - static_cast<int32_t>(offsetof(bx_video_message_t, data));
    if (message->data_length < 0 || message->data_length > room)
        return;
    char action[64], state[64], msgid[64];
    bx_copy_field(action, sizeof action, message->action);
    bx_copy_field(state, sizeof state, message->state);
    bx_copy_field(msgid, sizeof msgid, message->msgid);
    // Parsed by length, since nothing guarantees a terminator after the data.
    json_item_t* data = json_parse_with_length(message->data, static_cast<size_t>(message->data_length));
    bx_app_report("video/report", "video", action, msgid, message->code, state, "", data);
}

void report_fan(int32_t percent)
{
    json_item_t* data = json_create_object();
    int last = module_state.last_print_state.load();
    // During a print the report also names the task, so that the fan value can be matched to it.
    if (last == 1 || last == 2 || (last >= 6 && last <= 8))
        bx_progress_add_task_identity(data);
    json_add_number_to_object(data, "fan_speed_pct", percent);
    bx_app_report("fan/report", "fan", "auto", nullptr, 200, "done", "", data);
}

// Carries out one event on the routine's thread. The data stays with the caller, which releases it
// afterwards, so a handler that needs it longer has to copy it.
void handle_event(const bx_thread_event_t& event)
{
    switch (event.id) {
    case BX_EVENT_MQTT_CONNECTED:
        connected_sequence();
        break;
    case BX_EVENT_VERSION_REPORT:
        report_version();
        break;
    case BX_EVENT_OTA_START:
        report_ota("start", 200, nullptr, 1);
        break;
    case BX_EVENT_OTA_DOWNLOADING: {
        json_item_t* data = json_create_object();
        json_add_number_to_object(data, "progress", event_int(event, 0, 0));
        report_ota("downloading", 200, data, 2);
        break;
    }
    case BX_EVENT_OTA_UPDATE_SUCCESS:
        report_ota("update-success", 200, nullptr, 6);
        break;
    case BX_EVENT_OTA_UPDATE_FAIL:
        report_ota("update-failed", event_int(event, 0, 0), nullptr, 7);
        break;
    case BX_EVENT_OTA_DOWNLOAD_FAIL:
        report_ota("download-failed", event_int(event, 0, 0), nullptr, 3);
        break;
    case BX_EVENT_OTA_UPDATING: {
        json_item_t* data = json_create_object();
        json_add_number_to_object(data, "total_step", event_int(event, 0, 0));
        json_add_number_to_object(data, "current_step", event_int(event, 1, 0));
        json_add_number_to_object(data, "current_progress", event_int(event, 2, 0));
        report_ota("updating", 200, data, 4);
        break;
    }
    case BX_EVENT_CONNECT_REQUEST:
        handle_connect_request();
        break;
    case BX_EVENT_STATUS: {
        // An event without a value gives -1, which is neither busy nor free, so nothing is
        // reported.
        int32_t value = event_int(event, 0, -1);
        if (value == 0) {
            LOG_INFO("bx_app", "report busy\n");
            bx_app_report_status("busy");
        } else if (value == 1) {
            LOG_INFO("bx_app", "report free\n");
            bx_app_report_status("free");
        }
        break;
    }
    case BX_EVENT_REPORT:
        publish_report_request(event);
        break;
    case BX_EVENT_LINK_LOST:
        handle_link_lost();
        break;
    case BX_EVENT_TEMPERATURE:
        bx_app_report_temperature();
        bx_progress_on_temperature_report();
        break;
    case BX_EVENT_PRINT_STATE:
        bx_progress_on_print_state(event_int(event, 0, 0));
        break;
    case BX_EVENT_SETTINGS_REPORT:
        bx_app_report_settings();
        break;
    case BX_EVENT_FAN:
        report_fan(event_int(event, 0, 0));
        break;
    case BX_EVENT_RESUMED:
        bx_progress_on_resumed();
        break;
    case BX_EVENT_VIDEO_MESSAGE:
        publish_video_message(event);
        break;
    case BX_EVENT_END_SESSION: {
        WriteLock guard;
        end_connection_locked();
        break;
    }
    case BX_EVENT_VIDEO_START:
    case BX_EVENT_VIDEO_STOP:
        bx_video_route_event(event);
        break;
    default:
        break;
    }
}

// A value a listener could not queue, as the event it stands for.
bool take_pending(bx_thread_event_t* event, int32_t* scratch)
{
    // The exchange takes the value and marks the place empty in one step, so a value stored just
    // afterwards is kept for a later pass.
    int value = pending_print_state.exchange(-1);
    if (value >= 0) {
        *scratch = value;
        *event = {BX_EVENT_PRINT_STATE, scratch, sizeof *scratch};
        return true;
    }
    value = pending_fan.exchange(-1);
    if (value >= 0) {
        *scratch = value;
        *event = {BX_EVENT_FAN, scratch, sizeof *scratch};
        return true;
    }
    if (pending_temperature.exchange(false)) {
        *event = {BX_EVENT_TEMPERATURE, nullptr, 0};
        return true;
    }
    if (pending_resumed.exchange(false)) {
        *event = {BX_EVENT_RESUMED, nullptr, 0};
        return true;
    }
    return false;
}

bool take_in_order(bx_thread_event_t* event)
{
    std::lock_guard<std::mutex> guard(in_order_lock);
    if (in_order.empty())
        return false;
    *event = in_order.front();
    in_order.pop_front();
    return true;
}

void wait_while_held()
{
    // Blocks here, between two events, so a held routine is not in the middle of handling one. The
    // answer is broadcast on each turn of the loop, and a stop request ends the hold.
    pthread_mutex_lock(&hold_mutex);
    while (hold_routine && !stop_requested.load()) {
        routine_holding = true;
        pthread_cond_broadcast(&hold_cond);
        pthread_cond_wait(&hold_cond, &hold_mutex);
    }
    routine_holding = false;
    pthread_mutex_unlock(&hold_mutex);
}

// The single consumer of events and the only thread that drives the MQTT link. Each pass handles
// at most one event, runs the timer if it is due, and then lets the link work or sleep.
void mqtt_client_routine(thread_t* thread, void* /*arg*/)
{
    bool busy = false;
    running_routine = true;
    while (!stop_requested.load() && !qm_tpool_thread_cancelled(thread)) {
        wait_while_held();
        bx_thread_event_t event{};
        // Holds a pending event's value, so it has to live until handle_event has returned.
        int32_t scratch = 0;
        bool own = false, pending = false;
        if (own_count > 0) {
            event = own_queue[own_head];
            own_head = (own_head + 1) % OWN_QUEUE_LENGTH;
            own_count--;
            own = true;
        }
        // The sources are tried in a fixed order: own ring, shared queue, in-order list, latest
        // values. The list comes after the shared queue because listeners turn to it once that
        // queue is full, so its events are the younger ones.
        bool taken = own || qm_tpool_thread_try_recv(thread, &event) == 0 || take_in_order(&event);
        if (!taken)
            taken = pending = take_pending(&event, &scratch);
        if (taken) {
            handle_event(event);
            // A pending event points at scratch on this stack, so it must not reach free.
            if (!pending)
                release_event_data(event.data, event.size);
        } else {
            int state;
            {
                ReadLock guard;
                state = module_state.state;
            }
            // The progress check runs only on passes without an event, so it does not hold up
            // waiting ones.
            if (state == BX_APP_STATE_CONNECTED)
                bx_progress_check();
        }
        busy = taken;

        uint64_t now = qm_time_monotonic_ms();
        if (module_state.timer_created && now >= module_state.next_tick_ms) {
            // Counted from the time of this tick: after a late pass there is one tick, not a burst
            // to catch up.
            module_state.next_tick_ms = now + timer_period_ms.load();
            connect_timer();
        }
        int wait = POLL_WAIT_MS;
        if (module_state.timer_created) {
            uint64_t until = module_state.next_tick_ms > now ? module_state.next_tick_ms - now : 0;
            // With the next tick 400 ms away the pass waits 400 ms, not the full 1000.
            if (until < static_cast<uint64_t>(wait))
                wait = static_cast<int>(until);
        }
        // After an event the link is served without waiting, because more events may be queued
        // already.
        if (busy || own_count > 0)
            wait = 0;
        module_state.link->pass(wait, module_state.wake_fd);
        uint64_t drained;
        // Resets the wake counter, without blocking as the descriptor is non-blocking. Posters
        // queue first and wake second, so an event whose wake is cleared here is found at the top
        // of the next pass.
        ssize_t ignored = ::read(module_state.wake_fd, &drained, sizeof drained);
        (void)ignored;
    }
    running_routine = false;
}

// Shared by the waiting and the non-waiting post. The event gets its own copy of the data, so
// callers may pass the address of a local variable.
int post(int32_t id, const void* data, int32_t size, bool wait)
{
    if (module_state.task == nullptr)
        return -1;
    bx_thread_event_t event;
    if (!heap_event(id, data, size, &event))
        return -1;
    int result = wait ? qm_tpool_send(module_state.task, &event) : qm_tpool_try_send(module_state.task, &event);
    if (result != 0) {
        // An event the queue did not take still belongs to this function. After a successful send
        // the routine releases it.
        release_event_data(event.data, event.size);
        return -1;
    }
    wake_routine();
    return 0;
}

bool connected_state()
{
    ReadLock guard;
    return module_state.state == BX_APP_STATE_CONNECTED;
}

} // namespace

BxModule& bx_module()
{
    return module_state;
}

// For the routine's own thread only. Waiting for room in the shared queue there would block the
// one thread that empties it.
void bx_app_post_own_event(int32_t id, const void* data, int32_t size)
{
    if (own_count >= OWN_QUEUE_LENGTH) {
        LOG_ERROR("bx_app", "own queue full, event %d dropped\n", id);
        return;
    }
    bx_thread_event_t event;
    if (!heap_event(id, data, size, &event))
        return;
    // With the head at 30 and five events waiting, the new one goes to place (30 + 5) % 32 = 3.
    own_queue[(own_head + own_count) % OWN_QUEUE_LENGTH] = event;
    own_count++;
}

bool bx_app_on_routine()
{
    // The flag is thread-local, so it reads false on any thread but the one inside the routine.
    return running_routine;
}

bool bx_app_connected_link()
{
    // With the tests' hook in place there is no broker, and the client counts as connected so that
    // reports reach the hook.
    if (publish_hook.load() != nullptr)
        return true;
    ReadLock guard;
    return module_state.link != nullptr && module_state.link->exists();
}

void bx_topic(char* out, size_t size, const char* kind)
{
    // The client id is filled in by connect_timer, so before the first attempt the topic has no
    // device id in it.
    ReadLock guard;
    std::snprintf(out, size, "%s/%s/%s/%s", BX_TOPIC_PREFIX, module_state.model_code, module_state.client_id, kind);
}

int bx_app_publish(const char* topic, const char* text)
{
    if (auto hook = publish_hook.load()) {
        hook(topic, text);
        return 0;
    }
    // Held during the publish, so that bx_app_deinit cannot delete the link meanwhile. The caller
    // must not hold the write lock.
    ReadLock guard;
    if (module_state.link == nullptr || !module_state.link->exists())
        return -1;
    int result = module_state.link->publish(topic, text);
    module_state.last_activity = qm_time_monotonic_ms();
    return result;
}

void bx_app_init()
{
    bx_app_start_client();
    qm_camera_init();
    bx_app_watch_camera();
}

void bx_app_start_client()
{
    stop_requested.store(false);
    std::snprintf(resolver_table[1], sizeof resolver_table[1], "udp://%s:53", PRINTER_CLOUD_RESOLVER_1);
    std::snprintf(resolver_table[2], sizeof resolver_table[2], "udp://%s:53", PRINTER_CLOUD_RESOLVER_2);
    std::snprintf(resolver_table[4], sizeof resolver_table[4], "udp://%s:53", PRINTER_CLOUD_RESOLVER_4);
    std::snprintf(resolver_table[5], sizeof resolver_table[5], "udp://%s:53", PRINTER_CLOUD_RESOLVER_5);
    {
        WriteLock guard;
        // A starting value only; loading or saving the connect info chooses the broker for the
        // region and environment that are set.
        module_state.broker_url = broker_table[2];
        module_state.state = BX_APP_STATE_IDLE;
        module_state.link = new MqttLink(mqtt_event_handler, &module_state);
    }
    LOG_INFO("bx_app", "update server url:%s\n", module_state.broker_url);
    bx_copy_field(module_state.model_code, sizeof module_state.model_code, BX_MODEL_CODE);
    QM_ASSERT(qm_callback_create(&module_state.observers) == 0);
    // The link, the observers and this descriptor must exist before the task starts, as its first
    // pass uses the link and the descriptor without a check.
    module_state.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    QM_ASSERT(module_state.wake_fd >= 0);
    // The queue holds 1024 event records. The data pointer travels inside the record, and
    // ownership goes with it.
    QM_ASSERT(qm_tpool_create_thread(&module_state.task, mqtt_client_routine, &module_state, sizeof(bx_thread_event_t),
                                     QUEUE_LENGTH, 0, 0) == 0);
    QM_ASSERT(qm_tpool_wait_started(module_state.task, 0) == 1);
    bx_video_route_start();

    bx_progress_init();
    bx_commands_init();
    // The listeners are registered last, since their callbacks post to the task created above.
    ui_status_register_temp_callback(bx_app_temperature_callback);
    qm_wlan_register_callback(bx_app_wlan_callback, nullptr);
    qm_net_register_callback(bx_app_net_callback, nullptr);
}

void bx_app_deinit()
{
    if (module_state.task == nullptr)
        return;
    // The listeners go first, so that no new events come in while the routine is being stopped.
    qm_wlan_unregister_callback(bx_app_wlan_callback, nullptr);
    qm_net_unregister_callback(bx_app_net_callback, nullptr);
    ui_status_clear_temp_callbacks();
    stop_requested.store(true);
    // A routine held by a test would otherwise sleep through the stop; the wake below also ends a
    // pass that is waiting on the link.
    bx_app_testing_hold_routine(false);
    wake_routine();
    qm_tpool_wait_finished(module_state.task, 0);
    // Before the queue goes: the stream's threads may still post to it.
    bx_video_route_stop();
    bx_thread_event_t event;
    // Events the routine did not get to are released here one by one, since destroying the queue
    // knows nothing of the memory behind their pointers.
    while (module_state.task->msg_in != nullptr && qm_tpool_thread_try_recv(module_state.task, &event) == 0)
        release_event_data(event.data, event.size);
    qm_tpool_destroy_thread(&module_state.task);
    {
        std::lock_guard<std::mutex> guard(in_order_lock);
        for (bx_thread_event_t& event : in_order)
            release_event_data(event.data, event.size);
        in_order.clear();
    }
    // Allowed from this thread because the routine has finished.
    while (own_count > 0) {
        release_event_data(own_queue[own_head].data, own_queue[own_head].size);
        own_head = (own_head + 1) % OWN_QUEUE_LENGTH;
        own_count--;
    }
    own_head = 0;
    {
        // The link is deleted under the write lock, so a publish on another thread has either
        // ended or will find the null pointer.
        WriteLock guard;
        delete module_state.link;
        module_state.link = nullptr;
        module_state.state = BX_APP_STATE_IDLE;
        module_state.info = {};
        reset_counters_locked();
    }
    qm_callback_destroy(&module_state.observers);
    ::close(module_state.wake_fd);
    module_state.wake_fd = -1;
    module_state.timer_created = false;
    module_state.clock_valid = false;
    module_state.connack_failures = 0;
    module_state.printer.store(nullptr);
    module_state.work_status.store(1);
    module_state.last_print_state.store(0);
    module_state.ota_state.store(0);
    // Values kept from this run would otherwise be reported by the next one, as these are globals
    // that outlive the task.
    pending_print_state.store(-1);
    pending_fan.store(-1);
    pending_temperature.store(false);
    pending_resumed.store(false);
    fan_reference.store(999);
    tick_count.store(0);
    attempt_count.store(0);
    bx_progress_deinit();
    bx_commands_deinit();
}

void bx_app_set_settings(int region, int environment, int filament_detection)
{
    // Forced to 0 or 1, which keeps current_slot() inside the four rows. The broker changes only
    // when the connect info is next loaded or saved.
    module_state.region.store(region != 0 ? 1 : 0);
    module_state.environment.store(environment != 0 ? 1 : 0);
    module_state.filament_detection.store(filament_detection);
}

// Returns 0 when the file holds an identity for any slot, but asks for a connection only when the
// current slot has one. A missing or short file gives -1 and leaves the state and the identity in
// memory as they were.
int bx_app_load_connect_info()
{
    LOG_INFO("bx_app", "read %s\n", BX_CONNECT_INFO_PATH);
    bx_connect_info_t info;
    BxLoadResult result = bx_connect_info_read(&info);
    if (result == BxLoadResult::Missing) {
        LOG_INFO("bx_app", "%s not exis\n", BX_CONNECT_INFO_PATH);
        return -1;
    }
    if (result == BxLoadResult::Short) {
        LOG_ERROR("bx_app", "read %s error delete\n", BX_CONNECT_INFO_PATH);
        return -1;
    }
    int slot = current_slot();
    bool post_request = false;
    {
        WriteLock guard;
        choose_broker_locked();
        reset_counters_locked();
        module_state.connack_failures = 0;
        if (bx_slot_registered(info, slot)) {
            module_state.info = info;
            module_state.state = BX_APP_STATE_IDLE;
            // Only noted here and posted after the lock is released: the post may wait for room in
            // the queue, and the routine that makes room needs this lock.
            post_request = true;
        } else if (bx_any_slot_registered(info)) {
            module_state.info = info;
            module_state.state = BX_APP_STATE_IDLE;
            LOG_INFO("bx_app", "read %s succ but cur not register\n", BX_CONNECT_INFO_PATH);
            LOG_INFO("bx_app", "read %s succ\n", BX_CONNECT_INFO_PATH);
            // Registered for another region or environment: the identity is kept, so a later
            // change of settings can use it, but no connection is requested.
            return 0;
        } else {
            LOG_ERROR("bx_app", "read %s error\n", BX_CONNECT_INFO_PATH);
        }
    }
    if (!post_request) {
        // A session without an identity ends.
        if (bx_app_connected_link())
            bx_app_post_event(BX_EVENT_END_SESSION, nullptr, 0);
        return -1;
    }
    bx_app_post_event(BX_EVENT_CONNECT_REQUEST, nullptr, 0);
    LOG_INFO("bx_app", "read %s succ\n", BX_CONNECT_INFO_PATH);
    return 0;
}

int bx_app_save_connect_info(const char* device_id, const char* device_key, const char* machine_code, const char* ca,
                             const char* cert, const char* key)
{
    // All six texts are needed for a login, so one that is null or empty refuses the whole set
    // before anything is written.
    for (const char* text : {device_id, device_key, machine_code, ca, cert, key})
        if (text == nullptr || text[0] == '\0')
            return -1;
    {
        WriteLock guard;
        // Starts from the stored identity and replaces one slot, so registrations for the other
        // regions and environments are kept.
        bx_connect_info_t info = module_state.info;
        int slot = current_slot() & 3;
        bx_copy_field(info.device_id[slot], BX_FIELD_SIZE, device_id);
        bx_copy_field(info.device_key[slot], BX_FIELD_SIZE, device_key);
        bx_copy_field(info.machine_code[slot], BX_FIELD_SIZE, machine_code);
        // The file is written before the memory is changed: if that fails, the client goes on with
        // its previous identity.
        if (!bx_connect_info_write(info, ca, cert, key))
            return -1;
        module_state.info = info;
        module_state.state = BX_APP_STATE_IDLE;
        choose_broker_locked();
        reset_counters_locked();
        module_state.connack_failures = 0;
    }
    LOG_INFO("bx_app", "write %s succ\n", BX_CONNECT_INFO_PATH);
    return bx_app_post_event(BX_EVENT_CONNECT_REQUEST, nullptr, 0);
}

int bx_app_get_connect_state()
{
    ReadLock guard;
    return module_state.state;
}

int bx_app_register_callback(qm_callback_fn function, void* user)
{
    // The observer list exists only between start and deinit; outside that time the registration
    // is refused.
    if (module_state.observers == nullptr)
        return -1;
    return qm_callback_register(module_state.observers, function, user);
}

void bx_app_unregister_callback(qm_callback_fn function, void* user)
{
    if (module_state.observers != nullptr)
        qm_callback_unregister(module_state.observers, function, user);
}

int bx_app_get_machine_code(char* out)
{
    if (out == nullptr)
        return -1;
    ReadLock guard;
    const char* code = module_state.info.machine_code[current_slot() & 3];
    if (code[0] == '\0')
        return -1;
    // The caller's buffer must hold 128 bytes, as no size is passed in.
    bx_copy_field(out, 128, code);
    return 0;
}

int bx_app_post_event(int32_t id, const void* data, int32_t size)
{
    // May wait while the queue is full, so it is not for the routine itself, nor for a caller
    // holding the module lock.
    return post(id, data, size, true);
}

int bx_app_try_post_event(int32_t id, const void* data, int32_t size)
{
    // Fails at once when the queue is full; the caller decides whether the event is dropped or
    // kept elsewhere.
    return post(id, data, size, false);
}

void bx_app_net_callback(void* event, void* /*user*/)
{
    const qm_net_event_t* net = static_cast<const qm_net_event_t*>(event);
    // Only the loss of the WAN is posted. When it returns, the connect timer notices by itself.
    if (net != nullptr && net->id == QM_NET_EVENT_WAN_CHANGED && !qm_net_is_wan_connected())
        bx_app_post_event(BX_EVENT_LINK_LOST, nullptr, 0);
}

void bx_app_wlan_callback(void* event, void* /*user*/)
{
    const qm_wlan_event_t* wlan = static_cast<const qm_wlan_event_t*>(event);
    if (wlan == nullptr || wlan->id != QM_WLAN_EVENT_STATE_CHANGED)
        return;
    qm_wlan_state_t state = qm_wlan_get_state();
    if (state == 1 || state == QM_WLAN_STATE_DISCONNECTED)
        bx_app_post_event(BX_EVENT_LINK_LOST, nullptr, 0);
}

// 0 reports busy, 1 reports free, and 2 repeats the current status. Without a connection the value
// is only remembered and -1 returned.
int bx_app_set_status(int32_t value)
{
    bool connected = bx_app_connected_link();
    if (!connected) {
        if (value == 0 || value == 1)
            module_state.work_status.store(value);
        return -1;
    }
    if (value == 2) {
        // Work in hand overrides a remembered "free": with work_status 1 and a print running, the
        // value 2 is turned into 0 and "busy" is reported.
        if (work_busy())
            module_state.work_status.store(0);
        value = module_state.work_status.load();
    } else if (value == 0 || value == 1) {
        module_state.work_status.store(value);
    }
    return bx_app_post_event(BX_EVENT_STATUS, &value, sizeof value);
}

void bx_app_request_settings_report()
{
    // Not queued for later: without a connection the request is dropped.
    if (connected_state())
        bx_app_post_event(BX_EVENT_SETTINGS_REPORT, nullptr, 0);
}

void bx_app_report_recommend_list()
{
    bx_app_post_report("file/report", "file", "cloudRecommendList", "done", 200, "", "", "");
}

int bx_app_ota_state_start()
{
    // Written before the event is posted, so the stage is on record even if the report does not
    // get out; connected_sequence looks at it after the next login.
    bx_boot_variable_set("BX_APP_OTA_STATE_START");
    bx_app_post_event(BX_EVENT_OTA_START, nullptr, 0);
    return 0;
}

int bx_app_ota_state_downloading(int32_t progress)
{
    bx_boot_variable_set("BX_APP_OTA_STATE_DOWNLOADING");
    bx_app_post_event(BX_EVENT_OTA_DOWNLOADING, &progress, sizeof progress);
    return 0;
}

int bx_app_ota_state_update_success()
{
    bx_boot_variable_set("BX_APP_OTA_STATE_UPDATE_SUCCESS");
    bx_app_post_event(BX_EVENT_OTA_UPDATE_SUCCESS, nullptr, 0);
    return 0;
}

int bx_app_ota_state_update_fail(int32_t code)
{
    bx_boot_variable_set("BX_APP_OTA_STATE_UPDATE_FAIL");
    bx_app_post_event(BX_EVENT_OTA_UPDATE_FAIL, &code, sizeof code);
    return 0;
}

int bx_app_ota_state_download_fail(int32_t code)
{
    bx_boot_variable_set("BX_APP_OTA_STATE_DOWNLOAD_FAIL");
    bx_app_post_event(BX_EVENT_OTA_DOWNLOAD_FAIL, &code, sizeof code);
    return 0;
}

int bx_app_ota_state_updating(int32_t total_steps, int32_t current_step, int32_t current_progress)
{
    bx_boot_variable_set("BX_APP_OTA_STATE_UPDATING");
    // The order matters: handle_event reads the total from place 0, the current step from place 1
    // and the progress from place 2.
    int32_t values[3] = {total_steps, current_step, current_progress};
    bx_app_post_event(BX_EVENT_OTA_UPDATING, values, sizeof values);
    return 0;
}

// Listeners: never wait for the routine.

void bx_app_post_in_order(int32_t id, const void* data, int32_t size)
{
    std::lock_guard<std::mutex> guard(in_order_lock);
    // The shared queue is tried only while the list is empty. Otherwise a new event could overtake
    // older ones that are still waiting in the list.
    if (in_order.empty() && post(id, data, size, false) == 0)
        return;
    if (module_state.task == nullptr)
        return;
    // Bounds the memory used when the routine is stuck: once 64 events are waiting, the newest is
    // dropped and the earlier ones keep their order.
    if (in_order.size() >= IN_ORDER_LIMIT) {
        LOG_ERROR("bx_app", "queue full, event %d dropped\n", id);
        return;
    }
    bx_thread_event_t event;
    if (!heap_event(id, data, size, &event))
        return;
    in_order.push_back(event);
    wake_routine();
}

// For values where only the newest counts. When the queue is full the value goes to a single
// place: fan readings of 40 and then 60 leave one event with 60.
void bx_app_queue_latest(int32_t id, int32_t value)
{
    // Temperature and resume events carry no value; their pending place is just a flag.
    bool has_value = id == BX_EVENT_PRINT_STATE || id == BX_EVENT_FAN;
    if (bx_app_try_post_event(id, has_value ? &value : nullptr, has_value ? sizeof value : 0) == 0)
        return;
    switch (id) {
    case BX_EVENT_PRINT_STATE:
        pending_print_state.store(value);
        break;
    case BX_EVENT_FAN:
        pending_fan.store(value);
        break;
    case BX_EVENT_TEMPERATURE:
        pending_temperature.store(true);
        break;
    case BX_EVENT_RESUMED:
        pending_resumed.store(true);
        break;
    default:
        return;
    }
    // The failed post did not wake the routine, so this has to.
    wake_routine();
}

void bx_app_temperature_callback()
{
    int bed = 0, bed_target = 0, nozzle = 0, nozzle_target = 0;
    ui_status_get_bed_temp(&bed);
    ui_status_get_bed_target(&bed_target);
    ui_status_get_nozzle_temp(&nozzle);
    ui_status_get_nozzle_target(&nozzle_target);
    // Stored even without a connection, so module_state holds current temperatures when one comes
    // up. The event itself carries none of them.
    module_state.bed.store(bed);
    module_state.bed_target.store(bed_target);
    module_state.nozzle.store(nozzle);
    module_state.nozzle_target.store(nozzle_target);
    if (connected_state())
        bx_app_queue_latest(BX_EVENT_TEMPERATURE, 0);
}

void bx_app_fan_callback()
{
    if (!connected_state())
        return;
    Printer* printer = module_state.printer.load();
    if (printer == nullptr || printer->part_fan() == nullptr)
        return;
    // Adding 0.5 rounds to the nearest percent: a speed of 0.456 gives 46.1, cut to 46.
    int percent = static_cast<int>(printer->part_fan()->speed() * 100.0 + 0.5);
    int reference = fan_reference.load();
    // Compared with the last posted value, not the last reading, so a slow drift is still
    // reported: after 50, readings of 52 and 54 are skipped and 55 is posted.
    if (std::abs(percent - reference) < 5)
        return;
    fan_reference.store(percent);
    bx_app_queue_latest(BX_EVENT_FAN, percent);
}

// Seams for tests.

void bx_app_testing_set_broker_url(int index, const char* url)
{
    if (index < 0 || index > 3)
        return;
    WriteLock guard;
    // Overwrites the row in place, so a broker already chosen from it gets the new URL at the next
    // attempt.
    bx_copy_field(broker_table[index], sizeof broker_table[index], url);
}

void bx_app_testing_set_timer_period_ms(uint64_t period_ms)
{
    timer_period_ms.store(period_ms);
}

void bx_app_testing_set_wan_check(int (*check)())
{
    wan_check.store(check);
}

void bx_app_testing_set_publish_hook(void (*hook)(const char* topic, const char* text))
{
    publish_hook.store(hook);
}

void bx_app_testing_set_state(int state)
{
    // Sets the value alone: no observer is told and the link is not touched.
    WriteLock guard;
    module_state.state = state;
}

void bx_app_testing_hold_routine(bool hold)
{
    pthread_mutex_lock(&hold_mutex);
    hold_routine = hold;
    pthread_cond_broadcast(&hold_cond);
    pthread_mutex_unlock(&hold_mutex);
    // Ends a wait inside the link's pass, so the routine soon comes to the point where it holds.
    wake_routine();
}

bool bx_app_testing_routine_held()
{
    pthread_mutex_lock(&hold_mutex);
    // True only once the routine really stands still, which may be a while after the hold was
    // asked for.
    bool held = routine_holding;
    pthread_mutex_unlock(&hold_mutex);
    return held;
}

void bx_app_testing_wake()
{
    wake_routine();
}

uint64_t bx_app_testing_ticks()
{
    return tick_count.load();
}

uint64_t bx_app_testing_attempts()
{
    return attempt_count.load();
}

int bx_app_testing_tls_failures()
{
    ReadLock guard;
    return module_state.tls_failures;
}

void bx_app_testing_forget_connect_info()
{
    WriteLock guard;
    // Clears the identity in memory only; the stored file is not touched, so a load brings it
    // back.
    module_state.info = {};
}

std::string bx_app_testing_user()
{
    ReadLock guard;
    return module_state.user;
}

std::string bx_app_testing_password()
{
    ReadLock guard;
    return module_state.password;
}

std::string bx_app_testing_client_id()
{
    ReadLock guard;
    return module_state.client_id;
}
