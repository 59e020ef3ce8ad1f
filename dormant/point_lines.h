// The point lists of the levelling sections ("points", "z_positions"): one
// point a line. A configuration file line holds one value, so in a file the
// points of one option are separated by '|' instead ("20,20 | 200,20");
// both read the same.
#pragma once

#include <string>
#include <vector>

class ConfigFile;
class ProbePointsHelper;

// The text with every '|' turned into a line feed.
std::string point_lines(const std::string& text);

// Gives the helper the default points followed by those of the section's
// "points" option read as point lines (the helper itself reads only line
// feeds), then checks the minimum count.
void use_point_lines(ProbePointsHelper& helper, const ConfigFile& config, const std::string& section,
                     const std::vector<std::vector<double>>& defaults, int minimum);
