/*
 * Runs the Bluetooth manager against a simulated adapter, hotplug source and Wi-Fi. The manager
 * works in its own task, so a test makes a request and then waits for the state, a log line or a
 * recorded call before it goes on. In place of the provisioning service most scenarios install a
 * table of functions that only record their calls, and the last one installs the real service and
 * plays the phone. An adapter moves the state from NONE to DISABLED or DISCONNECTED, a phone to
 * CONNECTED, and a joined network ends provisioning.
 */
#include "platform/qm_bt.h"

#include "platform/qm_gatt.h"

#include "sim/devices/sim_bluetooth.h"
#include "sim/devices/sim_hotplug.h"
#include "tests/support/json_text.h"
#include "tests/support/simulated_wifi.h"

#include <cstring>
#include <mutex>

namespace {

// The provisioning service's calls, recorded in order.
std::mutex gatt_mutex;
std::vector<std::string> gatt_calls;
// Read without the lock, so it is set before qm_bt_init starts the manager.
int gatt_init_result = 0;

// The calls come from the manager's task while the test reads the list, so both sides take the
// lock.
void bt_record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(gatt_mutex);
    gatt_calls.push_back(call);
}
// The call is recorded before the result is returned, so a start that fails leaves a trace as
// well.
int recording_init(int advertise, const char* name)
{
    bt_record("init " + std::to_string(advertise) + " " + name);
    return gatt_init_result;
}
void recording_deinit() { bt_record("deinit"); }
int recording_set_advertising(int on, const char* name)
{
    bt_record("advertise " + std::to_string(on) + " " + name);
    return 0;
}
int recording_success() { bt_record("success"); return 0; }
int recording_error() { bt_record("error"); return 0; }
// The entries are matched by position, so their order has to follow the members of
// qm_bt_gatt_ops_t.
const qm_bt_gatt_ops_t recording_gatt = {recording_init, recording_deinit, recording_set_advertising,
                                         recording_success, recording_error};

class BluetoothManager : public SimulatedWifi {
protected:
    // The recorder's globals and the simulated adapter outlast a single test, so they are reset
    // here. The table is installed before the test body calls qm_bt_init.
    void SetUp() override
    {
        SimulatedWifi::SetUp();
        sim_bluetooth().reset();
        gatt_init_result = 0;
        {
            std::lock_guard<std::mutex> lock(gatt_mutex);
            gatt_calls.clear();
        }
        qm_bt_set_gatt_ops(&recording_gatt);
    }

    void TearDown() override
    {
        // The manager stops first, while its table and the simulated devices are still in place;
        // the base class goes last, as it was set up first.
        qm_bt_deinit();
        qm_bt_set_gatt_ops(nullptr);
        sim_bluetooth().reset();
        SimulatedWifi::TearDown();
    }

    bool wait_bt_state(qm_bt_state_t state) { return wait_until([&] { return qm_bt_get_state() == state; }); }

    // Returns a copy, so the caller can search and compare it while the manager goes on recording.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(gatt_mutex);
        return gatt_calls;
    }
    bool wait_call(const std::string& call)
    {
        return wait_until([&] {
            std::vector<std::string> seen = calls();
            return std::find(seen.begin(), seen.end(), call) != seen.end();
        });
    }

    std::string adv_name()
    {
        // A refused request leaves no name, which is reported as a word that no adapter name can
        // equal.
        char name[32] = {};
        if (qm_bt_get_adv_name(name) != 0)
            return "(none)";
        return name;
    }

    // What the observers of the manager heard, from its task.
    struct Removals {
        std::mutex mutex;
        std::vector<std::string> seen;
        std::vector<std::string> get()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return seen;
        }
    };
    // The user pointer is the Removals object given at registration, so that object has to live
    // until the callback is unregistered. The entry joins the event number and the adapter, as in
    // 0 hci0.
    static void record_removed(void* data, void* user)
    {
        const qm_bt_event_t* event = static_cast<const qm_bt_event_t*>(data);
        Removals* removals = static_cast<Removals*>(user);
        std::lock_guard<std::mutex> lock(removals->mutex);
        removals->seen.push_back(std::to_string(event->id) + " " + event->ifname);
    }
};

} // namespace

