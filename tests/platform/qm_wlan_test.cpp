#include "platform/qm_wlan.h"

#include "platform/clock.h"
#include "platform/qm_system.h"
#include "platform/qm_wlan_db.h"
#include "platform/wifi_library.h"
#include "sim/devices/sim_hotplug.h"
#include "tests/support/simulated_wifi.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

class WlanManager : public SimulatedWifi {
protected:
    // The manager up with "wlan0" and Wi-Fi on, the radio's networks scanned.
    void start_enabled()
    {
        start_manager(1);
        add_interface();
        ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
        ASSERT_TRUE(wlan_event_seen(QM_WLAN_EVENT_SCAN_DONE));
    }

    // Runs the clock on in steps until the condition holds.
    bool pump_clock_until(const std::function<bool()>& done)
    {
        return wait_until([&] {
            clock.advance_ms(100);
            return done();
        });
    }
};

const char* const HOME_BSSID = "aa:bb:cc:00:00:01";
const char* const HOME_BSSID_2 = "aa:bb:cc:00:00:02";

} // namespace

TEST_F(WlanManager, InterfaceAddStartsTheSupplicantAndTheMachines)
{
    add_access_point("HomeNet", HOME_BSSID, -60);
    start_manager(0);
    EXPECT_EQ(qm_wlan_get_state(), QM_WLAN_STATE_NONE);
    EXPECT_EQ(qm_wlan_connect("HomeNet", PASSPHRASE, 2), -1);
    EXPECT_EQ(qm_wlan_get_scan_list(nullptr), 0);
    // Before the interface: refused, but remembered for its start.
    EXPECT_EQ(qm_wlan_enable(1), -1);
    add_interface();
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
    EXPECT_EQ(recorded_count("ifconfig wlan0 up"), 1);
    EXPECT_EQ(recorded_count("wpa_supplicant -D nl80211,wext -c /etc/wifi/wpa_supplicant.conf -B -i wlan0 -I "
                             "/etc/wifi/wpa_supplicant_overlay.conf -O /etc/wifi/sockets"),
              1);
    char mac[18] = {};
    ASSERT_EQ(qm_wlan_get_mac(mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "02:5a:11:00:49:01");
    EXPECT_TRUE(logged("wlan init -> mac: 02:5a:11:00:49:01"));

    // The kernel asked to repeat the add event: it changes nothing.
    ASSERT_EQ(qm_write_file("/sys/class/net/wlan0/uevent", "add", 4), 0);
    EXPECT_TRUE(wait_logged("wlan already exists"));

    // Off, and refused connects while disabled.
    ASSERT_EQ(qm_wlan_enable(0), 0);
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISABLED));
    EXPECT_EQ(qm_wlan_connect("HomeNet", PASSPHRASE, 2), -1);
}

// Plays the simulated commands, and runs an action once when the manager
// brings "wlan0" up: a moment inside the manager's start.
class PlayerWithAction : public CommandPlayer {
public:
    PlayerWithAction(std::unique_ptr<CommandPlayer> inner, std::string command, std::function<void()> action)
        : inner_(std::move(inner)), command_(std::move(command)), action_(std::move(action))
    {
    }

    bool play(const std::vector<std::string>& argv, std::string* output, int* status) override
    {
        return inner_ != nullptr && inner_->play(argv, output, status);
    }

    bool play_shell(const std::string& command, int* status) override
    {
        if (command == command_ && action_) {
            std::function<void()> action = std::move(action_);
            action_ = nullptr;
            action();
        }
        return inner_ != nullptr && inner_->play_shell(command, status);
    }

    std::unique_ptr<CommandPlayer> take_inner() { return std::move(inner_); }

private:
    std::unique_ptr<CommandPlayer> inner_;
    std::string command_;
    std::function<void()> action_;
};

