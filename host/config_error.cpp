/*
 * Builds the exception for an unusable configuration, composes its text and reports it.
 */
#include "host/config_error.h"

#include "platform/log.h"

#include <cstdio>
#include <utility>

ConfigError::ConfigError(std::string section, std::string option, const std::string& message)
    : std::runtime_error(message), section_(std::move(section)), option_(std::move(option))
{
}

std::string config_error_text(const std::string& section, const std::string& option, const std::string& detail)
{
    return "error on " + section + ": " + option + " " + detail;
}

void report_config_error(const ConfigError& error)
{
    std::printf("%s\n", error.what());
    // Flushed at once, since the process ends after the report and buffered text could be lost.
    std::fflush(stdout);
    LOG_ERROR("printer", "%s\n", error.what());
}
