// A reply of the MCU that lacks what the host needs from it (a parameter
// missing from "70", "71" or "72"). It is thrown where the reply is read and
// caught where the MCU's start-up steps run, which log it and put the printer
// into its shutdown state instead of letting it leave the host thread.
#pragma once

#include "mcu/parse_result.h"

#include <functional>
#include <stdexcept>
#include <string>

class Printer;

class McuProtocolError : public std::runtime_error {
public:
    explicit McuProtocolError(const std::string& text) : std::runtime_error(text) {}
};

// The integer parameter `name` of a reply; throws McuProtocolError naming the
// MCU, the message and the parameter when the reply lacks it.
int32_t required_int_param(const ParseResult& reply, const std::string& name, const std::string& mcu_name);

// Runs one start-up step of an MCU (opening its clock synchronisation,
// configuring it). A protocol error or a failed exchange on the link
// (SerialLinkError) is logged with the step and the MCU's name and puts the
// printer into its shutdown state with that text; false then. Other
// exceptions pass.
bool run_mcu_protocol_step(Printer& printer, const std::string& mcu_name, const std::string& step,
                           const std::function<void()>& body);
