#include "platform/qm_uevent.h"

#include "sim/devices/sim_hotplug.h"
#include "tests/support/hotplug_services.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string datagram(const std::vector<std::string>& strings)
{
    std::string text;
    for (const std::string& s : strings) {
        text += s;
        text += '\0';
    }
    return text;
}

TEST(UeventParse, FieldsOfTheEightKeys)
{
    std::string message = datagram({"add@/devices/usb2/2-1", "ACTION=add", "DEVPATH=/devices/usb2/2-1",
                                    "SUBSYSTEM=usb", "DEVNAME=bus/usb/002/003", "DEVTYPE=usb_device",
                                    "PRODUCT=bda/b82b/210", "INTERFACE=255/255/255", "RFKILL_NAME=phy0",
                                    "RFKILL_TYPE=wlan", "SEQNUM=1234"});
    qm_uevent_t event;
    std::memset(&event, 'x', sizeof event);
    qm_uevent_parse(message.data(), message.size(), &event);
    EXPECT_STREQ(event.action, "add");
    EXPECT_STREQ(event.devname, "bus/usb/002/003");
    EXPECT_STREQ(event.devtype, "usb_device");
    EXPECT_STREQ(event.product, "bda/b82b/210");
    EXPECT_STREQ(event.interface, "255/255/255");
    EXPECT_STREQ(event.unused, "");
    EXPECT_STREQ(event.rfkill_name, "phy0");
    EXPECT_STREQ(event.rfkill_type, "wlan");
}

TEST(UeventParse, AbsentKeysLongValuesAndAnUnterminatedEnd)
{
    // No DEVTYPE: the observers see an empty device type.
    std::string message = datagram({"remove@/devices/x", "ACTION=remove", "DEVNAME=" + std::string(100, 'n')});
    message += "PRODUCT=1/2/3"; // the last string without its NUL
    qm_uevent_t event;
    qm_uevent_parse(message.data(), message.size(), &event);
    EXPECT_STREQ(event.action, "remove");
    EXPECT_STREQ(event.devtype, "");
    EXPECT_EQ(std::string(event.devname), std::string(QM_UEVENT_FIELD_SIZE - 1, 'n'));
    EXPECT_STREQ(event.product, "1/2/3");
    qm_uevent_parse("", 0, &event);
    EXPECT_STREQ(event.action, "");
}

TEST(UeventSenders, OnlyTheKernelToItsOwnGroup)
{
    EXPECT_TRUE(qm_uevent_from_kernel({0, UEVENT_KERNEL_GROUP}));
    EXPECT_FALSE(qm_uevent_from_kernel({4321, UEVENT_KERNEL_GROUP})) << "a user process";
    EXPECT_FALSE(qm_uevent_from_kernel({0, 2})) << "udev's group";
    EXPECT_FALSE(qm_uevent_from_kernel({0, 3}));
}

struct UeventSeen {
    std::mutex mutex;
    std::vector<qm_uevent_t> events;
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

void uevent_record(void* event, void* user)
{
    UeventSeen* seen = static_cast<UeventSeen*>(user);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->events.push_back(*static_cast<qm_uevent_t*>(event));
}

TEST(UeventListener, ObserversGetTheKernelsEventsOnly)
{
    TempDeviceRoot root;
    HotplugServices services(HotplugServices::without_disks);
    UeventSeen seen;
    qm_uevent_register(uevent_record, &seen);
    sim_hotplug().send(datagram({"add@/x", "ACTION=add", "DEVNAME=sdz", "DEVTYPE=disk"}), 4321);
    sim_hotplug().send(datagram({"add@/x", "ACTION=add", "DEVNAME=sdy", "DEVTYPE=disk"}), 0, 2);
    sim_hotplug().emit("add", "/devices/x", "block", {"DEVNAME=sda", "DEVTYPE=disk"});
    ASSERT_TRUE(wait_until([&] { return seen.size() >= 1; }));
    sim_hotplug().emit("remove", "/devices/x", "block", {"DEVNAME=sda"});
    ASSERT_TRUE(wait_until([&] { return seen.size() >= 2; }));
    qm_uevent_unregister(uevent_record, &seen);
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(seen.events.size(), 2u) << "the forged datagrams came first and were dropped";
    EXPECT_STREQ(seen.events[0].action, "add");
    EXPECT_STREQ(seen.events[0].devname, "sda");
    EXPECT_STREQ(seen.events[0].devtype, "disk");
    EXPECT_STREQ(seen.events[1].action, "remove");
    EXPECT_STREQ(seen.events[1].devtype, "");
}

} // namespace
