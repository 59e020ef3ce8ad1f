// What the printer program is linked with for its devices, chosen by the
// program's link and nothing else: the device access (system calls on the
// device, stand-ins under a simulated device root) and the operator channel
// through which a person or a test stands in for the touch screen in local
// runs. The product's libraries never see which side they run on.
#pragma once

#include "platform/command_runner.h"
#include "platform/device_io.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The device access of this process; installed with set_device_io before
// any device is opened.
std::unique_ptr<DeviceIo> make_device_io();

// What answers the programs a simulated device root does not run (mount,
// lsusb, insmod ...); null on the device. Installed with set_command_player
// before the platform services start.
std::unique_ptr<CommandPlayer> make_command_player();

// A "name=value" field of the operator channel's status answer; the function
// runs on the channel's thread and must only read thread-safe state.
using DeviceStatusField = std::pair<std::string, std::function<std::string()>>;

// Starts the operator channel while the printer host is still being built,
// where there is one: it answers that the printer is starting. True when it
// runs or when there is none to start.
bool start_operator_side_starting();
// Starts the operator channel with these status fields where there is one (a
// local run), or lets the one started above answer them; true when it runs
// or when there is none to start, false when it could not be started.
bool start_operator_side(const std::vector<DeviceStatusField>& fields);
// Stops the operator channel, where one runs (a start that failed).
void stop_operator_side();
