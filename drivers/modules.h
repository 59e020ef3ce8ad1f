// Factories of the stepper-driver modules, one a module-loader row.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ModuleRef;
class Printer;
class TMC2209;
class TMCUartBuses;

// The module of a "tmc2209 <stepper>" section.
ModuleRef load_tmc2209(Printer& printer, const std::string& section);

// The modules of this folder as others find them; null while one does not exist.
// The drivers of the "tmc2209 NAME" sections, in the order they were made.
std::vector<std::pair<std::string, TMC2209*>> find_tmc2209_drivers(const Printer& printer);
// The TMC UART buses ("tmc_uart"), made by the first driver section.
TMCUartBuses* find_tmc_uart_buses(const Printer& printer);
TMCUartBuses* make_tmc_uart_buses(Printer& printer);
