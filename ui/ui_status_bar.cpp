#include "ui/ui_status_bar.h"

#include <atomic>
#include <cstdlib>

namespace {

ListenerSlots<void(int)> listeners;
// What the bar read last, in the order bed, bed target, nozzle, nozzle
// target. Atomic so that a getter called off the UI thread still reads a
// whole value.
std::atomic<int> read_last[4];
// The values last told, 0 before the first change (so the first reading of
// a warm machine is told at once).
int told[4];

} // namespace

int ui_status_register_temp_callback(UiTempListener listener)
{
    return listeners.add(std::move(listener));
}

int ui_status_register_temp_callback(std::function<void()> listener)
{
    if (!listener)
        return listeners.add(nullptr);
    return listeners.add([listener = std::move(listener)](int) { listener(); });
}

void ui_status_clear_temp_callbacks()
{
    listeners.clear();
    for (int i = 0; i < 4; i++) {
        told[i] = 0;
        read_last[i].store(0);
    }
}

int ui_status_notify_temp_callbacks(int kind)
{
    listeners.notify(kind);
    return 0;
}

int ui_status_get_bed_temp(int* out)
{
    *out = read_last[0].load();
    return 0;
}

int ui_status_get_bed_target(int* out)
{
    *out = read_last[1].load();
    return 0;
}

int ui_status_get_nozzle_temp(int* out)
{
    *out = read_last[2].load();
    return 0;
}

int ui_status_get_nozzle_target(int* out)
{
    *out = read_last[3].load();
    return 0;
}

int ui_status_temps_update(double bed, double bed_target, double nozzle, double nozzle_target)
{
    const int values[4] = {static_cast<int>(bed), static_cast<int>(bed_target), static_cast<int>(nozzle),
                           static_cast<int>(nozzle_target)};
    for (int i = 0; i < 4; i++)
        read_last[i].store(values[i]);
    // The order of the comparison and the kind each one tells.
    struct Check {
        int index;
        int kind;
    };
    const Check checks[4] = {{2, UI_TEMP_NOZZLE}, {0, UI_TEMP_BED}, {1, UI_TEMP_BED_TARGET}, {3, UI_TEMP_NOZZLE_TARGET}};
    for (const Check& check : checks) {
        if (std::abs(values[check.index] - told[check.index]) < 2)
            continue;
        for (int i = 0; i < 4; i++)
            told[i] = values[i];
        ui_status_notify_temp_callbacks(check.kind);
        return check.kind;
    }
    return -1;
}
