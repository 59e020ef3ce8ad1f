// The simulated Bluetooth adapter of a development machine: its rfkill
// device appears and goes as the kernel's hot-plug events, it has a BD
// address the daemon's tool prints, and the daemon "runs" once a recorded
// command started it and no later one killed it. Tests and the operator
// channel plug it while the system runs.
#pragma once

#include "platform/bt_library.h"

#include <mutex>
#include <string>
#include <vector>

class SimBluetooth : public BluetoothLibrary {
public:
    // No adapter, the default address.
    void reset();

    // Lays the adapter out in sysfs under the rfkill name and sends the add
    // event of its rfkill device. False when it is there.
    bool plug_adapter(const std::string& rfkill_name = "hci0");
    // Sends the remove event and takes the adapter out of sysfs.
    bool pull_adapter(const std::string& rfkill_name = "hci0");
    // The address the tool prints ("AA:BB:CC:DD:EE:FF"); empty: the tool
    // prints no address line.
    void set_address(const std::string& address);

    int process_state(const char* name) override;

    // Answers the daemon's tool "hciconfig" with the adapter's lines; false
    // for other programs.
    bool play(const std::vector<std::string>& argv, std::string* output, int* status);

private:
    std::mutex mutex_;
    std::string address_ = "AA:BB:CC:DD:EE:FF";
    std::string adapter_;
};

SimBluetooth& sim_bluetooth();
