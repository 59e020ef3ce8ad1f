/*
 * Keeps Wi-Fi on "wlan0" running: one worker thread takes interface messages, starts or stops
 * wpa_supplicant and the Wi-Fi library, and steps two state machines, one for scanning and one for
 * the connection. Hot-plug events reach the thread through its message queue; the library's events
 * update the current access point and are posted to the connection machine, which tells the
 * observers. Requests such as connect, forget and scan only queue an event, so their 0 means
 * accepted, not done. While the thread runs, glock guards the state, the scan results and the
 * current access point; it exists between qm_wlan_init and qm_wlan_deinit.
 */
#include "platform/qm_wlan.h"

#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_net.h"
#include "platform/qm_system.h"
#include "platform/qm_time.h"
#include "platform/qm_uevent.h"
#include "platform/qm_tpool.h"
#include "platform/qm_wlan_db.h"
#include "platform/qm_wlan_rules.h"
#include "platform/utils_fsm.h"
#include "platform/wifi_library.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* TAG = "qm_wlan";
constexpr const char* IFNAME = "wlan0";
constexpr const char* SUPPLICANT = "wpa_supplicant";
constexpr const char* SUPPLICANT_CONF = "/etc/wifi/wpa_supplicant.conf";
constexpr const char* SUPPLICANT_OVERLAY = "/etc/wifi/wpa_supplicant_overlay.conf";
constexpr const char* SUPPLICANT_SOCKETS = "/etc/wifi/sockets";
constexpr uint64_t PASS_MS = 50;
constexpr uint64_t INTERFACE_SCAN_MS = 3000;
constexpr int INTERFACE_SCANS = 5;
constexpr uint64_t SIGNAL_REFRESH_MS = 3000;
constexpr int SCAN_ATTEMPTS = 16;
constexpr int SCAN_TEXT_BYTES = 4095;
constexpr int PROCESS_TRIES = 7;
constexpr uint32_t MACHINE_QUEUE = 64;

enum {
    WLAN_SM_EVENT_ID_CONNECTED = 0,
    WLAN_SM_EVENT_ID_DISCONNECTED = 1,
    WLAN_SM_EVENT_ID_SCAN = 2,
    WLAN_SM_EVENT_ID_CONNECT = 4,
    WLAN_SM_EVENT_ID_FORGET = 5,
    WLAN_SM_EVENT_ID_CONNECT_DISABLE = 6,
    WLAN_SM_EVENT_ID_CONNECT_ENABLE = 7,
    WLAN_SM_EVENT_ID_CLEAR = 8,
};

typedef struct wlan_thread_msg {
    int32_t add;
    char ifname[64];
} wlan_thread_msg_t;

// Cleared with memset in qm_wlan_init and again when an interface is set up, so it may hold plain
// data only.
struct wlan_context {
    qm_sm_t* scan_sm;
    qm_sm_t* connect_sm;
    qm_wlan_ap_t results[WLAN_SCAN_MAX];
    int result_count;
    qm_wlan_ap_t current;
    // The access point as it was at the last drop; a reconnect is compared with it to tell a
    // return to the same network from a move to another.
    qm_wlan_ap_t previous;
    // The network last asked for with a connect request. It stays after the attempt, so the
    // connected handler can decide whether the network that came up is the one to save.
    wlan_connection_entry_t requested;
    int requested_set;
    int signal;
    char mac[18];
    // Time at which the link dropped, or 0 when no drop is waiting for its timeout.
    uint64_t disconnect_time;
    uint64_t signal_refresh_time;
    uint64_t last_scan_time;
    const aw_wifi_interface_t* table;
};

// Code that holds this lock must not call set_state, get_state, request_scan or post, which take
// it themselves.
pthread_rwlock_t glock;
qm_wlan_state_t state = QM_WLAN_STATE_NONE;
// The last on or off wish. interface_added reads it when choosing the connection machine's first
// state, so a wish made while no interface is present still counts.
int enable_flag = 0;
uint64_t scan_interval = 0;
uint64_t disconnect_timeout = 5000;
qm_callback_t* wlan_callback = nullptr;
thread_t* wlan_thread = nullptr;
wlan_context wlan_constant;
// Set by the deinit on its caller's thread, read by the service's own thread.
std::atomic<int> stopping{0};

std::string safe(const char* text, size_t max = 65)
{
    return log_safe_text(std::string(text, strnlen(text, max)));
}

void set_state(qm_wlan_state_t value)
{
    pthread_rwlock_wrlock(&glock);
    state = value;
    pthread_rwlock_unlock(&glock);
}

qm_wlan_state_t get_state()
{
    pthread_rwlock_rdlock(&glock);
    qm_wlan_state_t value = state;
    pthread_rwlock_unlock(&glock);
    return value;
}

// Called with glock released, because an observer may ask for the state or the current network,
// and those getters take the lock.
void notify(int id)
{
    qm_wlan_event_t event;
    std::memset(&event, 0, sizeof event);
    event.id = id;
    std::strcpy(event.ifname, IFNAME);
    if (wlan_callback != nullptr)
        qm_callback_notify(wlan_callback, &event);
}

// Posts to one of the machines, whose pointers only the task changes.
int post(qm_sm_t* wlan_context::*machine, int32_t id, const void* data, int32_t size)
{
    // The pointer is null before an interface is set up and after it is torn down; the request
    // then fails with -1.
    pthread_rwlock_rdlock(&glock);
    qm_sm_t* sm = wlan_constant.*machine;
    pthread_rwlock_unlock(&glock);
    if (sm == nullptr)
        return -1;
    return qm_sm_post_event(sm, id, data, size);
}

