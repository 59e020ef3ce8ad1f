// The simulated Bluetooth adapter: its rfkill device's events and sysfs
// layout, the daemon tool's answer and the daemon's process check, as the
// Bluetooth manager sees them through the device seam and the command runner.
#include "sim/devices/sim_bluetooth.h"

#include "platform/bt_library.h"
#include "platform/command_runner.h"
#include "platform/device_io.h"
#include "tests/support/temp_root.h"
#include "tests/support/uevent_strings.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The strings of every datagram waiting on the listener's socket.
std::vector<std::string> drain_lines(int fd)
{
    std::vector<std::string> strings;
    char buffer[4096];
    UeventSender sender{};
    ssize_t n;
    // The loop ends when a receive gives nothing more, so a test that drains between two actions
    // sees just the strings of the later one. Joining the datagrams loses their borders; the
    // checks here ask only whether a string came.
    while ((n = device_io().uevent_receive(fd, buffer, sizeof buffer, &sender)) > 0) {
        std::vector<std::string> datagram = uevent_strings(buffer, n);
        strings.insert(strings.end(), datagram.begin(), datagram.end());
    }
    return strings;
}

// The simulated adapter is shared through sim_bluetooth(), so it is reset before and after a test.
// Members are built in the order declared and the destructor body runs before they go, so the
// listener is closed and the adapter reset while the temporary root still stands.
class SimBluetoothTest : public ::testing::Test {
protected:
    TempDeviceRoot root;
    int listener = device_io().uevent_open();
    SimBluetoothTest() { sim_bluetooth().reset(); }
    ~SimBluetoothTest() override
    {
        device_io().close(listener);
        sim_bluetooth().reset();
    }

    std::string hciconfig()
    {
        std::string output;
        // The tool has to succeed with no adapter plugged too, as the first and last calls in the
        // next test run in that state. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        EXPECT_EQ(command_runner_run({"hciconfig"}, &output, 4096), 0);
        return output;
    }
};

} // namespace

TEST_F(SimBluetoothTest, TheAdapterComesAndGoesAsItsRfkillDevice)
{
    ASSERT_GE(listener, 0);
    EXPECT_EQ(hciconfig(), "");
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    EXPECT_FALSE(sim_bluetooth().plug_adapter("hci0"));
    // Taking the add strings off the socket here keeps them out of the later drain, which is to
    // hold what the pull sent.
    std::vector<std::string> added = drain_lines(listener);
    EXPECT_TRUE(has_string(added, "ACTION=add"));
    EXPECT_TRUE(has_string(added, "RFKILL_NAME=hci0"));
    EXPECT_TRUE(has_string(added, "RFKILL_TYPE=bluetooth"));
    EXPECT_TRUE(device_io().is_directory("/sys/class/bluetooth/hci0/rfkill0"));
    EXPECT_NE(hciconfig().find("\tBD Address: AA:BB:CC:DD:EE:FF "), std::string::npos);
    sim_bluetooth().set_address("");
    EXPECT_EQ(hciconfig().find("BD Address"), std::string::npos);

    ASSERT_TRUE(sim_bluetooth().pull_adapter("hci0"));
    EXPECT_FALSE(sim_bluetooth().pull_adapter("hci0"));
    std::vector<std::string> removed = drain_lines(listener);
    EXPECT_TRUE(has_string(removed, "ACTION=remove"));
    EXPECT_TRUE(has_string(removed, "RFKILL_NAME=hci0"));
    EXPECT_FALSE(device_io().is_directory("/sys/class/bluetooth/hci0"));
    EXPECT_EQ(hciconfig(), "");
}

TEST_F(SimBluetoothTest, TheDaemonRunsFromItsStartUntilItIsKilled)
{
    EXPECT_EQ(bt_process_state("bluetoothd"), -1);
    ASSERT_EQ(command_runner_run({"bluetoothd"}), 0);
    EXPECT_EQ(bt_process_state("bluetoothd"), 0);
    // The name has to match as a whole: "bluetooth" is the start of the running "bluetoothd" and
    // still counts as not running.
    EXPECT_EQ(bt_process_state("bluetooth"), -1);
    ASSERT_EQ(command_runner_run({"killall", "bluetoothd"}), 0);
    EXPECT_EQ(bt_process_state("bluetoothd"), -1);
}

namespace {

// A GATT server of the smallest kind over the simulated library: it notes on
// which thread each callback ran and answers reads and writes as told.
struct TinyServer {
    // All of it is static because the library's table takes plain function pointers, which carry
    // no object. The mutex covers both vectors, so entry i of seen and entry i of threads belong
    // to the same callback.
    static std::mutex mutex;
    static std::vector<std::string> seen;        // "<callback> <detail>"
    static std::vector<std::thread::id> threads;  // of every callback
    static int service_handle;
    // When false, reads and writes are still noted but get no response, which lets the test tell a
    // request that never arrived from one left unanswered.
    static bool answer;

    static void note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
    static void service_added(gatt_add_svc_msg_t* msg)
    {
        // The test uses this handle as soon as the create call has returned, so the callback has
        // to have run by then.
        service_handle = msg->svc_handle;
        note("service " + std::to_string(msg->number));
    }
    static void char_added(gatt_add_char_msg_t* msg) { note(std::string("char ") + msg->uuid); }
    static void connection(char* address, int state)
    {
        note("connection " + std::string(address) + " " + std::to_string(state));
    }
    static void read(gatt_char_read_req_t* req)
    {
        note("read " + std::to_string(req->offset));
        if (!answer)
            return;
        // The same three bytes go out whatever the offset. The test reads at offset 40 and still
        // gets "abc", so the simulator hands the offset on and does not cut the value itself.
        char value[] = "abc";
        gatt_send_read_rsp_t response{req->trans_id, 11, req->attr_handle, value, 3, 0};
        bt_manager_gatt_send_read_response(&response);
    }
    static void write(gatt_char_write_req_t* req)
    {
        // The value is taken by its length, not up to a terminating zero.
        note("write " + std::string(req->value, static_cast<size_t>(req->value_len)) + " " +
             std::to_string(req->need_rsp));
        if (!answer)
            return;
        gatt_write_rsp_t response{req->trans_id, req->attr_handle, 0};
        bt_manager_gatt_send_write_response(&response);
    }

