// The device side of the printer program on a development machine: stand-in
// devices and the operator channel under a simulated device root, the system
// calls otherwise.
#include "app/device_side.h"

#include "platform/device_path.h"
#include "sim/devices/sim_device_io.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_cloud.h"

std::unique_ptr<DeviceIo> make_device_io()
{
    if (device_root_is_simulated())
        return make_sim_device_io();
    return std::make_unique<DeviceIo>();
}

std::unique_ptr<CommandPlayer> make_command_player()
{
    if (device_root_is_simulated())
        return make_sim_command_player();
    return nullptr;
}

bool start_operator_side(const std::vector<DeviceStatusField>& fields)
{
    if (!device_root_is_simulated())
        return true;
    for (const DeviceStatusField& field : fields)
        operator_status_add(field.first, field.second);
    operator_verb_add("cloud", operator_cloud_request);
    return operator_channel_start();
}