void request_scan()
{
    if (get_state() > QM_WLAN_STATE_DISABLED) {
        if (post(&wlan_context::scan_sm, WLAN_SM_EVENT_ID_SCAN, nullptr, 0) != 0)
            LOG_ERROR(TAG, "wlan scan send request failed\n");
    } else {
        LOG_INFO(TAG, "wlan not exists\n");
    }
}

void disconnect_radio(wlan_context* ctx)
{
    if (ctx->table != nullptr)
        ctx->table->disconnect_ap();
}

// Both stores are emptied, the supplicant's networks and the saved ones; otherwise the supplicant
// could rejoin a network that the database no longer knows.
void clear_database()
{
    wpa_conf_remove_all_networks();
    LOG_INFO(TAG, "wlan_db_clear_entry available length %d\n", wlan_db_count());
    wlan_db_clear_entries();
}

// The saved networks take the place of every network the supplicant holds:
// one forgotten or removed since the last re-arm must not be joined again.
void rearm_saved_networks(wlan_context* ctx)
{
    if (ctx->table == nullptr)
        return;
    wpa_conf_remove_all_networks();
    if (wlan_db_count() == 0)
        return;
    wlan_db_each_newest_first([&](const wlan_connection_entry_t& entry, int index) {
        if (ctx->table->add_network(entry.ssid, entry.key_mgmt, entry.psk, 0) == -1)
            LOG_ERROR(TAG, "wlan add network failed ssid %s index %d\n", safe(entry.ssid).c_str(), index);
    });
    wpa_conf_enable_all_networks();
    ctx->table->connect_ap_auto(0);
}

// The library's live connection record: 0 with the SSID, frequency, RSSI and speed.
int read_connection_info(wlan_context* ctx, unsigned char* record)
{
    std::memset(record, 0, WIFI_CONNECTION_INFO_SIZE);
    if (ctx->table == nullptr)
        return -1;
    return ctx->table->get_connection_info(record);
}

