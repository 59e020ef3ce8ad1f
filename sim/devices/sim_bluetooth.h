// The simulated Bluetooth adapter of a development machine: its rfkill
// device appears and goes as the kernel's hot-plug events, it has a BD
// address the daemon's tool prints, and the daemon "runs" once a recorded
// command started it and no later one killed it. Tests and the operator
// channel plug it while the system runs.
//
// It also plays the Bluetooth manager library and a phone in range: the
// library records the service, its attributes and the advertising
// parameters and data it is given, and runs every callback on a thread of
// its own, as the vendor library does; the phone connects and disconnects
// with an address, writes pieces of up to 20 bytes asking for a response,
// reads with offsets and receives indications.
#pragma once

#include "platform/bt_library.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One attribute of the service the printer created.
struct SimGattAttribute {
    std::string uuid;
    bool descriptor;
    int handle;
    int properties;
    int permissions;
};

// What the library was told about advertising.
struct SimAdvertising {
    bool parameters_set = false;
    btmg_le_advertising_parameters_t parameters{};
    std::vector<uint8_t> data;  // the data bytes, data_len of them
    bool random_address = false;
    bool on = false;
};

class SimBluetooth : public BluetoothLibrary {
public:
    ~SimBluetooth() override;

    // No adapter, the default address, the library down and no phone.
    void reset();

    // Lays the adapter out in sysfs under the rfkill name and sends the add
    // event of its rfkill device. False when it is there.
    bool plug_adapter(const std::string& rfkill_name = "hci0");
    // Sends the remove event and takes the adapter out of sysfs.
    bool pull_adapter(const std::string& rfkill_name = "hci0");
    // The address the tool prints ("AA:BB:CC:DD:EE:FF"); empty: the tool
    // prints no address line.
    void set_address(const std::string& address);

    int process_state(const char* name) override;

    // Answers the daemon's tool "hciconfig" with the adapter's lines; false
    // for other programs.
    bool play(const std::vector<std::string>& argv, std::string* output, int* status);

    // The library.
    int init(btmg_callback_t* table) override;
    void deinit() override;
    int enable(int on) override;
    int gatt_server_init() override;
    int gatt_server_deinit() override;
    int create_service(const gatt_add_svc_t& service) override;
    int add_characteristic(const gatt_add_char_t& characteristic) override;
    int add_descriptor(const gatt_add_desc_t& descriptor) override;
    int start_service(int handle) override;
    int set_adv_param(const btmg_le_advertising_parameters_t& parameters) override;
    int set_random_address() override;
    int set_adv_data(const btmg_adv_data_t& data) override;
    int enable_adv(int on) override;
    int send_read_response(const gatt_send_read_rsp_t& response) override;
    int send_write_response(const gatt_write_rsp_t& response) override;
    int send_indication(const gatt_indication_t& indication) override;

    // What the library holds.
    bool library_up();
    bool service_started();
    std::vector<SimGattAttribute> attributes();
    // The handle of the characteristic (or descriptor) with that UUID; 0 when none.
    int handle_of(const std::string& uuid, bool descriptor = false);
    SimAdvertising advertising();
    // The advertised name as the phone sees it in the data ("" when none).
    std::string advertised_name();

    // The phone. Connecting needs the service advertising; the library
    // stops advertising while a phone is connected.
    bool phone_connect(const std::string& address);
    bool phone_disconnect();
    std::string phone_address();
    // One write of at most 20 bytes; with need_response, true once the
    // service answered it.
    bool phone_write(int handle, const std::string& bytes, bool need_response = true);
    // One read at an offset: the value the service answered with.
    bool phone_read(int handle, int offset, std::string* value);
    // Every indication received, one piece each, oldest first.
    std::vector<std::string> phone_indications();
    void phone_clear_indications();

    // The phone app's side of the exchange: the request packed behind its
    // header and written in 20-byte pieces to the provisioning
    // characteristic, each asking for a response; false when a piece went
    // unanswered.
    bool phone_send_request(const std::string& json);
    // Reads the answer piece by piece, as the app does (every read at
    // offset 0), until a piece comes back empty; the bytes read, header
    // included. A lone zero byte (no answer) gives "".
    std::string phone_read_answer();
    // The indications joined, header and all.
    std::string phone_indicated_bytes();

private:
    // A connected phone's next transaction on `handle`, and whether the
    // handle is a descriptor; false without a phone.
    bool begin_phone_request(int handle, uint32_t* transaction, bool* descriptor);
    // Runs the callback on the library's thread and waits until it returned;
    // false when the library is not up.
    bool on_library_thread(const std::function<void(btmg_callback_t*)>& call);
    void library_loop();
    void stop_library_thread();

    std::mutex mutex_;
    std::string address_ = "AA:BB:CC:DD:EE:FF";
    std::string adapter_;

    // The library.
    btmg_callback_t* table_ = nullptr;
    bool enabled_ = false;
    bool server_ = false;
    bool started_ = false;
    int next_handle_ = 1;
    int service_handle_ = 0;
    std::vector<SimGattAttribute> attributes_;
    SimAdvertising advertising_;

    // The library's thread and the calls waiting for it.
    struct Job {
        std::function<void(btmg_callback_t*)> call;
        bool done = false;
    };
    std::mutex job_mutex_;
    std::condition_variable job_cv_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool thread_running_ = false;
    std::thread thread_;
    std::thread::id thread_id_;

    // The phone.
    std::string phone_;
    uint32_t next_transaction_ = 1;
    std::map<uint32_t, std::string> read_answers_;
    std::vector<uint32_t> write_answers_;
    std::vector<std::string> indications_;
};

SimBluetooth& sim_bluetooth();

// A packet as the phone app frames it: the 8-byte header of version 1 and
// type 4, the JSON length big-endian in bytes 3 and 4, then the text.
std::string sim_ble_packet(const std::string& json);