TEST(BluetoothName, ComesFromTheToolsAddressLine)
{
    const struct {
        const char* output;
        const char* address;
        const char* name;
    } cases[] = {
        {"hci0:\tType: Primary  Bus: UART\n\tBD Address: AA:BB:CC:DD:EE:FF  ACL MTU: 1021:8\n", "AA:BB:CC:DD:EE:FF",
         "BX-AABBCCDDEEFF"},
        {"\tBD Address: 01:23:45:67:89:ab  ACL MTU: 1021:8", "01:23:45:67:89:ab", "BX-0123456789ab"},
        {"hci0:\tType: Primary  Bus: UART\n\tUP RUNNING\n", "", "BX-??"},
        {"", "", "BX-??"},
    };
    for (const auto& c : cases) {
        // An address takes 17 characters and a terminator, which fills this array exactly.
        char address[18] = {};
        char name[20] = {};
        qm_bt_name_from_hciconfig(c.output, address, name, sizeof name);
        EXPECT_STREQ(address, c.address) << c.output;
        EXPECT_STREQ(name, c.name) << c.output;
    }
}

TEST(BluetoothName, OnlyAdapterNamesReachTheTool)
{
    // A name is accepted only as hci followed by digits up to its end. The name becomes part of a
    // command line such as hciconfig hci0 up, so a space or a semicolon must not get through.
    for (const char* good : {"hci0", "hci12"})
        EXPECT_TRUE(qm_bt_valid_ifname(good)) << good;
    for (const char* bad : {"", "hci", "hcix", "hci0 up", "hci0;reboot", "$(reboot)", "wlan0", "hci-1"})
        EXPECT_FALSE(qm_bt_valid_ifname(bad)) << bad;
    EXPECT_FALSE(qm_bt_valid_ifname(nullptr));
}

TEST_F(BluetoothManager, StartsDisabledOnceTheAdapterAndItsDaemonAreUp)
{
    // The 0 starts the manager switched off: once the adapter is up it stops at DISABLED and does
    // not touch the service, as the empty call list below confirms.
    qm_bt_init(0);
    // Before the adapter: refused, and nothing changes.
    EXPECT_EQ(qm_bt_enable(1), -1);
    EXPECT_EQ(qm_bt_set_connected(1), -1);
    EXPECT_EQ(adv_name(), "(none)");
    EXPECT_EQ(qm_bt_get_state(), QM_BT_STATE_NONE);
    EXPECT_EQ(qm_bt_get_adv_name(nullptr), -1);

    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    EXPECT_EQ(adv_name(), "BX-AABBCCDDEEFF");
    EXPECT_EQ(recorded_count("hciconfig hci0 up"), 1);
    EXPECT_EQ(recorded_count("bluetoothd"), 1);
    // Commands are counted as whole lines, so killall bluetoothd is not mistaken for a start of
    // the daemon. None was running, so there was none to stop.
    EXPECT_EQ(recorded_count("killall bluetoothd"), 0);
    EXPECT_TRUE(logged("bt_interface_append hci0"));
    EXPECT_TRUE(logged("bluetoothd don't exist"));
    EXPECT_TRUE(logged("get_bd_address AA:BB:CC:DD:EE:FF"));
    EXPECT_TRUE(calls().empty());

    // A repeated add changes nothing.
    ASSERT_TRUE(sim_hotplug().write_uevent("/sys/class/bluetooth/hci0/rfkill0/uevent", "add"));
    // Waiting for this line makes sure the second event was handled; only then does the unchanged
    // count mean anything.
    EXPECT_TRUE(wait_logged("bt already exists"));
    EXPECT_EQ(recorded_count("bluetoothd"), 1);
}

TEST_F(BluetoothManager, WithoutAnAddressTheNameIsUnknown)
{
    sim_bluetooth().set_address("");
    qm_bt_init(0);
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    // A missing address is not fatal: the adapter still comes up, only under the fallback name.
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    EXPECT_EQ(adv_name(), "BX-??");
    EXPECT_TRUE(logged("get_bd_address failed"));
}

TEST_F(BluetoothManager, FollowsThePhoneAndTheSwitch)
{
    // Started with 1, the manager goes straight to DISCONNECTED, which means enabled with no phone
    // connected.
    qm_bt_init(1);
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));

    // A result of 0 only says that the request was accepted. The state changes later in the
    // manager's task, so each step waits for it before the next request is made.
    ASSERT_EQ(qm_bt_set_connected(1), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_CONNECTED));
    ASSERT_EQ(qm_bt_set_connected(0), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));

    // Enabled again while advertising: only the advertising is renewed.
    ASSERT_EQ(qm_bt_enable(1), 0);
    // The state is DISCONNECTED before and after, so only the recorded call can show that the
    // request was carried out.
    ASSERT_TRUE(wait_call("advertise 1 BX-AABBCCDDEEFF"));
    ASSERT_EQ(qm_bt_enable(0), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    ASSERT_EQ(qm_bt_enable(1), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));
    // The list holds no init for the first start: a manager started with 1 reaches DISCONNECTED
    // without that call, and only switching off and on again leads to deinit and init.
    EXPECT_EQ(calls(), (std::vector<std::string>{"advertise 1 BX-AABBCCDDEEFF", "deinit", "init 1 BX-AABBCCDDEEFF"}));

    // Switched off with a phone connected: the service goes down.
    ASSERT_EQ(qm_bt_set_connected(1), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_CONNECTED));
    ASSERT_EQ(qm_bt_enable(0), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    EXPECT_EQ(calls().back(), "deinit");
    // With the service down there is no connection to report, so the request is refused.
    EXPECT_EQ(qm_bt_set_connected(1), -1);
}

