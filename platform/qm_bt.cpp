/*
 * Runs the Bluetooth side of provisioning on one thread pool task. A hot-plug event with a valid
 * adapter name becomes a message to that task, which starts the daemon, derives the advertised
 * name and creates a state machine. Wi-Fi events and calls from other threads are posted to the
 * machine, whose handlers drive the GATT operations and publish the current state. glock guards
 * the state, the machine pointer and the names, so public calls first check that qm_bt_init has
 * created the task. qm_bt_deinit cuts off the event sources before it stops the task and frees
 * what the task used.
 */
#include "platform/qm_bt.h"

#include "platform/bt_library.h"
#include "platform/command_runner.h"
#include "platform/device_io.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/clock.h"
#include "platform/qm_tpool.h"
#include "platform/qm_uevent.h"
#include "platform/qm_wlan.h"
#include "platform/sysfs_write.h"
#include "platform/utils_fsm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const TAG = "qm_bt";
// The task wakes every 50 ms, so a message or a posted event can wait about that long before it is
// handled.
constexpr uint64_t PASS_MS = 50;
constexpr uint64_t INTERFACE_SCAN_MS = 3000;
// The scans are a fallback for an add event that never arrived: six at most, due 3, 6, 9, 12, 15
// and 18 seconds after the task starts.
constexpr int INTERFACE_SCANS = 6;
constexpr int DAEMON_TRIES = 7;
constexpr useconds_t DAEMON_PAUSE_US = 100 * 1000;
constexpr uint32_t EVENT_QUEUE_LENGTH = 64;

// Events of the state machine. A state ignores the events it has no case for, so posting one at
// the wrong moment does no more than use a queue place.
enum {
    BT_SM_EVENT_CONNECTED = 0,
    BT_SM_EVENT_DISCONNECTED = 1,
    BT_SM_EVENT_DISABLE = 2,
    BT_SM_EVENT_ENABLE = 3,
    BT_SM_EVENT_WIFI_CONNECTED = 4,
    BT_SM_EVENT_WIFI_FAILED = 5,
};

// Owned by the service task while it runs. The machine outlives the removal of its adapter and is
// freed at the next add or in qm_bt_deinit.
struct bt_context {
    char ifname[64];
    qm_sm_t* sm;
};

// Write-held during the whole adapter setup, so a reader may block for more than a second.
pthread_rwlock_t glock;
qm_callback_t* bt_callback = nullptr;
thread_t* bt_thread = nullptr;
bt_context bt_constant;
// Set by the deinit on its caller's thread, read by the service's own thread.
std::atomic<int> stopping{0};
// The choice made at qm_bt_init. qm_bt_enable does not change it, so an adapter plugged in again
// starts from this value and not from the last request.
int enable_flag = 0;
qm_bt_state_t state = QM_BT_STATE_NONE;
// Needs no lock: the task alone uses it while running, and init and deinit write it before the
// task starts and after it has finished.
bool machine_running = false;
char bd_address[18];
char adv_name[20];

int gatt_stand_in_init(int, const char*) { return 0; }
void gatt_stand_in_deinit() {}
int gatt_stand_in_set_advertising(int, const char*) { return 0; }
int gatt_stand_in_report() { return 0; }
const qm_bt_gatt_ops_t gatt_stand_in = {gatt_stand_in_init, gatt_stand_in_deinit, gatt_stand_in_set_advertising,
                                        gatt_stand_in_report, gatt_stand_in_report};
const qm_bt_gatt_ops_t* gatt = &gatt_stand_in;

qm_bt_state_t get_state()
{
    pthread_rwlock_rdlock(&glock);
    qm_bt_state_t value = state;
    pthread_rwlock_unlock(&glock);
    return value;
}

void set_state(qm_bt_state_t value)
{
    pthread_rwlock_wrlock(&glock);
    state = value;
    pthread_rwlock_unlock(&glock);
}

