// The tool head's limit commands (SET_VELOCITY_LIMIT, M204, M222, M223,
// M211), the limits derived from its options, and its status record.
#include "host/console_reply.h"
#include "host/gcode_dispatch.h"
#include "tests/motion/stand_in_extruder.h"
#include "tests/motion/toolhead_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct StartedToolHead : ToolHeadFixture {
    LogCapture log;

    // Builds the tool head and then emits the start event. The derived limits are tested on build
    // alone, so they do not depend on that event.
    void start(const std::string& config_text = DEFAULT_PRINTER)
    {
        build(config_text);
        printer.emit_event("start");
    }
    // Each line is run as a text of its own, in order, so a case can prepare a state with its
    // first lines and test the last.
    void run(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            printer.gcode()->run_gcode_text(line);
    }
    // The replies of the dispatcher ("gcode" log lines).
    std::vector<std::string> replies() { return log.messages("gcode"); }
};

// Two values are easily mixed up here: max_accel_to_decel is the setting as given, accel_to_decel
// the one in effect, which is capped by max_accel.
struct LimitsCase {
    const char* name;
    const char* options;          // of the section "printer", after max_velocity and max_accel
    double max_accel_to_decel;
    double accel_to_decel;
    double corner_deviation;
};

// gtest finds this overload through the type's namespace and uses it to show the case by name in
// its messages; without it the bytes of the struct would be printed.
void PrintTo(const LimitsCase& c, std::ostream* out)
{
    *out << c.name;
}

// The default setting is 1500, half of max_accel. A setting of 5000 is kept but takes effect as
// min(5000, 3000) = 3000. The corner deviation is v * v * (sqrt(2) - 1) / max_accel: the default
// corner speed 5 gives 25 * 0.4142 / 3000, about 0.00345, and a corner speed of 0 gives 0.
const LimitsCase LIMITS_CASES[] = {
    {"defaults", "", 1500, 1500, 25 * 0.41421356237309515 / 3000},
    {"accel_to_decel above max_accel", "max_accel_to_decel: 5000\n", 5000, 3000, 25 * 0.41421356237309515 / 3000},
    {"square corner 0", "square_corner_velocity: 0\n", 1500, 1500, 0.0},
    {"square corner 10", "square_corner_velocity: 10\nmax_accel_to_decel: 800\n", 800, 800,
     100 * 0.41421356237309515 / 3000},
};

class DerivedLimits : public ToolHeadFixture, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(DerivedLimits, FollowTheOptions)
{
    const LimitsCase& c = GetParam();
    build(std::string("[printer]\nmax_velocity: 200\nmax_accel: 3000\n") + c.options);
    EXPECT_DOUBLE_EQ(toolhead->max_accel_to_decel(), c.max_accel_to_decel);
    EXPECT_DOUBLE_EQ(toolhead->accel_to_decel(), c.accel_to_decel);
    EXPECT_NEAR(toolhead->corner_deviation(), c.corner_deviation, 1e-15);
}

// gtest wants unique parameter names made of letters, digits and underscores. The table's names
// contain spaces and pass through case_name, so they must stay distinct there too.
INSTANTIATE_TEST_SUITE_P(ToolHeadCommands, DerivedLimits, ::testing::ValuesIn(LIMITS_CASES), case_name<LimitsCase>);

// The limits expected after the line has run, including those it does not mention, so a command
// that disturbs another limit is noticed.
struct VelocityLimitCase {
    const char* name;
    const char* line;
    double max_velocity;
    double max_accel;
    double max_accel_limit;
    double square_corner_velocity;
    double max_accel_to_decel;
    double accel_to_decel;
};

void PrintTo(const VelocityLimitCase& c, std::ostream* out)
{
    *out << c.name;
}

