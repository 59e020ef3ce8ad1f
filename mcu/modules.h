// Factories of the MCU modules: the module-loader rows of "canbus_ids" and
// "query_adc", and the pin registry and the MCUs that exist before any section is loaded.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ModuleRef;
class Printer;
class CanbusIds;
class MCU;
class PrinterPins;
class QueryADC;

ModuleRef load_canbus_ids(Printer& printer, const std::string& section);
ModuleRef load_query_adc(Printer& printer, const std::string& section);
// The pin registry ("pins"), then one MCU per MCU section (create_mcus), and
// their clock check until a tool head takes it over.
void load_pins_and_mcus(Printer& printer);

// The modules of this folder as others find them; null while one does not exist.
MCU* find_mcu(const Printer& printer);
PrinterPins* find_pins(const Printer& printer);
CanbusIds* find_canbus_ids(const Printer& printer);
QueryADC* find_query_adc(const Printer& printer);
// The MCUs of the "mcu NAME" sections, in the order they were made.
std::vector<std::pair<std::string, MCU*>> find_secondary_mcus(const Printer& printer);
