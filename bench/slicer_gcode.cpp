/*
 * Writes the G-code of a round part layer by layer while tracking what the lines do to the
 * machine. write_slicer_gcode drives one Writer: on each layer it changes Z, then perimeter and
 * infill work out points and pass them to travel and extrude_to, which print the moves. The
 * Writer's SlicerEnd is both the position the next move is measured from and the result handed
 * back, so a motion line has to go through the methods that update it, not through line alone.
 */
#include "bench/slicer_gcode.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double PI = 3.14159265358979323846;

class Writer {
public:
    Writer(std::ostream& out, const SlicerPart& part) : out_(out), part_(part)
    {
        const double filament_area = PI * part.filament_diameter * part.filament_diameter / 4.0;
        // Filament length per mm of path: the line's cross-section, taken as a rectangle, over the
        // filament's. The defaults give 0.45 * 0.2 / 2.405, about 0.0374.
        e_per_mm_ = part.line_width * part.layer_height / filament_area;
    }

    // The attribute counts the implicit this, hence 2 and 3. Text beyond 159 characters is cut
    // off.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        out_ << text << '\n';
    }

    // Retracted and lifted over the part, lowered again; the filament comes
    // back with the next extrusion.
    void travel(double x, double y)
    {
        retract();
        hop(end_.z + part_.z_hop);
        move_xy(x, y, 0.0, part_.travel_speed);
        // end_.z includes the lift by now, so this returns to the layer's height, for example 0.2,
        // 0.6, 0.2.
        hop(end_.z - part_.z_hop);
    }
    void extrude_to(double x, double y, double speed)
    {
        unretract();
        const double length = std::hypot(x - end_.x, y - end_.y);
        move_xy(x, y, length * e_per_mm_, speed);
    }
    void layer_change(int layer, double z)
    {
        line(";LAYER:%d", layer);
        // The filament stays back after this, so the layer's first travel does not retract a
        // second time.
        retract();
        line("G1 Z%.3f F600", z);
        count(std::fabs(z - end_.z), 10.0);
        end_.z = z;
    }
    SlicerEnd& end() { return end_; }

private:
    void move_xy(double x, double y, double e, double speed)
    {
        // Rounded as written, so that the end position is the file's own.
        char xs[32], ys[32], es[32];
        std::snprintf(xs, sizeof(xs), "%.3f", x);
        std::snprintf(ys, sizeof(ys), "%.3f", y);
        std::snprintf(es, sizeof(es), "%.5f", e);
        const double rx = std::atof(xs), ry = std::atof(ys), re = std::atof(es);
        const double length = std::hypot(rx - end_.x, ry - end_.y);
        // A target that rounds to the current position writes no line and adds no time, move or
        // filament.
        if (length < 1e-9)
            return;
        const int feed = static_cast<int>(speed * 60.0);
        if (e != 0.0)
            line("G1 X%s Y%s E%s F%d", xs, ys, es, feed);
        else
            line("G0 X%s Y%s F%d", xs, ys, feed);
        count(length, speed);
        end_.x = rx;
        end_.y = ry;
        // Adds the rounded amount, so the sum matches the E values in the text.
        end_.e += re;
    }
    void retract()
    {
        if (retracted_)
            return;
        retracted_ = true;
        line("G1 E-%.3f F%d", part_.retract, static_cast<int>(part_.retract_speed * 60.0));
        count(part_.retract, part_.retract_speed);
        end_.e -= part_.retract;
    }
    void unretract()
    {
        if (!retracted_)
            return;
        retracted_ = false;
        line("G1 E%.3f F%d", part_.retract, static_cast<int>(part_.retract_speed * 60.0));
        count(part_.retract, part_.retract_speed);
        end_.e += part_.retract;
    }
    void hop(double z)
    {
        line("G1 Z%.3f F600", z);
        // Up and down both cover z_hop; F600 is 600 mm/min, the 10 mm/s used here.
        count(part_.z_hop, 10.0);
        end_.z = z;
    }
    void count(double length, double speed)
    {
        end_.seconds += length / speed;
        ++end_.moves;
    }

    std::ostream& out_;
    const SlicerPart& part_;
    double e_per_mm_ = 0.0;
    bool retracted_ = false;
    SlicerEnd end_;
};

