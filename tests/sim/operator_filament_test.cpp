// The operator channel sets the simulated filament sensor and reads it as
// the printer's screens do.
#include "platform/filament_sensor.h"
#include "sim/devices/device_layout.h"
#include "sim/devices/sysfs_pins_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

// Sets the line through the channel, then reads it back through the channel, the simulated GPIO
// and the printer's own sensor function, so all three must agree.
TEST(OperatorFilament, SetsTheSensorLineAndReadsIt)
{
    TempDeviceRoot root;
    ASSERT_TRUE(sim_lay_out_devices());
    EXPECT_EQ(operator_channel_handle("filament present"), "ok");
    EXPECT_EQ(operator_channel_handle("filament"), "present");
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio135/direction"), "in\n");
    EXPECT_EQ(operator_channel_handle("filament absent"), "ok");
    // The line is inverted: level 1 means no filament, so filament_sensor_present() gives 0.
    EXPECT_EQ(sim_gpio_input(FILAMENT_SENSOR_GPIO), 1);
    EXPECT_EQ(operator_channel_handle("filament"), "absent");
    EXPECT_EQ(filament_sensor_present(), 0);
    EXPECT_EQ(operator_channel_handle("filament maybe").rfind("error", 0), 0u);
    EXPECT_EQ(operator_channel_handle("filament present"), "ok");
    EXPECT_EQ(filament_sensor_present(), 1);
}

// sim_lay_out_devices() is not called, so the root has no GPIO files and the read must fail with
// an error, not report absent.
TEST(OperatorFilament, NoGpioControllerIsAnError)
{
    TempDeviceRoot root;
    EXPECT_EQ(operator_channel_handle("filament"), "error the filament sensor (GPIO 135) cannot be read");
}
