// The digit labels of the pressure-advance test print: the strokes of every
// digit from the six corner points, the number forms of the lines, and
// characters that are no digit.
#include "motion/pa_test_pattern.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Default stream output keeps six significant digits, drops trailing zeros and turns to an
// exponent at a million: 0.18528570 prints as 0.185286, 180.0 as 180 and 1234567 as 1.23457e+06.
// The texts are compared whole, so a changed precision or a fixed format fails here.
TEST(PaTestPattern, NumbersTakeTheDefaultStreamForm)
{
    EXPECT_EQ(pa_test_format_travel({180.0, 22.5}), "G0 X180 Y22.5");
    EXPECT_EQ(pa_test_format_travel({-1.25, 0.0}), "G0 X-1.25 Y0");
    EXPECT_EQ(pa_test_format_extrude({182.0, 18.5}, PA_TEST_EXTRUDE_PER_MM * 4.0), "G0 X182 Y18.5 E0.185286");
    EXPECT_EQ(pa_test_format_extrude({20.125, 1e-3}, PA_TEST_EXTRUDE_PER_MM * 2.0), "G0 X20.125 Y0.001 E0.0926429");
    EXPECT_EQ(pa_test_format_extrude({1234567.0, 3.0}, 1.0), "G0 X1.23457e+06 Y3 E1");
    // The amounts of the pattern, to the last bit.
    EXPECT_EQ(PA_TEST_EXTRUDE_PER_MM * 150.0, 6.948213929355419);
    // EXPECT_EQ compares doubles exactly; the six-digit texts above would not show a small drift
    // of the constant.
    EXPECT_EQ(PA_TEST_EXTRUDE_PER_MM * 4.0, 0.18528570478281117);
    EXPECT_EQ(PA_TEST_EXTRUDE_PER_MM * 2.0, 0.09264285239140559);
}

struct DigitCase {
    const char* name;
    char digit;
    // Empty for a character that is no digit, where nothing may be appended.
    std::vector<std::string> lines;  // with the origin (10, 20)
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const DigitCase& c, std::ostream* out)
{
    *out << c.name;
}

// Corner points at the origin (10, 20): P0 (10,20), P1 (12,20), P2 (12,18),
// P3 (10,18), P4 (10,16), P5 (12,16).
const char* const E2 = " E0.0926429";
// The amount for a 4 mm stroke down or up a whole side, such as P1 to P5; E2 belongs to the 2 mm
// strokes.
const char* const E4 = " E0.185286";
std::string t(const char* point)
{
    return std::string("G0 ") + point;
}
std::string e(const char* point, const char* amount)
{
    return std::string("G0 ") + point + amount;
}
const char* const P0 = "X10 Y20";
const char* const P1 = "X12 Y20";
const char* const P2 = "X12 Y18";
const char* const P3 = "X10 Y18";
const char* const P4 = "X10 Y16";
const char* const P5 = "X12 Y16";

// The order of the strokes matters, as the lines are compared in sequence. A t() after the first
// line is a jump without extrusion: the three ends its outline at P4 and travels to P2 for the
// middle bar.
const DigitCase DIGIT_CASES[] = {
    {"zero", '0', {t(P0), e(P1, E2), e(P5, E4), e(P4, E2), e(P0, E4)}},
    {"one", '1', {t(P1), e(P5, E4)}},
    {"two", '2', {t(P0), e(P1, E2), e(P2, E2), e(P3, E2), e(P4, E2), e(P5, E2)}},
    {"three_with_a_second_travel", '3', {t(P0), e(P1, E2), e(P5, E4), e(P4, E2), t(P2), e(P3, E2)}},
    {"four_with_a_second_travel", '4', {t(P0), e(P3, E2), e(P2, E2), t(P1), e(P5, E4)}},
    {"five", '5', {t(P1), e(P0, E2), e(P3, E2), e(P2, E2), e(P5, E2), e(P4, E2)}},
    {"six", '6', {t(P1), e(P0, E2), e(P4, E4), e(P5, E2), e(P2, E2), e(P3, E2)}},
    {"seven", '7', {t(P0), e(P1, E2), e(P5, E4)}},
    {"eight_without_lifting", '8', {t(P2), e(P3, E2), e(P4, E2), e(P5, E2), e(P1, E4), e(P0, E2), e(P3, E2)}},
    {"nine", '9', {t(P5), e(P1, E4), e(P0, E2), e(P3, E2), e(P2, E2)}},
    {"letter", 'a', {}},
    {"space", ' ', {}},
    {"nul", '\0', {}},
};

class PaTestDigits : public ::testing::TestWithParam<DigitCase> {};

TEST_P(PaTestDigits, StrokesFollowTheTableAndAreAppended)
{
    const DigitCase& c = GetParam();
    // The line already present must survive in front, which shows that the generator appends and
    // leaves the vector alone for a non-digit.
    std::vector<std::string> lines{"G1 E5 F2400"};
    pa_test_generate_pattern(lines, c.digit, 10.0, 20.0);
    std::vector<std::string> expected{"G1 E5 F2400"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(PaTestPattern, PaTestDigits, ::testing::ValuesIn(DIGIT_CASES), case_name<DigitCase>);

TEST(PaTestPattern, TheFirstLabelOfTheDefaultPrintIsOneStrokeBesideItsLine)
{
    std::vector<std::string> lines;
    // The origin is (180, 22.5), so the stroke of the one runs from P1 at (182, 22.5) to P5 at
    // (182, 18.5), 4 mm long.
    pa_test_generate_pattern(lines, '1', 20.0 + 160.0, 20.0 + 2.5);
    EXPECT_EQ(lines, (std::vector<std::string>{"G0 X182 Y22.5", "G0 X182 Y18.5 E0.185286"}));
}

} // namespace
