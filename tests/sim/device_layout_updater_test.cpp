// The updater's boot environment on a device root: laid out with the root,
// and kept by a later lay-out of the same root (every ./run.sh lays it out),
// as the device keeps it across a reboot.
#include "sim/devices/device_layout.h"

#include "net/ota_install.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string environment(const char* name)
{
    char* value = ota_env_get(name);
    std::string text = value != nullptr ? value : "(none)";
    std::free(value);
    return text;
}

TEST(DeviceLayoutUpdater, ALaterLayOutKeepsTheBootEnvironment)
{
    TempDeviceRoot root;
    ASSERT_TRUE(sim_lay_out_devices());
    EXPECT_EQ(environment("boot_partition"), "bootA");
    EXPECT_EQ(environment("ota_update_status"), "(none)");

    ASSERT_EQ(ota_env_set("ota_update_status", "BX_APP_OTA_STATE_UPDATE_SUCCESS"), 0);
    ASSERT_TRUE(sim_lay_out_devices());
    EXPECT_EQ(environment("ota_update_status"), "BX_APP_OTA_STATE_UPDATE_SUCCESS");
    EXPECT_EQ(environment("boot_partition"), "bootA");
}

} // namespace
