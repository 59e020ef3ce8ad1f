#include "platform/qm_usb_device.h"

#include "platform/command_runner.h"
#include "platform/qm_uevent.h"
#include "sim/devices/sim_hotplug.h"
#include "tests/support/case_name.h"
#include "tests/support/hotplug_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

const std::string MODULES = "/lib/modules/5.4.61";

// What the tracker ran: the module and mode-switch commands, in order.
std::vector<std::string> driver_commands()
{
    std::vector<std::string> found;
    for (const std::string& line : command_runner_recorded())
        if (line.rfind("insmod ", 0) == 0 || line.rfind("rmmod ", 0) == 0 || line.rfind("usb_modeswitch ", 0) == 0)
            found.push_back(line);
    return found;
}

bool parse_id(const std::string& text, uint16_t* vendor, uint16_t* product)
{
    unsigned v = 0, p = 0;
    if (std::sscanf(text.c_str(), "%x:%x", &v, &p) != 2)
        return false;
    *vendor = static_cast<uint16_t>(v);
    *product = static_cast<uint16_t>(p);
    return true;
}

struct DongleCase {
    const char* name;
    std::vector<std::string> loaded_at_power_on; // modules the system already has
    std::vector<std::string> present;            // on the bus at start-up
    std::vector<std::string> later;              // "+id" plugged, "-id" pulled
    std::vector<std::string> modules;            // loaded at the end
    std::vector<std::string> commands;           // insmod, rmmod, usb_modeswitch run
    std::vector<std::string> logged;             // among the tracker's messages
};

class Dongles : public ::testing::TestWithParam<DongleCase> {};

void count_event(void* /*event*/, void* user)
{
    ++*static_cast<std::atomic<int>*>(user);
}

TEST_P(Dongles, LoadAndUnloadTheirModules)
{
    const DongleCase& c = GetParam();
    TempDeviceRoot root;
    if (!c.loaded_at_power_on.empty()) {
        std::string text;
        for (const std::string& module : c.loaded_at_power_on)
            text += module + "\n";
        root.write_file("/sim/usb/modules", text);
    }
    for (const std::string& id : c.present) {
        uint16_t vendor = 0, product = 0;
        ASSERT_TRUE(parse_id(id, &vendor, &product));
        ASSERT_TRUE(sim_hotplug().lay_out_usb(vendor, product));
    }
    LogCapture log;
    HotplugServices services(HotplugServices::without_disks);
    qm_usb_device_init(MODULES.c_str());
    // Registered after the tracker: it has handled an event when this sees it.
    std::atomic<int> events{0};
    qm_uevent_register(count_event, &events);
    int sent = 0;
    for (const std::string& step : c.later) {
        uint16_t vendor = 0, product = 0;
        ASSERT_TRUE(parse_id(step.substr(1), &vendor, &product));
        ASSERT_TRUE(step[0] == '+' ? sim_hotplug().plug_usb(vendor, product) : sim_hotplug().pull_usb(vendor, product));
        ++sent;
        ASSERT_TRUE(wait_until([&] { return events.load() == sent; })) << step;
    }
    qm_uevent_unregister(count_event, &events);

    EXPECT_EQ(sim_hotplug().loaded_modules(), c.modules);
    EXPECT_EQ(driver_commands(), c.commands);
    std::vector<std::string> messages = log.messages("qm_usb_device");
    for (const std::string& text : c.logged)
        EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                               [&](const std::string& m) { return m.find(text) != std::string::npos; }),
                  messages.end())
            << text;
}

const std::string INSMOD_8821 = "insmod " + MODULES + "/8821cu.ko";
const std::string INSMOD_8723 = "insmod " + MODULES + "/8723du.ko";
const std::string INSMOD_BT = "insmod " + MODULES + "/rtk_btusb.ko";

