#include "motion/load_filament.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

std::string format_line(const char* format, double a, int b)
{
    char line[96];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
}

// Steps 3 and 4: the feed has ended, for whatever reason.
void finish(LoadFilamentIO& io)
{
    extruder_notify_load_listeners(LOAD_STOPPED);
    io.run("M104 S0");
    io.run("M82");
    extruder_notify_load_listeners(LOAD_DONE);
}

void feed(LoadFilamentIO& io, const LoadFilamentRequest& request)
{
    const double pass_length = request.speed / 60.0 * LOAD_PASS_SECONDS;
    const double start = io.now();
    double fed = 0.0;
    while (!io.stop_requested()) {
        if (LOAD_MAX_LENGTH - fed < 1e-6 || io.now() - start >= LOAD_MAX_SECONDS)
            return;
        const double length = std::min(pass_length, LOAD_MAX_LENGTH - fed);
        io.run(format_line("G1 E%.3f F%d", length, request.speed));
        // A cold nozzle refuses the move (and says so): looping on would
        // refuse every pass until someone notices.
        if (!io.can_extrude())
            return;
        io.wait_until_idle();
        fed += length;
    }
}

}  // namespace

void run_load_filament(LoadFilamentIO& io, const LoadFilamentRequest& request)
{
    // A feed without speed would never end its passes (nor could the move
    // run); refuse it before the nozzle heats.
    if (request.speed <= 0)
        throw std::runtime_error("LOAD_FILAMENT: SPEED must be above 0");
    extruder_notify_load_listeners(LOAD_HEATING);
    io.run("M109 S" + std::to_string(request.temperature));
    extruder_notify_load_listeners(LOAD_AT_TEMPERATURE);
    if (request.only_heat)
        return;
    extruder_notify_load_listeners(LOAD_EXTRUDING);
    io.run("M83");
    try {
        feed(io, request);
    } catch (...) {
        // The nozzle must not stay hot with relative extrusion after a failed
        // pass; the failure itself still reaches the dispatcher.
        try {
            finish(io);
        } catch (...) {
        }
        throw;
    }
    finish(io);
}

ListenerTable& extruder_load_listeners()
{
    static ListenerTable table;
    return table;
}

int extruder_register_load_listener(ListenerTable::Listener listener)
{
    return extruder_load_listeners().add(std::move(listener));
}

int extruder_notify_load_listeners(int step)
{
    extruder_load_listeners().notify(step);
    return 0;
}
