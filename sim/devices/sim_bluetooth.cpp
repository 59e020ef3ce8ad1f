/*
 * Plays both the Bluetooth library under the printer's service and the phone at the other end of
 * the link. The service's calls check and change the state under mutex_, while the callbacks in
 * its table run on a library thread of their own, fed by a job queue under job_mutex_. A phone
 * request is queued there, waits until its callback has returned, and then looks for the answer
 * the service left under the request's transaction number. mutex_ is never held during a callback,
 * because the service may call back into this class from it. A phone can connect only after init,
 * enable, gatt_server_init, create_service and start_service have succeeded and advertising is on.
 */
#include "sim/devices/sim_bluetooth.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/qm_gatt.h"
#include "sim/devices/sim_hotplug.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

std::string adapter_devpath(const std::string& name)
{
    return "/devices/platform/soc/bt/bluetooth/" + name;
}

// Used for both the uevent file and the hotplug event, so a listener reads the same properties
// from either.
std::vector<std::string> rfkill_properties(const std::string& name)
{
    return {"RFKILL_NAME=" + name, "RFKILL_TYPE=bluetooth", "RFKILL_INDEX=0", "RFKILL_STATE=1"};
}

} // namespace

SimBluetooth::~SimBluetooth()
{
    // A std::thread destroyed while still joinable ends the program, so the thread is joined here.
    stop_library_thread();
}

void SimBluetooth::reset()
{
    // deinit locks mutex_ itself, so it has to run before the lock below. Transaction numbers are
    // not reset and go on counting, while handles start again at 1.
    deinit();
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = "AA:BB:CC:DD:EE:FF";
    adapter_.clear();
    advertising_ = SimAdvertising();
    next_handle_ = 1;
    read_answers_.clear();
    write_answers_.clear();
    indications_.clear();
}

bool SimBluetooth::plug_adapter(const std::string& rfkill_name)
{
    std::string devpath = adapter_devpath(rfkill_name);
    std::string rfkill = devpath + "/rfkill0";
    // The uevent file marks the adapter as present: plugging it twice is refused, and pull_adapter
    // refuses when the file is missing.
    if (device_file_exists("/sys" + rfkill + "/uevent"))
        return false;
    std::string lines;
    for (const std::string& line : rfkill_properties(rfkill_name))
        lines += line + "\n";
    if (!device_make_dirs("/sys" + rfkill) || !device_make_dirs("/sys/class/bluetooth") ||
        !durable_write_file("/sys" + rfkill + "/uevent", lines))
        return false;
    std::string link = device_path("/sys/class/bluetooth/" + rfkill_name);
    ::unlink(link.c_str());
    // The target is relative, so it resolves inside the device root and not in the host's own
    // /sys.
    if (::symlink(("../../devices/platform/soc/bt/bluetooth/" + rfkill_name).c_str(), link.c_str()) != 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter_ = rfkill_name;
    }
    // Sent last, once the files, the link and adapter_ are in place, so a listener that reacts at
    // once finds the adapter. The mutex is free by then.
    sim_hotplug().emit("add", rfkill, "rfkill", rfkill_properties(rfkill_name));
    return true;
}

// Undoes plug_adapter from the leaves up, since rmdir removes only empty directories, and
// announces the removal when the entries have gone.
bool SimBluetooth::pull_adapter(const std::string& rfkill_name)
{
    std::string devpath = adapter_devpath(rfkill_name);
    std::string rfkill = devpath + "/rfkill0";
    if (!device_file_exists("/sys" + rfkill + "/uevent"))
        return false;
    ::unlink(device_path("/sys/class/bluetooth/" + rfkill_name).c_str());
    device_remove("/sys" + rfkill + "/uevent");
    ::rmdir(device_path("/sys" + rfkill).c_str());
    ::rmdir(device_path("/sys" + devpath).c_str());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter_.clear();
    }
    sim_hotplug().emit("remove", rfkill, "rfkill", rfkill_properties(rfkill_name));
    return true;
}

void SimBluetooth::set_address(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = address;
}

int SimBluetooth::process_state(const char* name)
{
    // The daemon's start and end are recorded, not run: it "runs" when its
    // last recorded command started it.
    std::string wanted(name);
    // Returns 0 for running and -1 for not running. The last matching command decides: "foo -n"
    // and then "killall foo" gives -1, and a further "foo" gives 0 again.
    int running = -1;
    for (const std::string& command : command_runner_recorded()) {
        // The added space keeps "foobar -n" from passing as a start of "foo".
        if (command == wanted || command.rfind(wanted + " ", 0) == 0)
            running = 0;
        else if (command == "killall " + wanted)
            running = -1;
    }
    return running;
}