// At start-up the setting switches Wi-Fi on while the interface found at boot
// is still being started: the switch must not be lost, whichever side, on or
// off, it asks for.
TEST_F(WlanManager, ASwitchWhileTheInterfaceStartsIsCarriedOut)
{
    const struct {
        int started;
        int switched_to;
        qm_wlan_state_t expected;
    } CASES[] = {{0, 1, QM_WLAN_STATE_DISCONNECTED}, {1, 0, QM_WLAN_STATE_DISABLED}};
    add_access_point("HomeNet", HOME_BSSID, -60);
    for (const auto& c : CASES) {
        SCOPED_TRACE("started " + std::to_string(c.started) + ", switched to " + std::to_string(c.switched_to));
        start_manager(c.started);
        std::atomic<int> answer{2};
        auto* player = new PlayerWithAction(set_command_player(nullptr), "ifconfig wlan0 up",
                                            [&] { answer = qm_wlan_enable(c.switched_to); });
        set_command_player(std::unique_ptr<CommandPlayer>(player));
        add_interface();
        EXPECT_TRUE(wait_until([&] { return answer != 2; }));
        EXPECT_EQ(answer, -1);  // refused while the manager was not yet up
        EXPECT_TRUE(wait_state(c.expected));
        EXPECT_EQ(qm_wlan_get_state(), c.expected);
        set_command_player(player->take_inner());
        ASSERT_TRUE(sim_network().pull_interface("wlan0"));
        ASSERT_TRUE(wait_state(QM_WLAN_STATE_NONE));
        qm_wlan_deinit();
    }
}

TEST_F(WlanManager, ConnectGoesThroughConnectingDhcpAndConnected)
{
    add_access_point("HomeNet", HOME_BSSID, -60);
    add_access_point("Cafe", "aa:bb:cc:00:00:09", -70, OTHER_PASSPHRASE);
    start_enabled();
    clear_events();
    std::atomic<bool> dhcp_seen{false};
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching.load() && !dhcp_seen.load()) {
            if (qm_wlan_get_state() == QM_WLAN_STATE_DHCP)
                dhcp_seen = true;
            std::this_thread::yield();
        }
    });
    connect("HomeNet");
    watching = false;
    watcher.join();

    // The state events (scan results may come between them).
    std::vector<std::pair<int, int>> seen;
    for (const WlanEvent& e : wlan_events())
        if (e.id == QM_WLAN_EVENT_STATE_CHANGED || e.id == QM_WLAN_EVENT_CONNECTED)
            seen.emplace_back(e.id, e.state);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(0, static_cast<int>(QM_WLAN_STATE_CONNECTING)));
    EXPECT_EQ(seen[1], std::make_pair(0, static_cast<int>(QM_WLAN_STATE_CONNECTED)));
    EXPECT_EQ(seen[2].first, QM_WLAN_EVENT_CONNECTED);
    EXPECT_TRUE(dhcp_seen.load());
    std::vector<std::string> calls = sim_network().calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "start_dhcp"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "connect HomeNet"), calls.end());

    qm_wlan_ap_t record;
    ASSERT_EQ(qm_wlan_get_connection(&record), 0);
    EXPECT_STREQ(record.ssid, "HomeNet");
    EXPECT_STREQ(record.bssid, HOME_BSSID);
    EXPECT_EQ(record.signal, 88);
    EXPECT_EQ(qm_wlan_get_signal(), 88);
    unsigned char info[WIFI_CONNECTION_INFO_SIZE];
    ASSERT_EQ(qm_wlan_get_connection_info(info), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(info) + WIFI_CONNECTION_INFO_ADDRESS, "192.168.4.23");

    // Saved once connected.
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 1; }));
    wlan_connection_entry_t saved;
    ASSERT_EQ(wlan_db_find("HomeNet", &saved), 0);
    EXPECT_STREQ(saved.psk, PASSPHRASE);

    // The display list: the connection first, then the others.
    qm_wlan_ap_t list[WLAN_SCAN_MAX];
    ASSERT_EQ(qm_wlan_get_scan_list(list), 2);
    EXPECT_STREQ(list[0].ssid, "HomeNet");
    EXPECT_STREQ(list[1].ssid, "Cafe");

    // The level changes: observers hear of it at the next refresh.
    clear_events();
    sim_network().set_level(HOME_BSSID, -40);
    clock.advance_ms(3001);
    ASSERT_TRUE(wlan_event_seen(QM_WLAN_EVENT_CONNECTED));
    EXPECT_EQ(qm_wlan_get_signal(), 100);
}

