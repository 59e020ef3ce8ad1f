/*
 * Turns the options of a config section into a thermistor sensor. Registration looks up the
 * built-in model, has the sensor built around it and gives it to the heater registry, which owns
 * it from then on. The custom reader builds no sensor: it returns a name and reference points in
 * the same form as the built-in models.
 */
#include "heaters/thermistor_sensor.h"

#include "heaters/printer_adc_to_temperature.h"
#include "heaters/printer_heaters.h"
#include "heaters/thermistor.h"
#include "host/config_file.h"

#include <cfloat>

std::unique_ptr<TemperatureSensors> create_thermistor_sensor(const ConfigFile& config, HeaterPins& pins,
                                                             const std::string& section,
                                                             const ThermistorParameters& parameters)
{
    double pullup = config.read_float(section, "pullup_resistor", 4700.0, DBL_MIN, DBL_MAX, 0.0);
    double inline_resistor = config.read_float(section, "inline_resistor", 0.0, 0.0);
    auto thermistor = std::make_unique<Thermistor>(pullup, inline_resistor);
    // Done before the thermistor is moved into the sensor, as the local pointer is empty
    // afterwards.
    thermistor->set_parameters(parameters);
    return std::make_unique<PrinterADCtoTemperature>(section, std::move(thermistor), pins,
                                                     config.read_string(section, "sensor_pin", ""));
}

void register_thermistor_sensor_types(PrinterHeaters& heaters, const std::string& section)
{
    std::string sensor_type = heaters.config().read_string(section, "sensor_type", "");
    ThermistorParameters parameters = builtin_thermistor_parameters(sensor_type);
    // Not an error here: make_sensor still looks for a sensor registered under that type by other
    // means, and create_heater reports the failure if there is none.
    if (parameters.empty())
        return;
    // Stored by type, not by section, so a second section with the same type replaces the entry.
    // make_sensor therefore looks it up right after this call.
    heaters.add_sensor_type(sensor_type, create_thermistor_sensor(heaters.config(), heaters.pins(), section, parameters));
}

std::pair<std::string, ThermistorParameters> create_custom_thermistor(const ConfigFile& config,
                                                                      const std::string& section)
{
    ThermistorParameters parameters;
    std::string name = config.read_string(section, "custom_thermistor_name", "");
    parameters["t1"] = config.read_float(section, "temperature1", DBL_MIN, -273.15);
    parameters["r1"] = config.read_float(section, "resistance1", DBL_MIN, 0.0);
    double beta = config.read_float(section, "beta", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
    // DBL_MIN stands for "not given": it is the default handed to read_float, so an exact
    // comparison is enough. A beta of 3950 returns here with one reference point, and the second
    // and third are not read.
    if (beta != DBL_MIN) {
        parameters["beta"] = beta;
        return {name, parameters};
    }
    parameters["t2"] = config.read_float(section, "temperature2", DBL_MIN, -273.15);
    parameters["r2"] = config.read_float(section, "resistance2", DBL_MIN, 0.0);
    parameters["t3"] = config.read_float(section, "temperature3", DBL_MIN, -273.15);
    parameters["r3"] = config.read_float(section, "resistance3", DBL_MIN, 0.0);
    return {name, parameters};
}
