// A settings code as data: the configuration option(s) it edits, the family
// that says how it reads its parameters and writes the value, and what the
// family needs besides (a pin name, a list's members, a command to forward
// the value to). One row per code; the tables list them per family of
// options, and one routine applies any row.
#pragma once

#include <cfloat>
#include <string>
#include <vector>

enum class SettingsFamily {
    Float,         // get_float / read_float, written "%f"
    Int,           // get_int / read_int, written "%d"
    IntFromFloat,  // get_float / read_float, truncated toward zero, written "%d"
    String,        // get / read_string, written as it is
    Pin,           // S 1 writes the pin, S -1 the inverted pin, else nothing
    List,          // one letter per member (default 1); the chosen names, each followed by ","
    Forwarding,    // as Float, then the value is run as a command
};

// Which of the two configurations a code edits.
enum class SettingsTarget { Printer, Protected };

// One parameter and the option it sets; for a list, a member's letter and the
// name it stands for (option holds the name).
struct SettingsField {
    std::string letter;
    std::string option;
    double default_value = 0.0;
    std::string default_text;
    // The limits the option's own configuration getter applies at start-up
    // (the no-limit values when it has none): a value beyond them would
    // stop the next start, so the code refuses it.
    double minimum = DBL_MIN;
    double maximum = DBL_MAX;
    double above = DBL_MIN;
    double below = DBL_MAX;
};

struct SettingsCode {
    std::string code;
    SettingsFamily family = SettingsFamily::Float;
    SettingsTarget target = SettingsTarget::Printer;
    std::string section;
    std::vector<SettingsField> fields;
    std::string list_option;     // List: the option that receives the names
    std::string pin;             // Pin: the board pin
    std::string command_prefix;  // Forwarding: the command text before the value
};

// Row builders, so that the tables read like the rows they stand for.
SettingsCode float_code(const std::string& code, const std::string& section, const std::string& option,
                        double default_value);
SettingsCode int_code(const std::string& code, const std::string& section, const std::string& option,
                      double default_value);
SettingsCode int_from_float_code(const std::string& code, const std::string& section, const std::string& option,
                                 double default_value);
SettingsCode string_code(const std::string& code, const std::string& section, const std::string& option,
                         const std::string& default_text);
// The PID codes: P, I and D set "pid_Kp", "pid_Ki" and "pid_Kd".
SettingsCode pid_code(const std::string& code, const std::string& section, double kp, double ki, double kd);
SettingsCode pin_code(const std::string& code, const std::string& section, const std::string& option,
                      const std::string& pin);
SettingsCode list_code(const std::string& code, const std::string& section, const std::string& option,
                       const std::vector<std::pair<std::string, std::string>>& members);
SettingsCode forwarding_code(const std::string& code, const std::string& section, const std::string& option,
                             double default_value, const std::string& command_prefix);
// The same row, editing the protected configuration.
SettingsCode in_protected(SettingsCode row);
// The same row, with the limits of the option's configuration getter.
SettingsCode bounded(SettingsCode row, double minimum, double maximum = DBL_MAX, double above = DBL_MIN,
                     double below = DBL_MAX);

// The tables, each in code order.
const std::vector<SettingsCode>& motion_settings_codes();  // steppers, extruder, heaters
const std::vector<SettingsCode>& system_settings_codes();  // fans, drivers, levelling, probes, system, forwarding
const std::vector<SettingsCode>& pin_and_list_codes();
