/*
 * Turns one decimal digit into G-code lines that draw it. The digit picks a row of a stroke table;
 * each stroke names one of six corner points, placed relative to the caller's origin, and becomes
 * a travel or an extruding line added to the caller's vector. The extruded amount comes from the
 * stroke's kind rather than from measured distance, so table and corner geometry must agree.
 */
#include "motion/pa_test_pattern.h"

#include <sstream>

namespace {

// A stroke of a digit: a travel (no filament) or an extrusion along a side
// of 2 or 4 mm, to one of the six corner points.
enum class Stroke { Travel, Side2, Side4 };

// The kind must match the distance from the previous stroke's point to this one: points 1 to 5 are
// 4 mm apart and need Side4.
struct DigitStroke {
    Stroke kind;
    int point;
};

// Entries past count are zero-filled and would read as travels to point 0, so loops must stop at
// count.
struct DigitStrokes {
    int count;
    DigitStroke strokes[7];
};

// Corner points: 0 top left, 1 top right, 2 middle right, 3 middle left,
// 4 bottom left, 5 bottom right.
const DigitStrokes DIGITS[10] = {
    {5, {{Stroke::Travel, 0}, {Stroke::Side2, 1}, {Stroke::Side4, 5}, {Stroke::Side2, 4}, {Stroke::Side4, 0}}},
    {2, {{Stroke::Travel, 1}, {Stroke::Side4, 5}}},
    {6,
     {{Stroke::Travel, 0}, {Stroke::Side2, 1}, {Stroke::Side2, 2}, {Stroke::Side2, 3}, {Stroke::Side2, 4},
      {Stroke::Side2, 5}}},
    {6,
     {{Stroke::Travel, 0}, {Stroke::Side2, 1}, {Stroke::Side4, 5}, {Stroke::Side2, 4}, {Stroke::Travel, 2},
      {Stroke::Side2, 3}}},
    {5, {{Stroke::Travel, 0}, {Stroke::Side2, 3}, {Stroke::Side2, 2}, {Stroke::Travel, 1}, {Stroke::Side4, 5}}},
    {6,
     {{Stroke::Travel, 1}, {Stroke::Side2, 0}, {Stroke::Side2, 3}, {Stroke::Side2, 2}, {Stroke::Side2, 5},
      {Stroke::Side2, 4}}},
    {6,
     {{Stroke::Travel, 1}, {Stroke::Side2, 0}, {Stroke::Side4, 4}, {Stroke::Side2, 5}, {Stroke::Side2, 2},
      {Stroke::Side2, 3}}},
    {3, {{Stroke::Travel, 0}, {Stroke::Side2, 1}, {Stroke::Side4, 5}}},
    {7,
     {{Stroke::Travel, 2}, {Stroke::Side2, 3}, {Stroke::Side2, 4}, {Stroke::Side2, 5}, {Stroke::Side4, 1},
      {Stroke::Side2, 0}, {Stroke::Side2, 3}}},
    {5, {{Stroke::Travel, 5}, {Stroke::Side4, 1}, {Stroke::Side2, 0}, {Stroke::Side2, 3}, {Stroke::Side2, 2}}},
};

// Returns the stream so that the extruding form can append its E word.
std::ostringstream& travel_text(std::ostringstream& out, const PaTestPoint& point)
{
    out << "G0 X" << point.x << " Y" << point.y;
    return out;
}

} // namespace

std::string pa_test_format_travel(const PaTestPoint& point)
{
    std::ostringstream out;
    travel_text(out, point);
    return out.str();
}

std::string pa_test_format_extrude(const PaTestPoint& point, double e)
{
    std::ostringstream out;
    // E is the filament of this stroke alone, not a running total: 2 mm gives 0.0926429.
    travel_text(out, point) << " E" << e;
    return out.str();
}

void pa_test_generate_pattern(std::vector<std::string>& lines, char digit, double x, double y)
{
    // Must come before the table lookup, which would otherwise index outside the ten rows.
    if (digit < '0' || digit > '9')
        return;
    const PaTestPoint points[6] = {{x, y},         {x + 2.0, y},       {x + 2.0, y - 2.0},
                                   {x, y - 2.0},   {x, y - 4.0},       {x + 2.0, y - 4.0}};
    // Digit '1' at (10, 20) yields "G0 X12 Y20", then "G0 X12 Y16 E0.185286".
    const DigitStrokes& strokes = DIGITS[digit - '0'];
    for (int i = 0; i < strokes.count; ++i) {
        const DigitStroke& stroke = strokes.strokes[i];
        const PaTestPoint& point = points[stroke.point];
        switch (stroke.kind) {
        case Stroke::Travel:
            lines.push_back(pa_test_format_travel(point));
            break;
        case Stroke::Side2:
            lines.push_back(pa_test_format_extrude(point, PA_TEST_EXTRUDE_PER_MM * 2.0));
            break;
        case Stroke::Side4:
            lines.push_back(pa_test_format_extrude(point, PA_TEST_EXTRUDE_PER_MM * 4.0));
            break;
        }
    }
}