// Starting from max_velocity 200, max_accel 3000 (accel_to_decel 1500),
// square_corner_velocity 5.
const VelocityLimitCase VELOCITY_LIMIT_CASES[] = {
    {"nothing given", "SET_VELOCITY_LIMIT", 200, 3000, 3000, 5, 1500, 1500},
    {"velocity", "SET_VELOCITY_LIMIT VELOCITY=120", 120, 3000, 3000, 5, 1500, 1500},
    {"accel below accel_to_decel", "SET_VELOCITY_LIMIT ACCEL=1000", 200, 1000, 1000, 5, 1500, 1000},
    {"accel_to_decel", "SET_VELOCITY_LIMIT ACCEL_TO_DECEL=700", 200, 3000, 3000, 5, 700, 700},
    {"square corner 0 is allowed", "SET_VELOCITY_LIMIT SQUARE_CORNER_VELOCITY=0", 200, 3000, 3000, 0, 1500, 1500},
    {"all", "SET_VELOCITY_LIMIT VELOCITY=50 ACCEL=500 SQUARE_CORNER_VELOCITY=2 ACCEL_TO_DECEL=250", 50, 500, 500,
     2, 250, 250},
    {"velocity 0 counts as not given", "SET_VELOCITY_LIMIT VELOCITY=0 ACCEL=2000", 200, 2000, 2000, 5, 1500, 1500},
    {"negative accel counts as not given", "SET_VELOCITY_LIMIT ACCEL=-5", 200, 3000, 3000, 5, 1500, 1500},
    {"negative square corner counts as not given", "SET_VELOCITY_LIMIT SQUARE_CORNER_VELOCITY=-1", 200, 3000,
     3000, 5, 1500, 1500},
};

class SetVelocityLimit : public StartedToolHead, public ::testing::WithParamInterface<VelocityLimitCase> {};

