// The store and the simulated devices laid out on a temporary device root,
// with mcu-sim started on it; each test starts the printer program itself and
// drives it through the operator channel. Every wait is for a condition; its
// bound only keeps a broken run from hanging.
#pragma once

#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class DeviceRootProcessTest : public ::testing::Test {
protected:
    TempDeviceRoot root;
    std::unique_ptr<SimProcess> mcu;

    DeviceRootProcessTest()
    {
        EXPECT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
        EXPECT_TRUE(sim_lay_out_devices());
        mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, std::vector<std::string>{"--root", root.host_path()});
        EXPECT_TRUE(mcu->ready()) << mcu->output();
    }

    // Until the operator's answer to `request` holds `text`.
    static bool wait_for(const std::string& request, const std::string& text, double timeout = 60)
    {
        return wait_until([&] { return operator_request(request, 500).find(text) != std::string::npos; }, timeout,
                          50);
    }
};
