#include "probing/probe_listeners.h"

#include <array>

namespace {

std::array<ProbeListener, PROBE_LISTENER_SLOTS>& slots()
{
    static std::array<ProbeListener, PROBE_LISTENER_SLOTS> table;
    return table;
}

} // namespace

int probe_register_listener(ProbeListener listener)
{
    for (ProbeListener& slot : slots()) {
        if (!slot) {
            slot = std::move(listener);
            return 0;
        }
    }
    return -1;
}

void probe_notify_listeners(unsigned code)
{
    for (const ProbeListener& slot : slots())
        if (slot)
            slot(code);
}

void probe_clear_listeners()
{
    for (ProbeListener& slot : slots())
        slot = nullptr;
}
