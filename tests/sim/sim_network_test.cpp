// The simulated radio and network the Wi-Fi manager and the network checks
// run against, and the operator's words that change them.
#include "platform/qm_wlan_rules.h"
#include "sim/devices/sim_network.h"
#include "sim/operator/operator_wifi.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the process-wide simulated network directly and through the operator's text requests,
// then compares the resulting state and events with fixed expectations. Join events arrive on
// another thread, where a callback stores them under a mutex; the tests poll a snapshot of that
// store until enough have come and then compare the whole list. The fixture resets the network and
// empties the store before each test, since both outlive a single test. A test that listens for
// events registers the callback before it connects and takes it off at the end.
std::mutex seen_mutex;
std::vector<wmg_event_t> seen;
std::vector<std::thread::id> seen_threads;

// Runs on the thread that delivers the event. It stores a copy of the struct, so the tests never
// depend on the pointer after the callback has returned.
void record_event(wmg_event_t* event)
{
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back(*event);
    seen_threads.push_back(std::this_thread::get_id());
}

// Returns a snapshot of (event, reason) pairs in order of arrival. It locks seen_mutex itself, and
// that mutex is not recursive, so a caller must not hold it.
std::vector<std::pair<int, int>> events()
{
    std::lock_guard<std::mutex> lock(seen_mutex);
    std::vector<std::pair<int, int>> pairs;
    for (const wmg_event_t& e : seen)
        pairs.emplace_back(e.event, e.reason);
    return pairs;
}

struct SimNetworkTest : ::testing::Test {
    TempDeviceRoot root;
    SimNetworkTest()
    {
        sim_network().reset();
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.clear();
        seen_threads.clear();
    }
    // Runs before the root member is destroyed, so the network is reset while the temporary root
    // still exists.
    ~SimNetworkTest() override { sim_network().reset(); }

    // The secured network "home" in range, its pass phrase "pass-home-1".
    static void add_home()
    {
        SimAccessPoint ap;
        ap.ssid = "home";
        ap.bssid = "aa:bb:cc:00:00:01";
        ap.flags = "[WPA2-PSK-CCMP]";
        ap.passphrase = "pass-home-1";
        sim_network().set_access_point(ap);
    }
    // Empties the events only. The thread ids stay, so a check over them also covers the cases
    // that ran earlier in the same test.
    static void forget_events()
    {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.clear();
    }
};

TEST_F(SimNetworkTest, ScanTextCarriesAnySsidBytesEscaped)
{
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and c, a and f are such digits. The explicit length of 9 counts the control byte, "caf", the
    // two bytes of the accented letter, the backslash, the space and the tab.
    const std::string name("\x01" "caf\xc3\xa9\\ \t", 9);
    SimAccessPoint ap;
    ap.ssid = name;
    ap.bssid = "aa:bb:cc:00:00:07";
    ap.level = -77;
    ap.flags = "[WPA2-PSK-CCMP][ESS]";
    sim_network().set_access_point(ap);
    char text[4096];
    // One less than the buffer, which leaves room for the terminating null that the string reads
    // below rely on.
    int length = sizeof text - 1;
    ASSERT_EQ(sim_network().scan_results(text, &length), 0);
    EXPECT_EQ(std::string(text).find('\x01'), std::string::npos);
    qm_wlan_ap_t results[4];
    ASSERT_EQ(qm_wlan_parse_scan(text, results, 4), 1);
    EXPECT_EQ(std::string(results[0].ssid), name);
    EXPECT_STREQ(results[0].bssid, "aa:bb:cc:00:00:07");
    EXPECT_EQ(results[0].signal, 51);
    EXPECT_EQ(results[0].key_mgmt, 2);
    EXPECT_EQ(sim_unescape_ssid(sim_escape_ssid(name)), name);
}

