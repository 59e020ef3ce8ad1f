#include "host/homing_listeners.h"

#include <array>

namespace {

std::array<HomingListener, HOMING_LISTENER_SLOTS>& slots()
{
    static std::array<HomingListener, HOMING_LISTENER_SLOTS> table;
    return table;
}

}  // namespace

int homing_register_listener(HomingListener listener)
{
    for (HomingListener& slot : slots()) {
        if (!slot) {
            slot = std::move(listener);
            return 0;
        }
    }
    return -1;
}

int homing_notify_listeners(int code)
{
    for (const HomingListener& slot : slots())
        if (slot)
            slot(static_cast<unsigned>(code));
    return 0;
}

void homing_clear_listeners()
{
    for (HomingListener& slot : slots())
        slot = nullptr;
}