TEST_F(WlanManager, AFailedConnectSendsItsReasonsClass)
{
    const struct {
        int reason;
        int event;
        bool saved_entry_removed;
    } cases[] = {{42, 8, true}, {43, 8, true}, {45, 9, true}, {39, 9, true}, {41, 10, false}, {46, 10, false}};
    add_access_point("HomeNet", HOME_BSSID, -60);
    start_enabled();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Saved with the right pass phrase, then the network's changes.
        add_access_point("HomeNet", HOME_BSSID, -60);
        connect("HomeNet");
        ASSERT_TRUE(wait_until([] { return wlan_db_count() == 1; }));
        add_access_point("HomeNet", HOME_BSSID, -60, OTHER_PASSPHRASE);
        sim_network().set_failure_reason(c.reason);
        clear_events();
        // An empty pass phrase takes the saved one.
        ASSERT_EQ(qm_wlan_connect("HomeNet", "", 2), 0);
        ASSERT_TRUE(wlan_event_seen(c.event));
        ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
        wlan_connection_entry_t saved;
        EXPECT_EQ(wlan_db_find("HomeNet", &saved) != 0, c.saved_entry_removed);
        wlan_db_clear_entries();
    }
    // Without a saved entry an empty pass phrase is refused.
    EXPECT_EQ(qm_wlan_connect("HomeNet", "", 2), -1);
    EXPECT_TRUE(logged("can't find persistent HomeNet"));
}

TEST_F(WlanManager, ADropWithinTheTimeoutReconnectsSilently)
{
    add_access_point("HomeNet", HOME_BSSID, -60);
    add_access_point("HomeNet", HOME_BSSID_2, -65);
    start_enabled();
    connect("HomeNet");
    std::string bssid = sim_network().connected_bssid();
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 1; }));
    clear_events();

    ASSERT_TRUE(sim_network().drop_link(0));
    ASSERT_TRUE(wait_until([&] { return count_logged("Disconnected,the reason:") == 1; }));
    clock.advance_ms(4000);
    ASSERT_TRUE(sim_network().rejoin(bssid));
    ASSERT_TRUE(wait_logged("reconnected same bssid"));
    // Past the timeout of the drop: still connected, and the signal refresh
    // (its event the proof that the machine ran on) is the only event.
    sim_network().set_level(bssid, -45);
    clock.advance_ms(3100);
    ASSERT_TRUE(wlan_event_seen(QM_WLAN_EVENT_CONNECTED));
    EXPECT_EQ(wlan_event_ids(), std::vector<int>{QM_WLAN_EVENT_CONNECTED});
    EXPECT_EQ(qm_wlan_get_state(), QM_WLAN_STATE_CONNECTED);
    clear_events();

    // Back to the other access point of the same network, the one the
    // last scan found.
    std::string other = bssid == HOME_BSSID ? HOME_BSSID_2 : HOME_BSSID;
    sim_network().set_level(other, -50);
    sim_network().remove_access_point(bssid);
    ASSERT_EQ(qm_wlan_get_scan_count(), 2);
    ASSERT_EQ(qm_wlan_scan(), 0);
    ASSERT_TRUE(wait_until([] { return qm_wlan_get_scan_count() == 1; }));
    clear_events();
    ASSERT_TRUE(sim_network().drop_link(0));
    ASSERT_TRUE(sim_network().rejoin(other));
    ASSERT_TRUE(wait_logged("reconnected same ssid"));
    EXPECT_TRUE(wlan_event_ids().empty());

    // Without a reconnect the link counts as lost after 5 s.
    sim_network().remove_access_point(HOME_BSSID);
    sim_network().remove_access_point(HOME_BSSID_2);
    ASSERT_TRUE(sim_network().drop_link(0));
    ASSERT_TRUE(wait_until([&] { return count_logged("Disconnected,the reason:") == 3; }));
    uint64_t dropped_at = qm_time_monotonic_ms();
    ASSERT_TRUE(wait_until(
        [&] {
            clock.advance_ms(100);
            return qm_wlan_get_state() == QM_WLAN_STATE_DISCONNECTED;
        },
        30.0, 60));
    EXPECT_GT(qm_time_monotonic_ms() - dropped_at, 5000u);
}

