// The number lists of the bed-mesh options: a text split at every ",", each
// piece read as a decimal number by the C library (a piece that is no
// number gives 0). Messages go to standard output.
#pragma once

#include <string>
#include <vector>

class ConfigFile;

std::vector<double> parse_mesh_numbers(const std::string& text);

// A list that must hold exactly two numbers: any other count prints
// "bed_mesh: malformed value"; a list too short to use is filled up with 0
// (an absent corner is no corner), one too long keeps its first two.
std::vector<double> read_mesh_coordinate(const ConfigFile& config, const std::string& section,
                                         const std::string& option);

// A pair with a minimum: one value stands for both; an empty list takes the
// default text's values (with the malformed-value message); a value below
// the minimum prints "bed_mesh must have a minimum" and stays in use. With
// `whole` the integer part of each number is taken.
std::vector<double> read_mesh_pair(const ConfigFile& config, const std::string& section, const std::string& option,
                                   const std::string& default_text, double minimum, bool whole);
