// Arc moves: G2 (clockwise) and G3 (counter-clockwise) in the plane chosen by
// G17 (XY), G18 (XZ) or G19 (YZ). An arc is cut into straight segments about
// `resolution` mm long, each run as a G1 through the G-code move state, so arcs
// follow its modes, factors and move transforms.
#pragma once

#include <array>
#include <string>
#include <vector>

class GCodeCommand;
class Printer;

// Axis indices (0 X, 1 Y, 2 Z) of an arc plane: the two plane axes, then the
// helical axis.
struct ArcAxes {
    int first;
    int second;
    int helical;
};

// One segment end point: X, Y, Z.
using ArcPoint = std::array<double, 3>;

class ArcSupport {
public:
    // More segments than this make an arc a refused command.
    static constexpr double MAX_SEGMENTS = 10000.0;

    ArcSupport(Printer& printer, const std::string& section);
    ArcSupport(const ArcSupport&) = delete;
    ArcSupport& operator=(const ArcSupport&) = delete;

    void cmd_G2_G3(GCodeCommand& cmd);
    void cmd_G17(GCodeCommand& cmd);
    void cmd_G18(GCodeCommand& cmd);
    void cmd_G19(GCodeCommand& cmd);

    // Segment end points of the arc from start to end around the centre at
    // (start[first] + offset1, start[second] + offset2); the last is the end point.
    std::vector<ArcPoint> split_arc(const std::array<double, 4>& start, const ArcPoint& end, double offset1,
                                    double offset2, bool clockwise, const ArcAxes& axes) const;

    double resolution() const { return resolution_; }
    int plane() const { return plane_; }

private:
    Printer& printer_;
    double resolution_;
    int plane_ = 0;
};
