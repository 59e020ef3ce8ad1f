// The device side of the printer program on a development machine: stand-in
// devices and the operator channel under a simulated device root, the system
// calls otherwise.
#include "app/device_side.h"

#include "platform/device_path.h"
#include "sim/devices/sim_device_io.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_cloud.h"
#include "sim/operator/operator_screen.h"
#include "sim/operator/operator_ui.h"
#include "ui/lvgl/lvgl.h"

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

bool start_operator_side_starting()
{
    if (!device_root_is_simulated())
        return true;
    return operator_channel_start_starting();
}

void stop_operator_side()
{
    if (device_root_is_simulated())
        operator_channel_stop();
}

bool start_operator_side(const std::vector<DeviceStatusField>& fields)
{
    if (!device_root_is_simulated())
        return true;
    for (const DeviceStatusField& field : fields)
        operator_status_add(field.first, field.second);
    operator_verb_add("cloud", operator_cloud_request);
    // Called on the interface's thread, which shows the test screen when asked.
    operator_verb_add("ui", operator_ui_request);
    if (lv_is_initialized()) {
        operator_screen_start();
        operator_ui_start();
    }
    return operator_channel_start();
}