int32_t info_value(const unsigned char* record, int offset)
{
    int32_t value;
    // Copied with memcpy because the record is a plain byte array, whose fields need not be
    // aligned for an int32_t.
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

bool turn_manager_on(wlan_context* ctx);

int wlan_connect_disable(qm_sm_t* sm, int32_t event, void* data, int32_t size);
int wlan_connect_disconnected(qm_sm_t* sm, int32_t event, void* data, int32_t size);
int wlan_connect_connected(qm_sm_t* sm, int32_t event, void* data, int32_t size);

int wlan_connect_disable(qm_sm_t* sm, int32_t event, void*, int32_t)
{
    wlan_context* ctx = static_cast<wlan_context*>(qm_sm_get_user_data(sm));
    switch (event) {
    case QM_SM_EVENT_ID_ENTRY:
        LOG_INFO(TAG, "QM_SM_EVENT_ID_ENTRY wlan_connect_disable\n");
        disconnect_radio(ctx);
        set_state(QM_WLAN_STATE_DISABLED);
        notify(QM_WLAN_EVENT_STATE_CHANGED);
        break;
    case WLAN_SM_EVENT_ID_CONNECT_ENABLE:
    case WLAN_SM_EVENT_ID_CLEAR:
        if (event == WLAN_SM_EVENT_ID_CONNECT_ENABLE)
            LOG_INFO(TAG, "WLAN_SM_EVENT_ID_CONNECT_ENABLE\n");
        // When the manager cannot be switched on, the state goes back to none, which lets the next
        // add message build everything anew in interface_added.
        if (!turn_manager_on(ctx)) {
            set_state(QM_WLAN_STATE_NONE);
            notify(QM_WLAN_EVENT_STATE_CHANGED);
            break;
        }
        if (event == WLAN_SM_EVENT_ID_CLEAR) {
            // Emptied before the transition, since entering the disconnected state re-arms the
            // saved networks; after a clear it finds none to join.
            clear_database();
            notify(QM_WLAN_EVENT_DISCONNECTED);
        }
        qm_sm_transition(sm, wlan_connect_disconnected, nullptr, 0);
        break;
    default:
        break;
    }
    return 0;
}

// State of the connection machine while no link is up. A connect request made in the connected
// state arrives as the transition's data and is posted again on entry, so it runs through the same
// CONNECT branch as one made here.
int wlan_connect_disconnected(qm_sm_t* sm, int32_t event, void* data, int32_t size)
{
    wlan_context* ctx = static_cast<wlan_context*>(qm_sm_get_user_data(sm));
    switch (event) {
    case QM_SM_EVENT_ID_ENTRY:
        set_state(QM_WLAN_STATE_DISCONNECTED);
        notify(QM_WLAN_EVENT_STATE_CHANGED);
        request_scan();
        // A full entry means a specific network was asked for. The saved networks are then not
        // re-armed, so the automatic join does not compete with the request.
        if (data != nullptr && size == static_cast<int32_t>(sizeof(wlan_connection_entry_t))) {
            qm_sm_post_event(sm, WLAN_SM_EVENT_ID_CONNECT, data, size);
        } else {
            disconnect_radio(ctx);
            rearm_saved_networks(ctx);
        }
        break;
    case WLAN_SM_EVENT_ID_CONNECTED:
        qm_sm_transition(sm, wlan_connect_connected, nullptr, 0);
        break;
    case WLAN_SM_EVENT_ID_DISCONNECTED: {
        int32_t reason = 0;
        if (data != nullptr && size >= 4)
            std::memcpy(&reason, data, sizeof reason);
        int failure = qm_wlan_failure_event(reason);
        if (failure != -1)
            notify(failure);
        if (failure == QM_WLAN_EVENT_CONNECT_FAILED_NETWORK) {
            // Dropped from the saved networks before the re-arm, or the network that just failed
            // would be added again.
            if (ctx->requested_set)
                wlan_db_remove_entry(ctx->requested.ssid);
            disconnect_radio(ctx);
            rearm_saved_networks(ctx);
        } else if (failure == QM_WLAN_EVENT_CONNECT_FAILED_AUTH && ctx->requested_set) {
            wlan_db_remove_entry(ctx->requested.ssid);
        }
        set_state(QM_WLAN_STATE_DISCONNECTED);
        notify(QM_WLAN_EVENT_STATE_CHANGED);
        break;
    }
    case WLAN_SM_EVENT_ID_CONNECT: {
        if (data == nullptr || size != static_cast<int32_t>(sizeof(wlan_connection_entry_t)))
            break;
        disconnect_radio(ctx);
        wlan_connection_entry_t entry;
        std::memcpy(&entry, data, sizeof entry);
        // The request is noted but not saved. Only when the link comes up with this SSID does the
        // connected handler write it to the database, so a mistyped password is not kept.
        pthread_rwlock_wrlock(&glock);
        ctx->requested = entry;
        ctx->requested_set = 1;
        pthread_rwlock_unlock(&glock);
        LOG_INFO(TAG, "wlan connect ssid %s\n", safe(entry.ssid).c_str());
        set_state(QM_WLAN_STATE_CONNECTING);
        notify(QM_WLAN_EVENT_STATE_CHANGED);
        if (ctx->table != nullptr)
            ctx->table->connect_ap(entry.ssid, entry.key_mgmt, entry.psk, 0);
        break;
    }
    case WLAN_SM_EVENT_ID_CONNECT_DISABLE:
        qm_sm_transition(sm, wlan_connect_disable, nullptr, 0);
        break;
    case WLAN_SM_EVENT_ID_CLEAR:
        clear_database();
        request_scan();
        notify(QM_WLAN_EVENT_DISCONNECTED);
        break;
    default:
        break;
    }
    return 0;
}

// State of the connection machine while a link is up or has just dropped. A drop only starts a
// timer here, and the move to the disconnected state waits until it expires, so the machine rides
// out a short loss of the link.
int wlan_connect_connected(qm_sm_t* sm, int32_t event, void* data, int32_t size)
{
    wlan_context* ctx = static_cast<wlan_context*>(qm_sm_get_user_data(sm));
    unsigned char info[WIFI_CONNECTION_INFO_SIZE];
    switch (event) {
    case QM_SM_EVENT_ID_ENTRY: {
        set_state(QM_WLAN_STATE_CONNECTED);
        notify(QM_WLAN_EVENT_STATE_CHANGED);
        notify(QM_WLAN_EVENT_CONNECTED);
        ctx->disconnect_time = 0;
        ctx->signal_refresh_time = qm_time_monotonic_ms();
        // The live record begins with the SSID. A network the supplicant joined on its own,
        // different from the last request, is not written to the database here.
        if (read_connection_info(ctx, info) == 0 && ctx->requested_set &&
            std::strncmp(reinterpret_cast<const char*>(info), ctx->requested.ssid, 65) == 0)
            wlan_db_append_entry(&ctx->requested);
        else
            LOG_INFO(TAG, "current ssid not request ssid\n");
        pthread_rwlock_rdlock(&glock);
        qm_wlan_ap_t current = ctx->current;
        pthread_rwlock_unlock(&glock);
        LOG_INFO(TAG, "wlan connected bssid %s ssid %s singal:%d\n", safe(current.bssid, 18).c_str(),
                 safe(current.ssid).c_str(), current.signal);
        break;
    }
    case QM_SM_EVENT_ID_IDLE: {
        uint64_t now = qm_time_monotonic_ms();
        // With a timeout of 5000, a drop noted at 20000 leads to the transition at about 25000; a
        // CONNECTED event before then resets the time to 0 and cancels it.
        if (ctx->disconnect_time != 0 && qm_time_is_elapsed(ctx->disconnect_time, now, disconnect_timeout)) {
            ctx->disconnect_time = 0;
            qm_sm_transition(sm, wlan_connect_disconnected, nullptr, 0);
            break;
        }
        if (qm_time_is_elapsed(ctx->signal_refresh_time, now, SIGNAL_REFRESH_MS)) {
            bool changed = false;
            if (read_connection_info(ctx, info) == 0) {
                int percent = qm_wlan_signal_percent(info_value(info, WIFI_CONNECTION_INFO_RSSI));
                pthread_rwlock_wrlock(&glock);
                if (percent != ctx->signal) {
                    ctx->signal = percent;
                    ctx->current.signal = static_cast<uint8_t>(percent);
                    changed = true;
                }
                pthread_rwlock_unlock(&glock);
            }
            ctx->signal_refresh_time = now;
            // A changed strength is announced as another CONNECTED event, so observers can get
            // several during one connection.
            if (changed)
                notify(QM_WLAN_EVENT_CONNECTED);
        }
        break;
    }
    // A reconnect within the timeout. The same access point or the same SSID needs no notice; for
    // another network, say "office" after "home", a disconnected and a connected state are
    // announced in turn so that observers see the change.
    case WLAN_SM_EVENT_ID_CONNECTED: {
        ctx->disconnect_time = 0;
        pthread_rwlock_rdlock(&glock);
        bool same_bssid = std::strncmp(ctx->current.bssid, ctx->previous.bssid, sizeof ctx->current.bssid) == 0;
        bool same_ssid = std::strncmp(ctx->current.ssid, ctx->previous.ssid, sizeof ctx->current.ssid) == 0;
        pthread_rwlock_unlock(&glock);
        if (same_bssid) {
            LOG_INFO(TAG, "reconnected same bssid\n");
        } else if (same_ssid) {
            LOG_INFO(TAG, "reconnected same ssid\n");
        } else {
            set_state(QM_WLAN_STATE_DISCONNECTED);
            notify(QM_WLAN_EVENT_STATE_CHANGED);
            set_state(QM_WLAN_STATE_CONNECTED);
            notify(QM_WLAN_EVENT_STATE_CHANGED);
            if (read_connection_info(ctx, info) == 0 && ctx->requested_set &&
                std::strncmp(reinterpret_cast<const char*>(info), ctx->requested.ssid, 65) == 0)
                wlan_db_append_entry(&ctx->requested);
        }
        break;
    }
    case WLAN_SM_EVENT_ID_DISCONNECTED:
        // The record of the lost link was kept when the library reported
        // the drop (a reconnect may already have replaced the current one).
        ctx->disconnect_time = qm_time_monotonic_ms();
        break;
    case WLAN_SM_EVENT_ID_CONNECT:
        qm_sm_transition(sm, wlan_connect_disconnected, data, size);
        break;
    case WLAN_SM_EVENT_ID_FORGET: {
        // Copied out under the lock, because the library callback may replace the current access
        // point meanwhile.
        pthread_rwlock_rdlock(&glock);
        char ssid[65];
        std::memcpy(ssid, ctx->current.ssid, sizeof ssid);
        pthread_rwlock_unlock(&glock);
        // Removed before the disconnected state re-arms the saved networks,
        // so that it is not among them.
        wlan_db_remove_entry(ssid);
        qm_sm_transition(sm, wlan_connect_disconnected, nullptr, 0);
        break;
    }
    case WLAN_SM_EVENT_ID_CONNECT_DISABLE:
        qm_sm_transition(sm, wlan_connect_disable, nullptr, 0);
        break;
    case WLAN_SM_EVENT_ID_CLEAR:
        clear_database();
        qm_sm_transition(sm, wlan_connect_disconnected, nullptr, 0);
        request_scan();
        set_state(QM_WLAN_STATE_DISCONNECTED);
        notify(QM_WLAN_EVENT_DISCONNECTED);
        break;
    default:
        break;
    }
    return 0;
}

// Polls the library until a list with at least one network comes back. Each empty list is followed
// by a second's wait, so 16 empty ones take about 16 seconds and end with SCAN_EMPTY; the earlier
// results then stay in place.
void scan_once(wlan_context* ctx)
{
    static char text[SCAN_TEXT_BYTES + 1];
    static qm_wlan_ap_t parsed[WLAN_SCAN_MAX];
    for (int attempt = 1; attempt <= SCAN_ATTEMPTS && !stopping; ++attempt) {
        int length = SCAN_TEXT_BYTES;
        std::memset(text, 0, sizeof text);
        if (ctx->table == nullptr || ctx->table->get_scan_results(text, &length) != 0)
            continue;
        text[SCAN_TEXT_BYTES] = '\0';
        int count = qm_wlan_parse_scan(text, parsed, WLAN_SCAN_MAX);
        if (count > 0) {
            // Parsed outside the lock and copied together with its count, so a reader sees either
            // the old list or the new one.
            pthread_rwlock_wrlock(&glock);
            std::memcpy(ctx->results, parsed, sizeof(qm_wlan_ap_t) * static_cast<size_t>(count));
            ctx->result_count = count;
            pthread_rwlock_unlock(&glock);
            notify(QM_WLAN_EVENT_SCAN_DONE);
            return;
        }
        LOG_ERROR(TAG, "wlan scan result is empty try cnt %d\n", attempt);
        qm_time_sleep_until_ms(qm_time_monotonic_ms() + 1000, &stopping);
    }
    notify(QM_WLAN_EVENT_SCAN_EMPTY);
}

// The scan machine has this one state. It asks for a scan on entry, repeats that by the interval,
// and does the work when the SCAN event comes back through its own queue. An interval of 0 turns
// the repetition off.
int wlan_scan_state(qm_sm_t* sm, int32_t event, void*, int32_t)
{
    wlan_context* ctx = static_cast<wlan_context*>(qm_sm_get_user_data(sm));
    switch (event) {
    case QM_SM_EVENT_ID_ENTRY:
        request_scan();
        ctx->last_scan_time = qm_time_monotonic_ms();
        break;
    case QM_SM_EVENT_ID_IDLE:
        if (scan_interval > 0 && qm_time_is_elapsed(ctx->last_scan_time, qm_time_monotonic_ms(), scan_interval)) {
            qm_wlan_state_t now_state = get_state();
            // No scan is asked for during a connection attempt or while Wi-Fi is off. The time is
            // moved on all the same, so with an interval of 10000 the next chance comes about ten
            // seconds later.
            if (now_state != QM_WLAN_STATE_CONNECTING && now_state > QM_WLAN_STATE_DISABLED)
                request_scan();
            ctx->last_scan_time = qm_time_monotonic_ms();
        }
        break;
    case WLAN_SM_EVENT_ID_SCAN:
        scan_once(ctx);
        break;
    default:
        break;
    }
    return 0;
}

// Called by the library with its events. It stores what must be caught at once and posts connects
// and drops to the connection machine for the decisions; stages such as connecting, pending and
// DHCP are written straight to the state.
void wlan_event_callback(wmg_event_t* event)
{
    wlan_context* ctx = &wlan_constant;
    switch (event->event) {
    case 1: {
        LOG_INFO(TAG, "Successful network connection\n");
        unsigned char info[WIFI_CONNECTION_INFO_SIZE];
        if (read_connection_info(ctx, info) == 0 && info[0] != '\0') {
            const char* ssid = reinterpret_cast<const char*>(info);
            int rssi = info_value(info, WIFI_CONNECTION_INFO_RSSI);
            int frequency = info_value(info, WIFI_CONNECTION_INFO_FREQUENCY);
            LOG_INFO(TAG, "connected->ssid:%s \t rssi:%d\tfreq:%d\tspeed:%d\n", safe(ssid).c_str(), rssi, frequency,
                     info_value(info, WIFI_CONNECTION_INFO_SPEED));
            pthread_rwlock_wrlock(&glock);
            // The first scan result with the same SSID supplies the full record; without one, the
            // SSID, signal and frequency are filled in from the live record.
            int found = -1;
            for (int i = 0; i < ctx->result_count && found < 0; ++i)
                if (std::strncmp(ctx->results[i].ssid, ssid, 65) == 0)
                    found = i;
            if (found >= 0) {
                ctx->current = ctx->results[found];
            } else {
                std::memset(ctx->current.ssid, 0, sizeof ctx->current.ssid);
                std::memcpy(ctx->current.ssid, ssid, strnlen(ssid, 64));
                ctx->current.signal = static_cast<uint8_t>(qm_wlan_signal_percent(rssi));
                ctx->current.frequency = static_cast<uint32_t>(frequency);
                ctx->current.key_mgmt = 2;
            }
            ctx->signal = ctx->current.signal;
            pthread_rwlock_unlock(&glock);
            if (found < 0)
                LOG_ERROR(TAG, "can't scan_result find ssid %s\n", safe(ssid).c_str());
            // The connected state is not set here; the machine does that when it takes this event.
            post(&wlan_context::connect_sm, WLAN_SM_EVENT_ID_CONNECTED, nullptr, 0);
        }
        qm_net_add_nameservers(0, PRINTER_FALLBACK_DNS_FIRST, PRINTER_FALLBACK_DNS_SECOND);
        break;
    }
    case 2:
        set_state(QM_WLAN_STATE_CONNECTING);
        break;
    case 3:
        set_state(QM_WLAN_STATE_PENDING);
        break;
    case 4: {
        LOG_INFO(TAG, "Disconnected,the reason:%s\n", wmg_event_txt(event->reason));
        // Kept here, not when the machine takes the event: the library may
        // report the reconnect before the machine's next pass.
        pthread_rwlock_wrlock(&glock);
        ctx->previous = ctx->current;
        pthread_rwlock_unlock(&glock);
        int32_t reason = event->reason;
        post(&wlan_context::connect_sm, WLAN_SM_EVENT_ID_DISCONNECTED, &reason, sizeof reason);
        break;
    }
    case 5:
        // Joined to the access point, but an address is still to come, so the DHCP client is
        // started.
        set_state(QM_WLAN_STATE_DHCP);
        LOG_INFO(TAG, "Connected to the AP\n");
        start_udhcpc();
        break;
    case 6:
        set_state(QM_WLAN_STATE_UNKNOWN);
        LOG_ERROR(TAG, "QM_WLAN_STATE_UNKNOWN\n");
        break;
    default:
        break;
    }
}

bool turn_manager_on(wlan_context* ctx)
{
    if (ctx->table != nullptr)
        return true;
    // Called without the lock, since the library may report an event before it returns, and
    // wlan_event_callback takes glock.
    const aw_wifi_interface_t* table = aw_wifi_on(wlan_event_callback, 0);
    pthread_rwlock_wrlock(&glock);
    ctx->table = table;
    pthread_rwlock_unlock(&glock);
    return table != nullptr;
}

bool supplicant_running()
{
    return get_process_state(SUPPLICANT, static_cast<int>(std::strlen(SUPPLICANT))) != -1;
}

void kill_supplicant()
{
    // killall only sends a signal, so the process is given 100 ms to go and is then looked for
    // again, for at most seven rounds or about 0.7 seconds.
    for (int i = 0; i < PROCESS_TRIES && supplicant_running(); ++i) {
        qm_system("killall %s", SUPPLICANT);
        usleep(100 * 1000);
    }
}

// Replaces a supplicant that is already running, so that the one in use has this configuration and
// socket folder. With -B the daemon lives on after the command returns, so its presence is checked
// up to seven times before the start counts as failed.
bool start_supplicant()
{
    if (supplicant_running()) {
        LOG_INFO(TAG, "wpa_supplicant already exist\n");
        kill_supplicant();
    } else {
        LOG_INFO(TAG, "wpa_supplicant don't exist\n");
    }
    qm_system("ifconfig %s up", IFNAME);
    if (qm_system("wpa_supplicant -D nl80211,wext -c %s -B -i %s -I %s -O %s", SUPPLICANT_CONF, IFNAME,
                  SUPPLICANT_OVERLAY, SUPPLICANT_SOCKETS) != 0) {
        LOG_ERROR(TAG, "wpa_process_start failed\n");
        return false;
    }
    for (int i = 1; i <= PROCESS_TRIES; ++i) {
        if (supplicant_running())
            return true;
        LOG_ERROR(TAG, "wpa_process_start failed retry %d\n", i);
        usleep(100 * 1000);
    }
    return false;
}

void destroy_machines(wlan_context* ctx)
{
    // The pointers are taken out under the lock first, so later posts find null and fail; the
    // machines are destroyed after it is released.
    pthread_rwlock_wrlock(&glock);
    qm_sm_t* scan = ctx->scan_sm;
    qm_sm_t* connect = ctx->connect_sm;
    ctx->scan_sm = nullptr;
    ctx->connect_sm = nullptr;
    pthread_rwlock_unlock(&glock);
    if (scan != nullptr)
        qm_sm_destroy(&scan);
    if (connect != nullptr)
        qm_sm_destroy(&connect);
}

// Sets up a new interface in a fixed order: machines, supplicant, library. The machines come first
// so that library events have a queue to go to. A failure leaves no machine behind and the state
// at none, so a later add message can start again from the beginning.
void interface_added(wlan_context* ctx)
{
    if (get_state() != QM_WLAN_STATE_NONE) {
        LOG_INFO(TAG, "wlan already exists\n");
        return;
    }
    // Machines left by a manager that could not be switched on again go
    // with the rest of the context.
    destroy_machines(ctx);
    pthread_rwlock_wrlock(&glock);
    std::memset(ctx, 0, sizeof *ctx);
    const int started_enabled = enable_flag;
    bool created = qm_sm_create(&ctx->scan_sm, wlan_scan_state, nullptr, 0, MACHINE_QUEUE, ctx) == 0;
    // Both machines or neither: when the second cannot be created the first is destroyed, and the
    // worker loop runs them only as a pair.
    if (created && qm_sm_create(&ctx->connect_sm, started_enabled ? wlan_connect_disconnected : wlan_connect_disable,
                                nullptr, 0, MACHINE_QUEUE, ctx) != 0) {
        qm_sm_destroy(&ctx->scan_sm);
        created = false;
    }
    pthread_rwlock_unlock(&glock);
    if (!created) {
        LOG_ERROR(TAG, "wlan init failed\n");
        return;
    }
    if (!start_supplicant()) {
        destroy_machines(ctx);
        LOG_ERROR(TAG, "wpa_client init failed\n");
        LOG_ERROR(TAG, "wlan init failed\n");
        return;
    }
    if (!turn_manager_on(ctx)) {
        destroy_machines(ctx);
        LOG_ERROR(TAG, "wifi on failed\n");
        LOG_ERROR(TAG, "wlan init failed\n");
        return;
    }
    // A switch on or off asked while the manager started was refused (the
    // state still "none") and only noted: carried out now, or the printer
    // would start with Wi-Fi off although its setting says on.
    pthread_rwlock_wrlock(&glock);
    state = QM_WLAN_STATE_UNKNOWN;
    const int enabled = enable_flag;
    pthread_rwlock_unlock(&glock);
    // If the flag was 0 at the start and became 1 meanwhile, the machine begins in its disabled
    // state and gets the ENABLE event here.
    if (enabled != started_enabled)
        post(&wlan_context::connect_sm, enabled ? WLAN_SM_EVENT_ID_CONNECT_ENABLE : WLAN_SM_EVENT_ID_CONNECT_DISABLE,
             nullptr, 0);
    char mac[18] = {};
    if (qm_netif_get_mac_address(0, mac, sizeof mac) == 0) {
        pthread_rwlock_wrlock(&glock);
        std::memcpy(ctx->mac, mac, sizeof mac);
        pthread_rwlock_unlock(&glock);
    }
    LOG_INFO(TAG, "wlan init -> mac: %s\n", mac);
    wmg_set_debug_level(1);
}

void interface_removed(wlan_context* ctx, const char* ifname)
{
    qm_wlan_state_t now_state = get_state();
    if (now_state == QM_WLAN_STATE_NONE)
        return;
    // A removal of another interface says nothing about "wlan0": tearing
    // down the state alone would leave both machines running on a radio the
    // module believes gone.
    if (std::strcmp(ifname, IFNAME) != 0) {
        LOG_INFO(TAG, "wlan remove %s ignored\n", log_safe_text(ifname).c_str());
        return;
    }
    // The table is cleared before the library is switched off, so calls made from now on find null
    // and give up. The state becomes none last, which opens the way for the next add message.
    pthread_rwlock_wrlock(&glock);
    const aw_wifi_interface_t* table = ctx->table;
    ctx->table = nullptr;
    pthread_rwlock_unlock(&glock);
    aw_wifi_off(table);
    kill_supplicant();
    destroy_machines(ctx);
    LOG_INFO(TAG, "wlan deinit\n");
    set_state(QM_WLAN_STATE_NONE);
    notify(QM_WLAN_EVENT_STATE_CHANGED);
}

// Asks the kernel to repeat the add event of each Wi-Fi interface.
void wlan_interface_scan()
{
    bool ok = false;
    std::vector<std::string> names = device_io().list_dir("/sys/class/net", &ok);
    if (!ok) {
        LOG_ERROR(TAG, "opendir failed: %s\n", strerror(errno));
        return;
    }
    for (const std::string& name : names) {
        if (name.find("wlan") == std::string::npos)
            continue;
        std::string path = "/sys/class/net/" + name + "/uevent";
        // The four bytes are "add" and its terminating zero. The kernel answers with a hot-plug
        // event, which comes back through wlan_uevent_callback as for a newly plugged device.
        qm_write_file(path.c_str(), "add", 4);
    }
}

// The worker thread. Each pass takes at most one message, then runs both machines if they exist.
// Interfaces are set up and torn down on this thread too, so those steps cannot destroy a machine
// while it is being run.
void wlan_routine(thread_t* self, void* arg)
{
    wlan_context* ctx = static_cast<wlan_context*>(arg);
    uint64_t next_interface_scan = qm_time_monotonic_ms() + INTERFACE_SCAN_MS;
    int interface_scans = 0;
    bool interface_seen = false;
    while (!stopping && !qm_tpool_thread_cancelled(self)) {
        wlan_thread_msg_t message;
        if (qm_tpool_thread_try_recv(self, &message) == 0) {
            message.ifname[sizeof message.ifname - 1] = '\0';
            if (message.add) {
                interface_seen = true;
                interface_added(ctx);
            } else {
                interface_removed(ctx, message.ifname);
            }
        }
        pthread_rwlock_rdlock(&glock);
        qm_sm_t* scan = ctx->scan_sm;
        qm_sm_t* connect = ctx->connect_sm;
        pthread_rwlock_unlock(&glock);
        if (scan != nullptr && connect != nullptr) {
            qm_sm_run(scan);
            // Covers an interface that was present before the observer was registered. The kernel
            // is asked at about 3, 6, 9, 12 and 15 seconds, until the first add message arrives.
            qm_sm_run(connect);
        } else if (!interface_seen && interface_scans < INTERFACE_SCANS &&
                   qm_time_monotonic_ms() >= next_interface_scan) {
            wlan_interface_scan();
            ++interface_scans;
            next_interface_scan += INTERFACE_SCAN_MS;
        }
        usleep(PASS_MS * 1000);
    }
}

// The hot-plug observer: Wi-Fi interfaces coming and going.
void wlan_uevent_callback(void* data, void*)
{
    const qm_uevent_t* event = static_cast<const qm_uevent_t*>(data);
    if (std::strcmp(event->devtype, "wlan") != 0)
        return;
    if (event->interface[0] == '\0') {
        LOG_ERROR(TAG, "wlan can't found interface\n");
        return;
    }
    if (std::strcmp(event->action, "add") == 0)
        qm_wlan_interface_message(1, event->interface);
    else if (std::strcmp(event->action, "remove") == 0)
        qm_wlan_interface_message(0, event->interface);
}

} // namespace

