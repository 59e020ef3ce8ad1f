#include "heaters/thermistor_sensor.h"

#include "heaters/printer_adc_to_temperature.h"
#include "heaters/printer_heaters.h"
#include "heaters/thermistor.h"
#include "host/config_file.h"

#include <cfloat>

const std::vector<BuiltinThermistor>& builtin_thermistors()
{
    static const std::vector<BuiltinThermistor> table = {
        {"EPCOS 100K B57560G104F",
         {{"t1", 25}, {"r1", 100000}, {"t2", 150}, {"r2", 1641.9}, {"t3", 250}, {"r3", 226.15}}},
        {"ATC Semitec 104GT-2", {{"t1", 20}, {"r1", 126800}, {"t2", 150}, {"r2", 1360}, {"t3", 300}, {"r3", 80.65}}},
        {"SliceEngineering 450", {{"t1", 25}, {"r1", 500000}, {"t2", 200}, {"r2", 3734}, {"t3", 400}, {"r3", 240}}},
        {"TDK NTCG104LH104JT1", {{"t1", 25}, {"r1", 100000}, {"t2", 50}, {"r2", 31230}, {"t3", 125}, {"r3", 2066}}},
        {"NTC 100K beta 3950", {{"t1", 25}, {"r1", 100000}, {"beta", 3950}}},
        {"Honeywell 100K 135-104LAG-J01", {{"t1", 25}, {"r1", 100000}, {"beta", 3974}}},
        {"NTC 100K MGB18-104F39050L32", {{"t1", 25}, {"r1", 100000}, {"beta", 4100}}},
    };
    return table;
}

const BuiltinThermistor* find_builtin_thermistor(const std::string& sensor_type)
{
    for (const BuiltinThermistor& model : builtin_thermistors())
        if (sensor_type == model.sensor_type)
            return &model;
    return nullptr;
}

namespace {
double parameter(const ThermistorParameters& parameters, const char* key)
{
    auto found = parameters.find(key);
    return found == parameters.end() ? 0.0 : found->second;
}
}  // namespace

std::unique_ptr<TemperatureSensors> create_thermistor_sensor(const ConfigFile& config, HeaterPins& pins,
                                                             const std::string& section,
                                                             const ThermistorParameters& parameters)
{
    double pullup = config.read_float(section, "pullup_resistor", 4700.0, DBL_MIN, DBL_MAX, 0.0);
    double inline_resistor = config.read_float(section, "inline_resistor", 0.0, 0.0);
    auto thermistor = std::make_unique<Thermistor>(pullup, inline_resistor);
    if (parameters.count("beta") != 0)
        thermistor->set_beta(parameter(parameters, "t1"), parameter(parameters, "r1"), parameter(parameters, "beta"));
    else
        thermistor->set_steinhart_hart(parameter(parameters, "t1"), parameter(parameters, "r1"),
                                       parameter(parameters, "t2"), parameter(parameters, "r2"),
                                       parameter(parameters, "t3"), parameter(parameters, "r3"));
    return std::make_unique<PrinterADCtoTemperature>(section, std::move(thermistor), pins,
                                                     config.read_string(section, "sensor_pin", ""));
}

void register_thermistor_sensor_types(PrinterHeaters& heaters, const std::string& section)
{
    std::string sensor_type = heaters.config().read_string(section, "sensor_type", "");
    const BuiltinThermistor* model = find_builtin_thermistor(sensor_type);
    if (model == nullptr)
        return;
    heaters.add_sensor_type(sensor_type,
                            create_thermistor_sensor(heaters.config(), heaters.pins(), section, model->parameters));
}

std::pair<std::string, ThermistorParameters> create_custom_thermistor(const ConfigFile& config,
                                                                      const std::string& section)
{
    ThermistorParameters parameters;
    std::string name = config.read_string(section, "custom_thermistor_name", "");
    parameters["t1"] = config.read_float(section, "temperature1", DBL_MIN, -273.15);
    parameters["r1"] = config.read_float(section, "resistance1", DBL_MIN, 0.0);
    double beta = config.read_float(section, "beta", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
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