TEST_F(BluetoothManager, AServiceThatFailsToStartLeavesItDisabled)
{
    gatt_init_result = -1;
    qm_bt_init(0);
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    // The request itself succeeds, since the service is started later in the task; the failure
    // appears only in the log.
    ASSERT_EQ(qm_bt_enable(1), 0);
    // The state is DISABLED throughout, so waiting for it would return before the failed start had
    // happened.
    ASSERT_TRUE(wait_logged("bt gatt init failed"));
    EXPECT_EQ(qm_bt_get_state(), QM_BT_STATE_DISABLED);
}

TEST_F(BluetoothManager, WifiOutcomesReachAConnectedPhoneAndEndProvisioning)
{
    add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
    start_manager(1);
    add_interface();
    // Wi-Fi has to be ready before Bluetooth starts, as the connection attempts below are made at
    // once.
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
    qm_bt_init(1);
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));
    ASSERT_EQ(qm_bt_set_connected(1), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_CONNECTED));

    // A wrong pass phrase: the phone hears of it.
    ASSERT_EQ(qm_wlan_connect("HomeNet", "wrong-pass-50", 2), 0);
    ASSERT_TRUE(wait_call("error"));
    EXPECT_TRUE(logged("wifi connect falt!"));

    // Connected: the phone gets the report first and the service stays up
    // until it leaves; then provisioning ends by itself.
    connect("HomeNet");
    ASSERT_TRUE(wait_call("success"));
    EXPECT_EQ(qm_bt_get_state(), QM_BT_STATE_CONNECTED);
    ASSERT_EQ(qm_bt_set_connected(0), 0);
    // After a joined network the phone's departure leads to DISABLED, where it would otherwise
    // lead back to DISCONNECTED and wait for another phone.
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    std::vector<std::string> seen = calls();
    EXPECT_EQ(seen.back(), "deinit");
    // The joined network and the departure of the phone both lead to the end of provisioning, yet
    // the service is shut down just once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "deinit"), 1);
}

TEST_F(BluetoothManager, AHostileRfkillNameNeverReachesACommand)
{
    qm_bt_init(0);
    // The event is sent directly, because the name in it is not one that a simulated adapter would
    // carry.
    sim_hotplug().emit("add", "/devices/platform/soc/bt/rfkill9", "rfkill",
                       {"RFKILL_NAME=hci0;reboot", "RFKILL_TYPE=bluetooth"});
    // The refusal has to be logged before the commands are searched, or the search could run ahead
    // of the event and find nothing for that reason alone.
    ASSERT_TRUE(wait_logged("bt interface name refused"));
    for (const std::string& command : command_runner_recorded())
        EXPECT_EQ(command.find("hciconfig"), std::string::npos) << command;
    EXPECT_EQ(qm_bt_get_state(), QM_BT_STATE_NONE);
}

TEST_F(BluetoothManager, RemovalStopsTheDaemonAndANewAdapterStartsAfresh)
{
    Removals removed;
    qm_bt_init(1);
    // Registered after qm_bt_init and before the adapter is plugged, so the removal further down
    // cannot be missed.
    ASSERT_EQ(qm_bt_register_callback(record_removed, &removed), 0);
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));

    ASSERT_TRUE(sim_bluetooth().pull_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_NONE));
    // The state already reads NONE before the rest of the shutdown is certain to be done, so the
    // command, the log line and the callback are each waited for.
    ASSERT_TRUE(wait_until([&] { return recorded_count("killall bluetoothd") == 1; }));
    ASSERT_TRUE(wait_logged("bt deinit"));
    ASSERT_TRUE(wait_until([&] { return removed.get().size() == 1; }));
    EXPECT_EQ(removed.get()[0], "0 hci0");
    EXPECT_EQ(qm_bt_enable(1), -1);

    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));
    // One start for each time the adapter was plugged in.
    EXPECT_EQ(recorded_count("bluetoothd"), 2);
    // The Removals object ends with this function, but the manager runs until TearDown, so the
    // callback must be withdrawn here.
    qm_bt_unregister_callback(record_removed, &removed);
}

