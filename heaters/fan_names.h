// Name lists of the automatic fans' options.
#pragma once

#include <string>
#include <vector>

class Heater;
class Printer;

// The comma-separated names, each stripped of the blanks around it, empty
// names dropped: "extruder, heater_bed" names both heaters.
std::vector<std::string> split_fan_names(const std::string& text);
// The heaters of the names, in list order; names that match no heater are
// left out.
std::vector<Heater*> find_fan_heaters(Printer& printer, const std::vector<std::string>& names);