// Posts to the machine, whose pointer only the task changes.
int post(int32_t id)
{
    // The state decides, not the pointer alone: after a removal or a failed daemon start the old
    // machine is still there, but the state is none and the post is refused with -1.
    pthread_rwlock_rdlock(&glock);
    qm_sm_t* sm = state != QM_BT_STATE_NONE ? bt_constant.sm : nullptr;
    pthread_rwlock_unlock(&glock);
    if (sm == nullptr)
        return -1;
    return qm_sm_post_event(sm, id, nullptr, 0);
}

int bt_connect_disable(qm_sm_t* sm, int32_t event, void*, int32_t);
int bt_connect_disconnected(qm_sm_t* sm, int32_t event, void*, int32_t);
int bt_connect_connected(qm_sm_t* sm, int32_t event, void*, int32_t);

// Bluetooth is off in this state. Only an enable request leads out of it, and a failed GATT init
// leaves the machine here, so a later request can try again.
int bt_connect_disable(qm_sm_t* sm, int32_t event, void*, int32_t)
{
    if (event == QM_SM_EVENT_ID_ENTRY) {
        set_state(QM_BT_STATE_DISABLED);
        LOG_INFO(TAG, "bt_connect_disable\n");
    } else if (event == BT_SM_EVENT_ENABLE) {
        if (gatt->init(1, adv_name) != 0)
            LOG_ERROR(TAG, "bt gatt init failed\n");
        else
            qm_sm_transition(sm, bt_connect_disconnected, nullptr, 0);
    }
    return 0;
}

// Waiting for a phone. An enable request in this state only starts advertising again, because GATT
// is already meant to be up.
int bt_connect_disconnected(qm_sm_t* sm, int32_t event, void*, int32_t)
{
    switch (event) {
    case QM_SM_EVENT_ID_ENTRY:
        set_state(QM_BT_STATE_DISCONNECTED);
        LOG_INFO(TAG, "bt_connect_disconnected\n");
        break;
    // This also applies after an explicit enable: while Wi-Fi is connected, the next idle event
    // takes the machine back to disabled.
    case QM_SM_EVENT_ID_IDLE:
        // On Wi-Fi with no phone connected: nothing left to provision.
        if (qm_wlan_get_state() == QM_WLAN_STATE_CONNECTED) {
            gatt->deinit();
            qm_sm_transition(sm, bt_connect_disable, nullptr, 0);
        }
        break;
    case BT_SM_EVENT_CONNECTED:
        qm_sm_transition(sm, bt_connect_connected, nullptr, 0);
        break;
    case BT_SM_EVENT_DISABLE:
        gatt->deinit();
        qm_sm_transition(sm, bt_connect_disable, nullptr, 0);
        break;
    case BT_SM_EVENT_ENABLE:
        gatt->set_advertising(1, adv_name);
        break;
    default:
        break;
    }
    return 0;
}

// The only state that reports the Wi-Fi result, since only here is there a phone to receive it. An
// enable request is ignored.
int bt_connect_connected(qm_sm_t* sm, int32_t event, void*, int32_t)
{
    switch (event) {
    case QM_SM_EVENT_ID_ENTRY:
        set_state(QM_BT_STATE_CONNECTED);
        LOG_INFO(TAG, "bt_connect_connected\n");
        break;
    case BT_SM_EVENT_DISCONNECTED:
        qm_sm_transition(sm, bt_connect_disconnected, nullptr, 0);
        break;
    case BT_SM_EVENT_DISABLE:
        gatt->deinit();
        qm_sm_transition(sm, bt_connect_disable, nullptr, 0);
        break;
    case BT_SM_EVENT_WIFI_CONNECTED:
        gatt->send_success_report();
        break;
    case BT_SM_EVENT_WIFI_FAILED:
        gatt->send_error_report();
        break;
    default:
        break;
    }
    return 0;
}

bool daemon_runs()
{
    return bt_process_state("bluetoothd") != -1;
}

// Asks up to seven times, 100 ms apart, and stops as soon as the daemon is gone. It returns
// nothing, so a daemon that survives all the tries is not reported to the caller.
void kill_daemon()
{
    if (!daemon_runs()) {
        LOG_INFO(TAG, "bluetoothd don't exist\n");
        return;
    }
    LOG_INFO(TAG, "bluetoothd already exist\n");
    for (int i = 0; i < DAEMON_TRIES && daemon_runs(); ++i) {
        command_runner_run({"killall", "bluetoothd"});
        usleep(DAEMON_PAUSE_US);
    }
}

