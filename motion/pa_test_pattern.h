// The G-code of the digit labels of the pressure-advance test print: each
// digit is drawn as a small seven-segment figure 2 mm wide and 4 mm high
// whose top-left corner is the origin (y grows upwards).
#pragma once

#include <string>
#include <vector>

struct PaTestPoint {
    double x;
    double y;
};

// Filament per millimetre of printed path of the test pattern.
constexpr double PA_TEST_EXTRUDE_PER_MM = 0.04632142619570279;

// "G0 X<x> Y<y>", the numbers in the default stream form (six significant
// digits, no trailing zeros).
std::string pa_test_format_travel(const PaTestPoint& point);
// "G0 X<x> Y<y> E<e>" in the same form.
std::string pa_test_format_extrude(const PaTestPoint& point, double e);
// Appends the strokes of digit ('0' to '9') with its origin at (x, y); any
// other character appends nothing.
void pa_test_generate_pattern(std::vector<std::string>& lines, char digit, double x, double y);
