// Codes read from a print file: the settings act only after the file's ROOT,
// until UNROOT or the print timer stops; the device actions never act from a
// file.
#include "tests/params/params_fixture.h"

#include "platform/command_runner.h"
#include "tests/support/hotplug_services.h"
#include "ui/ui_wifi_page.h"

namespace {

using PrintFileGuard = ParamsFixture;

// Each line carries its own S value and the option starts at 1, so the stored text names the last
// line that was accepted: a 3 that survives S4 and S5 means both were refused.
TEST_F(PrintFileGuard, SettingsFromAFileActOnlyWhileRooted)
{
    start();
    run_from_file("M8804 S3");
    EXPECT_EQ(option("system", "language"), "1") << "refused before ROOT";
    run_from_file("ROOT");
    run_from_file("M8804 S3");
    EXPECT_EQ(option("system", "language"), "3");
    run_from_file("UNROOT");
    run_from_file("M8804 S4");
    EXPECT_EQ(option("system", "language"), "3");

    run_from_file("ROOT");
    // The file sends no UNROOT here, so S5 would still act if the rooted state outlived the pause.
    para->unroot();  // the print timer stopped for a pause
    run_from_file("M8804 S5");
    EXPECT_EQ(option("system", "language"), "3") << "refused after the pause until the file roots again";

    // Nothing is rooted at this point, so the 6 shows that the root check applies to lines from a
    // file and not to lines from the screen.
    run("M8804 S6");
    EXPECT_EQ(option("system", "language"), "6") << "the screen acts while the file prints";
}

TEST_F(PrintFileGuard, HeaterProtectionIsNeverTakenFromAFile)
{
    start();
    run_from_file("ROOT");
    // The list mixes values beyond the limits with ones the screen may set, such as M8056 S200, so
    // a refusal cannot be put down to the range check alone.
    for (const char* line : {"M8056 S99999", "M8059 S0", "M8056 S200", "M8057 S30", "M8058 S6", "M8066 S200",
                             "M8067 S30", "M8068 S6", "M8069 S3"})
        run_from_file(line);
    // One accepted line would be enough to create its section, so the absent section covers all
    // the codes for that heater at once.
    EXPECT_FALSE(config().has_section("verify_heater extruder"));
    EXPECT_FALSE(config().has_section("verify_heater heater_bed"));
    // Shows that ROOT did take effect; otherwise the checks above would pass for the wrong reason.
    run_from_file("M8804 S3");
    EXPECT_EQ(option("system", "language"), "3") << "the other settings still act while rooted";

    run("M8056 S200");
    EXPECT_EQ(option("verify_heater extruder", "max_error"), "200.000000") << "the screen sets it";
}

TEST_F(PrintFileGuard, DeviceActionsNeverActFromAFile)
{
    // The disk, its two configuration files and the history give the device codes something to
    // work on, so that unchanged files mean a refusal and not a lack of input.
    MountedUsbDisk usb_disk;
    ASSERT_TRUE(usb_disk.mounted());
    root.write_file("/mnt/exUDISK/printer_pelk.cfg", FACTORY_PRINTER_TEXT);
    root.write_file("/mnt/exUDISK/unmodifiable_pelk.cfg", "[probe]\nz_offset_adjust: 0.5\n");
    root.write_file("/user/history.txt", "a.gcode\n");
    start();
    // The screen's own codes run before the snapshots, so what they write or record is not counted
    // against the file.
    run("M8804 S3");
    run("M8800");
    const std::string saved = root.read_file(ConfigFile::USER_CONFIG);
    const std::string factory = root.read_file(ConfigFile::FACTORY_USER_CONFIG);
    const std::string saved_protected = root.read_file(ConfigFile::PROTECTED_CONFIG);
    const size_t recorded = command_runner_recorded().size();
    const int wifi_requests = ui_wifi_last_request().requests;

    run_from_file("ROOT");
    for (const char* line : {"M8802", "M8807", "M8817", "M8818", "M8820", "M8821 net pass"})
        run_from_file(line);
    EXPECT_EQ(command_runner_recorded().size(), recorded) << "no reboot, no boot-time wipe";
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), saved);
    EXPECT_EQ(root.read_file(ConfigFile::FACTORY_USER_CONFIG), factory);
    EXPECT_EQ(root.read_file(ConfigFile::PROTECTED_CONFIG), saved_protected);
    EXPECT_EQ(root.read_file("/user/history.txt"), "a.gcode\n");
    EXPECT_EQ(ui_wifi_last_request().requests, wifi_requests);
    // Still being rooted means the codes above were refused for what they are, not because the
    // root was lost on the way.
    EXPECT_TRUE(para->rooted()) << "the settings codes stay open to the rooted file";
}

} // namespace
