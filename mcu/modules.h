// Factories of the MCU modules: the module-loader rows of "canbus_ids" and
// "query_adc", and the pin registry and the MCUs that exist before any section is loaded.
#pragma once

#include <string>

class Printer;

void* load_canbus_ids(Printer& printer, const std::string& section);
void* load_query_adc(Printer& printer, const std::string& section);
// The pin registry ("pins"), then one MCU per MCU section (create_mcus), and
// their clock check until a tool head takes it over.
void load_pins_and_mcus(Printer& printer);
