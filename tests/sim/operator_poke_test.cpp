// The operator channel hands "poke" commands to the firmware simulator's
// control channel and answers what the simulator answers.
#include "host/config_file.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

namespace {

// Sends the same request before and after the simulator starts, over one open channel, so both the
// channel's own error and the simulator's replies are seen.
TEST(OperatorPoke, ReachesTheFirmwareSimulatorsMachine)
{
    TempDeviceRoot root;
    // Written before the simulator starts: it gives the machine a bed heater but no stepper, hence
    // the error for stepper_x below.
    root.write_file(ConfigFile::USER_CONFIG, "[heater_bed]\nheater_pin: PA1\nsensor_pin: PA2\n"
                                             "sensor_type: NTC 100K beta 3950\n");
    ASSERT_TRUE(operator_channel_start());
    EXPECT_EQ(operator_request("poke status"), "error no answer from the firmware simulator") << "none runs";
    {
        // The enclosing block destroys the simulator before the channel is stopped.
        std::unique_ptr<SimProcess> sim = start_usb_mcu_sim(MCU_SIM_PATH);
        ASSERT_TRUE(sim->ready()) << sim->output();
        EXPECT_EQ(operator_request("poke status").rfind("heater_bed=25.00/0.000 x=", 0), 0u);
        EXPECT_EQ(operator_request("poke dead-heater heater_bed"), "ok");
        EXPECT_EQ(operator_request("poke dead-heater heater_bed off"), "ok");
        EXPECT_EQ(operator_request("poke press-switch stepper_x"), "error no switch named stepper_x");
    }
    operator_channel_stop();
}

}  // namespace
