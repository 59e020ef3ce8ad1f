/*
 * Runs G2 and G3 arcs by cutting them into short straight G1 moves. G17, G18 and G19 only store
 * the plane, which stays in force for later arcs. cmd_G2_G3() takes the start from the G-code move
 * state, has split_arc() compute the points and passes one G1 per point straight to cmd_G1(). The
 * refusals made here throw before the first segment is sent, so a refused arc moves nothing.
 */
#include "host/gcode_arcs.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_parser.h"
#include "host/gcode_move.h"
#include "platform/log.h"
#include "host/printer.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

const double TWO_PI = 6.283185307179586;

// Pairs the axis indices (0 is X, 1 is Y, 2 is Z) with the offset letters of the two axes that
// turn; the third axis travels linearly.
struct PlaneSpec {
    ArcAxes axes;
    const char* offset1;
    const char* offset2;
};

// Indexed by the plane number: G17, G18, G19.
const PlaneSpec PLANES[3] = {
    {{0, 1, 2}, "I", "J"},
    {{0, 2, 1}, "I", "K"},
    {{1, 2, 0}, "J", "K"},
};

// Plain decimals: 0.00001 gives "0.000010", where exponent notation would put a letter into the
// parameter value.
std::string format_number(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// Refuses the command with a reason that reaches the log.
[[noreturn]] void refuse(const std::string& reason)
{
    LOG_ERROR("gcode", "%s\n", reason.c_str());
    throw std::runtime_error(reason);
}

} // namespace

// The handlers capture this object, so it must outlive their use by the dispatcher. The printer's
// configuration and dispatcher must exist before it is built.
ArcSupport::ArcSupport(Printer& printer, const std::string& section) : printer_(printer)
{
    resolution_ = printer_.configfile()->read_float(section, "resolution", 1.0, DBL_MIN, DBL_MAX, 0.0);
    // The getter reports a value at or below 0 but keeps it; such a value would
    // give an unbounded segment count.
    if (!(resolution_ > 0.0))
        resolution_ = 1.0;
    GCodeDispatch& gcode = *printer_.gcode();
    gcode.register_command("G2", [this](GCodeCommand& cmd) { cmd_G2_G3(cmd); });
    gcode.register_command("G3", [this](GCodeCommand& cmd) { cmd_G2_G3(cmd); });
    gcode.register_command("G17", [this](GCodeCommand& cmd) { cmd_G17(cmd); });
    gcode.register_command("G18", [this](GCodeCommand& cmd) { cmd_G18(cmd); });
    gcode.register_command("G19", [this](GCodeCommand& cmd) { cmd_G19(cmd); });
}

void ArcSupport::cmd_G17(GCodeCommand& /*cmd*/)
{
    plane_ = 0;
}

void ArcSupport::cmd_G18(GCodeCommand& /*cmd*/)
{
    plane_ = 1;
}

void ArcSupport::cmd_G19(GCodeCommand& /*cmd*/)
{
    plane_ = 2;
}