// Answers hciconfig in place of the real tool; false leaves the command to the caller. With extra
// arguments, or with no adapter plugged in, it succeeds without touching *output.
bool SimBluetooth::play(const std::vector<std::string>& argv, std::string* output, int* status)
{
    if (argv.empty() || (argv[0] != "hciconfig" && argv[0] != "/usr/bin/hciconfig"))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    *status = 0;
    if (argv.size() > 1 || adapter_.empty())
        return true;
    *output = adapter_ + ":\tType: Primary  Bus: UART\n";
    if (!address_.empty())
        *output += "\tBD Address: " + address_ + "  ACL MTU: 1021:8  SCO MTU: 240:3\n";
    *output += "\tUP RUNNING\n\tRX bytes:0 acl:0 sco:0 events:0 errors:0\n";
    return true;
}

// Runs `call` on the library thread and returns when it has finished. False means that it did not
// run, because the thread was not running or stopped before reaching the job.
bool SimBluetooth::on_library_thread(const std::function<void(btmg_callback_t*)>& call)
{
    std::unique_lock<std::mutex> lock(job_mutex_);
    if (!thread_running_)
        return false;
    // A callback may call a method that needs another callback. Queueing that would make the
    // library thread wait for itself, so it runs directly, with the lock released so that nested
    // calls can take it.
    if (std::this_thread::get_id() == thread_id_) {
        lock.unlock();
        call(table_);
        return true;
    }
    auto job = std::make_shared<Job>();
    job->call = call;
    jobs_.push_back(job);
    job_cv_.notify_all();
    // Until the job ran or the thread ended without it: the call may use
    // the caller's values.
    job_cv_.wait(lock, [&] { return job->done || std::find(jobs_.begin(), jobs_.end(), job) == jobs_.end(); });
    return job->done;
}

void SimBluetooth::library_loop()
{
    std::unique_lock<std::mutex> lock(job_mutex_);
    thread_id_ = std::this_thread::get_id();
    // Copied once for the thread's lifetime; deinit clears table_ only after joining the thread.
    btmg_callback_t* table = table_;
    for (;;) {
        job_cv_.wait(lock, [this] { return !thread_running_ || !jobs_.empty(); });
        // Jobs not yet begun are dropped, and their waiters wake to find `done` still false. A job
        // already running finishes first, since the flag is looked at only between jobs.
        if (!thread_running_) {
            jobs_.clear();
            job_cv_.notify_all();
            return;
        }
        // The job stays at the front of the queue while it runs. A waiter takes a job that is
        // neither done nor queued as dropped, so popping it early would let the caller return
        // while its captured values are still in use.
        std::shared_ptr<Job> job = jobs_.front();
        lock.unlock();
        job->call(table);
        lock.lock();
        jobs_.pop_front();
        job->done = true;
        job_cv_.notify_all();
    }
}

// Does nothing when the thread is not running, so deinit and the destructor can both call it. It
// must not be called from a callback, as the library thread would then join itself.
void SimBluetooth::stop_library_thread()
{
    {
        std::lock_guard<std::mutex> lock(job_mutex_);
        if (!thread_running_)
            return;
        thread_running_ = false;
        job_cv_.notify_all();
    }
    // Joined without job_mutex_, which the loop needs in order to see the flag and leave.
    thread_.join();
    std::lock_guard<std::mutex> lock(job_mutex_);
    thread_id_ = std::thread::id();
}

int SimBluetooth::init(btmg_callback_t* table)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second init is refused until deinit has cleared the table.
        if (table_ != nullptr)
            return -1;
        table_ = table;
    }
    // Held while the thread starts, so library_loop cannot pass its first lock before thread_ is
    // assigned.
    std::lock_guard<std::mutex> lock(job_mutex_);
    thread_running_ = true;
    thread_ = std::thread([this] { library_loop(); });
    return 0;
}

void SimBluetooth::deinit()
{
    // The thread ends first, so no callback is still running when the table and attributes are
    // cleared. next_handle_ is left alone: a service built after another init gets new handles,
    // unless reset is called.
    stop_library_thread();
    std::lock_guard<std::mutex> lock(mutex_);
    table_ = nullptr;
    enabled_ = server_ = started_ = false;
    service_handle_ = 0;
    attributes_.clear();
    advertising_.on = false;
    // The link goes with the stack.
    phone_.clear();
}

