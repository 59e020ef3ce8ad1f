/*
 * Checks how the device decides that it has a local network and internet access, and what follows
 * from a change. The first two tests drive the miss counter directly, with the flag and the count
 * as plain ints. The rest join a simulated Wi-Fi network, step the check cycles themselves, and
 * read the outcome from the two flags, the recorded events, the log and the traffic sent. The
 * simulated answers have to be set before the cycles that should meet them, because a flag
 * reflects cycles already run.
 */
#include "platform/qm_net.h"

#include "tests/support/simulated_wifi.h"

#include <functional>
#include <gtest/gtest.h>

TEST(NetCounting, FifteenMissesKeepTheFlagAndTheSixteenthClearsIt)
{
    int flag = 0, misses = 0;
    EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 0), 0);  // a miss while clear changes nothing
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 1), 1);
    EXPECT_EQ(flag, 1);
    for (int i = 1; i <= 15; ++i)
        EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 0), 0) << i;
    EXPECT_EQ(flag, 1);
    // The limit of 15 is the number of misses tolerated, so the sixteenth in a row is the one that
    // clears the flag. The result 1 reports a change of the flag, not success, and the count goes
    // back to 0 with it.
    EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 0), 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(misses, 0);
}

TEST(NetCounting, ASuccessInBetweenStartsTheCountAgain)
{
    int flag = 1, misses = 0;
    for (int i = 0; i < 10; ++i)
        qm_net_count_cycle(&flag, &misses, 15, 0);
    EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 1), 0);  // already set: no change to report
    EXPECT_EQ(misses, 0);
    // These 15 misses follow the earlier ten, 25 in all. The flag survives because the success
    // between them put the count back to 0; without that, the sixth miss here would have cleared
    // it.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 0), 0);
    EXPECT_EQ(flag, 1);
}

namespace {

class NetworkStatus : public SimulatedWifi {
protected:
    // Connected to a network whose gateway answers or not.
    void start_connected(bool gateway_answers)
    {
        add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
        sim_network().set_gateway("192.168.4.1", gateway_answers);
        start_network(1);
        add_interface();
        // A failed ASSERT returns from this helper only, not from the test that called it. The
        // helper also returns without waiting for the connection, which is why tests go on with
        // cycle_until() or a number of cycles.
        ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
        connect("HomeNet");
    }

    // Cycles until the condition holds, at most the given number.
    bool cycle_until(const std::function<bool()>& done, int cycles = 4)
    {
        // The condition is tested before each cycle, so one that already holds costs no cycle. The
        // test after the loop catches a condition that comes true in the last cycle allowed.
        for (int i = 0; i < cycles && !done(); ++i)
            next_cycle();
        return done();
    }

    std::vector<std::string> last_targets(size_t count)
    {
        std::vector<std::string> targets = sim_network().ping_targets();
        // Keeps the newest targets, in the order they were pinged, and drops those of earlier
        // cycles. With fewer than count pings the whole list is returned, and a comparison with a
        // full list then fails.
        if (targets.size() > count)
            targets.erase(targets.begin(), targets.end() - static_cast<long>(count));
        return targets;
    }
};

} // namespace

TEST_F(NetworkStatus, LanPingsTheGatewayAndTheNameServers)
{
    start_connected(true);
    ASSERT_TRUE(cycle_until([] { return qm_net_is_lan_connected() == 1; }));
    EXPECT_EQ(last_targets(3),
              (std::vector<std::string>{"192.168.4.1", PRINTER_FALLBACK_DNS_FIRST, PRINTER_FALLBACK_DNS_SECOND}));
    // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator.
    char gateway[16];
    ASSERT_EQ(qm_net_get_gateway(0, gateway, sizeof gateway), 0);
    EXPECT_STREQ(gateway, "192.168.4.1");
    char server[16];
    ASSERT_EQ(qm_net_read_nameserver(server, sizeof server), 0);
    EXPECT_STREQ(server, PRINTER_FALLBACK_DNS_FIRST);

    // Observers hear of the change only.
    next_cycle();
    next_cycle();
    std::vector<int> events = net_events();
    EXPECT_EQ(std::count(events.begin(), events.end(), QM_NET_EVENT_LAN_CHANGED), 1);

    // Without a default route the ".1" of the interface's network stands in.
    sim_network().set_default_route(false);
    sim_network().set_gateway("192.168.4.1", false);
    sim_network().set_host_answers(PRINTER_FALLBACK_DNS_SECOND, true);
    next_cycle();
    EXPECT_TRUE(logged("ping test use generate gateway 192.168.4.1"));
    // The generated address serves the ping only: asking for the gateway still fails while there
    // is no default route.
    EXPECT_EQ(qm_net_get_gateway(0, gateway, sizeof gateway), -1);
    EXPECT_EQ(qm_net_is_lan_connected(), 1);
}

TEST_F(NetworkStatus, LateRepliesAndForeignIdentifiersDoNotCount)
{
    const struct {
        const char* name;
        uint64_t delay_ms;
        bool wrong_identifier;
    } cases[] = {{"after the period", PERIOD_MS + 500, false}, {"foreign identifier", 0, true}};
    start_connected(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_network().set_reply_delay_ms(c.delay_ms);
        sim_network().set_reply_identifier_wrong(c.wrong_identifier);
        // Both cases make the gateway answer in a way that must count as a miss, so the flag, not
        // yet set, has to stay 0.
        lan_cycles(3);
        EXPECT_EQ(qm_net_is_lan_connected(), 0);
    }
    // The same gateway answering in time.
    sim_network().set_reply_delay_ms(0);
    sim_network().set_reply_identifier_wrong(false);
    lan_cycles(2);
    EXPECT_EQ(qm_net_is_lan_connected(), 1);
}

