/*
 * Picks one of several handlers of a command by comparing a parameter's value with the values they
 * were registered for, exactly and in registration order.
 */
#include "host/gcode_keyed_command.h"

#include "host/gcode_command.h"

#include <stdexcept>

void KeyedCommand::set(const std::string& value, Handler handler)
{
    for (auto& entry : handlers_) {
        if (entry.first == value) {
            // Replacing in place keeps the entry's position, so the fallback to the first
            // registered handler does not shift.
            entry.second = std::move(handler);
            return;
        }
    }
    handlers_.emplace_back(value, std::move(handler));
}

void KeyedCommand::dispatch(GCodeCommand& command) const
{
    if (handlers_.empty())
        throw std::invalid_argument("no handler for " + command.command_name());
    GCodeCommand::Parameters parameters;
    command.parameters(parameters);
    auto given = parameters.find(key_);
    const std::string wanted = given == parameters.end() ? std::string() : given->second;
    for (const auto& entry : handlers_) {
        if (entry.first == wanted) {
            entry.second(command);
            return;
        }
    }
    // A wrong value must not fall through to another instance's handler below.
    if (given != parameters.end())
        throw std::invalid_argument("unknown " + key_ + " value '" + wanted + "' for " + command.command_name());
    handlers_.front().second(command);
}