int SimBluetooth::enable(int on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_ == nullptr)
        return -1;
    enabled_ = on != 0;
    return 0;
}

int SimBluetooth::gatt_server_init()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_ == nullptr || !enabled_)
        return -1;
    server_ = true;
    return 0;
}

int SimBluetooth::gatt_server_deinit()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!server_)
        return -1;
    // The attributes and service_handle_ stay until deinit.
    server_ = started_ = false;
    return 0;
}

// Takes one service at a time and reports its handle through the callback, not the return value.
// The callback has already run when this returns, so the caller may rely on the handle it received
// there.
int SimBluetooth::create_service(const gatt_add_svc_t& service)
{
    int handle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!server_ || service.uuid == nullptr || service_handle_ != 0)
            return -1;
        // After a reset the service gets handle 1 and the first characteristic or descriptor 2.
        handle = service_handle_ = next_handle_++;
        attributes_.push_back(SimGattAttribute{service.uuid, false, handle, 0, 0});
    }
    gatt_add_svc_msg_t message{service.number, handle};
    // Called after the block above has released mutex_, so the handler can go straight on to
    // add_characteristic.
    on_library_thread([&](btmg_callback_t* table) {
        if (table->gatt_add_service_cb != nullptr)
            table->gatt_add_service_cb(&message);
    });
    return 0;
}

int SimBluetooth::add_characteristic(const gatt_add_char_t& characteristic)
{
    std::string uuid;
    int handle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // svc_handle must name the created service. The separate test for 0 is needed because
        // without a service both sides are 0 and would match.
        if (!server_ || characteristic.uuid == nullptr || characteristic.svc_handle != service_handle_ ||
            service_handle_ == 0)
            return -1;
        uuid = characteristic.uuid;
        handle = next_handle_++;
        attributes_.push_back(
            SimGattAttribute{uuid, false, handle, characteristic.properties, characteristic.permissions});
    }
    on_library_thread([&](btmg_callback_t* table) {
        gatt_add_char_msg_t message{uuid.c_str(), handle};
        if (table->gatt_add_char_cb != nullptr)
            table->gatt_add_char_cb(&message);
    });
    return 0;
}

// Follows the same path as add_characteristic, but the message carries the handle alone, and the
// `true` in the attribute later sends phone requests to the descriptor callbacks.
int SimBluetooth::add_descriptor(const gatt_add_desc_t& descriptor)
{
    int handle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!server_ || descriptor.uuid == nullptr || descriptor.svc_handle != service_handle_ ||
            service_handle_ == 0)
            return -1;
        handle = next_handle_++;
        attributes_.push_back(SimGattAttribute{descriptor.uuid, true, handle, 0, descriptor.permissions});
    }
    gatt_add_desc_msg_t message{handle};
    on_library_thread([&](btmg_callback_t* table) {
        if (table->gatt_add_desc_cb != nullptr)
            table->gatt_add_desc_cb(&message);
    });
    return 0;
}

int SimBluetooth::start_service(int handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!server_ || handle != service_handle_ || handle == 0)
        return -1;
    started_ = true;
    return 0;
}

int SimBluetooth::set_adv_param(const btmg_le_advertising_parameters_t& parameters)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_ == nullptr)
        return -1;
    advertising_.parameters_set = true;
    advertising_.parameters = parameters;
    return 0;
}

int SimBluetooth::set_random_address()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_ == nullptr)
        return -1;
    advertising_.random_address = true;
    return 0;
}

int SimBluetooth::set_adv_data(const btmg_adv_data_t& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The length is checked before the copy, so no more than the advertising maximum is read from
    // data.data.
    if (table_ == nullptr || data.data_len > BTMG_ADV_DATA_MAX)
        return -1;
    advertising_.data.assign(data.data, data.data + data.data_len);
    return 0;
}

int SimBluetooth::enable_adv(int on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_ == nullptr)
        return -1;
    advertising_.on = on != 0;
    return 0;
}

int SimBluetooth::send_read_response(const gatt_send_read_rsp_t& response)
{
    // No attribute value is longer than the protocol's 512 bytes: a longer
    // one is refused rather than read.
    if (response.value_len > 512 || (response.value == nullptr && response.value_len > 0))
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (phone_.empty())
        return -1;
    // Kept under the transaction number for phone_read to collect; a second answer to the same
    // transaction replaces the first.
    read_answers_[response.trans_id] = std::string(response.value, response.value_len);
    return 0;
}

