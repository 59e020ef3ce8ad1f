#include "ui/ui_status_bar.h"

#include <atomic>
#include <cstdlib>

namespace {

ListenerSlots<void()> listeners;
std::atomic<int> values[4];  // bed, bed target, nozzle, nozzle target
int reported[4];
bool reported_once = false;

} // namespace

int ui_status_register_temp_callback(UiTempListener listener)
{
    return listeners.add(std::move(listener));
}

void ui_status_clear_temp_callbacks()
{
    listeners.clear();
    reported_once = false;
}

void ui_status_get_bed_temp(int* out)
{
    *out = values[0].load();
}

void ui_status_get_bed_target(int* out)
{
    *out = values[1].load();
}

void ui_status_get_nozzle_temp(int* out)
{
    *out = values[2].load();
}

void ui_status_get_nozzle_target(int* out)
{
    *out = values[3].load();
}

void ui_status_bar_update(double bed, double bed_target, double nozzle, double nozzle_target)
{
    const double read[4] = {bed, bed_target, nozzle, nozzle_target};
    bool moved = !reported_once;
    for (int i = 0; i < 4; i++) {
        int value = static_cast<int>(read[i]);
        values[i].store(value);
        if (reported_once && std::abs(value - reported[i]) >= 2)
            moved = true;
    }
    if (!moved)
        return;
    for (int i = 0; i < 4; i++)
        reported[i] = values[i].load();
    reported_once = true;
    listeners.notify();
}