INSTANTIATE_TEST_SUITE_P(
    Table, Dongles,
    ::testing::Values(
        DongleCase{"combined_at_start_up_loads_both", {}, {"0bda:d723"}, {}, {"8723du", "rtk_btusb"},
                   {INSMOD_8723, INSMOD_BT}, {}},
        DongleCase{"combined_plugged_later_loads_its_wifi_driver", {}, {}, {"+0bda:d723"}, {"8723du"}, {INSMOD_8723},
                   {}},
        DongleCase{"other_combined_plugged_later", {}, {}, {"+7392:d611"}, {"8723du"}, {INSMOD_8723}, {}},
        DongleCase{"unplugging_one_of_two_of_one_driver_keeps_it",
                   {},
                   {},
                   {"+0bda:b82b", "+0bda:c820", "-0bda:b82b"},
                   {"8821cu"},
                   {INSMOD_8821},
                   {"usb_device 0bda:c820 already track on", "usb_device 0bda:b82b keep track on"}},
        DongleCase{"the_last_one_unplugged_unloads_it",
                   {},
                   {},
                   {"+0bda:b82b", "+0bda:c820", "-0bda:b82b", "-0bda:c820"},
                   {},
                   {INSMOD_8821, "rmmod 8821cu"},
                   {}},
        DongleCase{"a_module_loaded_already_is_counted_not_loaded",
                   {"8821cu"},
                   {"0bda:b82b"},
                   {"-0bda:b82b"},
                   {},
                   {"rmmod 8821cu"},
                   {}},
        DongleCase{"storage_mode_ids_are_switched",
                   {},
                   {"0bda:1a2b"},
                   {"+0bda:a192"},
                   {},
                   {"usb_modeswitch -KW -v 0bda -p 1a2b", "usb_modeswitch -K -v 0bda -p a192"},
                   {"usb_device 0bda:1a2b need usb_modeswitch", "usb_device 0bda:a192 need usb_modeswitch"}},
        DongleCase{"unknown_devices_are_ignored", {}, {"1d6b:0003"}, {"+046d:c52b", "-046d:c52b"}, {}, {}, {}}),
    case_name<DongleCase>);

TEST(DongleTracker, AnUntrackedDongleLeavingIsOnlyLogged)
{
    TempDeviceRoot root;
    LogCapture log;
    HotplugServices services(HotplugServices::without_disks);
    qm_usb_device_init(MODULES.c_str());
    qm_uevent_t event = {};
    std::snprintf(event.action, sizeof event.action, "remove");
    std::snprintf(event.devtype, sizeof event.devtype, "usb_device");
    std::snprintf(event.product, sizeof event.product, "bda/b82b/200");
    qm_usb_device_uevent_callback(&event, nullptr);
    EXPECT_TRUE(driver_commands().empty());
    std::vector<std::string> messages = log.messages("qm_usb_device");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Info:usb_device 0bda:b82b not found\n"), messages.end());
}

TEST(DongleTracker, AFifthModuleIsNeverLoaded)
{
    TempDeviceRoot root;
    HotplugServices services(HotplugServices::without_disks);
    qm_usb_device_init(MODULES.c_str());
    for (const char* module : {"m1", "m2", "m3", "m4", "m5"})
        qm_usb_device_track_on(0x0BDA, 0x0001, module);
    qm_usb_module_t tracked[8];
    ASSERT_EQ(qm_usb_device_tracked(tracked, 8), QM_USB_DEVICE_MAX_MODULES);
    EXPECT_STREQ(tracked[3].name, "m4");
    EXPECT_EQ(sim_hotplug().loaded_modules(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
    qm_usb_device_track_on(0x0BDA, 0x0002, "m2");
    qm_usb_device_tracked(tracked, 8);
    EXPECT_EQ(tracked[1].count, 2) << "a tracked module still counts its devices when the list is full";
}

TEST(DongleTrackerDeathTest, TheModuleDirectoryIsRequired)
{
    EXPECT_DEATH(qm_usb_device_init(nullptr), "module_directory");
    EXPECT_DEATH(qm_usb_device_init(""), "strlen\\(module_directory\\) > 0");
}

} // namespace
