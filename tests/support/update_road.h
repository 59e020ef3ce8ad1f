// The firmware-update road laid out for a test: a thread pool, the simulated
// updater and the stores, the test servers' certificate authority trusted,
// the internet up, and commands played by the simulated device; and an MD5
// as the cloud offers it. Torn down in the reverse order.
#pragma once

#include "host/command_queues.h"
#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/qm_curl.h"
#include "platform/qm_file_transforms.h"
#include "platform/qm_tpool.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/devices/sim_installer.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

inline int update_road_wan_up()
{
    return 1;
}

// The command player the road replaced, put back when it is torn down.
inline std::unique_ptr<CommandPlayer>& update_road_replaced_player()
{
    static std::unique_ptr<CommandPlayer> player;
    return player;
}

inline void lay_out_update_road(const TempDeviceRoot& root)
{
    qm_tpool_init(4);
    ASSERT_TRUE(sim_lay_out_updater());
    ASSERT_TRUE(device_make_dirs("/mnt/UDISK") && device_make_dirs("/user") && device_make_dirs("/run"));
    std::ifstream ca(test_certificates().ca);
    root.write_file("/etc/ssl/test-ca.pem",
                    std::string(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>()));
    qm_curl_set_ca_bundle("/etc/ssl/test-ca.pem");
    qm_curl_set_wan_check(update_road_wan_up);
    update_road_replaced_player() = set_command_player(make_sim_command_player());
    sim_installer().reset();
    ui_command_queue.clear();
}

inline void tear_down_update_road()
{
    sim_installer().reset();
    set_command_player(std::move(update_road_replaced_player()));
    qm_curl_set_wan_check(nullptr);
    qm_curl_set_ca_bundle("/etc/ssl/certs/ca-certificates.crt");
    qm_tpool_deinit();
}

// The MD5 of a file at a device path in lower-case hex.
inline std::string md5_text(const std::string& device)
{
    unsigned char digest[16];
    qm_md5(device.c_str(), digest);
    std::string text;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}
