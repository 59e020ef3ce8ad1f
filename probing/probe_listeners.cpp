#include "probing/probe_listeners.h"

#include <utility>

namespace {

ListenerSlots<void(unsigned)>& slots()
{
    static ListenerSlots<void(unsigned)> table;
    return table;
}

} // namespace

int probe_register_listener(ProbeListener listener)
{
    return slots().add(std::move(listener));
}

void probe_notify_listeners(unsigned code)
{
    slots().notify(code);
}

void probe_clear_listeners()
{
    slots().clear();
}
