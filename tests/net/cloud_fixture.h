// The cloud client on a temporary device root with its thread pool, the WAN
// reported up, the boot variable in memory and a quick connect timer; with a
// broker, the device's registration and TLS files come from the test CA.
#pragma once

#include "heaters/fan_speed_listeners.h"
#include "jobs/pause_resume.h"
#include "jobs/print_stats.h"
#include "net/bx_app.h"
#include "net/bx_app_testing.h"
#include "net/bx_connect_info.h"
#include "platform/qm_tpool.h"
#include "tests/support/cloud_broker.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

struct CloudClientFixture : ::testing::Test {
    TempDeviceRoot root;
    std::mutex boot_lock;
    std::string boot_variable;
    static inline std::atomic<int> wan{1};

    CloudClientFixture()
    {
        qm_tpool_init(4);
        wan.store(1);
        bx_app_testing_set_wan_check([] { return wan.load(); });
        bx_app_testing_set_timer_period_ms(100);
        bx_boot_variable_use({[this] {
                                  std::lock_guard<std::mutex> guard(boot_lock);
                                  return boot_variable;
                              },
                              [this](const std::string& value) {
                                  std::lock_guard<std::mutex> guard(boot_lock);
                                  boot_variable = value;
                              }});
        // Until a test starts its broker, nothing is reachable: a closed port
        // on loopback, never the build's brokers.
        for (int index = 0; index < 4; index++)
            bx_app_testing_set_broker_url(index, "mqtts://localhost:1");
        bx_app_set_settings(0, 0, 0);
        bx_app_start_client();
    }
    ~CloudClientFixture() override
    {
        bx_app_deinit();
        qm_tpool_deinit();
        bx_app_testing_set_wan_check(nullptr);
        bx_boot_variable_use({});
        bx_connect_info_set_rename_gate(nullptr);
        PrintStats::clear_callbacks();
        PauseResume::clear_callbacks();
        fan_clear_speed_listeners();
    }

    std::string boot() 
    {
        std::lock_guard<std::mutex> guard(boot_lock);
        return boot_variable;
    }
    void set_boot(const std::string& value)
    {
        std::lock_guard<std::mutex> guard(boot_lock);
        boot_variable = value;
    }
};

// A registration for the current slot (0: global test) from the test CA.
struct BrokerFixture : CloudClientFixture {
    TestPki pki;
    std::unique_ptr<TestBroker> broker;
    std::unique_ptr<TestCloudClient> cloud;

    static constexpr const char* DEVICE_ID = "dev-0001";
    static constexpr const char* DEVICE_KEY = "secret-device-key";
    static constexpr const char* MACHINE_CODE = "MC-42";

    void start_broker(const std::string& server_cert = "server")
    {
        broker = std::make_unique<TestBroker>(pki, server_cert);
        ASSERT_TRUE(broker->ready()) << broker->log();
        for (int index = 0; index < 4; index++)
            bx_app_testing_set_broker_url(index, broker->url().c_str());
        cloud = std::make_unique<TestCloudClient>(pki, *broker, server_cert == "server");
        ASSERT_TRUE(cloud->wait_subscribed());
    }
    int save_registration(const char* device_id = DEVICE_ID)
    {
        return bx_app_save_connect_info(device_id, DEVICE_KEY, MACHINE_CODE, pki.text("ca.crt").c_str(),
                                        pki.text("client.crt").c_str(), pki.text("client.key").c_str());
    }
    bool wait_state(int state, double seconds = 15.0)
    {
        return wait_until([state] { return bx_app_get_connect_state() == state; }, seconds);
    }
};