int SimBluetooth::send_write_response(const gatt_write_rsp_t& response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (phone_.empty())
        return -1;
    write_answers_.push_back(response.trans_id);
    return 0;
}

int SimBluetooth::send_indication(const gatt_indication_t& indication)
{
    if (indication.value == nullptr || indication.value_len < 0 || indication.value_len > 512)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    bool indicates = false;
    // The handle must belong to a characteristic whose properties include the indicate bit, 0x20;
    // a service or descriptor handle is refused.
    for (const SimGattAttribute& attribute : attributes_)
        indicates |= attribute.handle == indication.attr_handle && !attribute.descriptor &&
                     (attribute.properties & 0x20) != 0;
    if (phone_.empty() || !indicates)
        return -1;
    indications_.emplace_back(indication.value, static_cast<size_t>(indication.value_len));
    return 0;
}

bool SimBluetooth::library_up()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return table_ != nullptr;
}

bool SimBluetooth::service_started()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

std::vector<SimGattAttribute> SimBluetooth::attributes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return attributes_;
}

// Compares UUIDs without regard to case and leaves out the service's own entry. It returns 0 when
// nothing matches, which the callers take as no such attribute.
int SimBluetooth::handle_of(const std::string& uuid, bool descriptor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SimGattAttribute& attribute : attributes_)
        if (attribute.descriptor == descriptor && attribute.handle != service_handle_ &&
            strcasecmp(attribute.uuid.c_str(), uuid.c_str()) == 0)
            return attribute.handle;
    return 0;
}

SimAdvertising SimBluetooth::advertising()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return advertising_;
}

std::string SimBluetooth::advertised_name()
{
    // Works on a copy, so the lock is not held while parsing.
    std::vector<uint8_t> data = advertising().data;
    // Length-type-value structures; 0x09 the complete local name.
    size_t at = 0;
    while (at + 1 < data.size() && data[at] != 0) {
        // The length covers the type byte and the value. In 02 01 06 04 09 41 42 43 the first
        // structure is skipped by moving to offset 3, where length 4 and type 9 give the three
        // letters "ABC".
        size_t length = data[at];
        // A structure that claims more bytes than are left ends the search.
        if (at + 1 + length > data.size())
            break;
        if (data[at + 1] == 0x09)
            return std::string(reinterpret_cast<const char*>(data.data()) + at + 2, length - 1);
        at += 1 + length;
    }
    return "";
}

bool SimBluetooth::phone_connect(const std::string& address)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One phone at a time, and only while the started service is advertising.
        if (table_ == nullptr || !started_ || !advertising_.on || !phone_.empty())
            return false;
        phone_ = address;
        // The connection ends the advertising, and phone_disconnect does not turn it on again: the
        // service has to call enable_adv before another phone can connect.
        advertising_.on = false;
    }
    return on_library_thread([&](btmg_callback_t* table) {
        // The callback is given a writable, zero-terminated copy of the address that lives only
        // until it returns.
        std::vector<char> text(address.begin(), address.end());
        text.push_back('\0');
        if (table->gatt_connection_event_cb != nullptr)
            table->gatt_connection_event_cb(text.data(), GATT_CONNECTION_CONNECTED);
    });
}

bool SimBluetooth::phone_disconnect()
{
    std::string address;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phone_.empty())
            return false;
        // Empties phone_ before the callback, so the service already sees the link as gone:
        // responses and indications it sends from there return -1.
        address.swap(phone_);
    }
    return on_library_thread([&](btmg_callback_t* table) {
        std::vector<char> text(address.begin(), address.end());
        text.push_back('\0');
        if (table->gatt_connection_event_cb != nullptr)
            table->gatt_connection_event_cb(text.data(), GATT_CONNECTION_DISCONNECTED);
    });
}

std::string SimBluetooth::phone_address()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return phone_;
}

// Gives each request its own transaction number and finds out which kind of callback it needs. An
// unknown handle is not refused here; it goes to the characteristic callback, and the service
// decides.
bool SimBluetooth::begin_phone_request(int handle, uint32_t* transaction, bool* descriptor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (phone_.empty())
        return false;
    *transaction = next_transaction_++;
    *descriptor = false;
    for (const SimGattAttribute& attribute : attributes_)
        if (attribute.handle == handle)
            *descriptor = attribute.descriptor;
    return true;
}