TEST_F(WlanManager, SixteenEmptyScansSendScanEmpty)
{
    add_access_point("HomeNet", HOME_BSSID, -60);
    start_enabled();
    sim_network().set_scans_empty(true);
    int scans_before = sim_network().scans();
    clear_events();
    ASSERT_EQ(qm_wlan_scan(), 0);
    ASSERT_TRUE(pump_clock_until([&] {
        std::vector<int> ids = wlan_event_ids();
        return std::find(ids.begin(), ids.end(), QM_WLAN_EVENT_SCAN_EMPTY) != ids.end();
    }));
    EXPECT_EQ(sim_network().scans() - scans_before, 16);
    EXPECT_TRUE(logged("wlan scan result is empty try cnt 16"));
    // The results of the last scan that found networks stay.
    EXPECT_EQ(qm_wlan_get_scan_count(), 1);
}

TEST_F(WlanManager, ForgetAndResetRemoveSavedNetworks)
{
    add_access_point("HomeNet", HOME_BSSID, -60);
    start_enabled();
    connect("HomeNet");
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 1; }));
    ASSERT_EQ(qm_wlan_forget(), 0);
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 0; }));
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
    // Gone from the file too, not only from its count.
    std::string saved = root.read_file(WLAN_ENTRY_FILE_PATH);
    EXPECT_EQ(saved.find("HomeNet"), std::string::npos);
    EXPECT_EQ(saved.find(PASSPHRASE), std::string::npos);

    connect("HomeNet");
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 1; }));
    clear_events();
    ASSERT_EQ(qm_wlan_reset(), 0);
    ASSERT_TRUE(wlan_event_seen(QM_WLAN_EVENT_DISCONNECTED));
    EXPECT_EQ(wlan_db_count(), 0);
    saved = root.read_file(WLAN_ENTRY_FILE_PATH);
    EXPECT_EQ(saved.find("HomeNet"), std::string::npos);
    EXPECT_EQ(saved.find(PASSPHRASE), std::string::npos);
    std::vector<std::string> calls = sim_network().calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "remove_all_networks"), calls.end());
}

// The router's pass phrase changed: the network joined with the new one
// replaces its saved entry, and forgetting it leaves neither pass phrase in
// the file.
TEST_F(WlanManager, AForgottenNetworkWhosePassPhraseChangedLeavesNeitherPassPhrase)
{
    add_access_point("netBeta", HOME_BSSID, -60);
    start_enabled();
    connect("netBeta");
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 1; }));
    add_access_point("netBeta", HOME_BSSID, -60, OTHER_PASSPHRASE);
    connect("netBeta", OTHER_PASSPHRASE);
    ASSERT_TRUE(wait_until([] {
        wlan_connection_entry_t saved;
        return wlan_db_find("netBeta", &saved) == 0 && std::string(saved.psk) == OTHER_PASSPHRASE;
    }));
    EXPECT_EQ(wlan_db_count(), 1);
    EXPECT_EQ(root.read_file(WLAN_ENTRY_FILE_PATH).find(PASSPHRASE), std::string::npos);

    ASSERT_EQ(qm_wlan_forget(), 0);
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 0; }));
    const std::string saved = root.read_file(WLAN_ENTRY_FILE_PATH);
    for (const char* gone : {"netBeta", PASSPHRASE, OTHER_PASSPHRASE})
        EXPECT_EQ(saved.find(gone), std::string::npos) << gone;
}

