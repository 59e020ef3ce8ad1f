#include "probing/query_endstops.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/objects/dsp_limit.h"

#include <stdexcept>

QueryEndstops::QueryEndstops(Printer& printer, const std::string& section)
    : QueryEndstops(printer, section,
                    [](DSP_limit* endstop, double print_time) { return endstop->read_state(print_time); })
{
}

QueryEndstops::QueryEndstops(Printer& printer, const std::string& /*section*/, StateReader reader)
    : printer_(printer), reader_(std::move(reader))
{
    if (printer_.gcode() == nullptr)
        return;
    for (const char* name : {"QUERY_ENDSTOPS", "M119"})
        printer_.gcode()->register_command(name, [this](GCodeCommand& command) { cmd_QUERY_ENDSTOPS(command); });
}

void QueryEndstops::add_endstop(DSP_limit* endstop, const std::string& name)
{
    endstops_.push_back(endstop);
    names_.push_back(name);
}

void QueryEndstops::cmd_QUERY_ENDSTOPS(GCodeCommand& /*command*/)
{
    if (printer_.toolhead() == nullptr)
        throw std::runtime_error("QUERY_ENDSTOPS: the printer has no tool head");
    double print_time = printer_.toolhead()->queued_end_time();
    for (size_t i = 0; i < endstops_.size(); ++i)
        last_states[names_[i]] = reader_(endstops_[i], print_time);
}
