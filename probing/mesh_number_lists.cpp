/*
 * Turns the text of an option into a vector of numbers and brings its length to what the mesh code
 * indexes. Both readers fetch the option as a string, hand it to the splitter and then repair the
 * count, so their callers get exactly two elements whatever the configuration holds. Bad input is
 * reported and replaced, not refused.
 */
#include "probing/mesh_number_lists.h"

#include "host/config_file.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

std::vector<double> parse_mesh_numbers(const std::string& text)
{
    std::vector<double> numbers;
    // Blank text has to leave here: the loop below pushes at least one piece, so it would give {0}
    // instead of the empty list that read_mesh_pair tests for.
    if (ConfigFile::trim(text).empty())
        return numbers;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty piece counts as 0, so "1,,2" gives 1, 0, 2 and a trailing comma adds a 0.
        numbers.push_back(std::strtod(piece.c_str(), nullptr));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return numbers;
}

std::vector<double> read_mesh_coordinate(const ConfigFile& config, const std::string& section,
                                         const std::string& option)
{
    std::vector<double> values = parse_mesh_numbers(config.read_string(section, option, ""));
    if (values.size() != 2) {
        std::cout << "bed_mesh: malformed value" << std::endl;
        values.resize(2, 0.0);
    }
    return values;
}

std::vector<double> read_mesh_pair(const ConfigFile& config, const std::string& section, const std::string& option,
                                   const std::string& default_text, double minimum, bool whole)
{
    std::vector<double> values = parse_mesh_numbers(config.read_string(section, option, default_text));
    if (values.empty()) {
        std::cout << "bed_mesh: malformed value" << std::endl;
        values = parse_mesh_numbers(default_text);
    }
    if (values.size() == 1)
        values.push_back(values[0]);
    values.resize(2);
    if (whole)
        for (double& value : values)
            value = std::trunc(value);
    // Compared after truncation: with `whole` and a minimum of 3, 3.7 passes as 3 and 2.9 is
    // reported as 2.
    if (minimum > values[0] || minimum > values[1])
        std::cout << "bed_mesh must have a minimum" << std::endl;
    return values;
}
