// The heater registry, printer module "heaters": builds each heater with its
// sensor, finds heaters by name and G-code id, keeps the sensors by
// "sensor_type", sets targets with an optional wait, and carries
// TEMPERATURE_WAIT and TURN_OFF_HEATERS. Runs on the printer host thread.
#pragma once

#include "heaters/heater.h"
#include "heaters/heater_io.h"
#include "heaters/temperature_sensors.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Printer;
class GCodeCommand;
class ConfigFile;

class PrinterHeaters {
public:
    static constexpr int MODULE_NUMBER = 26;

    explicit PrinterHeaters(Printer& printer);
    PrinterHeaters(const PrinterHeaters&) = delete;
    PrinterHeaters& operator=(const PrinterHeaters&) = delete;

    // Where heaters and sensors get their pin objects; set before the first
    // heater is built (the default refuses, naming the section and option).
    void set_pins(HeaterPins* pins) { pins_ = pins; }
    HeaterPins& pins() { return *pins_; }
    Printer& printer() { return printer_; }
    const ConfigFile& config() const;

    // A section whose "sensor_type" names no built-in sensor is a ConfigError.
    Heater* create_heater(const std::string& section, const std::string& gcode_id);
    TemperatureSensors* make_sensor(const std::string& section);
    void add_sensor_type(const std::string& sensor_type, std::unique_ptr<TemperatureSensors> sensor);
    void add_sensor(const std::string& section, Heater* heater, const std::string& gcode_id);
    Heater* heater_by_name(const std::string& name) const;
    std::pair<std::vector<std::string>, std::vector<std::string>> all_heaters() const;

    // 0 stays 0 (off, never waited for); other requests are clamped to
    // [min_temp, max_temp - 15].
    void set_temperature(Heater& heater, double degrees, bool wait);
    // Until the heater settles, its target becomes 0, an urgent command waits
    // or the printer shuts down.
    void wait_for_temperature(Heater& heater);
    std::string temperature_text(double eventtime) const;
    // Switches every heater off at the MCU as soon as it can take the duty,
    // ahead of moves queued later (a stop, the process's end); returns the
    // print time by which the last one is off (0 when none heated). A heater
    // whose duty cannot be queued is logged and the others still go off.
    double switch_all_off_now(double eventtime);

    void handle_ready() { started_ = true; }
    void handle_request_restart(double print_time);
    void cmd_TURN_OFF_HEATERS(GCodeCommand& command);
    void cmd_TEMPERATURE_WAIT(GCodeCommand& command);

private:
    // Whether a wait must give way: an urgent command or a shutdown.
    bool wait_interrupted() const;
    void flush_queued_moves();
    void turn_off_all();

    Printer& printer_;
    std::unique_ptr<HeaterPins> default_pins_;
    HeaterPins* pins_;
    bool started_ = false;
    std::map<std::string, TemperatureSensors*> sensors_;
    std::vector<std::unique_ptr<TemperatureSensors>> owned_sensors_;
    std::vector<std::string> sensor_list_;
    std::map<std::string, Heater*> gcode_id_to_heater_;
    std::map<std::string, Heater*> heaters_;
    std::vector<std::unique_ptr<Heater>> owned_heaters_;
    std::vector<std::string> heater_list_;
};
