/*
 * Owns the heaters and their sensors and turns temperature requests into heater targets. Building
 * a heater makes its sensor first, then the heater on top of it, and last the entries by name and
 * G-code id through which the other methods reach it. The two waiting commands poll in a loop that
 * keeps queued moves flowing and yields to the reactor between checks. The maps hold plain
 * pointers, which stay valid because the owning vectors never drop an element.
 */
#include "heaters/printer_heaters.h"

#include "heaters/pin_registry_heater_pins.h"
#include "heaters/thermistor_sensor.h"
#include "host/command_queues.h"
#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "platform/log.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"
#include "platform/string_helpers.h"
#include "platform/clock.h"

#include <algorithm>
#include <cfloat>
#include <sstream>

// pins_ points at the object held by default_pins_, so default_pins_ has to stay declared first in
// the class: members are initialised in declaration order.
PrinterHeaters::PrinterHeaters(Printer& printer)
    : printer_(printer), default_pins_(std::make_unique<PinRegistryHeaterPins>(printer)), pins_(default_pins_.get())
{
    printer.on_event(event_key("start", MODULE_NUMBER), [this] { handle_ready(); });
    printer.on_event_time(event_key("gcode:request_restart", MODULE_NUMBER),
                          [this](double print_time) { handle_request_restart(print_time); });
    if (GCodeDispatch* gcode = printer.gcode()) {
        gcode->register_command("TURN_OFF_HEATERS", [this](GCodeCommand& command) { cmd_TURN_OFF_HEATERS(command); });
        gcode->register_command("TEMPERATURE_WAIT", [this](GCodeCommand& command) { cmd_TEMPERATURE_WAIT(command); });
    }
}

const ConfigFile& PrinterHeaters::config() const
{
    return *printer_.configfile();
}

Heater* PrinterHeaters::create_heater(const std::string& section, const std::string& gcode_id)
{
    std::vector<std::string> words = string_split(section, " ");
    // The last word of the section is the lookup name: "heater_generic chamber" is found as
    // "chamber", while "heater_bed" keeps its whole name.
    std::string name = words.empty() ? section : words.back();
    TemperatureSensors* sensor = make_sensor(section);
    // A heater without a sensor could neither learn its range nor read.
    if (sensor == nullptr) {
        std::string sensor_type = config().read_string(section, "sensor_type", "");
        throw ConfigError(section, "sensor_type",
                          config_error_text(section, "sensor_type",
                                            "'" + sensor_type + "' names no built-in thermistor"));
    }
    // The heater keeps to its sensor by reference, which is why the sensor had to exist first. The
    // vector may move its unique_ptrs as it grows, but the heaters themselves stay put, so the
    // plain pointer taken next remains good.
    owned_heaters_.push_back(std::make_unique<Heater>(printer_, *this, section, *sensor, *pins_));
    Heater* heater = owned_heaters_.back().get();
    heaters_[name] = heater;
    add_sensor(section, heater, gcode_id);
    heater_list_.push_back(section);
    return heater;
}

// Registration runs before the lookup, so a built-in type yields the sensor just made for this
// section, even when another section uses the same type. For other types the lookup can still find
// a sensor stored earlier with add_sensor_type. Null tells create_heater that neither was the
// case.
TemperatureSensors* PrinterHeaters::make_sensor(const std::string& section)
{
    register_thermistor_sensor_types(*this, section);
    std::string sensor_type = config().read_string(section, "sensor_type", "");
    auto found = sensors_.find(sensor_type);
    return found == sensors_.end() ? nullptr : found->second;
}

void PrinterHeaters::add_sensor_type(const std::string& sensor_type, std::unique_ptr<TemperatureSensors> sensor)
{
    // The replaced sensor stays alive: a heater built on it still reads through it.
    sensors_[sensor_type] = sensor.get();
    // Moved only after its plain pointer was stored: a moved-from unique_ptr would give null.
    owned_sensors_.push_back(std::move(sensor));
}

void PrinterHeaters::add_sensor(const std::string& section, Heater* heater, const std::string& gcode_id)
{
    sensor_list_.push_back(section);
    // An id passed by the caller wins over the section's "gcode_id" option. With neither, the
    // section is still listed as a sensor but does not appear in temperature_text.
    std::string id = gcode_id.empty() ? config().read_string(section, "gcode_id", "") : gcode_id;
    if (id.empty())
        return;
    gcode_id_to_heater_[id] = heater;
}

Heater* PrinterHeaters::heater_by_name(const std::string& name) const
{
    auto found = heaters_.find(name);
    return found == heaters_.end() ? nullptr : found->second;
}

std::pair<std::vector<std::string>, std::vector<std::string>> PrinterHeaters::all_heaters() const
{
    return {heater_list_, sensor_list_};
}

