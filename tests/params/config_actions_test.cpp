// The action codes: saving, the default machine, copies to and from the USB
// disk, the factory reset, the Wi-Fi request and the hooks.
#include "tests/params/params_fixture.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "tests/support/hotplug_services.h"
#include "tests/support/log_capture.h"
#include "ui/ui_wifi_page.h"

#include <algorithm>
#include <memory>

namespace {

class ConfigActions : public ParamsFixture {
protected:
    // A stick plugged in and mounted by the disk module.
    std::unique_ptr<MountedUsbDisk> usb_disk;
    // The disk is mounted only on request, so cases can also run without one. An ASSERT in here
    // ends this helper, not the case that called it.
    void mount_usb_disk()
    {
        usb_disk = std::make_unique<MountedUsbDisk>();
        ASSERT_TRUE(usb_disk->mounted());
    }

    bool logged(LogCapture& log, const std::string& text)
    {
        std::vector<std::string> lines = log.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
};

TEST_F(ConfigActions, SaveWritesThePrinterConfigurationFirst)
{
    start();
    run("M8804 S3");
    // The language belongs to the printer configuration and this value to the protected one, so
    // both files have something to save.
    run("M8212 S80");
    // The first durable write fails: it must be the printer configuration's.
    durable_file_inject_fault_after(0);
    run("M8800");
    durable_file_inject_fault_after(-1);
    // The printer file still has its factory text while the protected file already holds 80, so
    // the failed write was the printer's and did not hold back the other. In the opposite order
    // the protected file would have stayed old.
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), FACTORY_PRINTER_TEXT);
    EXPECT_NE(root.read_file(ConfigFile::PROTECTED_CONFIG).find("target_spot_x : 80.000000"), std::string::npos);

    // The failed save did not lose the change: a plain retry writes language 3.
    run("M8800");
    EXPECT_NE(root.read_file(ConfigFile::USER_CONFIG).find("language : 3"), std::string::npos);
}

// On a shut-down printer the language the screen sends, and the save after
// it, still reach the files (the restart its box asks for keeps the choice);
// every other code waits for a restart.
TEST_F(ConfigActions, TheLanguageIsSavedOnAShutDownPrinter)
{
    start();
    // Sent after start(), so the module is fully up when the printer shuts down.
    printer.emit_event("shutdown");
    struct Case {
        const char* line;
        const char* section;
        const char* option;
        const char* kept;  // in the file after "M8800"
    };
    const Case cases[] = {
        {"M8804 S0", "system", "language", "0"},
        {"M8804 S1", "system", "language", "1"},
        {"M8805 S1", "system", "sound", "<missing>"},
    };
    // The cases share one printer and run in order. The factory language is 1, so S0 makes a real
    // change and S1 has to change it back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        run(c.line);
        run("M8800");
        // Parsed afresh from the disk, so a value held only in memory cannot pass.
        ConfigFile saved(ConfigFile::USER_CONFIG);
        ASSERT_TRUE(saved.read());
        EXPECT_EQ(saved.read_string(c.section, c.option, "<missing>"), c.kept);
    }
}

TEST_F(ConfigActions, DefaultMachineTwiceEqualsOnce)
{
    // Differs from the factory text in two ways: microsteps is 32 instead of 16, and
    // second_homing_speed has no factory value.
    root.write_file(ConfigFile::USER_CONFIG,
                    "[system]\ndevice_cfg_version: 1.0.1\n[stepper_x]\nmicrosteps: 32\nsecond_homing_speed: 12\n");
    start();
    run("M8801");
    const std::string once = root.read_file(ConfigFile::USER_CONFIG);
    run("M8801");
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), once);
    // The factory value replaces 32, while the option the factory text lacks keeps its 12. The
    // endstop positions, the shaper options and pid_Ki are in neither text, so the module supplies
    // them.
    EXPECT_EQ(option("stepper_x", "microsteps"), "16");
    EXPECT_EQ(option("stepper_x", "second_homing_speed"), "12");
    EXPECT_EQ(option("stepper_z", "position_endstop"), "1.000000");
    EXPECT_EQ(option("stepper_x", "position_endstop"), "0");
    EXPECT_EQ(config().get_option_names("input_shaper").size(), 4u);
    EXPECT_EQ(option("extruder", "pid_Ki"), "0.728324");
}