// The database, lock and callback list are made before the thread that uses them, and the hot-plug
// observer is registered last, when the thread is known to have started and can take messages.
int qm_wlan_init(int enable, uint64_t scan_interval_ms, uint64_t disconnect_timeout_ms)
{
    enable_flag = enable;
    scan_interval = scan_interval_ms;
    disconnect_timeout = disconnect_timeout_ms;
    stopping = 0;
    std::memset(&wlan_constant, 0, sizeof wlan_constant);
    QM_ASSERT(wlan_db_open(WLAN_ENTRY_FILE_PATH) == 0);
    QM_ASSERT(pthread_rwlock_init(&glock, NULL) == 0);
    QM_ASSERT(qm_callback_create(&wlan_callback) == 0);
    state = QM_WLAN_STATE_NONE;
    QM_ASSERT(qm_tpool_create_thread(&wlan_thread, wlan_routine, &wlan_constant, sizeof(wlan_thread_msg_t), 1, 0,
                                     0) == 0);
    QM_ASSERT(qm_tpool_wait_started(wlan_thread, 0) == 1);
    qm_uevent_register(wlan_uevent_callback, nullptr);
    return 0;
}

// The order matters: first no new hot-plug messages, then the end of the thread, then the library
// off, and only afterwards the machines, database, callback list and lock, which the thread and
// the library's events use until then.
void qm_wlan_deinit(void)
{
    if (wlan_thread == nullptr)
        return;
    qm_uevent_unregister(wlan_uevent_callback, nullptr);
    stopping = 1;
    qm_tpool_cancel_thread(wlan_thread);
    qm_tpool_wait_finished(wlan_thread, 0);
    qm_tpool_destroy_thread(&wlan_thread);
    aw_wifi_off(wlan_constant.table);
    wlan_constant.table = nullptr;
    destroy_machines(&wlan_constant);
    wlan_db_close();
    qm_callback_destroy(&wlan_callback);
    pthread_rwlock_destroy(&glock);
    state = QM_WLAN_STATE_NONE;
}