bool start_daemon(const char* ifname)
{
    kill_daemon();
    command_runner_run({"hciconfig", ifname, "up"});
    usleep(DAEMON_PAUSE_US);
    // Without "-n" the daemon detaches by itself, so no shell is needed to
    // put it in the background.
    if (command_runner_status_ok(command_runner_run({"bluetoothd"})) != 0) {
        LOG_INFO(TAG, "bt_process_start failed\n");
        return false;
    }
    for (int i = 0; i < DAEMON_TRIES; ++i) {
        if (daemon_runs())
            return true;
        LOG_INFO(TAG, "bt_process_start failed retry %d\n", i);
        usleep(DAEMON_PAUSE_US);
    }
    return false;
}

// Fills the address and the advertised name. The caller must hold the write lock, since both are
// shared. If the tool cannot be run, the output is emptied and the name becomes the fallback.
void get_bd_address()
{
    std::string output;
    int status = command_runner_run({"hciconfig"}, &output, 16 * 1024);
    if (status == -1) {
        LOG_ERROR(TAG, "popen hciconfig failed\n");
        output.clear();
    }
    qm_bt_name_from_hciconfig(output.c_str(), bd_address, adv_name, sizeof adv_name);
    if (bd_address[0] != '\0')
        LOG_INFO(TAG, "get_bd_address %s\n", bd_address);
    else
        LOG_INFO(TAG, "get_bd_address failed\n");
    LOG_INFO(TAG, "adv_ble_name:%s\n", adv_name);
    sleep(1);
}

void qm_bt_wlan_callback(void* data, void*)
{
    // Runs outside the state machine, so it only posts events and leaves each transition to the
    // task.
    const qm_wlan_event_t* event = static_cast<const qm_wlan_event_t*>(data);
    if (event->id == QM_WLAN_EVENT_STATE_CHANGED) {
        qm_wlan_state_t wifi = qm_wlan_get_state();
        if (wifi == QM_WLAN_STATE_CONNECTED) {
            LOG_INFO(TAG, "wifi connected!\n");
            post(BT_SM_EVENT_WIFI_CONNECTED);
        } else if (wifi == QM_WLAN_STATE_DISCONNECTED) {
            LOG_INFO(TAG, "wifi disconnected!\n");
        }
    } else if (event->id == QM_WLAN_EVENT_DISCONNECTED) {
        // The saved networks were cleared: the printer may be provisioned again.
        if (get_state() != QM_BT_STATE_NONE) {
            // A disabled machine sets GATT up again, a disconnected one restarts advertising, and
            // a connected one ignores the event.
            post(BT_SM_EVENT_ENABLE);
            LOG_INFO(TAG, "bt_enbale %d\n", 1);
        }
    } else if (event->id >= 7) {
        post(BT_SM_EVENT_WIFI_FAILED);
        LOG_INFO(TAG, "wifi connect falt!\n");
    }
}

void notify_removed(const char* ifname)
{
    qm_bt_event_t event;
    std::memset(&event, 0, sizeof event);
    event.id = 0;
    std::snprintf(event.ifname, sizeof event.ifname, "%s", ifname);
    qm_callback_notify(bt_callback, &event);
}