void PrinterHeaters::set_temperature(Heater& heater, double degrees, bool wait)
{
    double target = degrees;
    // 0 means off: it is never raised to min_temp, so off stays off.
    if (degrees != 0.0) {
        // With min_temp 10 and max_temp 250, a request for 245 becomes 235, one for 5 becomes 10
        // and one for 200 stays as it is. The 15 degrees leave room for overshoot below max_temp.
        if (degrees > heater.max_temp() - 15.0)
            target = heater.max_temp() - 15.0;
        else
            target = std::max(degrees, heater.min_temp());
    }
    // Written before the wait, because the wait reads its target back from the heater: with the
    // old target still at 0 it would end at once.
    heater.write_target(target);
    if (wait && target != 0.0)
        wait_for_temperature(heater);
}

// Both wait loops ask this on each pass. It only looks at the flag; taking the urgent command out
// of the queue is left to its handler.
bool PrinterHeaters::wait_interrupted() const
{
    return highest_priority_command_queue.flagged() || printer_.shutdown_pending_or_entered();
}

// Moves queued before a wait must still reach the MCU while it waits: asking
// the tool head for the end of its queue flushes them.
void PrinterHeaters::flush_queued_moves()
{
    if (printer_.toolhead() != nullptr)
        printer_.toolhead()->queued_end_time();
}

void PrinterHeaters::wait_for_temperature(Heater& heater)
{
    LOG_INFO("heaters", "%s wait_for_temperature target_temp %f min_extrude_temp%f\n", heater.name().c_str(),
             heater.target(), heater.min_extrude_temp());
    double eventtime = monotonic_seconds();
    Reactor* reactor = printer_.reactor();
    for (;;) {
        double target = 0.0;
        // The target is fetched afresh on each pass, so a TURN_OFF_HEATERS or restart request that
        // arrives during the wait releases it.
        bool busy = heater.check_busy_now(eventtime, &target);
        if (!busy || target == 0.0 || wait_interrupted())
            break;
        flush_queued_moves();
        // Yielding until the present moment gives other reactor work a turn between two checks,
        // and the time that comes back is used for the next one. Without a reactor the loop just
        // reads the clock again.
        eventtime = reactor != nullptr ? reactor->yield_until(monotonic_seconds()) : monotonic_seconds();
    }
    LOG_INFO("heaters", "is_shutdown: %d heater->check_busy :%d\n", printer_.is_shutdown() ? 1 : 0,
             heater.check_busy_now(eventtime) ? 1 : 0);
}

double PrinterHeaters::switch_all_off_now(double eventtime)
{
    double off_by = 0.0;
    for (const std::string& name : heater_list_) {
        Heater* heater = heater_by_name(name);
        if (heater == nullptr)
            continue;
        try {
            // The latest time counts: heaters that are off by 12.1 and 12.4 give 12.4.
            off_by = std::max(off_by, heater->switch_off_now(eventtime));
        } catch (const std::exception& error) {
            LOG_ERROR("heaters", "heater %s not switched off: %s\n", name.c_str(), error.what());
        }
    }
    return off_by;
}

void PrinterHeaters::turn_off_all()
{
    // The target is written directly, past the clamping and the wait of set_temperature.
    for (auto& entry : heaters_)
        entry.second->write_target(0.0);
}

void PrinterHeaters::handle_request_restart(double)
{
    turn_off_all();
}

void PrinterHeaters::cmd_TURN_OFF_HEATERS(GCodeCommand&)
{
    turn_off_all();
}

// Goes by the measured temperature alone, whatever the heater's target is. SENSOR takes the lookup
// name of a heater, and a missing or unknown one ends the command without a wait.
void PrinterHeaters::cmd_TEMPERATURE_WAIT(GCodeCommand& command)
{
    std::string sensor = command.get("SENSOR", "");
    double minimum = command.get_float("MINIMUM", DBL_MIN);
    double maximum = command.get_float("MAXIMUM", DBL_MAX, DBL_MIN, DBL_MAX, minimum);
    Heater* heater = heater_by_name(sensor);
    if (heater == nullptr)
        return;
    Reactor* reactor = printer_.reactor();
    double eventtime = monotonic_seconds();
    for (;;) {
        if (wait_interrupted())
            return;
        double temperature = heater->get_temp(eventtime).first;
        // Both limits belong to the range: with MINIMUM=45 and MAXIMUM=50 a reading of 44.9 keeps
        // waiting and one of 45 ends it.
        if (minimum <= temperature && temperature <= maximum)
            return;
        flush_queued_moves();
        eventtime = reactor != nullptr ? reactor->yield_until(monotonic_seconds()) : monotonic_seconds();
    }
}

std::string PrinterHeaters::temperature_text(double eventtime) const
{
    // Until the start event has come, or when no heater has a G-code id, the report still has a
    // well-formed value to show.
    if (!started_ || gcode_id_to_heater_.empty())
        return "T:0";
    std::ostringstream out;
    bool first = true;
    for (const auto& entry : gcode_id_to_heater_) {
        std::pair<double, double> reading = entry.second->get_temp(eventtime);
        if (!first)
            out << ' ';
        first = false;
        // Entries come in the order of their ids, each as reading and target, for example "B:59.5
        // /60 T0:200 /210".
        out << entry.first << ':' << reading.first << " /" << reading.second;
    }
    return out.str();
}