TEST_P(SetVelocityLimit, ChangesTheGivenLimits)
{
    const VelocityLimitCase& c = GetParam();
    start();
    run({c.line});
    EXPECT_DOUBLE_EQ(toolhead->max_velocity(), c.max_velocity);
    EXPECT_DOUBLE_EQ(toolhead->max_accel(), c.max_accel);
    // ACCEL moves this limit together with max_accel. It is the ceiling that M204 is held to,
    // while M204 itself leaves it alone.
    EXPECT_DOUBLE_EQ(toolhead->max_accel_limit(), c.max_accel_limit);
    EXPECT_DOUBLE_EQ(toolhead->square_corner_velocity(), c.square_corner_velocity);
    EXPECT_DOUBLE_EQ(toolhead->max_accel_to_decel(), c.max_accel_to_decel);
    // ACCEL=1000 keeps the setting at 1500 and lowers only the effective value, to min(1500, 1000)
    // = 1000. The setting is not halved anew from the new acceleration.
    EXPECT_DOUBLE_EQ(toolhead->accel_to_decel(), c.accel_to_decel);
    // The deviation must be derived again after either input changes: with ACCEL=1000 it grows
    // from 25 * 0.4142 / 3000 to 25 * 0.4142 / 1000, about 0.0104.
    EXPECT_NEAR(toolhead->corner_deviation(),
                c.square_corner_velocity * c.square_corner_velocity * 0.41421356237309515 / c.max_accel, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(ToolHeadCommands, SetVelocityLimit, ::testing::ValuesIn(VELOCITY_LIMIT_CASES),
                         case_name<VelocityLimitCase>);

struct M204Case {
    const char* name;
    std::vector<std::string> lines;  // the last one is the M204 looked at
    double max_accel;
    double accel_to_decel;
    bool invalid;  // answered "Invalid M204 command" + the line
};

void PrintTo(const M204Case& c, std::ostream* out)
{
    *out << c.name;
}

// S takes precedence; otherwise the smaller of P and T counts, so P5000 T1200 is usable as 1200. A
// value above the ceiling is refused, not clamped: after ACCEL=1000, S2000 leaves 1000 in place.
// S500 does not lower the ceiling, so S3000 works afterwards and the effective deceleration value
// returns to 1500.
const M204Case M204_CASES[] = {
    {"S", {"M204 S1000"}, 1000, 1000, false},
    {"S at the limit", {"M204 S3000"}, 3000, 1500, false},
    {"P and T take the smaller", {"M204 P2000 T1500"}, 1500, 1500, false},
    {"P alone", {"M204 P800"}, 800, 800, false},
    {"T alone", {"M204 T900"}, 900, 900, false},
    {"S wins over P and T", {"M204 S700 P100 T100"}, 700, 700, false},
    {"S above the ceiling", {"M204 S5000"}, 3000, 1500, true},
    {"nothing given", {"M204"}, 3000, 1500, true},
    {"S 0", {"M204 S0"}, 3000, 1500, true},
    {"S above a lowered ceiling", {"SET_VELOCITY_LIMIT ACCEL=1000", "M204 S2000"}, 1000, 1000, true},
    {"P above the ceiling, T usable", {"M204 P5000 T1200"}, 1200, 1200, false},
    {"lower, then back up to the ceiling", {"M204 S500", "M204 S3000"}, 3000, 1500, false},
};

class M204Forms : public StartedToolHead, public ::testing::WithParamInterface<M204Case> {};

TEST_P(M204Forms, SetTheAccelerationBelowTheCeiling)
{
    const M204Case& c = GetParam();
    start();
    run(c.lines);
    EXPECT_DOUBLE_EQ(toolhead->max_accel(), c.max_accel);
    EXPECT_DOUBLE_EQ(toolhead->accel_to_decel(), c.accel_to_decel);
    // The line follows the text without a space, as in \"Invalid M204 commandM204 S5000\".
    const std::string answer = "Info:Invalid M204 command" + c.lines.back();
    std::vector<std::string> seen = replies();
    // The answer is accepted with or without a line end, since only its presence matters. The
    // comparison with the case also catches a valid command that is answered as invalid.
    bool answered = std::find(seen.begin(), seen.end(), answer + "\n") != seen.end() ||
                    std::find(seen.begin(), seen.end(), answer) != seen.end();
    EXPECT_EQ(answered, c.invalid) << ::testing::PrintToString(seen);
}

INSTANTIATE_TEST_SUITE_P(ToolHeadCommands, M204Forms, ::testing::ValuesIn(M204_CASES), case_name<M204Case>);

// The state after all lines have run. With from_file set, the expected values are the starting
// ones, because these commands do nothing when they come from a print file.
struct FileCommandCase {
    const char* name;
    std::vector<std::string> lines;
    bool from_file;
    double max_velocity;
    double max_z_velocity;
    bool soft_endstops;
};

void PrintTo(const FileCommandCase& c, std::ostream* out)
{
    *out << c.name;
}

// Configured: max_velocity 200, max_z_velocity 10; the kinematics start
// with max_z_velocity 10 and soft limits on.
const FileCommandCase FILE_COMMAND_CASES[] = {
    {"M222 S", {"M222 S300"}, false, 300, 10, true},
    {"M222 alone restores", {"M222 S300", "M222"}, false, 200, 10, true},
    {"M223 S", {"M223 S4"}, false, 200, 4, true},
    {"M223 alone restores", {"M223 S4", "M223"}, false, 200, 10, true},
    {"M211 S0", {"M211 S0"}, false, 200, 10, false},
    {"M211 S0 then S1", {"M211 S0", "M211 S1"}, false, 200, 10, true},
    {"M211 S2 changes nothing", {"M211 S0", "M211 S2"}, false, 200, 10, false},
    {"M222 ignored from a file", {"M222 S300"}, true, 200, 10, true},
    {"M223 ignored from a file", {"M223 S4"}, true, 200, 10, true},
    {"M211 ignored from a file", {"M211 S0"}, true, 200, 10, true},
    {"M222 S0 refused", {"M222 S0"}, false, 200, 10, true},
    {"M223 negative refused", {"M223 S-3"}, false, 200, 10, true},
};

class FileIgnoredCommands : public StartedToolHead, public ::testing::WithParamInterface<FileCommandCase> {};

TEST_P(FileIgnoredCommands, ChangeSpeedsAndSoftLimits)
{
    const FileCommandCase& c = GetParam();
    start("[printer]\nmax_velocity: 200\nmax_accel: 3000\nmax_z_velocity: 10\n");
    kinematics.max_z_velocity = 10;
    int print_from_file = 0;
    // A plain int is registered under the module's name. Whether a command comes from a file is
    // answered by the probe set next, separately for each case.
    printer.register_module("virtual_sdcard", &print_from_file);
    printer.gcode()->set_file_command_probe([&c] { return c.from_file; });
    run(c.lines);
    EXPECT_DOUBLE_EQ(toolhead->max_velocity(), c.max_velocity);
    EXPECT_DOUBLE_EQ(kinematics.max_z_velocity, c.max_z_velocity);
    EXPECT_EQ(kinematics.soft_endstops_enabled, c.soft_endstops);
}

INSTANTIATE_TEST_SUITE_P(ToolHeadCommands, FileIgnoredCommands, ::testing::ValuesIn(FILE_COMMAND_CASES),
                         case_name<FileCommandCase>);

TEST_F(StartedToolHead, M211WithAnUnknownStateLogsTheConfigurationError)
{
    start();
    // S2 is neither on nor off. That it leaves the state as it was is covered by the table above;
    // this test looks at the error, which goes to the \"toolhead\" log and not to the replies.
    run({"M211 S2"});
    std::vector<std::string> logged = log.messages("toolhead");
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Error:soft endstop limits config error\n"), logged.end())
        << ::testing::PrintToString(logged);
}

TEST_F(StartedToolHead, M211AloneAnswersTheStateThreeTimesOnTheConsole)
{
    start();
    int fds[2];
    // The console output goes into a pipe, which can be read only after the commands have run.
    // That works because the three short lines fit into the pipe's buffer.
    ASSERT_EQ(pipe(fds), 0);
    int previous = console_fd();
    console_set_fd(fds[1]);
    run({"M211 S0", "M211"});
    // The former descriptor is put back before the pipe is closed, so that later output does not
    // go to a closed descriptor.
    console_set_fd(previous);
    // The write end has to be closed before reading: as long as it is open, read waits for more
    // data instead of returning 0, and the loop would not end.
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    const std::string line = "[Info] Soft endstops: Off\r\n";
    // The comparison covers the whole text, so it also shows that M211 S0 wrote nothing to the
    // console itself.
    EXPECT_EQ(text, line + line + line);
}

struct PositionCase {
    const char* name;
    std::vector<double> position;
    const char* text;
};

void PrintTo(const PositionCase& c, std::ostream* out)
{
    *out << c.name;
}

// Six decimals are written for each axis, whole numbers included. 0.0000004 is below half of the
// last digit and becomes 0.000000, while -3.1234567 rounds to -3.123457.
const PositionCase POSITION_CASES[] = {
    {"fractions", {10, 20.5, 0.3, 1.25}, "10.000000,20.500000,0.300000,1.250000"},
    {"origin", {0, 0, 0, 0}, "0.000000,0.000000,0.000000,0.000000"},
    {"negative and rounded to six decimals", {-1.5, 220, 0.0000004, -3.1234567},
     "-1.500000,220.000000,0.000000,-3.123457"},
};

class StatusPosition : public StartedToolHead, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(StatusPosition, IsTheCommandedPositionJoinedByCommas)
{
    const PositionCase& c = GetParam();
    start();
    toolhead->set_position(c.position, {});
    // A missing entry would come back from the map as an empty string and fail the comparison.
    EXPECT_EQ(toolhead->get_status(0.0)["position"], c.text);
}

INSTANTIATE_TEST_SUITE_P(ToolHeadCommands, StatusPosition, ::testing::ValuesIn(POSITION_CASES),
                         case_name<PositionCase>);

TEST_F(StartedToolHead, StatusReportsPositionLimitsAndActiveExtruder)
{
    start();
    StandInExtruder extruder;
    extruder.name = "extruder1";
    toolhead->select_extruder(&extruder, 0.0);
    toolhead->set_position({10, 20.5, 0.3, 1.25}, {});
    run({"SET_VELOCITY_LIMIT ACCEL_TO_DECEL=5000"});
    std::map<std::string, std::string> status = toolhead->get_status(0.0);
    EXPECT_EQ(status["position"], "10.000000,20.500000,0.300000,1.250000");
    EXPECT_EQ(status["extruder"], "extruder1");
    EXPECT_EQ(status["max_velocity"], "200.000000");
    EXPECT_EQ(status["max_accel"], "3000.000000");
    // The value set, not the effective one (3000).
    EXPECT_EQ(status["max_accel_to_decel"], "5000.000000");
    EXPECT_EQ(status["square_corner_velocity"], "5.000000");
    EXPECT_EQ(status["stalls"], "0.000000");
    // For the two times only the presence is checked, not the value.
    EXPECT_EQ(status.count("print_time"), 1u);
    EXPECT_EQ(status.count("estimated_print_time"), 1u);
    // The extruder is local to this test while the tool head belongs to the fixture and lives
    // longer, so it is deselected before it goes away.
    toolhead->select_extruder(nullptr, 0.0);
}

} // namespace
