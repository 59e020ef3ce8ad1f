// What the Bluetooth manager and the provisioning service need of the
// Bluetooth stack beyond the commands they run: the check that the daemon
// process runs, and the vendor manager library's calls, as a small interface
// of our own with exactly the calls the service makes and the records it
// fills field by field. The calls reach the stack through the device seam
// (DeviceIo::bt_library); without one no daemon is ever seen and every
// library call fails, so the adapter stays unused.
#pragma once

#include <cstddef>
#include <cstdint>

// Records handed to the library.
typedef struct gatt_add_svc {
    const char* uuid;
    uint8_t primary;
    int number;  // handles the service takes
} gatt_add_svc_t;

typedef struct gatt_add_char {
    const char* uuid;
    int properties;
    int permissions;
    int svc_handle;
} gatt_add_char_t;

typedef struct gatt_add_desc {
    const char* uuid;
    int permissions;
    int svc_handle;
} gatt_add_desc_t;

typedef struct gatt_star_svc {
    int svc_handle;
} gatt_star_svc_t;

typedef struct btmg_le_advertising_parameters {
    uint16_t min_interval;  // 0.625 ms units
    uint16_t max_interval;
    uint8_t adv_type;
    uint8_t own_addr_type;
    uint8_t chan_map;  // bit per advertising channel
    uint8_t filter;
} btmg_le_advertising_parameters_t;

constexpr int BTMG_ADV_DATA_MAX = 31;
typedef struct btmg_adv_data {
    uint8_t data[BTMG_ADV_DATA_MAX];
    uint8_t data_len;
} btmg_adv_data_t;

typedef struct gatt_send_read_rsp {
    uint32_t trans_id;
    int status;
    int svc_handle;  // the attribute read
    char* value;
    uint32_t value_len;
    int auth_req;
} gatt_send_read_rsp_t;

typedef struct gatt_write_rsp {
    uint32_t trans_id;
    int attr_handle;
    int state;
} gatt_write_rsp_t;

typedef struct gatt_indication {
    int attr_handle;
    char* value;
    int value_len;
} gatt_indication_t;

// Records the library hands to the callbacks.
typedef struct gatt_add_svc_msg {
    int number;
    int svc_handle;
} gatt_add_svc_msg_t;

typedef struct gatt_add_char_msg {
    const char* uuid;
    int char_handle;
} gatt_add_char_msg_t;

typedef struct gatt_add_desc_msg {
    int desc_handle;
} gatt_add_desc_msg_t;

typedef struct gatt_char_read_req {
    uint32_t trans_id;
    int attr_handle;
    int offset;
} gatt_char_read_req_t;
typedef gatt_char_read_req_t gatt_desc_read_req_t;

constexpr int GATT_WRITE_VALUE_MAX = 4096;
typedef struct gatt_char_write_req {
    uint32_t trans_id;
    int attr_handle;
    int unused;
    char value[GATT_WRITE_VALUE_MAX];
    int value_len;
    uint8_t need_rsp;
} gatt_char_write_req_t;
typedef gatt_char_write_req_t gatt_desc_write_req_t;

enum { GATT_CONNECTION_CONNECTED = 0, GATT_CONNECTION_DISCONNECTED = 1 };

// The library's callback table. The service fills only the GATT server's
// entries, whose positions the library fixes; the others belong to parts of
// the library it does not use.
typedef void (*btmg_unused_cb)(void);
typedef struct btmg_callback {
    btmg_unused_cb other[28];                                                // 0 to 27
    void (*gatt_add_service_cb)(gatt_add_svc_msg_t* msg);                    // 28
    void (*gatt_add_char_cb)(gatt_add_char_msg_t* msg);                      // 29
    void (*gatt_add_desc_cb)(gatt_add_desc_msg_t* msg);                      // 30
    void (*gatt_connection_event_cb)(char* addr, int state);                 // 31
    btmg_unused_cb unset32;                                                  // 32
    void (*gatt_char_read_req_cb)(gatt_char_read_req_t* req);                // 33
    void (*gatt_char_write_req_cb)(gatt_char_write_req_t* req);              // 34
    void (*gatt_char_notify_req_cb)(void* req);                              // 35
    void (*gatt_desc_read_req_cb)(gatt_desc_read_req_t* req);                // 36
    void (*gatt_desc_write_req_cb)(gatt_desc_write_req_t* req);              // 37
    void (*gatt_send_indication_cb)(void* req);                              // 38
    btmg_unused_cb tail[4];
} btmg_callback_t;
static_assert(offsetof(btmg_callback_t, gatt_add_service_cb) == 28 * sizeof(void*), "GATT entries start at 28");
static_assert(offsetof(btmg_callback_t, gatt_send_indication_cb) == 38 * sizeof(void*), "GATT entries end at 38");

// The library's calls (0 on success, -1 on failure unless stated).
int bt_manager_preinit(btmg_callback_t** table);  // a zeroed table for the caller to fill
int bt_manager_init(btmg_callback_t* table);
int bt_manager_deinit(btmg_callback_t* table);
int bt_manager_set_enable_default(int enable);
int bt_manager_enable(int enable);
void bt_manager_set_loglevel(int level);
int bt_manager_gatt_server_init(void);
int bt_manager_gatt_server_deinit(void);
int bt_manager_gatt_create_service(gatt_add_svc_t* service);
int bt_manager_gatt_add_characteristic(gatt_add_char_t* characteristic);
int bt_manager_gatt_add_descriptor(gatt_add_desc_t* descriptor);
int bt_manager_gatt_start_service(gatt_star_svc_t* service);
int bt_manager_set_adv_param(btmg_le_advertising_parameters_t* parameters);
int bt_manager_le_set_random_address(void);
int bt_manager_le_set_adv_data(btmg_adv_data_t* data);
int bt_manager_le_enable_adv(int enable);
int bt_manager_gatt_send_read_response(gatt_send_read_rsp_t* response);
int bt_manager_gatt_send_write_response(gatt_write_rsp_t* response);
int bt_manager_gatt_send_indication(gatt_indication_t* indication);

// The stack behind the calls above, given by the device seam. The library
// part fails by default, as a machine without the library would.
class BluetoothLibrary {
public:
    virtual ~BluetoothLibrary() = default;
    // -1 when no process of that name runs, else 0.
    virtual int process_state(const char* name) = 0;

    // From init until deinit returns, the library calls the table's entries
    // on a thread of its own; none runs after deinit returns.
    virtual int init(btmg_callback_t*) { return -1; }
    virtual void deinit() {}
    virtual int enable(int) { return -1; }
    virtual int gatt_server_init() { return -1; }
    virtual int gatt_server_deinit() { return -1; }
    // Each answers through its callback before it returns.
    virtual int create_service(const gatt_add_svc_t&) { return -1; }
    virtual int add_characteristic(const gatt_add_char_t&) { return -1; }
    virtual int add_descriptor(const gatt_add_desc_t&) { return -1; }
    virtual int start_service(int) { return -1; }
    virtual int set_adv_param(const btmg_le_advertising_parameters_t&) { return -1; }
    virtual int set_random_address() { return -1; }
    virtual int set_adv_data(const btmg_adv_data_t&) { return -1; }
    virtual int enable_adv(int) { return -1; }
    virtual int send_read_response(const gatt_send_read_rsp_t&) { return -1; }
    virtual int send_write_response(const gatt_write_rsp_t&) { return -1; }
    virtual int send_indication(const gatt_indication_t&) { return -1; }
};

// -1 when no process of that name runs (or there is no stack), else 0.
int bt_process_state(const char* name);
