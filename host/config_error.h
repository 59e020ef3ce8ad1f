// A configuration the printer cannot run with. Module constructors throw it
// while the host is built; the printer host thread reports it and the process
// ends instead of running with a half-built host. The text always has the
// getters' form "error on <section>: <option> ..." so that the user finds the
// line to fix.
#pragma once

#include <stdexcept>
#include <string>

class ConfigError : public std::runtime_error {
public:
    // message is the whole text (see config_error_text).
    ConfigError(std::string section, std::string option, const std::string& message);

    const std::string& section() const { return section_; }
    const std::string& option() const { return option_; }

private:
    std::string section_;
    std::string option_;
};

// "error on " + section + ": " + option + " " + detail.
std::string config_error_text(const std::string& section, const std::string& option, const std::string& detail);

// Writes the error on standard output and into the log at error level.
void report_config_error(const ConfigError& error);