bool SimBluetooth::phone_write(int handle, const std::string& bytes, bool need_response)
{
    // Refused before anything is copied into the request's value.
    if (bytes.size() > QM_GATT_PIECE_MAX)
        return false;
    uint32_t transaction = 0;
    bool descriptor = false;
    if (!begin_phone_request(handle, &transaction, &descriptor))
        return false;
    auto request = std::make_unique<gatt_char_write_req_t>();
    std::memset(request.get(), 0, sizeof *request);
    request->trans_id = transaction;
    request->attr_handle = handle;
    std::memcpy(request->value, bytes.data(), bytes.size());
    request->value_len = static_cast<int>(bytes.size());
    request->need_rsp = need_response ? 1 : 0;
    bool ran = on_library_thread([&](btmg_callback_t* table) {
        if (descriptor && table->gatt_desc_write_req_cb != nullptr)
            table->gatt_desc_write_req_cb(request.get());
        else if (!descriptor && table->gatt_char_write_req_cb != nullptr)
            table->gatt_char_write_req_cb(request.get());
    });
    if (!ran || !need_response)
        return ran;
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback has returned by now, so the service must have called send_write_response from
    // within it; an answer sent later comes too late for this write.
    return std::find(write_answers_.begin(), write_answers_.end(), transaction) != write_answers_.end();
}

bool SimBluetooth::phone_read(int handle, int offset, std::string* value)
{
    uint32_t transaction = 0;
    bool descriptor = false;
    if (!begin_phone_request(handle, &transaction, &descriptor))
        return false;
    gatt_char_read_req_t request{transaction, handle, offset};
    bool ran = on_library_thread([&](btmg_callback_t* table) {
        if (descriptor && table->gatt_desc_read_req_cb != nullptr)
            table->gatt_desc_read_req_cb(&request);
        else if (!descriptor && table->gatt_char_read_req_cb != nullptr)
            table->gatt_char_read_req_cb(&request);
    });
    std::lock_guard<std::mutex> lock(mutex_);
    auto answer = read_answers_.find(transaction);
    // False when the service gave no answer during the callback; *value is then left as it was.
    if (!ran || answer == read_answers_.end())
        return false;
    *value = answer->second;
    // Each answer is handed out once, so the map does not grow with the reads.
    read_answers_.erase(answer);
    return true;
}

std::vector<std::string> SimBluetooth::phone_indications()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return indications_;
}

void SimBluetooth::phone_clear_indications()
{
    std::lock_guard<std::mutex> lock(mutex_);
    indications_.clear();
}

std::string SimBluetooth::phone_indicated_bytes()
{
    std::string bytes;
    for (const std::string& piece : phone_indications())
        bytes += piece;
    return bytes;
}

// Sends a request as the app does, framed and cut into pieces of at most QM_GATT_PIECE_MAX bytes.
// It stops at the first piece that fails, when the service has already received the earlier ones.
bool SimBluetooth::phone_send_request(const std::string& json)
{
    int handle = handle_of(QM_GATT_PROVISION_UUID);
    std::string packet = sim_ble_packet(json);
    if (handle == 0)
        return false;
    for (size_t at = 0; at < packet.size(); at += QM_GATT_PIECE_MAX)
        if (!phone_write(handle, packet.substr(at, QM_GATT_PIECE_MAX)))
            return false;
    return true;
}

std::string SimBluetooth::phone_read_answer()
{
    int handle = handle_of(QM_GATT_PROVISION_UUID);
    std::string answer;
    // The app reads at offset 0 each time, 20 bytes a read, and the service
    // hands out the next piece: an answer is at most a header and 4096 bytes.
    for (int reads = 0; handle != 0 && reads < 300; ++reads) {
        std::string piece;
        if (!phone_read(handle, 0, &piece) || piece.empty())
            break;
        // A lone zero byte as the first piece counts as no answer; later in an answer it is kept
        // as data.
        if (answer.empty() && piece == std::string(1, '\0'))
            return "";
        answer += piece;
    }
    return answer;
}

std::string sim_ble_packet(const std::string& json)
{
    // The length takes two bytes, high byte first: 300 bytes of JSON give 1 and 44. Only the low
    // 16 bits fit, so the JSON must stay below 65536 bytes.
    std::string packet = {0x14, 0, 8, static_cast<char>((json.size() >> 8) & 0xFF),
                          static_cast<char>(json.size() & 0xFF), 0x10, 0, 0};
    return packet + json;
}

SimBluetooth& sim_bluetooth()
{
    // Created on first use and never deleted, so the destructor does not run at exit and other
    // threads can use the object until the process ends.
    static SimBluetooth* instance = new SimBluetooth;
    return *instance;
}
