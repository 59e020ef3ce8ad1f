/*
 * Turns a missing reply parameter or a failed link exchange during a start-up step into a logged
 * printer shutdown and a false result.
 */
#include "mcu/mcu_protocol_error.h"

#include "platform/log.h"
#include "host/printer.h"
#include "mcu/serial_link.h"

int32_t required_int_param(const ParseResult& reply, const std::string& name, const std::string& mcu_name)
{
    auto found = reply.int_params.find(name);
    if (found == reply.int_params.end())
        throw McuProtocolError("MCU '" + mcu_name + "' protocol error: reply \"" + reply.name +
                               "\" lacks parameter \"" + name + "\"");
    return found->second;
}

bool run_mcu_protocol_step(Printer& printer, const std::string& mcu_name, const std::string& step,
                           const std::function<void()>& body)
{
    std::string failure;
    try {
        body();
        return true;
    } catch (const McuProtocolError& error) {
        // This text already names the MCU when it comes from required_int_param; the link error
        // below gets the name added.
        failure = error.what();
    } catch (const SerialLinkError& error) {
        failure = "MCU '" + mcu_name + "': " + error.what();
    }
    std::string text = failure + " (while " + step + "); the printer shuts down";
    // Only the log line passes through log_safe_text; the shutdown reason keeps the text as built.
    LOG_ERROR("mcu", "%s\n", log_safe_text(text).c_str());
    printer.enter_shutdown_with_reason(text);
    return false;
}
