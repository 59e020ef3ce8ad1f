/*
 * Turns short builder calls into the rows the settings tables are made of. Rows with one parameter
 * start from single(), which files it under the letter S; the PID and list builders fill in their
 * several fields themselves. in_protected() and bounded() take a finished row by value and return
 * the changed copy, so they can be wrapped around a builder call inside a table. No configuration
 * is touched here: apply_settings_code() interprets the rows later.
 */
#include "params/settings_code.h"

namespace {

SettingsCode single(const std::string& code, SettingsFamily family, const std::string& section,
                    const std::string& option, double default_value)
{
    SettingsCode row;
    row.code = code;
    row.family = family;
    row.section = section;
    row.fields.push_back(SettingsField{"S", option, default_value, ""});
    return row;
}

} // namespace

SettingsCode float_code(const std::string& code, const std::string& section, const std::string& option,
                        double default_value)
{
    return single(code, SettingsFamily::Float, section, option, default_value);
}

SettingsCode int_code(const std::string& code, const std::string& section, const std::string& option,
                      double default_value)
{
    return single(code, SettingsFamily::Int, section, option, default_value);
}

SettingsCode int_from_float_code(const std::string& code, const std::string& section, const std::string& option,
                                 double default_value)
{
    return single(code, SettingsFamily::IntFromFloat, section, option, default_value);
}

SettingsCode string_code(const std::string& code, const std::string& section, const std::string& option,
                         const std::string& default_text)
{
    SettingsCode row = single(code, SettingsFamily::String, section, option, 0.0);
    // The string family falls back on this text and never reads the numeric default of 0.0.
    row.fields[0].default_text = default_text;
    return row;
}

SettingsCode pid_code(const std::string& code, const std::string& section, double kp, double ki, double kd)
{
    SettingsCode row;
    row.code = code;
    row.family = SettingsFamily::Float;
    row.section = section;
    // Three fields work because the Float family loops over all of them; Int and IntFromFloat read
    // just the first.
    row.fields = {{"P", "pid_Kp", kp, ""}, {"I", "pid_Ki", ki, ""}, {"D", "pid_Kd", kd, ""}};
    return row;
}

SettingsCode pin_code(const std::string& code, const std::string& section, const std::string& option,
                      const std::string& pin)
{
    SettingsCode row = single(code, SettingsFamily::Pin, section, option, 0.0);
    row.pin = pin;
    return row;
}

SettingsCode list_code(const std::string& code, const std::string& section, const std::string& option,
                       const std::vector<std::pair<std::string, std::string>>& members)
{
    SettingsCode row;
    row.code = code;
    row.family = SettingsFamily::List;
    row.section = section;
    row.list_option = option;
    // Member order is the order of the names in the written option.
    for (const auto& member : members)
        row.fields.push_back(SettingsField{member.first, member.second, 1.0, ""});
    return row;
}

SettingsCode forwarding_code(const std::string& code, const std::string& section, const std::string& option,
                             double default_value, const std::string& command_prefix)
{
    SettingsCode row = single(code, SettingsFamily::Forwarding, section, option, default_value);
    row.command_prefix = command_prefix;
    return row;
}

SettingsCode in_protected(SettingsCode row)
{
    // apply_settings_code() does not look at the target, so its caller must pass the matching
    // configuration.
    row.target = SettingsTarget::Protected;
    return row;
}

SettingsCode bounded(SettingsCode row, double minimum, double maximum, double above, double below)
{
    // Limits go to the first field alone, and the row must have one. Minimum and maximum are
    // themselves allowed values, above and below are not.
    SettingsField& field = row.fields.front();
    field.minimum = minimum;
    field.maximum = maximum;
    field.above = above;
    field.below = below;
    return row;
}