TEST_F(NetworkStatus, SixteenMissedCyclesClearTheLanFlag)
{
    start_connected(true);
    ASSERT_TRUE(cycle_until([] { return qm_net_is_lan_connected() == 1; }));
    // Drops the event of the LAN coming up, so that the comparison at the end sees the loss alone.
    clear_events();
    sim_network().set_gateway("192.168.4.1", false);
    lan_cycles(15);
    EXPECT_EQ(qm_net_is_lan_connected(), 1);
    lan_cycles(1);
    EXPECT_EQ(qm_net_is_lan_connected(), 0);
    EXPECT_TRUE(logged("wlan0 lan disconnected count 16"));
    EXPECT_EQ(net_events(), std::vector<int>{QM_NET_EVENT_LAN_CHANGED});
}

TEST_F(NetworkStatus, WanCountsOnly200And204)
{
    const struct {
        int status;  // of every answer; -1: none
        bool up;
    } cases[] = {{301, false}, {404, false}, {-1, false}, {200, true}, {204, true}};
    start_connected(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A flag set by the 200 case would outlast the next cycles, since failed ones clear it
        // only at the sixteenth. The 204 case would then pass without having set anything, so the
        // flag is brought down first.
        if (qm_net_is_wan_connected() == 1) {
            // Wi-Fi off and on again clears the flag.
            ASSERT_EQ(qm_wlan_enable(0), 0);
            // Wi-Fi goes on again only once the flag is seen at 0; otherwise the case could start
            // with the old value.
            ASSERT_TRUE(wait_until([] { return qm_net_is_wan_connected() == 0; }));
            ASSERT_EQ(qm_wlan_enable(1), 0);
            ASSERT_TRUE(wait_state(QM_WLAN_STATE_CONNECTED));
        }
        sim_network().wan().set_status(c.status);
        int requests = sim_network().wan().requests();
        wan_cycles(2);
        // More requests than before prove that the checks really ran, so a flag of 0 comes from
        // the status and not from a check that was never made.
        EXPECT_GT(sim_network().wan().requests(), requests);
        EXPECT_EQ(qm_net_is_wan_connected(), c.up ? 1 : 0);
    }
    for (const std::string& path : sim_network().wan().paths())
        EXPECT_TRUE(path == "/generate_204" || path == "/success.txt") << path;
}

TEST_F(NetworkStatus, FifteenFailedWanCyclesKeepTheFlag)
{
    start_connected(true);
    ASSERT_TRUE(cycle_until([] { return qm_net_is_wan_connected() == 1; }));
    clear_events();
    sim_network().wan().set_status(404);
    wan_cycles(15);
    EXPECT_EQ(qm_net_is_wan_connected(), 1);
    wan_cycles(1);
    EXPECT_EQ(qm_net_is_wan_connected(), 0);
    EXPECT_EQ(net_events(), std::vector<int>{QM_NET_EVENT_WAN_CHANGED});
}

TEST_F(NetworkStatus, NtpRunsWhileTheClockIsUnsetAndTheWanUp)
{
    clock.set_wall_us(1654041600LL * 1000000LL);  // 2022-06-01
    start_connected(true);
    const std::string ntpd = std::string("ntpd -p ") + PRINTER_NTP_HOST + " -qN";
    EXPECT_EQ(recorded_count(ntpd), 0);
    ASSERT_TRUE(cycle_until([] { return qm_net_is_wan_connected() == 1; }));
    next_cycle();
    int runs = recorded_count(ntpd);
    EXPECT_GE(runs, 1);
    clock.set_wall_us(1735689600LL * 1000000LL);  // 2025-01-01
    next_cycle();
    next_cycle();
    // One more run is allowed for, as a check may have started before it saw the new time. After
    // that the count must stand still for a whole cycle.
    EXPECT_LE(recorded_count(ntpd), runs + 1);
    int settled = recorded_count(ntpd);
    next_cycle();
    EXPECT_EQ(recorded_count(ntpd), settled);
}

TEST_F(NetworkStatus, ReconnectionsKeepEachNameServerOnce)
{
    start_connected(true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sim_network().drop_link(0));
        ASSERT_TRUE(sim_network().rejoin("aa:bb:cc:00:00:01"));
        // The first connection logged the message once, so the rejoin with i = 0 brings the count
        // to 2 and the last one, i = 2, to 4.
        ASSERT_TRUE(wait_until([&, i] { return count_logged("Successful network connection") == i + 2; }));
    }
    ASSERT_TRUE(wait_until([&] { return resolver_lines().size() == 2; }));
    EXPECT_EQ(resolver_lines(), (std::vector<std::string>{std::string("nameserver ") + PRINTER_FALLBACK_DNS_FIRST + " ",
                                                          std::string("nameserver ") + PRINTER_FALLBACK_DNS_SECOND +
                                                              " "}));
}

TEST_F(NetworkStatus, WifiOffClearsBothFlagsAndStopsTheChecks)
{
    start_connected(true);
    ASSERT_TRUE(cycle_until([] { return qm_net_is_lan_connected() == 1 && qm_net_is_wan_connected() == 1; }));
    ASSERT_EQ(qm_wlan_enable(0), 0);
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISABLED));
    // The disabled state alone does not show that the status callback has run, so its log line is
    // awaited before the flags are read.
    ASSERT_TRUE(wait_logged("wlan_callback: status 1"));
    EXPECT_EQ(qm_net_is_lan_connected(), 0);
    EXPECT_EQ(qm_net_is_wan_connected(), 0);
    // Taken after the switch-off is complete, so that pings sent before it are not held against
    // the next cycle.
    int pings = sim_network().pings_sent();
    next_cycle();
    EXPECT_EQ(sim_network().pings_sent(), pings);
}