int qm_wlan_interface_message(int add, const char* ifname)
{
    if (wlan_thread == nullptr || ifname == nullptr)
        return -1;
    wlan_thread_msg_t message;
    std::memset(&message, 0, sizeof message);
    message.add = add ? 1 : 0;
    std::snprintf(message.ifname, sizeof message.ifname, "%s", ifname);
    return qm_tpool_send(wlan_thread, &message);
}

int qm_wlan_enable(int on)
{
    if (wlan_thread == nullptr) {
        enable_flag = on;
        return -1;
    }
    // The flag and the state together: a manager starting meanwhile either
    // sees the new flag or is seen started here, never neither.
    pthread_rwlock_wrlock(&glock);
    enable_flag = on;
    const bool started = state != QM_WLAN_STATE_NONE;
    pthread_rwlock_unlock(&glock);
    // The -1 says that nothing was switched now; the flag is kept and interface_added acts on it
    // when an interface comes up.
    if (!started)
        return -1;
    return post(&wlan_context::connect_sm,
                on ? WLAN_SM_EVENT_ID_CONNECT_ENABLE : WLAN_SM_EVENT_ID_CONNECT_DISABLE, nullptr, 0) == 0
               ? 0
               : -1;
}

int qm_wlan_connect(const char* ssid, const char* psk, int key_mgmt)
{
    wlan_connection_entry_t entry;
    int checked = qm_wlan_check_request(ssid, psk, key_mgmt, &entry);
    if (checked == WLAN_REQUEST_INVALID)
        return -1;
    // A request without its own key is completed from the saved entry of that SSID, and refused
    // when there is none.
    if (checked == WLAN_REQUEST_NEEDS_SAVED && wlan_db_find(ssid, &entry) != 0) {
        LOG_INFO(TAG, "can't find persistent %s\n", log_safe_text(ssid).c_str());
        return -1;
    }
    // Compared by the order of the enum values, so renumbering qm_wlan_state_t changes which
    // states accept a request.
    if (wlan_thread == nullptr || get_state() < QM_WLAN_STATE_CONNECTED)
        return -1;
    return post(&wlan_context::connect_sm, WLAN_SM_EVENT_ID_CONNECT, &entry, sizeof entry) == 0 ? 0 : -1;
}

