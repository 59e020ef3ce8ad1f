/*
 * Pins down how typed getters turn stored text into numbers and booleans, and what they print when
 * a limit is broken. with_value() builds a model holding a single option, and the tables run one
 * getter over many texts with standard output captured, so both the result and the exact message
 * are compared. Integers are clamped to their limits, whereas floats are reported but returned as
 * they are.
 */
#include "host/config_file.h"

#include <gtest/gtest.h>

namespace {

// The text goes in through set(), so no file is read and the path is only a name.
ConfigFile with_value(const std::string& value)
{
    ConfigFile file("/user/unused.cfg");
    file.set("sec", "opt", value);
    return file;
}

} // namespace

TEST(ConfigGetters, IntegerParsingAndClamping)
{
    // Parsing stops at the first character that does not fit, so "12abc" gives 12 and "0x10" gives
    // 0. Text without a number counts as 0, not as the default, and is then checked: "abc" with a
    // minimum of 1 is reported and returned as 1. Numbers too large for an int saturate without a
    // message.
    const struct {
        const char* value;
        int minimum, maximum;
        int expected;
        const char* printed;
    } cases[] = {
        {"5", 10, INT_MAX, 10, "error on sec: opt must have minimum of 10\n"},
        {"50", 10, 20, 20, "error on sec: opt must have maximum of 20\n"},
        {"15", 10, 20, 15, ""},
        {"12abc", INT_MIN, INT_MAX, 12, ""},
        {"1.9", INT_MIN, INT_MAX, 1, ""},
        {"0x10", INT_MIN, INT_MAX, 0, ""},
        {"abc", INT_MIN, INT_MAX, 0, ""},
        {"abc", 1, INT_MAX, 1, "error on sec: opt must have minimum of 1\n"},
        {"  -7", INT_MIN, INT_MAX, -7, ""},
        {"99999999999", INT_MIN, INT_MAX, INT_MAX, ""},
        {"-99999999999", INT_MIN, INT_MAX, INT_MIN, ""},
    };
    for (const auto& c : cases) {
        ConfigFile file = with_value(c.value);
        testing::internal::CaptureStdout();
        int got = file.read_int("sec", "opt", -1, c.minimum, c.maximum);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.value;
        EXPECT_EQ(got, c.expected) << c.value;
    }
}

TEST(ConfigGetters, FloatReportsEveryLimitAndKeepsTheValue)
{
    // DBL_MIN and DBL_MAX mean that no limit is set: -1 is less than DBL_MIN, yet no "above"
    // message is expected for it. The above and below limits are exclusive, so 5 with above 5 is
    // reported, and each broken limit prints its own line.
    const struct {
        const char* value;
        double minimum, maximum, above, below;
        double expected;
        const char* printed;
    } cases[] = {
        {"5", DBL_MIN, DBL_MAX, 5, DBL_MAX, 5, "error on sec: opt must be above 5\n"},
        {"-1", 0, DBL_MAX, DBL_MIN, -2, -1,
         "error on sec: opt must have minimum of 0\nerror on sec: opt must be below -2\n"},
        {"2000000", DBL_MIN, 1e6, DBL_MIN, DBL_MAX, 2e6, "error on sec: opt must have maximum of 1e+06\n"},
        {"0.25", DBL_MIN, 0.5, DBL_MIN, DBL_MAX, 0.25, ""},
        {"0.75", DBL_MIN, 0.5, DBL_MIN, DBL_MAX, 0.75, "error on sec: opt must have maximum of 0.5\n"},
        {"300", DBL_MIN, DBL_MAX, DBL_MIN, 300, 300, "error on sec: opt must be below 300\n"},
        {"1e3x", DBL_MIN, DBL_MAX, DBL_MIN, DBL_MAX, 1000, ""},
        {"abc", 1, DBL_MAX, DBL_MIN, DBL_MAX, 0, "error on sec: opt must have minimum of 1\n"},
        // A lower limit of 0 is an ordinary, checked limit.
        {"-0.5", 0, DBL_MAX, DBL_MIN, DBL_MAX, -0.5, "error on sec: opt must have minimum of 0\n"},
    };
    for (const auto& c : cases) {
        ConfigFile file = with_value(c.value);
        testing::internal::CaptureStdout();
        double got = file.read_float("sec", "opt", -1, c.minimum, c.maximum, c.above, c.below);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.value;
        EXPECT_DOUBLE_EQ(got, c.expected) << c.value;
    }
}

TEST(ConfigGetters, MissingOrEmptyGivesTheDefaultUnchecked)
{
    ConfigFile file = with_value("");
    testing::internal::CaptureStdout();
    EXPECT_EQ(file.read_int("sec", "missing", 5, 10, 20), 5);
    EXPECT_EQ(file.read_int("sec", "opt", 50, 10, 20), 50);
    // The default 0.5 lies under the minimum of 1.0 and is still returned without a message.
    EXPECT_EQ(file.read_float("nosec", "opt", 0.5, 1.0), 0.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // For read_string() an empty value is a value; only a missing option gives the default, unlike
    // the numeric getters.
    EXPECT_EQ(file.read_string("sec", "opt", "default"), "");
    EXPECT_EQ(file.read_string("sec", "missing", "default"), "default");
}

TEST(ConfigGetters, BooleanWords)
{
    // "yes" and "on" give false even with a default of true. Only an empty or missing value falls
    // back to the default.
    const struct {
        const char* value;
        bool default_value;
        bool expected;
    } cases[] = {
        {"1", false, true},    {"true", false, true},  {"TRUE", false, true}, {"True", false, true},
        {"yes", true, false},  {"on", true, false},    {"0", true, false},    {"False", true, false},
        {"", true, true},      {"", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_value(c.value).read_bool("sec", "opt", c.default_value), c.expected) << c.value;
    EXPECT_TRUE(with_value("1").read_bool("sec", "missing", true));
}
