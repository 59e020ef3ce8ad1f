/*
 * Runs the GPIO functions and the filament sensor against a simulated sysfs tree and checks both
 * what they return and exactly which files they write. The simulation records every write, and the
 * fixture's writes() hands out that record and empties it, so each comparison covers only the
 * steps since the last one.
 */
#include "platform/gpio.h"

#include "platform/filament_sensor.h"
#include "sim/devices/sysfs_pins_stand_in.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A fresh simulated GPIO controller, nothing exported.
struct GpioTest : ::testing::Test {
    // Members are built before the constructor's body runs, so the root is in place when the
    // simulated tree is laid out.
    TempDeviceRoot root;

    GpioTest()
    {
        sim_lay_out_sysfs_pins();
        sim_sysfs_pins_clear_writes();
        sim_gpio_set_input(FILAMENT_SENSOR_GPIO, 0);
    }

    // The writes since the last call, as "path=text" joined by blanks.
    std::string writes()
    {
        std::string text;
        for (const SimSysfsWrite& write : sim_sysfs_pins_writes())
            text += (text.empty() ? "" : " ") + write.path + "=" + write.text;
        sim_sysfs_pins_clear_writes();
        return text;
    }
};

} // namespace

TEST_F(GpioTest, ExportWritesTheNumberOnceAndExistsAnswersZero)
{
    EXPECT_EQ(gpio_exists(135), -1);
    EXPECT_EQ(gpio_export(135), 0);
    EXPECT_EQ(writes(), "/sys/class/gpio/export=135");
    EXPECT_EQ(gpio_exists(135), 0);  // 0, not 1
    // Exported already: nothing is written.
    EXPECT_EQ(gpio_export(135), 0);
    EXPECT_EQ(writes(), "");
    EXPECT_EQ(gpio_exists(7), -1);
    EXPECT_EQ(gpio_export(255), 0);
    EXPECT_EQ(writes(), "/sys/class/gpio/export=255");
}

TEST_F(GpioTest, DirectionAndValue)
{
    ASSERT_EQ(gpio_export(135), 0);
    // Called only to drop the record of the export, so that the comparison below sees just the two
    // directions.
    writes();
    EXPECT_EQ(gpio_set_direction(135, 1), 0);
    EXPECT_EQ(gpio_set_direction(135, 0), 0);
    EXPECT_EQ(writes(), "/sys/class/gpio/gpio135/direction=out /sys/class/gpio/gpio135/direction=in");
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio135/direction"), "in\n");

    // The number counts only with its line end: "1" alone is refused like an empty file. "2"
    // passes through, so the result is not limited to 0 and 1.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"0\n", 0}, {"1\n", 1}, {"2\n", 2}, {"1", -1}, {"", -1}};
    for (const auto& c : cases) {
        root.write_file("/sys/class/gpio/gpio135/value", c.text);
        EXPECT_EQ(gpio_get_value(135), c.value) << '"' << c.text << '"';
    }
}

TEST_F(GpioTest, PinsNotExportedOrNoControllerFail)
{
    EXPECT_EQ(gpio_get_value(12), -1);
    EXPECT_EQ(gpio_set_direction(12, 1), -1);
    remove_tree(root.path("/sys/class/gpio"));
    EXPECT_EQ(gpio_export(12), -1);
    EXPECT_EQ(gpio_exists(12), -1);
}

TEST_F(GpioTest, FilamentSensorExportsAnInputAndReadsOneAsRunOut)
{
    // The level is inverted: 0 on the pin means filament is present and gives 1. The first call
    // also exports the pin and makes it an input.
    EXPECT_EQ(filament_sensor_present(), 1);
    EXPECT_EQ(writes(), "/sys/class/gpio/export=135 /sys/class/gpio/gpio135/direction=in");
    sim_gpio_set_input(FILAMENT_SENSOR_GPIO, 1);
    EXPECT_EQ(filament_sensor_present(), 0);
    sim_gpio_set_input(FILAMENT_SENSOR_GPIO, 0);
    EXPECT_EQ(filament_sensor_present(), 1);
    EXPECT_EQ(writes(), "");  // exported once
}

TEST_F(GpioTest, FilamentSensorUnknownWithoutAController)
{
    remove_tree(root.path("/sys/class/gpio"));
    // -1 means unknown, as opposed to 0 for run out, so a caller must not use the result as a
    // plain yes or no.
    EXPECT_EQ(filament_sensor_present(), -1);
}
