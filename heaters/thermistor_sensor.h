// The sensors built from the built-in thermistor models (heaters/thermistor.h)
// for the heater sections' "sensor_type".
#pragma once

#include "heaters/temperature_sensors.h"
#include "heaters/thermistor.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ConfigFile;
class HeaterPins;
class PrinterHeaters;

// A thermistor sensor of the section ("pullup_resistor", "inline_resistor",
// "sensor_pin") with the model's parameters.
std::unique_ptr<TemperatureSensors> create_thermistor_sensor(const ConfigFile& config, HeaterPins& pins,
                                                             const std::string& section,
                                                             const ThermistorParameters& parameters);

// Builds the section's sensor when its "sensor_type" names a built-in model
// and stores it in the registry under that name; builds nothing otherwise.
void register_thermistor_sensor_types(PrinterHeaters& heaters, const std::string& section);

// Reads a custom thermistor definition: its name and parameters.
std::pair<std::string, ThermistorParameters> create_custom_thermistor(const ConfigFile& config,
                                                                      const std::string& section);
