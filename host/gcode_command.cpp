/*
 * Holds one parsed G-code line while its handler runs and turns its text parameters into checked
 * values. The numeric getters look a name up through find, convert the text and then test the
 * limits, so absent, unreadable and out-of-range values leave by three ways: default, exception,
 * message plus default. Replies go through two functions bound at construction. The
 * acknowledgement is only formed here as text, for the dispatcher to collect.
 */
#include "host/gcode_command.h"

#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/string_helpers.h"

#include <cctype>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace {

// A value that is not finite (nan, inf) would pass every limit: it counts as no number.
template <typename T>
T finite_or_throw(T value, const char* conversion)
{
    if (!std::isfinite(value))
        throw std::invalid_argument(conversion);
    return value;
}

} // namespace

GCodeCommand::GCodeCommand(const std::string& command_name, const std::string& command_line,
                           const Parameters& parameters, bool need_ack)
    : GCodeCommand(get_printer()->gcode(), command_name, command_line, parameters, need_ack)
{
}

// The reply functions keep the bare dispatcher pointer, so a command must not reply after that
// dispatcher is gone.
GCodeCommand::GCodeCommand(GCodeDispatch* dispatch, const std::string& command_name,
                           const std::string& command_line, const Parameters& parameters, bool need_ack)
    : command_name_(command_name), command_line_(command_line), parameters_(parameters), need_ack_(need_ack)
{
    if (dispatch != nullptr) {
        respond_info = [dispatch](const std::string& text, bool log) { dispatch->reply_info(text, log); };
        respond_raw = [dispatch](const std::string& text) { dispatch->reply_raw(text); };
    } else {
        respond_info = [](const std::string& text, bool) { gcode_reply_to_log(text); };
        respond_raw = [](const std::string& text) { gcode_reply_to_log(text); };
    }
}

// A null result tells an absent parameter from one given without a value, which is an empty
// string; get returns that empty string, not the default.
const std::string* GCodeCommand::find(const std::string& name) const
{
    auto found = parameters_.find(name);
    return found == parameters_.end() ? nullptr : &found->second;
}

// Returns true in every case so that the getters can chain it with && behind a failed test:
// reporting then selects the default.
template <typename T>
bool GCodeCommand::report_limit(const std::string& name, const char* phrase, T limit) const
{
    // No blank between the name and the phrase: the messages read so.
    std::cout << "error on " << command_line_ << ": " << name << phrase << limit << std::endl;
    return true;
}

std::string GCodeCommand::get(const std::string& name, const std::string& default_value) const
{
    const std::string* value = find(name);
    return value == nullptr ? default_value : *value;
}

int GCodeCommand::get_int(const std::string& name, int default_value, int minimum, int maximum) const
{
    const std::string* text = find(name);
    if (text == nullptr)
        return default_value;
    // stoi reads a leading number and ignores the rest, so "12abc" gives 12 and "1.9" gives 1.
    int value = std::stoi(*text);
    if (minimum != INT_MIN && value < minimum && report_limit(name, "must have minimum of ", minimum))
        return default_value;
    if (maximum != INT_MAX && value > maximum && report_limit(name, "must have maximum of ", maximum))
        return default_value;
    return value;
}

double GCodeCommand::get_float(const std::string& name, double default_value, double minimum, double maximum,
                               double above, double below) const
{
    const std::string* text = find(name);
    if (text == nullptr)
        return default_value;
    double value = finite_or_throw(std::stod(*text), "stod");
    return within_float_limits(name, value, minimum, DBL_MIN, maximum, above, below, DBL_MIN, DBL_MAX)
               ? value
               : default_value;
}

float GCodeCommand::get_float_single(const std::string& name, float default_value, float minimum, double maximum,
                                     double above, double below) const
{
    const std::string* text = find(name);
    if (text == nullptr)
        return default_value;
    float value = finite_or_throw(std::stof(*text), "stof");
    return within_float_limits(name, value, minimum, FLT_MIN, maximum, above, below, FLT_MIN, FLT_MAX)
               ? value
               : default_value;
}

// A value may equal minimum or maximum, but not above or below: with above at 0, a value of 0 is
// refused. A minimum of 0 is a real limit, as it differs from the tiny positive DBL_MIN or FLT_MIN
// that switches the test off.
template <typename T>
bool GCodeCommand::within_float_limits(const std::string& name, T value, T minimum, T no_minimum, double maximum,
                                       double above, double below, double smallest, double largest) const
{
    // The first violated limit is the one reported.
    return !((minimum != no_minimum && value < minimum && report_limit(name, "must have minimum of ", minimum)) ||
             (maximum != largest && value > maximum && report_limit(name, "must have maximum of ", maximum)) ||
             (above != smallest && value <= above && report_limit(name, "must be above ", above)) ||
             (below != largest && value >= below && report_limit(name, "must be below ", below)));
}

void GCodeCommand::parameters(Parameters& destination) const
{
    destination = parameters_;
}

// Only the first call that finds an acknowledgement owed forms the text, because it clears
// need_ack_. A handler can so answer "ok T:0" itself, and the dispatcher's closing call with an
// empty message changes nothing.
bool GCodeCommand::acknowledge(const std::string& message)
{
    if (!need_ack_)
        return false;
    acknowledgement_ = message.empty() ? "ok" : "ok " + message;
    need_ack_ = false;
    return true;
}

std::string GCodeCommand::raw_parameters() const
{
    std::string command = command_name_;
    if (string_starts_with(command, "M117 ") || string_starts_with(command, "M118 "))
        command = command.substr(0, 4);
    std::string raw = command_line_;
    std::string upper = raw;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A line that does not begin with the command has something before it, such as a line number,
    // and may end in a checksum. "N5 M117 Hi*33" is cut to "M117 Hi*33", then to "M117 Hi", and
    // gives "Hi". A line that begins with the command keeps its stars as text.
    if (!string_starts_with(upper, command)) {
        size_t at = upper.find(command);
        if (at != std::string::npos)
            raw = raw.substr(at);
        size_t star = raw.rfind('*');
        if (star != std::string::npos)
            raw = raw.substr(0, star);
    }
    // The bound matters when the command was not found and raw is shorter than it: substr throws
    // for a start beyond the end.
    raw = raw.substr(std::min(command.size(), raw.size()));
    if (!raw.empty() && raw[0] == ' ')
        raw = raw.substr(1);
    return raw;
}

void GCodeCommand::parse_key_values()
{
    std::vector<std::string> words = string_split(command_line_, " ");
    if (words.size() <= 2 || words[0].empty() || words[0][0] != 'N')
        return;
    // Words 0 and 1 are the line number and the name. "N10 CMD A=1 B ;x" stores A as "1" and B as
    // empty and stops at the comment; a repeated key keeps its last value.
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word[0] == ';' || word[0] == '#' || word[0] == '*')
            break;
        size_t equals = word.find('=');
        if (equals == std::string::npos)
            parameters_[word] = "";
        else
            parameters_[word.substr(0, equals)] = word.substr(equals + 1);
    }
}