TEST_F(SimNetworkTest, ConnectsAnswerOnTheLibrarysThread)
{
    // The pairs are event and reason. Every attempt starts with 2; a join goes on with 5 and 1, a
    // failed one ends with 4 and its reason.
    const struct {
        const char* name;
        const char* ssid;
        const char* psk;
        std::vector<std::pair<int, int>> events;
    } cases[] = {
        {"right pass phrase", "home", "pass-home-1", {{2, 0}, {5, 0}, {1, 0}}},
        {"wrong pass phrase", "home", "wrong-pass", {{2, 0}, {4, 43}}},
        {"no such network", "elsewhere", "pass-home-1", {{2, 0}, {4, 39}}},
    };
    add_home();
    // Changes the reason given for a wrong pass phrase only: the missing network still answers 39.
    // The held-join test leaves it unset and gets 42 after the fixture's reset.
    sim_network().set_failure_reason(43);
    ASSERT_TRUE(sim_network().on(record_event));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_events();
        // The store is emptied before this call, so an event caused by leaving the previous
        // network would show up in the comparison below.
        sim_network().disconnect();
        sim_network().connect(c.ssid, 2, c.psk);
        // Waiting for "at least" the expected count ends the wait even when there are too many
        // events; the exact comparison after it then fails on a surplus.
        ASSERT_TRUE(wait_until([&] { return events().size() >= c.events.size(); }));
        EXPECT_EQ(events(), c.events);
        // Taken only after events() has returned, because that function locks the same mutex.
        std::lock_guard<std::mutex> lock(seen_mutex);
        for (std::thread::id id : seen_threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
    sim_network().off();
}

// A join held stops after its first event and completes, as it would have,
// once released; the operator's words hold and release.
TEST_F(SimNetworkTest, AHeldJoinCompletesOnRelease)
{
    const struct {
        const char* name;
        const char* psk;
        std::vector<std::pair<int, int>> events;
        bool joined;
    } cases[] = {
        {"right pass phrase", "pass-home-1", {{2, 0}, {5, 0}, {1, 0}}, true},
        {"wrong pass phrase", "wrong-pass", {{2, 0}, {4, 42}}, false},
    };
    add_home();
    ASSERT_TRUE(sim_network().on(record_event));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_events();
        sim_network().disconnect();
        ASSERT_EQ(operator_wifi_request("hold on"), "ok");
        sim_network().connect("home", 2, c.psk);
        ASSERT_TRUE(wait_until([&] { return !events().empty(); }));
        // The first event has already arrived here, yet no access point counts as connected: the
        // hold keeps the join itself from completing, not just its later events.
        EXPECT_EQ(sim_network().connected_bssid(), "");
        ASSERT_EQ(operator_wifi_request("hold off"), "ok");
        ASSERT_TRUE(wait_until([&] { return events().size() >= c.events.size(); }));
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(sim_network().connected_bssid(), c.joined ? "aa:bb:cc:00:00:01" : "");
    }
    // Released with nothing held, joins complete at once again.
    ASSERT_EQ(operator_wifi_request("hold off"), "ok");
    // The error names the request's first word, not the argument that was wrong.
    EXPECT_EQ(operator_wifi_request("hold maybe"), "error unknown wifi request: hold");
    sim_network().disconnect();
    sim_network().connect("home", 2, "pass-home-1");
    // Checked without a wait: with no hold the connection is in place when connect() returns,
    // although its events come on another thread.
    EXPECT_EQ(sim_network().connected_bssid(), "aa:bb:cc:00:00:01");
    sim_network().off();
}

// Told to connect on its own, the supplicant joins a saved network whose
// access point appears later; not after a disconnect, nor an unsaved one.
TEST_F(SimNetworkTest, ASavedNetworkIsJoinedWhenItsAccessPointAppears)
{
    auto access_point = [](const char* ssid, const char* bssid) {
        SimAccessPoint ap;
        ap.ssid = ssid;
        ap.bssid = bssid;
        ap.flags = "[WPA2-PSK-CCMP]";
        ap.passphrase = "pass-home-1";
        return ap;
    };
    ASSERT_TRUE(sim_network().on(record_event));
    sim_network().add_network("home", 2, "pass-home-1");
    sim_network().enable_all_networks();
    sim_network().connect_auto();
    EXPECT_EQ(sim_network().connected_bssid(), "");
    sim_network().set_access_point(access_point("other", "aa:bb:cc:00:00:02"));
    // No wait is needed before this negative check, since a join on appearance happens inside
    // set_access_point(), as the "home" case below shows.
    EXPECT_EQ(sim_network().connected_bssid(), "");
    sim_network().set_access_point(access_point("home", "aa:bb:cc:00:00:01"));
    EXPECT_EQ(sim_network().connected_bssid(), "aa:bb:cc:00:00:01");
    ASSERT_TRUE(wait_until([&] { return events().size() >= 3; }));
    // Exactly one join's events: neither connect_auto() with nothing in range nor the appearance
    // of "other" produced an event.
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{2, 0}, {5, 0}, {1, 0}}));

    // Disconnected on purpose: a second access point of it is not joined.
    sim_network().disconnect();
    sim_network().set_access_point(access_point("home", "aa:bb:cc:00:00:03"));
    EXPECT_EQ(sim_network().connected_bssid(), "");
    sim_network().off();
}

TEST_F(SimNetworkTest, OperatorWordsChangeTheRadio)
{
    // The doubled backslashes put the escapes into the request as plain characters, and the
    // operator side turns them into the two bytes checked below. The "-" gives an access point
    // whose flags are just "[ESS]".
    EXPECT_EQ(operator_wifi_request("ap caf\\xc3\\xa9 aa:bb:cc:00:00:05 5180 -60 - "), "ok");
    ASSERT_EQ(sim_network().access_points().size(), 1u);
    EXPECT_EQ(sim_network().access_points()[0].ssid, "caf\xc3\xa9");
    EXPECT_EQ(sim_network().access_points()[0].flags, "[ESS]");
    EXPECT_EQ(operator_wifi_request("level aa:bb:cc:00:00:05 -40"), "ok");
    EXPECT_EQ(sim_network().access_points()[0].level, -40);
    // The address must match a known access point; an unknown one is refused and echoed, not
    // added.
    EXPECT_EQ(operator_wifi_request("level aa:bb:cc:00:00:09 -40"), "error no access point aa:bb:cc:00:00:09");
    EXPECT_EQ(operator_wifi_request("drop"), "error not connected");
    EXPECT_EQ(operator_wifi_request("internet none"), "ok");
    EXPECT_EQ(sim_network().wan().status(), -1);
    EXPECT_EQ(operator_wifi_request("connect home pass-home-1"), "error refused in this state");
    EXPECT_EQ(operator_wifi_request("frobnicate"), "error unknown wifi request: frobnicate");
    EXPECT_EQ(operator_wifi_request("ap-remove aa:bb:cc:00:00:05"), "ok");
    EXPECT_TRUE(sim_network().access_points().empty());
}

}  // namespace
