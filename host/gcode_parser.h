// Turns one G-code line into a command name and parameters, in one of two
// forms: classic lines ("G1 X10", "N7 G28") where every letter names the
// run of characters after it, and KEY=VALUE lines ("SET_GCODE_OFFSET Z=0.1").
#pragma once

#include <map>
#include <string>

struct ParsedGCode {
    std::string name;  // as parsed; may be empty
    std::string line;  // the line as the command keeps it (upper case in the classic form)
    std::map<std::string, std::string> parameters;
};

// Upper-cases the text in place; true when it then begins with an upper-case
// letter followed by a decimal digit.
bool gcode_is_classic(std::string& text);

// Parses a line whose outer spaces are already removed.
ParsedGCode parse_gcode_line(const std::string& line);

// The command name as looked up: without white space and NUL characters.
std::string gcode_lookup_name(const std::string& name);

// The line as the logs may show it: safe text, and for the commands whose
// words are secret (M8821 carries a Wi-Fi pass phrase) only the command name.
std::string gcode_line_for_log(const std::string& line);