TEST_F(ConfigActions, ImportedConfigurationWaitsForTheNextStartAndSaveKeepsMemory)
{
    mount_usb_disk();
    // The extra section marks the imported file: its presence or absence tells the file's content
    // from what is in memory.
    const std::string incoming = std::string(FACTORY_PRINTER_TEXT) + "\n[fan]\npin: PA1\n";
    root.write_file("/mnt/exUDISK/printer_pelk.cfg", incoming);
    start();
    run("M8804 S3");
    run("M8807");
    // The import is copied byte for byte, without being rendered again.
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), incoming);
    EXPECT_FALSE(config().has_section("fan")) << "memory is not reloaded";
    run("M8800");
    // Saving writes what is in memory over the import, so language 3 returns and the fan section
    // is gone. An import survives only if no save comes before the restart.
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), config().render());
    EXPECT_NE(root.read_file(ConfigFile::USER_CONFIG).find("language : 3"), std::string::npos);
}

struct RefusedImport {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* command;
    const char* usb_file;
    const char* content;  // nullptr: no such file on the disk
    const char* target;
};

// Joins the fixture's helpers with one table row per run.
class RefusedImports : public ConfigActions, public ::testing::WithParamInterface<RefusedImport> {};

TEST_P(RefusedImports, LeaveTheTargetAsItWas)
{
    const RefusedImport& c = GetParam();
    mount_usb_disk();
    if (c.content != nullptr)
        root.write_file(std::string("/mnt/exUDISK/") + c.usb_file, c.content);
    start();
    // Read after start(), so anything written during startup is not mistaken for the import's
    // work.
    const std::string before = root.read_file(c.target);
    // Capture begins here, so the message found below comes from this command.
    LogCapture log;
    run(c.command);
    EXPECT_EQ(root.read_file(c.target), before);
    EXPECT_TRUE(logged(log, "nothing copied"));
}

// A row is refused for a line without a colon, for a file that parses but lacks sections a machine
// needs, or for a missing file. Each names the file that its code would have overwritten.
const RefusedImport REFUSED_IMPORTS[] = {
    {"PrinterConfigurationWithABadLine", "M8807", "printer_pelk.cfg",
     "[mcu]\n[printer]\nkinematics cartesian\n[extruder]\n", ConfigFile::USER_CONFIG},
    {"PrinterConfigurationWithoutTheMachine", "M8807", "printer_pelk.cfg", "[system]\nlanguage: 1\n",
     ConfigFile::USER_CONFIG},
    {"MissingPrinterConfiguration", "M8807", "printer_pelk.cfg", nullptr, ConfigFile::USER_CONFIG},
    {"FactoryConfigurationWithoutTheMachine", "M8817", "printer_pelk.cfg", "[printer]\n",
     ConfigFile::FACTORY_USER_CONFIG},
    {"ProtectedConfigurationWithABadLine", "M8818", "unmodifiable_pelk.cfg", "[probe]\nz_offset_adjust\n",
     ConfigFile::PROTECTED_CONFIG},
};

INSTANTIATE_TEST_SUITE_P(Params, RefusedImports, ::testing::ValuesIn(REFUSED_IMPORTS),
                         [](const ::testing::TestParamInfo<RefusedImport>& info) { return info.param.name; });

TEST_F(ConfigActions, ProtectedConfigurationGoesToTheFactoryAndTheStore)
{
    mount_usb_disk();
    root.write_file("/mnt/exUDISK/unmodifiable_pelk.cfg", "[probe]\nz_offset_adjust: 0.5\n");
    start();
    // One code fills both places, so the new values are in use and also survive a later return to
    // factory settings.
    run("M8818");
    EXPECT_EQ(root.read_file(ConfigFile::FACTORY_PROTECTED_CONFIG), "[probe]\nz_offset_adjust: 0.5\n");
    EXPECT_EQ(root.read_file(ConfigFile::PROTECTED_CONFIG), "[probe]\nz_offset_adjust: 0.5\n");
}

