#include "sim/devices/sim_bluetooth.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "sim/devices/sim_hotplug.h"

#include <unistd.h>

namespace {

std::string adapter_devpath(const std::string& name)
{
    return "/devices/platform/soc/bt/bluetooth/" + name;
}

std::vector<std::string> rfkill_properties(const std::string& name)
{
    return {"RFKILL_NAME=" + name, "RFKILL_TYPE=bluetooth", "RFKILL_INDEX=0", "RFKILL_STATE=1"};
}

} // namespace

void SimBluetooth::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = "AA:BB:CC:DD:EE:FF";
    adapter_.clear();
}

bool SimBluetooth::plug_adapter(const std::string& rfkill_name)
{
    std::string devpath = adapter_devpath(rfkill_name);
    std::string rfkill = devpath + "/rfkill0";
    if (device_file_exists("/sys" + rfkill + "/uevent"))
        return false;
    std::string lines;
    for (const std::string& line : rfkill_properties(rfkill_name))
        lines += line + "\n";
    if (!device_make_dirs("/sys" + rfkill) || !device_make_dirs("/sys/class/bluetooth") ||
        !durable_write_file("/sys" + rfkill + "/uevent", lines))
        return false;
    std::string link = device_path("/sys/class/bluetooth/" + rfkill_name);
    ::unlink(link.c_str());
    if (::symlink(("../../devices/platform/soc/bt/bluetooth/" + rfkill_name).c_str(), link.c_str()) != 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter_ = rfkill_name;
    }
    sim_hotplug().emit("add", rfkill, "rfkill", rfkill_properties(rfkill_name));
    return true;
}

bool SimBluetooth::pull_adapter(const std::string& rfkill_name)
{
    std::string devpath = adapter_devpath(rfkill_name);
    std::string rfkill = devpath + "/rfkill0";
    if (!device_file_exists("/sys" + rfkill + "/uevent"))
        return false;
    ::unlink(device_path("/sys/class/bluetooth/" + rfkill_name).c_str());
    device_remove("/sys" + rfkill + "/uevent");
    ::rmdir(device_path("/sys" + rfkill).c_str());
    ::rmdir(device_path("/sys" + devpath).c_str());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter_.clear();
    }
    sim_hotplug().emit("remove", rfkill, "rfkill", rfkill_properties(rfkill_name));
    return true;
}

void SimBluetooth::set_address(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = address;
}

int SimBluetooth::process_state(const char* name)
{
    // The daemon's start and end are recorded, not run: it "runs" when its
    // last recorded command started it.
    std::string wanted(name);
    int running = -1;
    for (const std::string& command : command_runner_recorded()) {
        if (command == wanted || command.rfind(wanted + " ", 0) == 0)
            running = 0;
        else if (command == "killall " + wanted)
            running = -1;
    }
    return running;
}

bool SimBluetooth::play(const std::vector<std::string>& argv, std::string* output, int* status)
{
    if (argv.empty() || (argv[0] != "hciconfig" && argv[0] != "/usr/bin/hciconfig"))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    *status = 0;
    if (argv.size() > 1 || adapter_.empty())
        return true;
    *output = adapter_ + ":\tType: Primary  Bus: UART\n";
    if (!address_.empty())
        *output += "\tBD Address: " + address_ + "  ACL MTU: 1021:8  SCO MTU: 240:3\n";
    *output += "\tUP RUNNING\n\tRX bytes:0 acl:0 sco:0 events:0 errors:0\n";
    return true;
}

SimBluetooth& sim_bluetooth()
{
    static SimBluetooth* instance = new SimBluetooth;
    return *instance;
}
