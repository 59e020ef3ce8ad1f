/*
 * Tests a parsed G-code command on its own, built by hand from a name, a line and a parameter map
 * instead of by a dispatcher. The getters are checked for three outcomes: a value in range, the
 * default together with a printed message when a limit is broken, and an exception when the text
 * is no finite number. The rest covers copying parameters out, acknowledging once, and splitting
 * the raw line.
 */
#include "host/gcode_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

// The last argument says that an acknowledgement is owed, and the null first argument is enough
// because these tests only use the command's own data.
GCodeCommand command(const std::string& name, const std::string& line, const GCodeCommand::Parameters& params)
{
    return GCodeCommand(nullptr, name, line, params, true);
}

// Runs the getter with standard output captured; returns what it printed.
template <typename Getter>
std::string printed_by(Getter getter)
{
    testing::internal::CaptureStdout();
    getter();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(GCodeCommandGetters, LimitMessagesNameTheLineAndReturnTheDefault)
{
    // The getters return int, double or float, and the std::function widens them all to double so
    // that one table can hold them. The expected float result 0.25 is exact in both types.
    struct Case {
        const char* line;
        const char* name;
        const char* value;
        std::function<double(const GCodeCommand&)> getter;
        double result;
        const char* message;
    };
    // A broken limit gives the default, not the nearest limit: S12 with a minimum of 20 returns 7.
    // DBL_MIN and FLT_MIN mean no limit, since V=0 lies under them and is reported only for the
    // exclusive limit of 0.
    const Case cases[] = {
        {"G1 X10 F99999", "F", "99999",
         [](const GCodeCommand& c) { return c.get_float("F", 1.5, DBL_MIN, 3000); }, 1.5,
         "error on G1 X10 F99999: Fmust have maximum of 3000\n"},
        {"M104 S12", "S", "12", [](const GCodeCommand& c) { return c.get_int("S", 7, 20); }, 7,
         "error on M104 S12: Smust have minimum of 20\n"},
        {"M104 S320", "S", "320", [](const GCodeCommand& c) { return c.get_int("S", 7, 0, 300); }, 7,
         "error on M104 S320: Smust have maximum of 300\n"},
        // Only the first violated limit is reported.
        {"CMD V=5", "V", "5", [](const GCodeCommand& c) { return c.get_float("V", 1, 10, DBL_MAX, DBL_MIN, 3); },
         1, "error on CMD V=5: Vmust have minimum of 10\n"},
        {"CMD V=0", "V", "0", [](const GCodeCommand& c) { return c.get_float("V", 2, DBL_MIN, DBL_MAX, 0.0); }, 2,
         "error on CMD V=0: Vmust be above 0\n"},
        {"CMD V=0.8", "V", "0.8",
         [](const GCodeCommand& c) { return c.get_float("V", 2, DBL_MIN, DBL_MAX, DBL_MIN, 0.8); }, 2,
         "error on CMD V=0.8: Vmust be below 0.8\n"},
        {"CMD V=0.123456789", "V", "0.123456789",
         [](const GCodeCommand& c) { return c.get_float("V", 2, 0.3333333333); }, 2,
         "error on CMD V=0.123456789: Vmust have minimum of 0.333333\n"},
        {"CMD V=0.1", "V", "0.1", [](const GCodeCommand& c) { return c.get_float_single("V", 0.25f, 0.5f); }, 0.25,
         "error on CMD V=0.1: Vmust have minimum of 0.5\n"},
        {"CMD V=3", "V", "3",
         [](const GCodeCommand& c) { return c.get_float_single("V", 0.25f, FLT_MIN, 2.0); }, 0.25,
         "error on CMD V=3: Vmust have maximum of 2\n"},
        {"CMD V=0", "V", "0",
         [](const GCodeCommand& c) { return c.get_float_single("V", 0.25f, FLT_MIN, FLT_MAX, 0.0); }, 0.25,
         "error on CMD V=0: Vmust be above 0\n"},
        {"CMD V=9", "V", "9",
         [](const GCodeCommand& c) { return c.get_float_single("V", 0.25f, FLT_MIN, FLT_MAX, FLT_MIN, 9.0); },
         0.25, "error on CMD V=9: Vmust be below 9\n"},
        // Values within their limits come back, read as far as they are numbers.
        {"G1 X10 Y20", "X", "10 ", [](const GCodeCommand& c) { return c.get_float("X", 0, 0, 200); }, 10, ""},
        {"G1 X1.5", "X", "1.5", [](const GCodeCommand& c) { return c.get_int("X", 0); }, 1, ""},
        {"CMD V=-3", "V", "-3", [](const GCodeCommand& c) { return c.get_int("V", 0, -3, 3); }, -3, ""},
        {"CMD V=2", "V", "2", [](const GCodeCommand& c) { return c.get_float_single("V", 0, 2.0f, 2.0); }, 2, ""},
        // An absent parameter gives the default unchecked.
        {"CMD", "V", nullptr, [](const GCodeCommand& c) { return c.get_int("V", -50, 0, 10); }, -50, ""},
        {"CMD", "V", nullptr, [](const GCodeCommand& c) { return c.get_float("V", 99, 0, 10); }, 99, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        GCodeCommand::Parameters params;
        // A null value leaves the parameter out of the map altogether, which is not the same as
        // storing an empty text.
        if (c.value != nullptr)
            params[c.name] = c.value;
        GCodeCommand cmd = command("CMD", c.line, params);
        double result = 0;
        // The getter runs inside the capture, so its result comes back through the reference and
        // its output as the return value.
        EXPECT_EQ(printed_by([&] { result = c.getter(cmd); }), c.message);
        EXPECT_DOUBLE_EQ(result, c.result);
    }
}

TEST(GCodeCommandGetters, ValuesThatAreNoFiniteNumberThrow)
{
    struct Case {
        const char* value;
        int getter;  // 0 int, 1 double, 2 float
        bool out_of_range;
        const char* what;
    };
    // Text without a number, NaN and infinities count as invalid, and numbers too large for the
    // type as out of range. 1e39 fails only for float, whose largest value is about 3.4e38. The
    // message is just the name of the conversion.
    const Case cases[] = {
        {"abc", 0, false, "stoi"},        {" ", 0, false, "stoi"},   {"99999999999", 0, true, "stoi"},
        {"abc", 1, false, "stod"},        {" ", 1, false, "stod"},   {"1e999", 1, true, "stod"},
        {"nan", 1, false, "stod"},        {"inf", 1, false, "stod"}, {"-INF", 1, false, "stod"},
        {"abc", 2, false, "stof"},        {"1e39", 2, true, "stof"}, {"nan", 2, false, "stof"},
        {"infinity", 2, false, "stof"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " getter " + std::to_string(c.getter));
        GCodeCommand cmd = command("CMD", "CMD V", {{"V", c.value}});
        try {
            if (c.getter == 0)
                cmd.get_int("V", 0, 0, 10);
            else if (c.getter == 1)
                cmd.get_float("V", 0, 0, 10);
            else
                cmd.get_float_single("V", 0, 0, 10);
            // Reached only when the getter returned normally, which none of these values may do.
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.out_of_range);
            EXPECT_STREQ(e.what(), c.what);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.out_of_range);
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

TEST(GCodeCommand, GetReturnsTheStoredTextAndParametersCopies)
{
    GCodeCommand cmd = command("G1", "G1 X10 Y20", {{"G", "1 "}, {"X", "10 "}, {"Y", "20"}});
    // The stored text keeps its trailing space; get() does no trimming.
    EXPECT_EQ(cmd.get("X", "none"), "10 ");
    EXPECT_EQ(cmd.get("Z", "none"), "none");
    EXPECT_EQ(cmd.command_name(), "G1");
    EXPECT_EQ(cmd.command_line(), "G1 X10 Y20");
    // The entry put in beforehand must vanish: parameters() replaces the map and does not merge
    // into it.
    GCodeCommand::Parameters copy{{"old", "x"}};
    cmd.parameters(copy);
    EXPECT_EQ(copy, (GCodeCommand::Parameters{{"G", "1 "}, {"X", "10 "}, {"Y", "20"}}));
}

TEST(GCodeCommand, AcknowledgeOnceWhenOwed)
{
    GCodeCommand owed = command("M105", "M105", {});
    EXPECT_TRUE(owed.acknowledge("T:0"));
    EXPECT_EQ(owed.acknowledgement_text(), "ok T:0");
    // A second acknowledgement returns false and leaves the first text as it was.
    EXPECT_FALSE(owed.acknowledge(""));
    EXPECT_EQ(owed.acknowledgement_text(), "ok T:0");

    GCodeCommand plain = command("G1", "G1", {});
    // An empty text gives a bare "ok" without a trailing space.
    EXPECT_TRUE(plain.acknowledge(""));
    EXPECT_EQ(plain.acknowledgement_text(), "ok");

    // When none is owed, even the first call returns false and no text is stored.
    GCodeCommand not_owed(nullptr, "G1", "G1", {}, false);
    EXPECT_FALSE(not_owed.acknowledge(""));
    EXPECT_EQ(not_owed.acknowledgement_text(), "");
}

TEST(GCodeCommand, RawParametersAndKeyValues)
{
    struct Case {
        const char* name;
        const char* line;
        const char* raw;
    };
    // A leading line number such as N5 and a checksum such as *22 are not part of the raw
    // parameters. With the name "M117 HELLO" the word HELLO still counts as a parameter.
    const Case cases[] = {
        {"SET_X", "SET_X A=1 B=2", "A=1 B=2"},
        {"M117", "M117 HELLO WORLD", "HELLO WORLD"},
        {"M117 HELLO", "M117 HELLO", "HELLO"},
        {"G1", "N5 G1 X1*22", "X1"},
        {"ECHO", "ECHO", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command(c.name, c.line, {}).raw_parameters(), c.raw) << c.line;

    // The line number is skipped, the text from ';' on is ignored, and FLAG, having no '=', is
    // stored with an empty value.
    GCodeCommand numbered = command("SET_X", "N5 SET_X A=1 FLAG ;B=2", {});
    numbered.parse_key_values();
    GCodeCommand::Parameters params;
    numbered.parameters(params);
    EXPECT_EQ(params, (GCodeCommand::Parameters{{"A", "1"}, {"FLAG", ""}}));
    GCodeCommand plain = command("SET_X", "SET_X A=1 B=2", {});
    plain.parse_key_values();
    // params still holds the pairs of the numbered command, so finding it empty also shows that
    // the old content was cleared.
    plain.parameters(params);
    EXPECT_TRUE(params.empty());
}
