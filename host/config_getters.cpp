// Typed getters and setters of ConfigFile. Getters never throw: a missing
// option gives the default, text that is no number reads as 0, and a limit
// violation is reported on standard output (the integer getter also clamps).
#include "host/config_file.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

// Prints only; whether the value is then corrected is up to the getter that calls it.
template <typename T>
void report_limit(const std::string& section, const std::string& option, const char* what, T limit)
{
    std::cout << "error on " << section << ": " << option << what << limit << std::endl;
}

} // namespace

std::string ConfigFile::read_string(const std::string& section, const std::string& option,
                                    const std::string& default_value) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return read_string_locked(section, option, default_value);
}

// The default stands in for a missing section or option only. An option that is present with an
// empty value returns the empty text.
std::string ConfigFile::read_string_locked(const std::string& section, const std::string& option,
                                           const std::string& default_value) const
{
    ConfigSection* found = const_cast<ConfigFile*>(this)->find_section(section);
    if (found == nullptr)
        return default_value;
    const ConfigOption* entry = found->find_option(option);
    return entry == nullptr ? default_value : entry->value;
}

bool ConfigFile::read_bool(const std::string& section, const std::string& option, bool default_value) const
{
    // The empty default makes a missing option and an empty value look the same, so both give
    // default_value. The numeric getters do likewise.
    std::string value = read_string(section, option, "");
    if (value.empty())
        return default_value;
    // Any other text is false, even if the default is true: "yes" and "on" both read as false.
    return value == "1" || value == "true" || value == "TRUE" || value == "True";
}

int ConfigFile::read_int(const std::string& section, const std::string& option, int default_value, int minimum,
                         int maximum) const
{
    std::string text = read_string(section, option, "");
    if (text.empty())
        return default_value;
    std::istringstream in(text);
    int value = 0;
    in >> value;  // as a stream reads an int: prefix only, 0 when none, clamped on overflow
    // The default returned above skips these checks. Otherwise "300" with a maximum of 255 is
    // reported and returns 255, and "abc" with a minimum of 5 reads as 0 and returns 5.
    if (minimum != INT_MIN && value < minimum) {
        report_limit(section, option, " must have minimum of ", minimum);
        value = minimum;
    }
    if (maximum != INT_MAX && value > maximum) {
        report_limit(section, option, " must have maximum of ", maximum);
        value = maximum;
    }
    return value;
}

// Unlike read_int(), this returns the value unchanged after a report, so a caller that cannot work
// with a value outside its limits must check again.
double ConfigFile::read_float(const std::string& section, const std::string& option, double default_value,
                              double minimum, double maximum, double above, double below) const
{
    std::string text = read_string(section, option, "");
    if (text.empty())
        return default_value;
    std::istringstream in(text);
    double value = 0.0;
    in >> value;
    if (minimum != DBL_MIN && value < minimum)
        report_limit(section, option, " must have minimum of ", minimum);
    if (maximum != DBL_MAX && value > maximum)
        report_limit(section, option, " must have maximum of ", maximum);
    // The above and below limits are exclusive: with above at 0.0, the text "0" is reported. One
    // value can break several limits and print a line for each.
    if (above != DBL_MIN && value <= above)
        report_limit(section, option, " must be above ", above);
    if (below != DBL_MAX && value >= below)
        report_limit(section, option, " must be below ", below);
    return value;
}

// Lookup and insertion share one lock, so two threads setting the same new option cannot add it
// twice. An existing option keeps its place and its leading blank lines; new sections and options
// go to the end.
void ConfigFile::set(const std::string& section, const std::string& option, const std::string& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ConfigSection* found = find_section(section);
    if (found == nullptr) {
        sections_.push_back(ConfigSection{"", section, {}});
        found = &sections_.back();
    }
    ConfigOption* entry = found->find_option(option);
    if (entry != nullptr)
        entry->value = value;
    else
        found->options.push_back(ConfigOption{"", option, value});
}

void ConfigFile::set_int(const std::string& section, const std::string& option, int value)
{
    set(section, option, std::to_string(value));
}

void ConfigFile::set_float(const std::string& section, const std::string& option, double value)
{
    // Large enough for any double: the longest "%f" text has a sign, 309 digits, the point and six
    // decimals.
    char text[512];
    // Keeps six decimals, so 0.1234567 is stored as "0.123457" and anything smaller than half a
    // millionth becomes zero.
    std::snprintf(text, sizeof text, "%f", value);
    set(section, option, text);
}

// Stores "1" or "0", which read_bool() reads back as true and false.
void ConfigFile::set_bool(const std::string& section, const std::string& option, bool value)
{
    set(section, option, value ? "1" : "0");
}