TEST_F(BluetoothManager, AnAdapterWhoseEventWasMissedIsFoundByTheScan)
{
    // Plugged before the manager listens: its add event goes unheard.
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    qm_bt_init(0);
    // Every poll moves the simulated clock on by 500 ms, so that the scan comes due without real
    // waiting.
    ASSERT_TRUE(wait_until([&] {
        clock.advance_ms(500);
        return qm_bt_get_state() == QM_BT_STATE_DISABLED;
    }));
    EXPECT_TRUE(logged("bt_interface_append hci0"));
    // However many scans the loop has caused, the adapter is brought up only once.
    EXPECT_EQ(recorded_count("hciconfig hci0 up"), 1);
}

TEST_F(BluetoothManager, WifiJoinedWithNoPhoneEndsProvisioningAndAResetStartsItAgain)
{
    add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
    start_manager(1);
    add_interface();
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
    qm_bt_init(1);
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));

    // A failure with no phone to tell is ignored.
    ASSERT_EQ(qm_wlan_connect("HomeNet", "wrong-pass-50", 2), 0);
    ASSERT_TRUE(wait_logged("wifi connect falt!"));
    connect("HomeNet");
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    // The exact list shows that neither outcome was reported: without a phone there is no error
    // call for the failed attempt and no success call for the joined network.
    EXPECT_EQ(calls(), (std::vector<std::string>{"deinit"}));

    // The saved networks cleared: the printer may be provisioned again.
    ASSERT_EQ(qm_wlan_reset(), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));
    EXPECT_EQ(calls(), (std::vector<std::string>{"deinit", "init 1 BX-AABBCCDDEEFF"}));
}

namespace {

// The Wi-Fi page's part: the network goes to the manager at once.
void connect_at_once(const char* ssid, const char* password, int key_mgmt)
{
    qm_wlan_connect(ssid, password, key_mgmt);
}

} // namespace

TEST_F(BluetoothManager, APhoneProvisionsThePrinterThroughTheService)
{
    // Replaces the recording table installed by SetUp, so calls stays empty here and the results
    // are read from the phone's side.
    qm_bt_set_gatt_ops(qm_gatt_ops());
    qm_gatt_set_wifi_connect(connect_at_once);
    add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
    start_manager(1);
    add_interface();
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
    // As at start-up: disabled, then switched on, which starts the service.
    qm_bt_init(0);
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    ASSERT_EQ(qm_bt_enable(1), 0);
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));
    EXPECT_EQ(sim_bluetooth().advertised_name(), "BX-AABBCCDDEEFF");

    SimBluetooth& phone = sim_bluetooth();
    ASSERT_TRUE(phone.phone_connect("11:22:33:44:55:66"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_CONNECTED));
    // Leaving before any network was sent only returns the manager to DISCONNECTED, and the phone
    // can connect again.
    ASSERT_TRUE(phone.phone_disconnect());
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISCONNECTED));
    ASSERT_TRUE(phone.phone_connect("11:22:33:44:55:66"));
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_CONNECTED));

    ASSERT_TRUE(phone.phone_send_request(
        std::string("{\"type\":\"network\",\"action\":\"config\",\"data\":{\"ssid\":\"HomeNet\",\"password\":\"") +
        PASSPHRASE + "\",\"authMode\":\"WPA2PSK\"}}"));
    std::string answer = phone.phone_read_answer();
    // The tab after the colon belongs to the formatted JSON layout, so this matches the answer
    // exactly as it is printed.
    EXPECT_NE(answer.find("\"action\":\t\"config\""), std::string::npos) << answer;

    // Connected: the phone hears it while it stays; provisioning ends once it left.
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_CONNECTED));
    // The report arrives while the phone is still connected; the service stays up until the phone
    // leaves, so the message is not cut off.
    ASSERT_TRUE(wait_until([&] { return phone.phone_indicated_bytes().find("sucReport") != std::string::npos; }));
    EXPECT_EQ(qm_bt_get_state(), QM_BT_STATE_CONNECTED);
    EXPECT_TRUE(phone.library_up());
    ASSERT_TRUE(phone.phone_disconnect());
    ASSERT_TRUE(wait_bt_state(QM_BT_STATE_DISABLED));
    EXPECT_FALSE(phone.library_up());
    // The handler is global and TearDown does not reset it, so it is cleared here for later tests.
    qm_gatt_set_wifi_connect(nullptr);
}
