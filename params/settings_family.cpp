/*
 * Carries out one settings row for one command, with the row's family choosing the branch in
 * apply_settings_code(). The numeric families other than pins and lists take the command's
 * parameter, or else the value already configured, check a given parameter against the field's
 * limits and then write the option. Reading and checking come before writing, so a refused value
 * leaves the configuration as it was. Pins and lists have helpers of their own, because they do
 * not fall back on the configured value.
 */
#include "params/settings_family.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_io.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// The current value of a float option: the row's default stands for a
// missing or empty option.
double current_float(const ConfigFile& config, const std::string& section, const SettingsField& field)
{
    return config.read_float(section, field.option, field.default_value);
}

int current_int(const ConfigFile& config, const std::string& section, const SettingsField& field)
{
    return config.read_int(section, field.option, static_cast<int>(field.default_value));
}

bool within_limits(const SettingsField& field, double value)
{
    // A limit left at its DBL_MIN or DBL_MAX marker is skipped, so 0 counts as a real limit. With
    // minimum 0 the value 0 passes; with above 0 it is refused.
    return !((field.minimum != DBL_MIN && value < field.minimum) || (field.maximum != DBL_MAX && value > field.maximum) ||
             (field.above != DBL_MIN && value <= field.above) || (field.below != DBL_MAX && value >= field.below));
}

// A value the option's getter would refuse at the next start is refused
// now: the command's getter prints its limit error, and nothing is written.
void refuse_beyond_limits(const SettingsField& field, const GCodeCommand& command, double value)
{
    if (within_limits(field, value))
        return;
    // Called for its error alone, with the result dropped. The throw after it ends the command
    // even if the getter returns.
    command.get_float(field.letter, value, field.minimum, field.maximum, field.above, field.below);
    throw std::invalid_argument(command.command_name() + ": " + field.option + " out of its limits");
}

std::vector<double> read_floats(const SettingsCode& row, const GCodeCommand& command, const ConfigFile& config)
{
    std::vector<double> values;
    for (const SettingsField& field : row.fields)
        values.push_back(command.get_float(field.letter, current_float(config, row.section, field)));
    // Every value is checked before any is written.
    for (size_t i = 0; i < row.fields.size(); ++i)
        if (!command.get(row.fields[i].letter, "").empty())
            refuse_beyond_limits(row.fields[i], command, values[i]);
    return values;
}

std::string format_f(double value)
{
    // Large enough for the longest "%f" text: a double near DBL_MAX has 309 digits before the
    // point and six after it.
    char text[512];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

void apply_pin(const SettingsCode& row, const GCodeCommand& command, ConfigFile& config)
{
    const SettingsField& field = row.fields.front();
    // Without the parameter the pin option stays untouched, so the 0 default below never decides
    // anything.
    if (command.get(field.letter, "").empty())
        return;
    int value = command.get_int(field.letter, 0);
    if (value == 1)
        config.set(row.section, field.option, row.pin);
    else if (value == -1)
        config.set(row.section, field.option, "!" + row.pin);
}

void apply_list(const SettingsCode& row, const GCodeCommand& command, ConfigFile& config)
{
    // A letter left out means chosen, not unchanged, because the current option is not consulted.
    // Members a, b and c with b given as 0 yield "a,c,"; all given as 0 yield an empty text. Every
    // letter is read before the option is set.
    std::vector<int> chosen;
    for (const SettingsField& member : row.fields)
        chosen.push_back(command.get_int(member.letter, 1));
    std::string names;
    for (size_t i = 0; i < row.fields.size(); ++i)
        if (chosen[i] != 0)
            names += row.fields[i].option + ",";
    config.set(row.section, row.list_option, names);
}

} // namespace

int truncate_to_int(double value)
{
    // Must come first: not-a-number fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(value))
        return 0;
    // Values outside the int range are caught before the cast for the same reason. 3e9 gives
    // INT_MAX, while 2.9 gives 2 and -2.9 gives -2.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

void apply_settings_code(const SettingsCode& row, GCodeCommand& command, ConfigFile& config, GCodeIO* gcode_io)
{
    // Every family but List uses this field, and front() needs the row to have at least one.
    const SettingsField& first = row.fields.front();
    switch (row.family) {
    case SettingsFamily::Float: {
        std::vector<double> values = read_floats(row, command, config);
        for (size_t i = 0; i < row.fields.size(); ++i)
            config.set_float(row.section, row.fields[i].option, values[i]);
        return;
    }
    case SettingsFamily::Int: {
        int value = command.get_int(first.letter, current_int(config, row.section, first));
        if (!command.get(first.letter, "").empty())
            refuse_beyond_limits(first, command, value);
        // Without the parameter this writes back the current value, or the row's default if the
        // option was missing.
        config.set_int(row.section, first.option, value);
        return;
    }
    case SettingsFamily::IntFromFloat: {
        double value = command.get_float(first.letter, current_float(config, row.section, first));
        if (!command.get(first.letter, "").empty())
            refuse_beyond_limits(first, command, value);
        config.set_int(row.section, first.option, truncate_to_int(value));
        return;
    }
    case SettingsFamily::String: {
        std::string current = config.read_string(row.section, first.option, first.default_text);
        // Covers an option that reads back as empty text, so the default also replaces an empty
        // setting.
        if (current.empty())
            current = first.default_text;
        config.set(row.section, first.option, command.get(first.letter, current));
        return;
    }
    case SettingsFamily::Pin:
        apply_pin(row, command, config);
        return;
    case SettingsFamily::List:
        apply_list(row, command, config);
        return;
    case SettingsFamily::Forwarding: {
        double value = read_floats(row, command, config).front();
        // The configuration takes the value before the command runs, and a refused value has
        // already thrown, so it reaches neither. M8081 with S5000 runs "SET_VELOCITY_LIMIT
        // ACCEL=5000.000000"; without S the configured value is sent again.
        config.set_float(row.section, first.option, value);
        // With no GCodeIO the value is stored but not forwarded.
        if (gcode_io != nullptr)
            gcode_io->run_gcode(row.command_prefix + format_f(value));
        return;
    }
    }
}