// Runs the same check as qm_wlan_connect but stores and queues nothing. The database is not
// searched, so a request that needs a saved entry is refused.
int qm_wlan_check_config(const char* ssid, const char* psk, int key_mgmt)
{
    wlan_connection_entry_t entry;
    int checked = qm_wlan_check_request(ssid, psk, key_mgmt, &entry);
    if (checked == WLAN_REQUEST_NEEDS_SAVED) {
        LOG_INFO(TAG, "can't find persistent %s\n", log_safe_text(ssid).c_str());
        return -1;
    }
    return checked == WLAN_REQUEST_OK ? 0 : -1;
}

// The connected handler is the one that acts on this event; it removes the current network from
// the database before going on to the disconnected state.
int qm_wlan_forget(void)
{
    if (wlan_thread == nullptr || get_state() < QM_WLAN_STATE_CONNECTED)
        return -1;
    return post(&wlan_context::connect_sm, WLAN_SM_EVENT_ID_FORGET, nullptr, 0) == 0 ? 0 : -1;
}

// Accepted with Wi-Fi switched off as well, since every state of the connection machine handles
// CLEAR. From the disabled state it leads to the disconnected one.
int qm_wlan_reset(void)
{
    if (wlan_thread == nullptr || get_state() == QM_WLAN_STATE_NONE)
        return -1;
    return post(&wlan_context::connect_sm, WLAN_SM_EVENT_ID_CLEAR, nullptr, 0) == 0 ? 0 : -1;
}