// Runs on the task for an add message. Repeated adds, such as those a scan provokes, stop at the
// state check while an adapter is in use.
void interface_added(bt_context* ctx, const char* ifname)
{
    if (get_state() != QM_BT_STATE_NONE) {
        LOG_INFO(TAG, "bt already exists\n");
        return;
    }
    // The lock is held through the daemon start and the address wait, so
    // that readers never see a half set up adapter.
    pthread_rwlock_wrlock(&glock);
    // The machine of an earlier adapter is freed before the memset, which would otherwise lose the
    // only pointer to it.
    if (ctx->sm != nullptr)
        qm_sm_destroy(&ctx->sm);
    std::memset(ctx, 0, sizeof *ctx);
    std::snprintf(ctx->ifname, sizeof ctx->ifname, "%s", ifname);
    if (qm_sm_create(&ctx->sm, enable_flag ? bt_connect_disconnected : bt_connect_disable, nullptr, 0,
                     EVENT_QUEUE_LENGTH, ctx) != 0) {
        LOG_ERROR(TAG, "bt init failed\n");
        pthread_rwlock_unlock(&glock);
        return;
    }
    // After this failure the new machine is neither run nor posted to, because machine_running is
    // false and the state stays none. The next add message replaces it.
    if (!start_daemon(ctx->ifname)) {
        LOG_ERROR(TAG, "bt_client init failed\n");
        LOG_ERROR(TAG, "bt init failed\n");
        pthread_rwlock_unlock(&glock);
        return;
    }
    get_bd_address();
    // Written directly because the lock is already held; set_state would try to take it a second
    // time.
    state = QM_BT_STATE_STARTED;
    pthread_rwlock_unlock(&glock);
    // Registered after the unlock, because the callback takes the same lock for reading.
    qm_wlan_register_callback(qm_bt_wlan_callback, nullptr);
    machine_running = true;
}

// Wi-Fi events are cut off first, then the daemon is stopped, and only then does the state say
// none. Observers are told of the removal even when no adapter was in use.
void interface_removed(bt_context* ctx, const char* ifname)
{
    if (get_state() != QM_BT_STATE_NONE) {
        qm_wlan_unregister_callback(qm_bt_wlan_callback, nullptr);
        kill_daemon();
        LOG_INFO(TAG, "bt deinit\n");
        set_state(QM_BT_STATE_NONE);
        machine_running = false;
        (void)ctx;
    }
    notify_removed(ifname);
}

// Asks the kernel to repeat the add event of the adapter's rfkill device.
void bt_interface_scan()
{
    bool ok = false;
    std::vector<std::string> names = device_io().list_dir("/sys/class/bluetooth", &ok);
    if (!ok) {
        LOG_ERROR(TAG, "opendir failed: %s\n", strerror(errno));
        return;
    }
    // Only the first hci entry is handled. For hci0 the file written is like
    // /sys/class/bluetooth/hci0/rfkill0/uevent, and the event comes back through
    // qm_bt_uevent_callback as a normal add.
    for (const std::string& name : names) {
        if (name.find("hci") == std::string::npos)
            continue;
        std::string folder = "/sys/class/bluetooth/" + name;
        std::vector<std::string> children = device_io().list_dir(folder.c_str(), &ok);
        for (const std::string& child : children) {
            if (child.find("rfkill") != std::string::npos) {
                std::string path = folder + "/" + child + "/uevent";
                // The count of 4 includes the terminating zero of "add".
                qm_write_file(path.c_str(), "add", 4);
            }
        }
        return;
    }
}

void bt_routine(thread_t* self, void* arg)
{
    bt_context* ctx = static_cast<bt_context*>(arg);
    uint64_t next_interface_scan = qm_time_monotonic_ms() + INTERFACE_SCAN_MS;
    int interface_scans = 0;
    while (!stopping && !qm_tpool_thread_cancelled(self)) {
        bt_thread_msg_t message;
        // At most one message is taken in each pass, before the machine runs, so a removal stops
        // the machine in the same pass.
        if (qm_tpool_thread_try_recv(self, &message) == 0) {
            message.ifname[sizeof message.ifname - 1] = '\0';
            if (message.add)
                interface_added(ctx, message.ifname);
            else
                interface_removed(ctx, message.ifname);
        }
        if (machine_running) {
            // The scan count is not reset when an adapter goes away, so six is the total for the
            // life of the task.
            qm_sm_run(ctx->sm);
        } else if (get_state() == QM_BT_STATE_NONE && interface_scans < INTERFACE_SCANS &&
                   qm_time_monotonic_ms() >= next_interface_scan) {
            bt_interface_scan();
            ++interface_scans;
            next_interface_scan += INTERFACE_SCAN_MS;
        }
        usleep(PASS_MS * 1000);
    }
}