    static btmg_callback_t table()
    {
        // Zeroed first, so the callbacks not set below are null and not stray pointers.
        btmg_callback_t t = {};
        t.gatt_add_service_cb = service_added;
        t.gatt_add_char_cb = char_added;
        t.gatt_connection_event_cb = connection;
        t.gatt_char_read_req_cb = read;
        t.gatt_char_write_req_cb = write;
        return t;
    }
};
std::mutex TinyServer::mutex;
std::vector<std::string> TinyServer::seen;
std::vector<std::thread::id> TinyServer::threads;
int TinyServer::service_handle = 0;
bool TinyServer::answer = true;

} // namespace

TEST_F(SimBluetoothTest, TheLibraryCallsBackOnItsOwnThreadAndThePhoneNeedsAnAdvertisingService)
{
    // Static data outlasts the test, so a repeated run in one process would otherwise start with
    // the old entries and with answer left false.
    TinyServer::seen.clear();
    TinyServer::threads.clear();
    TinyServer::answer = true;
    btmg_callback_t table = TinyServer::table();
    SimBluetooth& bluetooth = sim_bluetooth();
    // Nothing works before the library is up.
    EXPECT_EQ(bt_manager_gatt_server_init(), -1);
    ASSERT_EQ(bt_manager_init(&table), 0);
    ASSERT_EQ(bt_manager_enable(1), 0);
    ASSERT_EQ(bt_manager_gatt_server_init(), 0);
    gatt_add_svc_t service{"1234", 1, 10};
    ASSERT_EQ(bt_manager_gatt_create_service(&service), 0);
    gatt_add_char_t characteristic{"ABCD", 0x0A, 3, TinyServer::service_handle};
    ASSERT_EQ(bt_manager_gatt_add_characteristic(&characteristic), 0);
    // Seven past the one service's handle belongs to no service. The refusal also leaves no "char
    // EEEE" in the list checked below.
    gatt_add_char_t stray{"EEEE", 0x0A, 3, TinyServer::service_handle + 7};
    EXPECT_EQ(bt_manager_gatt_add_characteristic(&stray), -1);
    // Added as "ABCD" and found as "abcd", so the lookup ignores case. Zero means there is no such
    // characteristic.
    int handle = bluetooth.handle_of("abcd");
    ASSERT_NE(handle, 0);

    // Not started, then not advertising: no phone gets in.
    EXPECT_FALSE(bluetooth.phone_connect("11:22:33:44:55:66"));
    gatt_star_svc_t start{TinyServer::service_handle};
    ASSERT_EQ(bt_manager_gatt_start_service(&start), 0);
    EXPECT_FALSE(bluetooth.phone_connect("11:22:33:44:55:66"));
    ASSERT_EQ(bt_manager_le_enable_adv(1), 0);
    ASSERT_TRUE(bluetooth.phone_connect("11:22:33:44:55:66"));
    // The connection ends the advertising, and a second phone is refused while the first is
    // connected.
    EXPECT_FALSE(bluetooth.advertising().on);
    EXPECT_FALSE(bluetooth.phone_connect("66:55:44:33:22:11"));

    std::string value;
    ASSERT_TRUE(bluetooth.phone_read(handle, 40, &value));
    EXPECT_EQ(value, "abc");
    // Twenty bytes is the longest write that passes. The one of 21 fails before it reaches the
    // server: the list below has a single entry of w's.
    EXPECT_TRUE(bluetooth.phone_write(handle, std::string(20, 'w')));
    EXPECT_FALSE(bluetooth.phone_write(handle, std::string(21, 'w')));
    // Sent without asking for a response, so the server notes it as "write x 0" and not with a 1.
    EXPECT_TRUE(bluetooth.phone_write(handle, "x", false));
    // A service that does not answer leaves the phone without a value.
    TinyServer::answer = false;
    EXPECT_FALSE(bluetooth.phone_read(handle, 0, &value));
    EXPECT_FALSE(bluetooth.phone_write(handle, "y"));
    ASSERT_TRUE(bluetooth.phone_disconnect());
    EXPECT_FALSE(bluetooth.phone_disconnect());

    // Comparing the whole list checks the order as well, and that refused calls caused no
    // callback. The connection state is 0 when the phone comes and 1 when it goes.
    EXPECT_EQ(TinyServer::seen,
              (std::vector<std::string>{"service 10", "char ABCD", "connection 11:22:33:44:55:66 0", "read 40",
                                        "write wwwwwwwwwwwwwwwwwwww 1", "write x 0", "read 0", "write y 1",
                                        "connection 11:22:33:44:55:66 1"}));
    // The callbacks share one thread, and it is not the caller's, so a server has to guard what it
    // shares with its own threads.
    for (const std::thread::id& id : TinyServer::threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, TinyServer::threads[0]);
    }

    // Down: no more callbacks, no phone.
    ASSERT_EQ(bt_manager_deinit(&table), 0);
    EXPECT_FALSE(bluetooth.library_up());
    EXPECT_FALSE(bluetooth.phone_connect("11:22:33:44:55:66"));
}
