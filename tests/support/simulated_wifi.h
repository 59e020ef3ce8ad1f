// A Wi-Fi manager and network status running against the simulated radio and
// network on a settable clock, under a fresh device root: the fixture of the
// Wi-Fi and network scenarios, with the hot-plug listener that reports the
// interface. The internet is the simulated network's
// loopback server; no request leaves this machine.
#pragma once

#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/qm_net.h"
#include "platform/qm_tpool.h"
#include "platform/qm_uevent.h"
#include "platform/qm_wlan.h"
#include "sim/devices/sim_network.h"
#include "tests/support/log_capture.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

class SimulatedWifi : public ::testing::Test {
protected:
    static constexpr const char* PASSPHRASE = "s3cret-pass-49";
    static constexpr const char* OTHER_PASSPHRASE = "0ther-pass-49";
    static constexpr uint64_t PERIOD_MS = 2000;

    void SetUp() override
    {
        ASSERT_TRUE(device_make_dirs("/user") && device_make_dirs("/tmp") && device_make_dirs("/proc/net"));
        sim_network().reset();
        qm_tpool_init(16);
        qm_uevent_init();
    }

    void TearDown() override
    {
        qm_net_deinit();
        qm_wlan_deinit();
        qm_uevent_deinit();
        qm_tpool_deinit();
        sim_network().reset();
        // In every scenario: no pass phrase in the log, each name server once.
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find(PASSPHRASE), std::string::npos) << line;
            EXPECT_EQ(line.find(OTHER_PASSPHRASE), std::string::npos) << line;
        }
        std::vector<std::string> lines = resolver_lines();
        for (const std::string& line : lines)
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    }

    // The network status (and with it the manager) with Wi-Fi on or off.
    void start_network(int wifi_enable = 1)
    {
        static const char* const urls[] = {"http://connectivity.test/generate_204",
                                           "http://connectivity.test/success.txt"};
        qm_net_init(wifi_enable, "/tmp/resolv.conf", 15, PERIOD_MS, 15, PERIOD_MS, urls, 2);
        qm_net_register_callback(record_net_event, this);
        qm_wlan_register_callback(record_wlan_event, this);
    }

    // The manager alone.
    void start_manager(int enable = 1)
    {
        qm_wlan_init(enable, 0, 5000);
        qm_wlan_register_callback(record_wlan_event, this);
    }

    // "wlan0" appears: the simulated kernel's add event reaches the manager
    // through the hot-plug listener.
    void add_interface()
    {
        ASSERT_TRUE(sim_network().plug_interface("wlan0"));
    }

    void add_access_point(const std::string& ssid, const std::string& bssid, int level,
                          const std::string& passphrase = PASSPHRASE, unsigned frequency = 2437)
    {
        SimAccessPoint ap;
        ap.ssid = ssid;
        ap.bssid = bssid;
        ap.level = level;
        ap.frequency = frequency;
        ap.flags = passphrase.empty() ? "[ESS]" : "[WPA2-PSK-CCMP][ESS]";
        ap.passphrase = passphrase;
        sim_network().set_access_point(ap);
    }

    bool wait_state(qm_wlan_state_t state, double seconds = 30.0)
    {
        return wait_until([&] { return qm_wlan_get_state() == state; }, seconds);
    }

    // Connects to a network of the radio and waits for the connection.
    void connect(const char* ssid, const char* psk = PASSPHRASE)
    {
        ASSERT_EQ(qm_wlan_connect(ssid, psk, 2), 0);
        ASSERT_TRUE(wait_state(QM_WLAN_STATE_CONNECTED));
        ASSERT_TRUE(wait_until([&] { return sim_network().connected_ssid() == ssid; }));
    }

    struct WlanEvent {
        int id;
        qm_wlan_state_t state;
    };
    std::vector<WlanEvent> wlan_events()
    {
        std::lock_guard<std::mutex> lock(events_mutex_);
        return wlan_events_;
    }
    std::vector<int> wlan_event_ids()
    {
        std::vector<int> ids;
        for (const WlanEvent& e : wlan_events())
            ids.push_back(e.id);
        return ids;
    }
    bool wlan_event_seen(int id, double seconds = 10.0)
    {
        return wait_until(
            [&] {
                std::vector<int> ids = wlan_event_ids();
                return std::find(ids.begin(), ids.end(), id) != ids.end();
            },
            seconds);
    }
    std::vector<int> net_events()
    {
        std::lock_guard<std::mutex> lock(events_mutex_);
        return net_events_;
    }
    void clear_events()
    {
        std::lock_guard<std::mutex> lock(events_mutex_);
        wlan_events_.clear();
        net_events_.clear();
    }

    bool logged(const std::string& text)
    {
        for (const std::string& line : log.lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    int count_logged(const std::string& text)
    {
        int count = 0;
        for (const std::string& line : log.lines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    bool wait_logged(const std::string& text, double seconds = 10.0)
    {
        return wait_until([&] { return logged(text); }, seconds);
    }

    std::vector<std::string> resolver_lines()
    {
        std::vector<std::string> lines;
        std::string text = root.read_file("/tmp/resolv.conf");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // Moves the clock on past one period and waits until both checks have
    // acted on it: each finishes the cycle it waited in, or begins the next
    // one after its pause.
    void step_period()
    {
        qm_net_cycle_counts_t before = qm_net_cycles();
        clock.advance_ms(PERIOD_MS + 1);
        ASSERT_TRUE(wait_until([&] {
            qm_net_cycle_counts_t now = qm_net_cycles();
            return (now.lan_done > before.lan_done || now.lan_begun > before.lan_begun) &&
                   (now.wan_done > before.wan_done || now.wan_begun > before.wan_begun);
        }));
        // A WAN cycle begun here ends on its own once the test server answers
        // its requests; it is left to end before the clock moves again. Moved
        // on under it, the clock would leave the next cycle due the moment it
        // ends, one cycle more than the test stepped (on a loaded machine the
        // fifteen failed cycles of a test became sixteen). A request the
        // server holds ends only with the period, on the clock.
        if (sim_network().wan().status() != -1) {
            const uint64_t begun = qm_net_cycles().wan_begun;
            ASSERT_TRUE(wait_until([&] { return qm_net_cycles().wan_done >= begun; }))
                << "a WAN cycle did not end";
        }
    }
    // Periods pass until the LAN (or WAN) check has finished n more cycles.
    void lan_cycles(int n)
    {
        uint64_t target = qm_net_cycles().lan_done + static_cast<uint64_t>(n);
        while (qm_net_cycles().lan_done < target && !HasFatalFailure())
            step_period();
    }
    void wan_cycles(int n)
    {
        uint64_t target = qm_net_cycles().wan_done + static_cast<uint64_t>(n);
        while (qm_net_cycles().wan_done < target && !HasFatalFailure())
            step_period();
    }
    void next_cycle()
    {
        lan_cycles(1);
        wan_cycles(1);
    }

    int recorded_count(const std::string& command)
    {
        std::vector<std::string> recorded = command_runner_recorded();
        return static_cast<int>(std::count(recorded.begin(), recorded.end(), command));
    }

    TempDeviceRoot root;
    SettableClock clock;
    LogCapture log;

private:
    static void record_wlan_event(void* data, void* user)
    {
        SimulatedWifi* self = static_cast<SimulatedWifi*>(user);
        const qm_wlan_event_t* event = static_cast<const qm_wlan_event_t*>(data);
        qm_wlan_state_t state = qm_wlan_get_state();
        std::lock_guard<std::mutex> lock(self->events_mutex_);
        self->wlan_events_.push_back(WlanEvent{event->id, state});
    }
    static void record_net_event(void* data, void* user)
    {
        SimulatedWifi* self = static_cast<SimulatedWifi*>(user);
        const qm_net_event_t* event = static_cast<const qm_net_event_t*>(data);
        std::lock_guard<std::mutex> lock(self->events_mutex_);
        self->net_events_.push_back(event->id);
    }

    std::mutex events_mutex_;
    std::vector<WlanEvent> wlan_events_;
    std::vector<int> net_events_;
};