// The infill lines of a layer: parallel chords of the circle of `radius`,
// line_width apart, along x on even layers and along y on odd ones, joined
// end to end in a zig-zag.
void infill(Writer& w, const SlicerPart& part, int layer, double radius)
{
    const bool along_x = layer % 2 == 0;
    // A default layer has radius 8.875: 39.44 spacings fit, giving 38 chords at offsets -8.425 to
    // 8.225. A radius too small for two spacings gives no infill.
    const int count = static_cast<int>(std::floor(2.0 * radius / part.line_width)) - 1;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const double offset = -radius + part.line_width * (i + 1);
        const double half = std::sqrt(std::max(0.0, radius * radius - offset * offset));
        if (half < part.line_width)
            continue;
        double a = -half, b = half;
        // Odd chords run backwards, so each starts near the end of the one before and the extruded
        // link between them stays short.
        if (i % 2 == 1)
            std::swap(a, b);
        auto point = [&](double along, double across, double* x, double* y) {
            *x = part.center_x + (along_x ? along : across);
            *y = part.center_y + (along_x ? across : along);
        };
        double x0, y0, x1, y1;
        point(a, offset, &x0, &y0);
        point(b, offset, &x1, &y1);
        if (first)
            w.travel(x0, y0);
        else
            w.extrude_to(x0, y0, part.infill_speed);
        w.extrude_to(x1, y1, part.infill_speed);
        first = false;
    }
}

void perimeter(Writer& w, const SlicerPart& part, int layer, double radius)
{
    // Radius 9.775 with 0.5 mm segments gives 122.8, rounded up to 123. The last segment ends a
    // full turn from the start and closes the loop.
    const int segments = std::max(8, static_cast<int>(std::ceil(2.0 * PI * radius / part.segment)));
    // Each layer starts a little further round, as slicers spread the seams.
    const double start = 0.7 * layer;
    w.travel(part.center_x + radius * std::cos(start), part.center_y + radius * std::sin(start));
    for (int i = 1; i <= segments; ++i) {
        const double angle = start + 2.0 * PI * i / segments;
        w.extrude_to(part.center_x + radius * std::cos(angle), part.center_y + radius * std::sin(angle),
                     part.perimeter_speed);
    }
}

} // namespace

SlicerEnd write_slicer_gcode(std::ostream& out, const SlicerPart& part)
{
    Writer w(out, part);
    w.line("; generated: round part %.1f mm, %d layers", part.diameter, part.layers);
    if (part.heat) {
        w.line("M140 S60");
        w.line("M104 S210");
        // Both heaters were set above without waiting, so they warm up together; these two lines
        // wait for them.
        w.line("M190 S60");
        w.line("M109 S210");
    }
    w.line("G90");
    // Relative extrusion, since each move writes only its own E; X, Y and Z are absolute.
    w.line("M83");
    w.line("M107");
    for (int layer = 0; layer < part.layers; ++layer) {
        const double z = part.first_layer_z + part.layer_height * layer;
        w.layer_change(layer, z);
        if (layer == 1) {
            w.line("M106 S255");
            if (part.heat)
                w.line("M104 S205");
        }
        const double outer = part.diameter / 2.0 - part.line_width / 2.0;
        // Innermost first: radii 9.325, then 9.775 by default. The outer path lies half a line
        // width inside the diameter.
        for (int p = part.perimeters - 1; p >= 0; --p)
            perimeter(w, part, layer, outer - p * part.line_width);
        infill(w, part, layer, outer - part.perimeters * part.line_width);
    }
    w.line("M107");
    if (part.heat) {
        w.line("M104 S0");
        w.line("M140 S0");
    }
    return w.end();
}

SlicerPart full_size_part()
{
    SlicerPart part;
    part.diameter = 50.0;
    part.layers = 60;
    part.perimeters = 3;
    return part;
}
