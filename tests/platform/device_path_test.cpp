#include "platform/device_path.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(DevicePath, PrefixesTheRootOnlyForAbsolutePaths)
{
    TempDeviceRoot root;
    EXPECT_TRUE(device_root_is_simulated());
    EXPECT_EQ(device_path("/user/printer_pelk.cfg"), root.host_path() + "/user/printer_pelk.cfg");
    EXPECT_EQ(device_path("relative/file"), "relative/file");
    EXPECT_EQ(device_path(""), "");
}

TEST(DevicePath, PathsClimbingAboveTheRootAreRefused)
{
    TempDeviceRoot root;
    const struct {
        const char* path;
        bool refused;
    } cases[] = {
        {"/mnt/exUDISK/../../../x", true},
        {"/..", true},
        {"/../etc/passwd", true},
        {"/mnt/../../x", true},
        {"/a/./../../b", true},
        {"/mnt/exUDISK/../UDISK/log", false},
        {"/mnt/exUDISK/..", false},
        {"/mnt/./x/..y", false},
        {"/mnt/...", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_path(c.path), c.refused ? "" : root.host_path() + c.path) << c.path;
    // The device itself refuses them too.
    ::unsetenv("PRINTER_ROOT");
    EXPECT_EQ(device_path("/mnt/exUDISK/../../../x"), "");
    EXPECT_EQ(device_path("/mnt/exUDISK/../x"), "/mnt/exUDISK/../x");
    EXPECT_FALSE(device_make_dirs("/mnt/exUDISK/../../../x"));
}

TEST(DevicePath, UnsetOrSlashMeansTheDevice)
{
    TempDeviceRoot root;  // restores the variable afterwards
    for (const char* value : {"", "/", "//"}) {
        ::setenv("PRINTER_ROOT", value, 1);
        EXPECT_FALSE(device_root_is_simulated()) << value;
        EXPECT_EQ(device_path("/dev/watchdog"), "/dev/watchdog") << value;
    }
    ::unsetenv("PRINTER_ROOT");
    EXPECT_EQ(device_path("/dev/watchdog"), "/dev/watchdog");
    ::setenv("PRINTER_ROOT", (root.host_path() + "/").c_str(), 1);
    EXPECT_EQ(device_path("/mnt/UDISK"), root.host_path() + "/mnt/UDISK");
}

TEST(DevicePath, FileHelpersStayUnderTheRoot)
{
    TempDeviceRoot root;
    EXPECT_FALSE(device_file_exists("/mnt/UDISK"));
    EXPECT_TRUE(device_make_dirs("/mnt/UDISK/test model"));
    EXPECT_TRUE(device_file_exists("/mnt/UDISK/test model"));
    root.write_file("/mnt/UDISK/a.gcode", "G28\n");
    EXPECT_TRUE(device_remove("/mnt/UDISK/a.gcode"));
    EXPECT_FALSE(device_file_exists("/mnt/UDISK/a.gcode"));
}