void ArcSupport::cmd_G2_G3(GCodeCommand& cmd)
{
    GCodeMove* gcode_move = printer_.gcode_move();
    if (gcode_move == nullptr)
        refuse(cmd.command_name() + " refused: no G-code move state");
    GCodeCommand::Parameters params;
    cmd.parameters(params);
    // Tests for presence, not value, so "R0" is refused as well.
    if (params.count("R") != 0)
        refuse(cmd.command_name() + " with R is not supported: give the arc centre with I, J or K");

    const GCodeMoveStatus status = gcode_move->get_status();
    const std::array<double, 4>& start = status.base_position;
    // An axis left out of the command keeps its start coordinate.
    const ArcPoint end = {cmd.get_float("X", start[0]), cmd.get_float("Y", start[1]),
                          cmd.get_float("Z", start[2])};
    const PlaneSpec& plane = PLANES[plane_];
    // Only the offsets of the active plane are read; under G17 a K has no effect.
    const double offset1 = cmd.get_float(plane.offset1, 0.0);
    const double offset2 = cmd.get_float(plane.offset2, 0.0);
    const bool has_e = params.count("E") != 0;
    const double e = cmd.get_float("E", 0.0);
    const bool has_f = params.count("F") != 0;
    const double f = cmd.get_float("F", 0.0);

    // The name as looked up: "G2" followed by a tab or CR found this handler too.
    const bool clockwise = gcode_lookup_name(cmd.command_name()) == "G2";
    const std::vector<ArcPoint> points = split_arc(start, end, offset1, offset2, clockwise, plane.axes);

    // With absolute extrusion from 4 to 10 over three points, the segments get E 6, 8 and 10. With
    // relative extrusion, E 6 over three points gives each segment 2, as e_running stays at 0.
    const double e_start = status.absolute_extrude ? start[3] : 0.0;
    const double e_per_point = has_e ? (e - e_start) / static_cast<double>(points.size()) : 0.0;
    double e_running = e_start;
    GCodeDispatch& gcode = *printer_.gcode();
    for (const ArcPoint& point : points) {
        GCodeCommand::Parameters segment = {
            {"X", format_number(point[0])},
            {"Y", format_number(point[1])},
            {"Z", format_number(point[2])},
        };
        if (e_per_point != 0.0) {
            double value = e_per_point + e_running;
            segment["E"] = format_number(value);
            if (status.absolute_extrude)
                e_running = value;
        }
        if (has_f)
            segment["F"] = format_number(f);
        GCodeCommand move = gcode.make_command("G1", "G1", segment);
        gcode_move->cmd_G1(move);
    }
}

std::vector<ArcPoint> ArcSupport::split_arc(const std::array<double, 4>& start, const ArcPoint& end,
                                            double offset1, double offset2, bool clockwise,
                                            const ArcAxes& axes) const
{
    const int a = axes.first;
    const int b = axes.second;
    const int h = axes.helical;
    const double centre_a = start[a] + offset1;
    const double centre_b = start[b] + offset2;
    // Vector from the centre back to the start; ta and tb below point from the centre to the end.
    const double rp = -offset1;
    const double rq = -offset2;
    const double ta = end[a] - centre_a;
    const double tb = end[b] - centre_b;

    // The signed angle from start to end, first brought to 0 or above, then made negative for
    // clockwise. From (0,0) to (10,10) with I10 J0 it is -90 degrees, which becomes 270 for G3 and
    // -90 again for G2.
    double angle = std::atan2(rp * tb - rq * ta, rp * ta + rq * tb);
    if (angle < 0.0)
        angle += TWO_PI;
    if (clockwise)
        angle -= TWO_PI;
    // An end equal to the start means a full circle. Clockwise already has -TWO_PI at this point,
    // so this serves the counter-clockwise case.
    if (angle == 0.0 && start[a] == end[a] && start[b] == end[b])
        angle = TWO_PI;

    const double linear_travel = end[h] - start[h];
    const double flat_length = angle * std::hypot(offset1, offset2);
    const double total_length =
        linear_travel != 0.0 ? std::hypot(flat_length, linear_travel) : std::fabs(flat_length);
    // Rounded down, so segments are usually a little longer than the resolution: the quarter
    // circle above is 15.7 mm long and gives 15 at 1.0 mm.
    const double segments = std::floor(total_length / resolution_);
    // The negated test also refuses NaN, and it must come before the cast to int. The message
    // spells out the limit, so keep it in step with MAX_SEGMENTS.
    if (!(segments <= MAX_SEGMENTS))
        refuse("Arc refused: " + format_number(total_length) + " mm at resolution " + format_number(resolution_) +
               " needs more than 10000 segments");

    std::vector<ArcPoint> points;
    if (segments > 1.0) {
        const int n = static_cast<int>(segments);
        const double angle_step = angle / n;
        const double linear_step = linear_travel / n;
        points.reserve(n);
        // Stops before n, because the last point is the given end. Each point is turned from the
        // start vector, not from the point before, so rounding does not add up.
        for (int i = 1; i < n; ++i) {
            const double c = std::cos(i * angle_step);
            const double s = std::sin(i * angle_step);
            ArcPoint point{};
            point[a] = centre_a + rp * c - rq * s;
            point[b] = centre_b + rp * s + rq * c;
            point[h] = start[h] + i * linear_step;
            points.push_back(point);
        }
    }
    // The exact end closes the list, even if it lies off the circle. The list is therefore never
    // empty, which the division by its size in cmd_G2_G3() needs.
    points.push_back(end);
    return points;
}