TEST_F(WlanManager, AForgottenNetworkStaysForgottenWhileAnotherSavedOneIsInRange)
{
    add_access_point("HomeNet", HOME_BSSID, -60);
    add_access_point("Cafe", "aa:bb:cc:00:00:09", -70, OTHER_PASSPHRASE);
    start_enabled();
    connect("Cafe", OTHER_PASSPHRASE);
    connect("HomeNet");
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 2; }));
    // Wi-Fi off and on: the saved networks are handed to the supplicant,
    // which joins the newest again.
    ASSERT_EQ(qm_wlan_enable(0), 0);
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISABLED));
    ASSERT_EQ(qm_wlan_enable(1), 0);
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_CONNECTED));
    ASSERT_TRUE(wait_until([] { return sim_network().connected_ssid() == "HomeNet"; }));

    clear_events();
    ASSERT_EQ(qm_wlan_forget(), 0);
    ASSERT_TRUE(wait_until([&] {
        for (const WlanEvent& e : wlan_events())
            if (e.id == QM_WLAN_EVENT_STATE_CHANGED && e.state == QM_WLAN_STATE_DISCONNECTED)
                return true;
        return false;
    }));
    // The other saved network is joined; the forgotten one is nowhere.
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_CONNECTED));
    ASSERT_TRUE(wait_until([] { return !sim_network().connected_ssid().empty(); }));
    EXPECT_EQ(sim_network().connected_ssid(), "Cafe");
    wlan_connection_entry_t saved;
    EXPECT_NE(wlan_db_find("HomeNet", &saved), 0);
    std::vector<std::string> held = sim_network().supplicant_networks();
    EXPECT_EQ(std::count(held.begin(), held.end(), "HomeNet"), 0);
    EXPECT_EQ(std::count(held.begin(), held.end(), "Cafe"), 1);
}

TEST_F(WlanManager, TheInterfacePulledAndBack)
{
    add_access_point("HomeNet", HOME_BSSID, -60);
    start_enabled();
    connect("HomeNet");
    ASSERT_TRUE(wait_until([] { return wlan_db_count() == 1; }));

    // Another interface coming and going does not touch "wlan0"; an event
    // without an interface name is refused.
    ASSERT_TRUE(sim_network().plug_interface("wlan1"));
    ASSERT_TRUE(wait_logged("wlan already exists"));
    ASSERT_TRUE(sim_network().pull_interface("wlan1"));
    ASSERT_TRUE(wait_logged("wlan remove wlan1 ignored"));
    sim_hotplug().emit("add", "/devices/platform/soc/wifi/net/wlan2", "net", {"DEVTYPE=wlan"});
    ASSERT_TRUE(wait_logged("wlan can't found interface"));
    EXPECT_EQ(qm_wlan_get_state(), QM_WLAN_STATE_CONNECTED);

    clear_events();
    ASSERT_TRUE(sim_network().pull_interface("wlan0"));
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_NONE));
    EXPECT_TRUE(wait_logged("wlan deinit"));
    EXPECT_EQ(recorded_count("killall wpa_supplicant"), 1);
    EXPECT_EQ(wlan_event_ids(), std::vector<int>{QM_WLAN_EVENT_STATE_CHANGED});
    EXPECT_EQ(qm_wlan_get_scan_count(), -1);

    // Back: the saved network is joined again.
    add_interface();
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_CONNECTED));
    EXPECT_EQ(sim_network().connected_ssid(), "HomeNet");
}

TEST(WlanCheckConfig, RefusesWhatAConnectWouldRefuseWithoutLookingUpSavedNetworks)
{
    const struct {
        const char* ssid;
        const char* psk;
        int key_mgmt;
        int result;
    } cases[] = {{"net", "12345678", 2, 0}, {"net", "", 0, 0},   {"net", "", 2, -1},
                 {"", "12345678", 2, -1},   {"net", "1234", 1, -1}, {"net", "12345678", 3, -1}};
    LogCapture log;
    for (const auto& c : cases)
        EXPECT_EQ(qm_wlan_check_config(c.ssid, c.psk, c.key_mgmt), c.result) << c.ssid << " " << c.psk;
    std::vector<std::string> messages = log.messages("qm_wlan");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Info:can't find persistent net\n"), messages.end());
}
