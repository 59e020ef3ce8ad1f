// One parsed G-code line as a command handler sees it: the name, the whole
// line, the parameters by name (values as parsed, spaces kept), whether an
// acknowledgement is owed, and the two reply functions, which write to the log.
//
// Getters: an absent parameter gives the default; a value that is no (finite)
// number throws std::invalid_argument or std::out_of_range ("stoi", "stod",
// "stof"); a value beyond a limit prints "error on <line>: <name>must have ..."
// on standard output and gives the default. Limits at the type's extremes
// (INT_MIN/INT_MAX, DBL_MIN/DBL_MAX, FLT_MIN/FLT_MAX) are not checked.
#pragma once

#include <cfloat>
#include <climits>
#include <functional>
#include <map>
#include <string>

class GCodeDispatch;

class GCodeCommand {
public:
    using Parameters = std::map<std::string, std::string>;

    // Replies go through the dispatcher of the process's Printer.
    GCodeCommand(const std::string& command_name, const std::string& command_line, const Parameters& parameters,
                 bool need_ack);
    // Replies go through the given dispatcher (or straight to the log when null).
    GCodeCommand(GCodeDispatch* dispatch, const std::string& command_name, const std::string& command_line,
                 const Parameters& parameters, bool need_ack);

    const std::string& command_name() const { return command_name_; }
    const std::string& command_line() const { return command_line_; }
    // The line as it was received, before the classic form upper-cased it
    // (commands that carry free text, such as network names, read this).
    const std::string& received_line() const { return received_line_.empty() ? command_line_ : received_line_; }
    void set_received_line(const std::string& line) { received_line_ = line; }

    std::string get(const std::string& name, const std::string& default_value) const;
    int get_int(const std::string& name, int default_value, int minimum = INT_MIN, int maximum = INT_MAX) const;
    double get_float(const std::string& name, double default_value, double minimum = DBL_MIN,
                     double maximum = DBL_MAX, double above = DBL_MIN, double below = DBL_MAX) const;
    float get_float_single(const std::string& name, float default_value, float minimum = FLT_MIN,
                           double maximum = FLT_MAX, double above = FLT_MIN, double below = FLT_MAX) const;
    // Replaces the destination's content with a copy of the parameters.
    void parameters(Parameters& destination) const;

    // "ok" (or "ok " + message) when an acknowledgement is owed: clears it and
    // returns true; false when none is owed.
    bool acknowledge(const std::string& message);
    // The acknowledgement text formed so far ("" when none).
    const std::string& acknowledgement_text() const { return acknowledgement_; }

    // The command line after the command name and one following space.
    std::string raw_parameters() const;
    // For "N<n> <name> KEY=VALUE..." lines: stores the words from the third on.
    void parse_key_values();

    std::function<void(const std::string& text, bool log)> respond_info;
    std::function<void(const std::string& text)> respond_raw;

private:
    const std::string* find(const std::string& name) const;
    template <typename T>
    bool report_limit(const std::string& name, const char* phrase, T limit) const;
    // False (after reporting it) when the value breaks a limit; smallest and
    // largest are the values that stand for no limit.
    template <typename T>
    bool within_float_limits(const std::string& name, T value, T minimum, T no_minimum, double maximum,
                             double above, double below, double smallest, double largest) const;

    std::string command_name_;
    std::string command_line_;
    std::string received_line_;
    Parameters parameters_;
    bool need_ack_;
    std::string acknowledgement_;
};
