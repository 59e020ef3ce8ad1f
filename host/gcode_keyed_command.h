// The handlers of one command that several module instances register, each
// for its own value of a key parameter (SET_HEATER_TEMPERATURE HEATER=...,
// SET_TMC_CURRENT STEPPER=..., ACCELEROMETER_QUERY CHIP=...).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class GCodeCommand;

class KeyedCommand {
public:
    using Handler = std::function<void(GCodeCommand&)>;

    explicit KeyedCommand(std::string key) : key_(std::move(key)) {}
    const std::string& key() const { return key_; }

    // A later registration of the same value replaces the earlier one.
    void set(const std::string& value, Handler handler);
    // Runs the handler registered for the line's key value. A line without
    // the key runs the handler registered with the empty value, else the
    // first registered; a value nobody registered fails the command.
    void dispatch(GCodeCommand& command) const;

private:
    std::string key_;
    std::vector<std::pair<std::string, Handler>> handlers_;  // in registration order
};
