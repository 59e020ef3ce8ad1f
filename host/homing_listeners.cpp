#include "host/homing_listeners.h"

#include <utility>

namespace {

ListenerSlots<void(unsigned)>& slots()
{
    static ListenerSlots<void(unsigned)> table;
    return table;
}

}  // namespace

int homing_register_listener(HomingListener listener)
{
    return slots().add(std::move(listener));
}

int homing_notify_listeners(int code)
{
    slots().notify(static_cast<unsigned>(code));
    return 0;
}

void homing_clear_listeners()
{
    slots().clear();
}
