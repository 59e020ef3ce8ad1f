// Factories and accessors of the resonance modules, one a module-loader row.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ADXL345;
class ModuleRef;
class Printer;

// "adxl345" sections: an accelerometer, filed under its section name.
ModuleRef load_adxl345(Printer& printer, const std::string& section);

// The accelerometer of a section ("adxl345", "adxl345 hotend"); null when none.
ADXL345* find_accelerometer(const Printer& printer, const std::string& section);
// Every accelerometer by section name, in the order they were made.
std::vector<std::pair<std::string, ADXL345*>> find_accelerometers(const Printer& printer);

// Starts the accelerometer sampler thread when the main MCU uses the
// shared-memory interface (its accelerometers are then read over spidev);
// true when it runs.
bool start_accel_sampler_for(const Printer& printer);