// Returns without waiting for the scan; SCAN_DONE or SCAN_EMPTY tells observers when it is over.
int qm_wlan_scan(void)
{
    if (wlan_thread == nullptr || get_state() < QM_WLAN_STATE_CONNECTED) {
        LOG_INFO(TAG, "wlan not exists\n");
        return -1;
    }
    if (post(&wlan_context::scan_sm, WLAN_SM_EVENT_ID_SCAN, nullptr, 0) != 0) {
        LOG_ERROR(TAG, "wlan scan send request failed\n");
        return -1;
    }
    return 0;
}

qm_wlan_state_t qm_wlan_get_state(void)
{
    // The thread pointer stands for an initialised glock, so it is tested before the lock is
    // taken; the other getters do the same.
    return wlan_thread != nullptr ? get_state() : QM_WLAN_STATE_NONE;
}

int qm_wlan_get_connection(qm_wlan_ap_t* record)
{
    if (record == nullptr || wlan_thread == nullptr)
        return -1;
    pthread_rwlock_rdlock(&glock);
    int result = -1;
    // State and record are read under one lock, so they cannot change between the test and the
    // copy; in other states the caller's record is untouched.
    if (state == QM_WLAN_STATE_CONNECTED) {
        *record = wlan_constant.current;
        result = 0;
    }
    pthread_rwlock_unlock(&glock);
    return result;
}

