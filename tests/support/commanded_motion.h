// Where a G-code file leaves the tool head, worked out from the file itself
// as the G-code move state reads it: absolute and relative coordinates
// (G90, G91), absolute and relative extrusion (M82, M83), G92 offsets, G28
// to the axes' endstop positions (0 here), comments after ";" ignored. The
// extruder's position is the filament fed in total, across every G92 E.
#pragma once

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>

struct CommandedMotion {
    double position[4] = {0, 0, 0, 0};  // X, Y, Z and the filament fed, in machine terms
    double offset[4] = {0, 0, 0, 0};    // machine minus G-code coordinates
    bool absolute = true;
    bool absolute_extrusion = true;

    void run(const std::string& text)
    {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            run_line(line.substr(0, line.find(';')));
    }

    void run_line(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command))
            return;
        bool given[4] = {false, false, false, false};
        double value[4] = {0, 0, 0, 0};
        for (std::string word; words >> word;) {
            static const std::string AXES = "XYZE";
            size_t axis = AXES.find(static_cast<char>(std::toupper(static_cast<unsigned char>(word[0]))));
            if (axis != std::string::npos && word.size() > 1) {
                given[axis] = true;
                value[axis] = std::strtod(word.c_str() + 1, nullptr);
            }
        }
        if (command == "G90")
            absolute = true;
        else if (command == "G91")
            absolute = false;
        else if (command == "M82")
            absolute_extrusion = true;
        else if (command == "M83")
            absolute_extrusion = false;
        else if (command == "G28") {
            bool any = given[0] || given[1] || given[2];
            for (int axis = 0; axis < 3; ++axis)
                if (!any || given[axis])
                    position[axis] = offset[axis] = 0.0;
        } else if (command == "G92") {
            for (int axis = 0; axis < 4; ++axis)
                if (given[axis])
                    offset[axis] = position[axis] - value[axis];
        } else if (command == "G0" || command == "G1") {
            for (int axis = 0; axis < 4; ++axis) {
                if (!given[axis])
                    continue;
                bool absolute_axis = axis < 3 ? absolute : absolute && absolute_extrusion;
                position[axis] = absolute_axis ? value[axis] + offset[axis] : position[axis] + value[axis];
            }
        }
    }
};