// The hot-plug observer: the adapter's rfkill device coming and going.
void qm_bt_uevent_callback(void* data, void*)
{
    const qm_uevent_t* event = static_cast<const qm_uevent_t*>(data);
    if (std::strcmp(event->rfkill_type, "bluetooth") != 0)
        return;
    if (event->rfkill_name[0] == '\0') {
        LOG_INFO(TAG, "bluetooth can't found interface\n");
        return;
    }
    // The name becomes an argument of the daemon's tool: only an adapter
    // name is taken, whatever the event carries.
    if (!qm_bt_valid_ifname(event->rfkill_name)) {
        LOG_ERROR(TAG, "bt interface name refused: %s\n", log_safe_text(event->rfkill_name).c_str());
        return;
    }
    if (std::strcmp(event->action, "add") == 0) {
        LOG_INFO(TAG, "bt_interface_append %s\n", event->rfkill_name);
        qm_bt_interface_message(1, event->rfkill_name);
    } else if (std::strcmp(event->action, "remove") == 0) {
        LOG_INFO(TAG, "bt_interface_remove %s\n", event->rfkill_name);
        qm_bt_interface_message(0, event->rfkill_name);
    }
}

} // namespace

void qm_bt_set_gatt_ops(const qm_bt_gatt_ops_t* ops)
{
    gatt = ops != nullptr ? ops : &gatt_stand_in;
}

