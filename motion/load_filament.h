// Filament loading: heat the nozzle, then feed filament in short passes until
// the user stops it, a pass is refused (the nozzle is too cold to extrude) or
// the feed reaches its cap, and always end with the heater off and absolute
// extrusion. The steps are told to the load listeners (the touch screen's
// filament page).
#pragma once

#include "heaters/listener_table.h"

#include <string>

// What the sequence drives: the G-code lines it runs, the tool head's wait,
// the nozzle's extrude check, the clock and the stop flag.
class LoadFilamentIO {
public:
    virtual ~LoadFilamentIO() = default;
    virtual void run(const std::string& line) = 0;
    virtual void wait_until_idle() = 0;
    virtual bool can_extrude() = 0;
    virtual double now() = 0;
    virtual bool stop_requested() = 0;
};

struct LoadFilamentRequest {
    int temperature = 215;
    bool only_heat = false;
    int speed = 300;  // mm/min
};

// One pass lasts this long at the requested speed, so a stop is seen within
// one pass rather than after minutes of queued extrusion.
constexpr double LOAD_PASS_SECONDS = 2.0;
// Bounds of one load: far beyond any filament path, short of an unattended
// printer emptying its spool.
constexpr double LOAD_MAX_LENGTH = 1500.0;  // mm
constexpr double LOAD_MAX_SECONDS = 900.0;

// Runs the whole load. A speed of 0 or less is refused before anything runs.
void run_load_filament(LoadFilamentIO& io, const LoadFilamentRequest& request);

// The steps told to the load listeners.
enum LoadStep { LOAD_HEATING = 0, LOAD_AT_TEMPERATURE = 1, LOAD_EXTRUDING = 2, LOAD_STOPPED = 3, LOAD_DONE = 4 };

ListenerTable& extruder_load_listeners();
int extruder_register_load_listener(ListenerTable::Listener listener);
int extruder_notify_load_listeners(int step);