int qm_wlan_get_signal(void)
{
    if (wlan_thread == nullptr)
        return 0;
    pthread_rwlock_rdlock(&glock);
    int signal = wlan_constant.signal;
    pthread_rwlock_unlock(&glock);
    return signal;
}

// The caller's array must have room for WLAN_SCAN_MAX records, as no size is passed. An earlier
// qm_wlan_get_scan_count is no guide, because a scan may finish between the two calls.
int qm_wlan_get_scan_results(qm_wlan_ap_t* records)
{
    if (records == nullptr || wlan_thread == nullptr)
        return -1;
    pthread_rwlock_rdlock(&glock);
    int count = -1;
    if (state != QM_WLAN_STATE_NONE) {
        count = wlan_constant.result_count;
        std::memcpy(records, wlan_constant.results, sizeof(qm_wlan_ap_t) * static_cast<size_t>(count));
    }
    pthread_rwlock_unlock(&glock);
    return count;
}

int qm_wlan_get_scan_count(void)
{
    if (wlan_thread == nullptr)
        return -1;
    pthread_rwlock_rdlock(&glock);
    int count = state != QM_WLAN_STATE_NONE ? wlan_constant.result_count : -1;
    pthread_rwlock_unlock(&glock);
    return count;
}

int qm_wlan_get_scan_list(qm_wlan_ap_t* records)
{
    if (records == nullptr || wlan_thread == nullptr)
        return 0;
    pthread_rwlock_rdlock(&glock);
    int written = 0;
    // The current access point is passed on only while connected; otherwise its record may
    // describe an earlier link.
    if (state != QM_WLAN_STATE_NONE)
        written = qm_wlan_display_list(wlan_constant.results, wlan_constant.result_count,
                                       state == QM_WLAN_STATE_CONNECTED ? &wlan_constant.current : nullptr, records);
    pthread_rwlock_unlock(&glock);
    return written;
}

// Needs 18 bytes, for six pairs of digits, five separators and the terminator. Gives -1 until
// interface_added has read an address.
int qm_wlan_get_mac(char* buffer, size_t length)
{
    if (buffer == nullptr || length < 18 || wlan_thread == nullptr)
        return -1;
    pthread_rwlock_rdlock(&glock);
    int result = -1;
    if (wlan_constant.mac[0] != '\0') {
        std::memcpy(buffer, wlan_constant.mac, 18);
        result = 0;
    }
    pthread_rwlock_unlock(&glock);
    return result;
}

// Asks the library itself rather than the stored copy. The record must hold
// WIFI_CONNECTION_INFO_SIZE bytes, all of which are cleared before the read, even when it then
// fails.
int qm_wlan_get_connection_info(void* record)
{
    if (record == nullptr)
        return -1;
    if (wlan_thread == nullptr || get_state() < QM_WLAN_STATE_CONNECTED) {
        LOG_INFO(TAG, "wlan not exists\n");
        return -1;
    }
    if (read_connection_info(&wlan_constant, static_cast<unsigned char*>(record)) != 0) {
        LOG_ERROR(TAG, "wlan get connection info failed\n");
        return -1;
    }
    return 0;
}

int qm_wlan_register_callback(qm_callback_fn function, void* user)
{
    return wlan_callback != nullptr ? qm_callback_register(wlan_callback, function, user) : -1;
}

void qm_wlan_unregister_callback(qm_callback_fn function, void* user)
{
    if (wlan_callback != nullptr)
        qm_callback_unregister(wlan_callback, function, user);
}
