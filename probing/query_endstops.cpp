/*
 * Reads a set of endstops at one moment and keeps the state of each under its name, for a G-code
 * command with two names and for an API request. Both ways in go through read_states, which fills
 * last_states; the command leaves the result there, while the request also turns it into one line
 * of text. A read needs a tool head, since its queued moves fix the moment.
 */
#include "probing/query_endstops.h"

#include "host/api_endpoints.h"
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
    // Outside programs ask through the API server; the path waits in the
    // printer's registry for a server that may be built after this module.
    api_endpoint_registry(printer_).add_endpoint("query_endstops/status",
                                                 [this](WebRequest* request) { handle_status_request(request); });
    if (printer_.gcode() == nullptr)
        return;
    for (const char* name : {"QUERY_ENDSTOPS", "M119"})
        printer_.gcode()->register_command(name, [this](GCodeCommand& command) { cmd_QUERY_ENDSTOPS(command); });
}

void QueryEndstops::add_endstop(DSP_limit* endstop, const std::string& name)
{
    // The two lists run in parallel: entry i of one belongs to entry i of the other, so they must
    // grow together.
    endstops_.push_back(endstop);
    names_.push_back(name);
}

void QueryEndstops::cmd_QUERY_ENDSTOPS(GCodeCommand& /*command*/)
{
    read_states("QUERY_ENDSTOPS");
}

void QueryEndstops::handle_status_request(WebRequest* request)
{
    // A failed read throws; the server answers the request with its text.
    read_states("query_endstops/status");
    std::string text;
    for (const auto& state : last_states) {
        if (!text.empty())
            text += ' ';
        text += state.first + ':' + std::to_string(state.second);
    }
    request->send(text);
}

void QueryEndstops::read_states(const char* asker)
{
    if (printer_.toolhead() == nullptr)
        throw std::runtime_error(std::string(asker) + ": the printer has no tool head");
    double print_time = printer_.toolhead()->queued_end_time();
    // A name added twice has a single entry, which holds the state of the endstop added last.
    for (size_t i = 0; i < endstops_.size(); ++i)
        last_states[names_[i]] = reader_(endstops_[i], print_time);
}
