/*
 * Shares one listener table among all callers; being a function-local static, it is built on first
 * use, before any registration.
 */
#include "probing/probe_listeners.h"

#include <utility>

ListenerSlots<void(unsigned)>& probe_listeners()
{
    static ListenerSlots<void(unsigned)> table;
    return table;
}

int probe_register_listener(ProbeListener listener)
{
    return probe_listeners().add(std::move(listener));
}

void probe_notify_listeners(unsigned code)
{
    probe_listeners().notify(code);
}

void probe_clear_listeners()
{
    probe_listeners().clear();
}
