// The device information and support pages on the fake UI loop: the IP
// label, the update buttons and the firmware-update overlay.
#include "screens/settings/ui_devinfo.h"
#include "screens/settings/ui_fwupdate.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

class Devinfo : public ::testing::Test {
protected:
    TempDeviceRoot root;
    UiScreens screens;
};

// Without Wi-Fi the page shows "--" in place of an address, as the
// more-info page does, from the start and whenever Wi-Fi goes.
TEST_F(Devinfo, TheIpLabelShowsExactlyTheLatestAddress)
{
    struct Step {
        const char* address;  // null: Wi-Fi off
        const char* shown;
    } steps[] = {
        {"192.168.100.200", "192.168.100.200"},
        {"10.0.0.5", "10.0.0.5"},
        {nullptr, "--"},
        {"172.16.1.1", "172.16.1.1"},
        {"123456789012345678901234567890123456", "12345678901234567890123456789012"},
        {"", "--"},
    };
    screens.show("devinfo");
    screens.pass();
    EXPECT_STREQ(ui_devinfo_view().ip, "--") << "before any Wi-Fi event";
    for (const Step& step : steps) {
        ui_devinfo_note_ip(step.address);
        screens.pass();
        EXPECT_STREQ(ui_devinfo_view().ip, step.shown) << (step.address ? step.address : "off");
    }
}

// The page shows the model and print size the start-up imported from the
// configuration, whole up to the record's 49 characters.
TEST_F(Devinfo, ModelAndSizeAreTheImportedOnes)
{
    struct Case {
        const char* model;
        const char* size;
    } cases[] = {
        {"Brindlex tarqo 2", "220*220*250"},
        {"Brindlex Tarqo 3 Max", "300*300*350mm"},
        {"M234567890123456789012345678901234567890123456789", "-"},
    };
    screens.show("devinfo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        UiStartupSettings settings{};
        std::snprintf(settings.device_model, sizeof settings.device_model, "%s", c.model);
        std::snprintf(settings.print_size, sizeof settings.print_size, "%s", c.size);
        ui_settings_import(settings);
        screens.pass();
        EXPECT_NE(UiHarness::find_by_text(c.model), nullptr);
        EXPECT_NE(UiHarness::find_by_text(c.size), nullptr);
        EXPECT_EQ(UiHarness::find_by_text("Brindlex Tarqo 2 pro"), nullptr);
    }
}

TEST_F(Devinfo, TheUdiskButtonFollowsAPackageOnTheDisk)
{
    screens.show("devinfo");
    struct Case {
        const char* file;
        bool shown;
    } cases[] = {
        {nullptr, false},
        {"/mnt/exUDISK/update.bin", true},
        {"/mnt/exUDISK/update/update.swu", true},
    };
    for (const Case& c : cases) {
        std::system(("rm -rf " + root.path("/mnt/exUDISK")).c_str());
        if (c.file != nullptr)
            root.write_file(c.file, "x");
        // The buttons follow at the page's next tick (50 ms of the clock).
        EXPECT_TRUE(wait_until([&] {
            screens.pass();
            return ui_devinfo_view().udisk_button == c.shown;
        })) << (c.file ? c.file : "none");
    }
    EXPECT_FALSE(ui_devinfo_view().cloud_button);
}

TEST_F(Devinfo, TheOverlayShowsTheFlowsStatusAboveEveryScreen)
{
    EXPECT_FALSE(ui_devinfo_view().overlay);
    // A bare image on the disk: refused with its notice, the overlay stays hidden.
    root.write_file("/mnt/exUDISK/update/update.swu", "image");
    ui_fwupdate_reset();
    ui_fwupdate_udisk_start();
    EXPECT_FALSE(ui_devinfo_view().overlay);
    EXPECT_EQ(ui_fwupdate_status().notice, "Firmware verification failed");
    // A package: the overlay with the verification text, whatever the screen.
    root.write_file("/mnt/exUDISK/update.bin", std::string(100, 'x'));
    screens.show("main");
    ui_fwupdate_reset();
    ui_fwupdate_udisk_start();
    EXPECT_TRUE(ui_devinfo_view().overlay);
    EXPECT_STREQ(ui_devinfo_view().overlay_text, "Firmware verification\nplease wait");
    ui_fwupdate_reset();
}

} // namespace
