// Every test program runs under a temporary device root unless the caller
// gave one, so no test ever touches the machine's own "/user", "/mnt" or "/dev",
// and reaches the devices through their stand-ins.
#include "platform/device_io.h"
#include "platform/command_runner.h"
#include "platform/crypto_exit.h"
#include "sim/devices/sim_device_io.h"
#include "sim/devices/sim_hotplug.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    keep_crypto_state_past_exit();
    ::testing::InitGoogleTest(&argc, argv);
    set_device_io(make_sim_device_io());
    set_command_player(make_sim_command_player());
    std::unique_ptr<TempDeviceRoot> root;
    if (std::getenv("PRINTER_ROOT") == nullptr || std::getenv("PRINTER_ROOT")[0] == '\0')
        root = std::make_unique<TempDeviceRoot>();
    int status = RUN_ALL_TESTS();
    root.reset();
    return status;
}
