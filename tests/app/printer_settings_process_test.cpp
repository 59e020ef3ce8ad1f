// The parameter codes as the touch screen sends them, through the operator
// channel of the whole printer program on a temporary device root.
#include "platform/device_path.h"
#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_for_text.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Every wait here is for a condition; its bound only keeps a broken run from
// hanging, and is wide enough for a loaded machine running the sanitizer build.
struct PrinterSettingsProcessTest : ::testing::Test {
    TempDeviceRoot root;
    std::unique_ptr<SimProcess> mcu;

    PrinterSettingsProcessTest()
    {
        EXPECT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
        EXPECT_TRUE(sim_lay_out_devices());
        mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, std::vector<std::string>{"--root", root.host_path()});
        EXPECT_TRUE(mcu->ready()) << mcu->output();
    }

    std::unique_ptr<SimProcess> start_printer()
    {
        auto printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, std::vector<std::string>{}, "586 fdm start");
        EXPECT_TRUE(printer->ready()) << printer->output();
        EXPECT_TRUE(wait_for_status("mcu=ready", 120)) << printer->output();
        return printer;
    }

    static bool wait_for_status(const std::string& field, double timeout)
    {
        return wait_until([&] { return operator_request("status", 500).find(field) != std::string::npos; },
                          timeout, 50);
    }

    static void send(const std::string& line) { EXPECT_EQ(operator_request("gcode " + line), "ok") << line; }
};

TEST_F(PrinterSettingsProcessTest, SettingsPersistAndDeviceActionsAreOnlyRecorded)
{
    root.write_file("/user/history.txt", "a.gcode\n");
    root.write_file("/user/wlan_entry", "home\n");
    auto printer = start_printer();
    // A setting changed and saved, as the screen does it.
    send("M8804 S0");
    send("M8800");
    ASSERT_TRUE(wait_for_file_text(root, "/user/printer_pelk.cfg", "language : 0", 60));
    // M8800 writes the protected file after the user's one: the save is
    // whole once it is in its written form too.
    ASSERT_TRUE(wait_for_file_text(root, "/user/unmodifiable_pelk.cfg", "target_spot_x : 66", 60));
    const std::string protected_before = root.read_file("/user/unmodifiable_pelk.cfg");
    ASSERT_FALSE(protected_before.empty());

    // The running pressure advance changes at once.
    send("M8055 S0.042");
    EXPECT_TRUE(wait_for_status("extruder.pressure_advance=0.042000", 60));

    // The exports write nothing without a mounted USB disk.
    send("M8803");
    send("M8810");

    // Joining a network: the request reaches the Wi-Fi page (the words keep
    // their case there, which the parameter tests check) and its words stay
    // out of the log and are written to no file.
    send("M8821 HomeNet MixedCase.Pass");
    ASSERT_TRUE(wait_for_file_text(root, "/mnt/UDISK/log", "connect request 1 queued", 60));
    EXPECT_FALSE(device_file_exists("/run/wifi-page-request"));

    // Reboot and factory reset are recorded; nothing reboots.
    send("M8802");
    send("M8820");
    // The reset's reboot is recorded last, after the files are removed.
    ASSERT_TRUE(wait_for_file_text(root, "/var/log/recorded-commands.log", "fw_setenv parts_clean UDISK\nreboot\n", 60));
    ASSERT_TRUE(wait_until([&] { return !device_file_exists("/user/wlan_entry"); }, 60, 20));
    // The dongle scan's "lsusb" of the start comes first.
    EXPECT_EQ(root.read_file("/var/log/recorded-commands.log"),
              "lsusb\nreboot\nfw_setenv parts_clean UDISK\nreboot\n");
    EXPECT_FALSE(device_file_exists("/user/history.txt"));
    EXPECT_EQ(root.read_file("/user/unmodifiable_pelk.cfg"), protected_before);
    EXPECT_TRUE(wait_for_status("shutdown=0", 30)) << "the printer runs on";
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK/printer_pelk.cfg"));
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK/log_1"));

    // The factory reset put the factory printer configuration back; save a
    // setting again and restart: it survives.
    send("M8804 S0");
    send("M8800");
    ASSERT_TRUE(wait_for_file_text(root, "/user/printer_pelk.cfg", "language : 0", 60));
    printer->stop();
    printer = start_printer();
    send("M8805 S1");
    send("M8800");
    ASSERT_TRUE(wait_for_file_text(root, "/user/printer_pelk.cfg", "sound : 1", 60));
    EXPECT_NE(root.read_file("/user/printer_pelk.cfg").find("language : 0"), std::string::npos);

    // Give the log writer its 50 ms turns, then look for the words.
    printer->stop();
    const std::string log = root.read_file("/mnt/UDISK/log");
    ASSERT_NE(log.find("M8821"), std::string::npos);
    EXPECT_EQ(log.find("HomeNet"), std::string::npos);
    EXPECT_EQ(log.find("MixedCase.Pass"), std::string::npos);
    EXPECT_EQ(log.find("MIXEDCASE.PASS"), std::string::npos);
}

} // namespace
