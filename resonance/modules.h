// Factories of the resonance modules (input shaping, accelerometers) and
// their accessors, one a module-loader row.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ADXL345;
class InputShaper;
class ModuleRef;
class Printer;
class ResonanceTester;

// "input_shaper": shaping of the X and Y steppers' steps.
ModuleRef load_input_shaper(Printer& printer, const std::string& section);
// "adxl345" sections: an accelerometer, filed under its section name.
ModuleRef load_adxl345(Printer& printer, const std::string& section);
// "resonance_tester": resonance tests and the shaper calibration.
ModuleRef load_resonance_tester(Printer& printer, const std::string& section);

// The modules of this folder as others find them; null while one does not exist.
InputShaper* find_input_shaper(const Printer& printer);
ResonanceTester* find_resonance_tester(const Printer& printer);
// The accelerometer of a section ("adxl345", "adxl345 hotend"); null when none.
ADXL345* find_accelerometer(const Printer& printer, const std::string& section);
// Every accelerometer by section name, in the order they were made.
std::vector<std::pair<std::string, ADXL345*>> find_accelerometers(const Printer& printer);

// Starts the accelerometer sampler thread when the main MCU uses the
// shared-memory interface (its accelerometers are then read over spidev);
// true when it runs.
bool start_accel_sampler_for(const Printer& printer);
