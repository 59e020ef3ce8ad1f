/*
 * Keeps analog inputs by name and answers QUERY_ADC from their last reading, without starting a
 * new measurement itself.
 */
#include "mcu/objects/query_adc.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/objects/dsp_adc.h"

#include <cstdio>

QueryADC::QueryADC(Printer& printer, const std::string& /*section*/)
{
    // The handler holds this pointer, so the module must live as long as the command can be
    // called.
    printer.gcode()->register_command(
        "QUERY_ADC", [this](GCodeCommand& command) { cmd_QUERY_ADC(command); }, false, "");
}

void QueryADC::add_input(const std::string& name, DSP_adc* adc)
{
    // Only the pointer is stored; the input must outlive its use here.
    adcs_[name] = adc;
}

void QueryADC::cmd_QUERY_ADC(GCodeCommand& command)
{
    const std::string name = command.get("NAME", "");
    auto found = adcs_.find(name);
    if (found == adcs_.end())
        return;
    std::pair<double, double> reading = found->second->last_reading();
    // Formatted here: the numbers never depend on any stream's state.
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, " has value %f timestamp %f", reading.first, reading.second);
    command.respond_info("ADC object " + name + numbers, true);
}