TEST_F(ConfigActions, ExportsNeedAMountedUsbDisk)
{
    start();
    // Without a disk the exports must not create files in the bare mount folder.
    run("M8803");
    run("M8810");
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK/printer_pelk.cfg"));
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK/log_1"));

    mount_usb_disk();
    run("M8804 S3");  // not saved: the export copies what is saved
    run("M8803");
    EXPECT_EQ(root.read_file("/mnt/exUDISK/printer_pelk.cfg"), FACTORY_PRINTER_TEXT);
    EXPECT_EQ(root.read_file("/mnt/exUDISK/unmodifiable_pelk.cfg"), FACTORY_PROTECTED_TEXT);
}

TEST_F(ConfigActions, FactoryResetIsRecordedAndKeepsTheProtectedFile)
{
    // Language 0 differs from the factory's 1, so equality with the factory text below proves a
    // reset. Likewise 0.4 differs from the factory's 0.2, so finding it again proves the protected
    // file was left alone.
    root.write_file(ConfigFile::USER_CONFIG, "[system]\ndevice_cfg_version: 1.0.1\nlanguage: 0\n");
    root.write_file(ConfigFile::PROTECTED_CONFIG, "[probe]\nz_offset_adjust: 0.4\n");
    root.write_file("/user/history.txt", "a.gcode\n");
    root.write_file("/user/wlan_entry", "home\n");
    start();
    run("M8802");
    run("M8820");
    std::vector<std::string> recorded = command_runner_recorded();
    // The order matters: the clean-up variable has to be set before the reboot that follows it.
    EXPECT_EQ(recorded, (std::vector<std::string>{"reboot", "fw_setenv parts_clean UDISK", "reboot"}));
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), FACTORY_PRINTER_TEXT);
    EXPECT_EQ(root.read_file(ConfigFile::PROTECTED_CONFIG), "[probe]\nz_offset_adjust: 0.4\n");
    EXPECT_FALSE(device_file_exists("/user/history.txt"));
    EXPECT_FALSE(device_file_exists("/user/wlan_entry"));
}

TEST_F(ConfigActions, WifiRequestKeepsTheCaseOfItsWords)
{
    start();
    LogCapture log;
    run("M8821 HomeNet s3cretPass");
    UiWifiRequest request = ui_wifi_last_request();
    EXPECT_EQ(request.ssid, "HomeNet");
    EXPECT_EQ(request.passphrase, "s3cretPass");
    EXPECT_EQ(request.key_mgmt, WIFI_KEY_WPA2_PSK);
    // Neither the passphrase nor the network name may appear in the log.
    EXPECT_FALSE(logged(log, "s3cretPass"));
    EXPECT_FALSE(logged(log, "HomeNet"));

    // A request without words must clear both fields, not keep the previous network.
    run("M8821");
    request = ui_wifi_last_request();
    EXPECT_EQ(request.ssid, "");
    EXPECT_EQ(request.passphrase, "");
}

// Globals, because a hook is a plain function and cannot capture the test's variables.
int hook_calls = 0;
void *hook_argument = reinterpret_cast<void*>(1);
void recording_hook(void* data)
{
    ++hook_calls;
    hook_argument = data;
}

TEST_F(ConfigActions, HooksTakeSixteenSlotsAndAreCalledWithNull)
{
    start();
    // Reset here as well, so a repeated run in the same process does not start from old counts.
    hook_calls = 0;
    hook_argument = reinterpret_cast<void*>(1);
    int registered = 0;
    // Fills the table until it refuses. The same function may take many slots, and the count can
    // be below HOOK_SLOTS if others already hold some.
    while (Printer_para::register_hook(recording_hook) == 0)
        ++registered;
    EXPECT_GE(registered, 1);
    EXPECT_LE(registered, Printer_para::HOOK_SLOTS);
    EXPECT_EQ(Printer_para::register_hook(recording_hook), -1);
    run_from_file("M8822");
    EXPECT_EQ(hook_calls, 0) << "refused from a file without ROOT";
    run("M8822");
    // One call for each slot taken, even though they all hold the same function.
    EXPECT_EQ(hook_calls, registered);
    // The argument started as a non-null marker, so null here was passed in by the call.
    EXPECT_EQ(hook_argument, nullptr);

    // The process's table as it was: the slots are free for the next user.
    Printer_para::remove_hook(recording_hook);
    // The table was full, so success here shows that the removal freed a slot.
    EXPECT_EQ(Printer_para::register_hook(recording_hook), 0);
    Printer_para::remove_hook(recording_hook);
}

} // namespace
