/*
 * Checks how device paths map onto a host folder when PRINTER_ROOT names one, and when a path is
 * refused. Each test holds a TempDeviceRoot as the device's file tree and compares results with
 * host paths built from it. The purely textual mapping comes first, then the special values of the
 * variable and the file helpers, and last the variant that follows symbolic links before opening.
 * A refused path comes back as an empty string, and a refused open as -1 with errno set.
 */
#include "platform/device_path.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(DevicePath, PrefixesTheRootOnlyForAbsolutePaths)
{
    TempDeviceRoot root;
    EXPECT_TRUE(device_root_is_simulated());
    EXPECT_EQ(device_path("/user/printer_pelk.cfg"), root.host_path() + "/user/printer_pelk.cfg");
    EXPECT_EQ(device_path("relative/file"), "relative/file");
    // An empty path has no leading slash, so it counts as relative and comes back unchanged, which
    // is the same text a refusal gives.
    EXPECT_EQ(device_path(""), "");
}

TEST(DevicePath, PathsClimbingAboveTheRootAreRefused)
{
    TempDeviceRoot root;
    // What counts is the depth along the way, not at the end: "/mnt/../../x" goes 1, 0, -1, 0 and
    // is refused although its last name brings it back up. "." leaves the depth alone, and "..y"
    // and "..." are ordinary names. An accepted path keeps its ".." parts in the result.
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
    // These values all mean no simulated root, so a path must come back as it is, without an extra
    // slash in front.
    for (const char* value : {"", "/", "//"}) {
        ::setenv("PRINTER_ROOT", value, 1);
        EXPECT_FALSE(device_root_is_simulated()) << value;
        EXPECT_EQ(device_path("/dev/watchdog"), "/dev/watchdog") << value;
    }
    ::unsetenv("PRINTER_ROOT");
    EXPECT_EQ(device_path("/dev/watchdog"), "/dev/watchdog");
    ::setenv("PRINTER_ROOT", (root.host_path() + "/").c_str(), 1);
    // The root was set with a trailing slash, yet only one slash may stand between root and path.
    EXPECT_EQ(device_path("/mnt/UDISK"), root.host_path() + "/mnt/UDISK");
}

TEST(DevicePath, FileHelpersStayUnderTheRoot)
{
    TempDeviceRoot root;
    EXPECT_FALSE(device_file_exists("/mnt/UDISK"));
    // Missing parents are made too: "/mnt/UDISK" did not exist just before.
    EXPECT_TRUE(device_make_dirs("/mnt/UDISK/test model"));
    EXPECT_TRUE(device_file_exists("/mnt/UDISK/test model"));
    root.write_file("/mnt/UDISK/a.gcode", "G28\n");
    EXPECT_TRUE(device_remove("/mnt/UDISK/a.gcode"));
    EXPECT_FALSE(device_file_exists("/mnt/UDISK/a.gcode"));
}

TEST(DevicePath, LinksNamedByOutsideInputResolveInsideTheRoot)
{
    TempDeviceRoot root;
    root.write_file("/mnt/UDISK/real.gcode", "G28\n");
    // symlink() makes no folders, so these two writes also provide "/mnt/UDISK" and "/user" for
    // the links below.
    root.write_file("/user/keep", "");
    // Absolute targets are device paths and have to be taken from the simulated root, not from the
    // host's "/". The relative ones start at the link's own folder: from "/mnt/UDISK", two levels
    // deep, the three climbs of "../../../outside.gcode" end one level above the root.
    const struct {
        const char* link;    // made under the root
        const char* target;  // what it holds
    } links[] = {
        {"/mnt/UDISK/relative.gcode", "real.gcode"},
        {"/mnt/UDISK/absolute.gcode", "/mnt/UDISK/real.gcode"},
        {"/mnt/exUDISK", "UDISK"},                       // a folder link
        {"/user/chain.gcode", "/mnt/exUDISK/relative.gcode"},  // links through links
        {"/user/disk", "/mnt/UDISK"},
        {"/mnt/UDISK/dangling.gcode", "made.gcode"},
        {"/mnt/UDISK/out.gcode", "../../../outside.gcode"},
        {"/mnt/UDISK/dangling_out.gcode", "../../../../gone.gcode"},
        {"/mnt/escape", "../.."},
        {"/mnt/UDISK/loop", "loop"},
    };
    for (const auto& l : links)
        ASSERT_EQ(::symlink(l.target, root.path(l.link).c_str()), 0) << l.link;

    // The chain case runs through several links: "/user/chain.gcode" gives
    // "/mnt/exUDISK/relative.gcode", the folder link turns that into "/mnt/UDISK/relative.gcode",
    // and this one ends at "real.gcode". Names that do not exist yet still resolve, so a caller
    // can create them.
    const struct {
        const char* path;
        const char* resolved;  // device path it resolves to; null when refused
    } cases[] = {
        {"/mnt/UDISK/real.gcode", "/mnt/UDISK/real.gcode"},
        {"/mnt/UDISK/relative.gcode", "/mnt/UDISK/real.gcode"},
        {"/mnt/UDISK/absolute.gcode", "/mnt/UDISK/real.gcode"},
        {"/mnt/exUDISK/real.gcode", "/mnt/UDISK/real.gcode"},
        {"/user/chain.gcode", "/mnt/UDISK/real.gcode"},
        {"/user/disk/../UDISK/real.gcode", "/mnt/UDISK/real.gcode"},  // ".." goes up from the link's target
        {"/mnt/UDISK/dangling.gcode", "/mnt/UDISK/made.gcode"},
        {"/new/folder/file", "/new/folder/file"},
        {"/mnt/UDISK/out.gcode", nullptr},
        {"/mnt/UDISK/dangling_out.gcode", nullptr},
        {"/mnt/escape/etc/passwd", nullptr},
        {"/mnt/UDISK/loop", nullptr},
        {"/mnt/../../x", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_resolved_path(c.path), c.resolved == nullptr ? "" : root.path(c.resolved)) << c.path;
    EXPECT_EQ(device_resolved_path("relative/file"), "relative/file");

    int fd = device_open_resolved("/mnt/exUDISK/real.gcode", O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
    // Cleared first, so that EACCES below can only come from this open.
    errno = 0;
    EXPECT_EQ(device_open_resolved("/mnt/UDISK/out.gcode", O_WRONLY | O_CREAT), -1);
    EXPECT_EQ(errno, EACCES);
    struct stat info;
    // O_CREAT would have made the file here, in the folder above the root, had the link been
    // followed.
    EXPECT_NE(::stat((root.host_path() + "/../outside.gcode").c_str(), &info), 0) << "written outside the root";
}
