#include "heaters/fan_speed_listeners.h"

#include <array>
#include <utility>

namespace {

std::array<FanSpeedListener, 16>& slots()
{
    static std::array<FanSpeedListener, 16> table;
    return table;
}

}  // namespace

int fan_register_speed_listener(FanSpeedListener listener)
{
    for (FanSpeedListener& slot : slots()) {
        if (!slot) {
            slot = std::move(listener);
            return 0;
        }
    }
    return -1;
}

void fan_notify_speed_listeners()
{
    for (const FanSpeedListener& slot : slots())
        if (slot)
            slot();
}

void fan_clear_speed_listeners()
{
    for (FanSpeedListener& slot : slots())
        slot = nullptr;
}
