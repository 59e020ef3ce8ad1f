// The Bluetooth manager: waits for the adapter's rfkill device, starts the
// Bluetooth daemon, derives the advertised name from the adapter's address
// and runs a machine that switches the provisioning service on and off and
// tells the phone how its Wi-Fi connection went. Provisioning ends by itself
// once the printer is on Wi-Fi. One pool task takes the adapter messages and
// runs the machine every 50 ms.
#pragma once

#include "platform/qm_callback.h"

#include <cstddef>
#include <cstdint>

typedef int32_t qm_bt_state_t;
enum {
    QM_BT_STATE_NONE = 0,          // no adapter (or its daemon did not start)
    QM_BT_STATE_DISABLED = 1,
    QM_BT_STATE_DISCONNECTED = 2,  // advertising, no phone
    QM_BT_STATE_CONNECTED = 4,     // a phone is connected
    QM_BT_STATE_STARTED = 5,       // the daemon runs, the machine not yet entered
};

// The message of the manager's task: an adapter added (1) or removed (0).
typedef struct bt_thread_msg {
    int32_t add;
    char ifname[64];
} bt_thread_msg_t;

// What observers of qm_bt_register_callback receive.
typedef struct qm_bt_event {
    int32_t id;  // 0: the adapter was removed
    char ifname[64];
} qm_bt_event_t;

// The provisioning service the machine drives: the process entry installs
// the BLE provisioning service's calls (qm_gatt_ops, platform/qm_gatt.h).
// Without them a stand-in accepts every call and does nothing, so the
// machine's states can still be followed.
typedef struct qm_bt_gatt_ops {
    int (*init)(int advertise, const char* name);       // 0 or -1
    void (*deinit)(void);
    int (*set_advertising)(int on, const char* name);
    int (*send_success_report)(void);
    int (*send_error_report)(void);
} qm_bt_gatt_ops_t;
// Installs the service's calls (null: the stand-in). Before qm_bt_init.
void qm_bt_set_gatt_ops(const qm_bt_gatt_ops_t* ops);

// Starts the module disabled (0) or enabled; failures are fatal.
void qm_bt_init(int enable);
// Stops the task and frees the module (tests start afresh with it).
void qm_bt_deinit(void);

// Posts enable (on) or disable; -1 without an adapter or when the post fails.
int qm_bt_enable(int on);
// The provisioning service's connection callback: 1 connected, else left.
int qm_bt_set_connected(int connected);
// Copies the advertised name's characters (no terminator; the caller zeroes
// the buffer, at least 16 bytes); -1 with a null buffer or no name yet.
int qm_bt_get_adv_name(char* buffer);
qm_bt_state_t qm_bt_get_state(void);
int qm_bt_register_callback(qm_callback_fn function, void* user);
void qm_bt_unregister_callback(qm_callback_fn function, void* user);

// An adapter came (add 1) or went (add 0): what the hot-plug observer posts
// to the task, with a blocking send. -1 before qm_bt_init.
int qm_bt_interface_message(int add, const char* ifname);
// True for an rfkill name the manager accepts: "hci" and one or more digits.
bool qm_bt_valid_ifname(const char* ifname);
// The advertised name from the daemon tool's output: "BX-" and the address's
// twelve digits, or "BX-??" when no line gives an address. The address text
// (up to 17 characters) goes into address (18 bytes) when it is given.
void qm_bt_name_from_hciconfig(const char* output, char* address, char* name, size_t name_size);

// The SoC's serial number, at most length bytes, cut at the first line end;
// 0, or -1 when it cannot be read.
int qm_get_serial_number(char* buffer, size_t length);