bool qm_bt_valid_ifname(const char* ifname)
{
    // Accepts "hci" followed by digits only: hci0 and hci12 pass, while hci, hci0a and eth0 do
    // not. The length check keeps room for the terminator in the message.
    if (ifname == nullptr || std::strncmp(ifname, "hci", 3) != 0 || ifname[3] == '\0')
        return false;
    for (const char* c = ifname + 3; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return std::strlen(ifname) < sizeof(bt_thread_msg_t::ifname);
}

// Takes the first line that starts, after white space, with "BD Address:". The address buffer may
// be null, otherwise it must hold 18 bytes: 17 characters and the terminator.
void qm_bt_name_from_hciconfig(const char* output, char* address, char* name, size_t name_size)
{
    char found[18] = {};
    const char* line = output;
    while (line != nullptr && *line != '\0') {
        const char* end = std::strchr(line, '\n');
        std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
        if (text.size() > 255)
            text.resize(255);
        char candidate[18] = {};
        if (std::sscanf(text.c_str(), " BD Address: %17s ", candidate) == 1) {
            std::memcpy(found, candidate, sizeof found);
            break;
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    if (address != nullptr)
        std::memcpy(address, found, sizeof found);
    if (found[0] == '\0') {
        std::snprintf(name, name_size, "BX-??");
        return;
    }
    // Dropping the colons turns AA:BB:CC:DD:EE:FF into BX-AABBCCDDEEFF, 15 characters, which fits
    // the 20 bytes of adv_name.
    char digits[18] = {};
    size_t n = 0;
    for (const char* c = found; *c != '\0'; ++c)
        if (*c != ':')
            digits[n++] = *c;
    std::snprintf(name, name_size, "BX-%s", digits);
}

void qm_bt_init(int enable)
{
    enable_flag = enable;
    stopping = 0;
    machine_running = false;
    std::memset(&bt_constant, 0, sizeof bt_constant);
    std::memset(bd_address, 0, sizeof bd_address);
    std::memset(adv_name, 0, sizeof adv_name);
    // These calls do the real work inside QM_ASSERT, which evaluates its condition in every build.
    // A check that could be compiled out would drop the setup too.
    QM_ASSERT(pthread_rwlock_init(&glock, NULL) == 0);
    QM_ASSERT(qm_callback_create(&bt_callback) == 0);
    state = QM_BT_STATE_NONE;
    QM_ASSERT(qm_tpool_create_thread(&bt_thread, bt_routine, &bt_constant, sizeof(bt_thread_msg_t), 1, 0, 0) == 0);
    QM_ASSERT(qm_tpool_wait_started(bt_thread, 0) == 1);
    // Comes last, so that a hot-plug event finds a started task to send its message to.
    qm_uevent_register(qm_bt_uevent_callback, nullptr);
}

void qm_bt_deinit(void)
{
    if (bt_thread == nullptr)
        return;
    // Both event sources are unregistered before the task stops, and the machine, the callbacks
    // and the lock go only after it has finished, since the task uses them until then.
    qm_uevent_unregister(qm_bt_uevent_callback, nullptr);
    qm_wlan_unregister_callback(qm_bt_wlan_callback, nullptr);
    stopping = 1;
    qm_tpool_cancel_thread(bt_thread);
    qm_tpool_wait_finished(bt_thread, 0);
    qm_tpool_destroy_thread(&bt_thread);
    if (bt_constant.sm != nullptr)
        qm_sm_destroy(&bt_constant.sm);
    machine_running = false;
    qm_callback_destroy(&bt_callback);
    pthread_rwlock_destroy(&glock);
    state = QM_BT_STATE_NONE;
}

int qm_bt_interface_message(int add, const char* ifname)
{
    if (bt_thread == nullptr || ifname == nullptr)
        return -1;
    bt_thread_msg_t message;
    std::memset(&message, 0, sizeof message);
    message.add = add ? 1 : 0;
    std::snprintf(message.ifname, sizeof message.ifname, "%s", ifname);
    return qm_tpool_send(bt_thread, &message);
}

int qm_bt_enable(int on)
{
    // Returns -1 while no adapter is set up. Zero means only that the request was queued; the task
    // carries it out later, and a GATT failure then shows only in the log.
    if (bt_thread == nullptr || get_state() == QM_BT_STATE_NONE)
        return -1;
    if (post(on ? BT_SM_EVENT_ENABLE : BT_SM_EVENT_DISABLE) != 0)
        return -1;
    LOG_INFO(TAG, "bt_enbale %d\n", on);
    return 0;
}

int qm_bt_set_connected(int connected)
{
    // Relies on the order of the state values: those below disconnected have no GATT connection to
    // report. Any value other than 1 counts as a disconnection.
    if (bt_thread == nullptr || get_state() < QM_BT_STATE_DISCONNECTED)
        return -1;
    return post(connected == 1 ? BT_SM_EVENT_CONNECTED : BT_SM_EVENT_DISCONNECTED) == 0 ? 0 : -1;
}

int qm_bt_get_adv_name(char* buffer)
{
    if (buffer == nullptr || bt_thread == nullptr)
        return -1;
    pthread_rwlock_rdlock(&glock);
    size_t length = std::strlen(adv_name);
    if (length > 0)
        std::memcpy(buffer, adv_name, length);
    pthread_rwlock_unlock(&glock);
    return length > 0 ? 0 : -1;
}

qm_bt_state_t qm_bt_get_state(void)
{
    // Without a task the lock may not exist, so this check comes before get_state.
    if (bt_thread == nullptr)
        return QM_BT_STATE_NONE;
    return get_state();
}

int qm_bt_register_callback(qm_callback_fn function, void* user)
{
    if (bt_callback == nullptr)
        return -1;
    return qm_callback_register(bt_callback, function, user);
}

void qm_bt_unregister_callback(qm_callback_fn function, void* user)
{
    if (bt_callback != nullptr)
        qm_callback_unregister(bt_callback, function, user);
}

int qm_get_serial_number(char* buffer, size_t length)
{
    if (buffer == nullptr || length == 0)
        return -1;
    std::string content;
    if (!device_io().read_file("/sys/class/sunxi_info/sys_info", 4096, &content))
        return -1;
    // The line "sunxi_serial : <number>": its third field.
    size_t at = content.find("sunxi_serial");
    std::string serial;
    // A missing or incomplete line leaves the serial empty, and the call still returns 0. Only bad
    // arguments or an unreadable file give -1.
    if (at != std::string::npos) {
        std::string line = content.substr(at, content.find('\n', at) - at);
        char first[64], second[64], third[128];
        if (std::sscanf(line.c_str(), "%63s %63s %127s", first, second, third) == 3)
            serial = third;
    }
    size_t n = serial.size() < length ? serial.size() : length;
    std::memcpy(buffer, serial.data(), n);
    if (n < length)
        buffer[n] = '\0';
    return 0;
}
