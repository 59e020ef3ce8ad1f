// FLOW_CALIBRATION against a recording dispatcher: every line it runs is
// recorded, and the recorders play a small machine (G28 homes, M109 brings
// the nozzle reading to its target, G0 and G1 move the tool head). The
// lines, their number forms and their zig-zag order; the pressure-advance
// settings with and without start_pa; and the stop at the first failing
// step, with its reason and the flag left unset.
#include "heaters/heater.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "tests/motion/toolhead_fixture.h"
#include "tests/support/heater_printer.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The run heats the nozzle to 210, above min_extrude_temp, so its extruding moves are accepted;
// the case that reports 100 just before the prime relies on the 170 here to have that move
// refused.
const char* const EXTRUDER = "[extruder]\nstep_pin: PA3\ndir_pin: PB3\nrotation_distance: 32\nmicrosteps: 16\n"
                             "full_steps_per_rotation: 200\nnozzle_diameter: 0.4\nfilament_diameter: 1.75\n"
                             "heater_pin: PC1\nsensor_pin: PC2\nsensor_type: EPCOS 100K B57560G104F\n"
                             "control: watermark\nmax_delta: 2\nmin_temp: 0\nmax_temp: 300\n"
                             "min_extrude_temp: 170\n";

// build_printer registers a recorder under each of these names. A line whose command is missing
// from the list would not reach `lines`, so a new command in the calibration has to be added here
// as well.
const char* const RECORDED[] = {"G28", "M140", "M104", "M190", "M109", "G90", "G91",
                                "M83", "G0",   "G1",   "SET_PRESSURE_ADVANCE"};

struct FlowCalibrationTest : ToolHeadFixture {
    FakeHeaterPins heater_pins;
    LogCapture log;
    std::vector<std::string> lines;
    // What a recorded command does besides being recorded (by command name).
    std::map<std::string, std::function<void(GCodeCommand&)>> effects;
    double reading_time = 1.0;
    bool relative_e = false;

    // `extra` goes behind the default sections, for a test that needs further options. A test that
    // replaces an effect must do so after this call, which assigns the default ones and would
    // overwrite it.
    void build_printer(const std::string& extra = "")
    {
        build(std::string(DEFAULT_PRINTER) + EXTRUDER + extra);
        // The machine keeps pace with any plan: the tool head never waits long.
        clock.set_estimated_print_time(0.0, 1000.0);
        printer.set_gcode_io(printer.make<GCodeIO>(printer));
        printer.set_module_loader(&heater_module_loader());
        auto* heaters = printer.create_module_as<PrinterHeaters>("heaters");
        heaters->set_pins(&heater_pins);
        add_printer_extruders(printer);
        for (const char* name : RECORDED) {
            std::string command = name;
            printer.gcode()->register_command(command, [this, command](GCodeCommand& cmd) {
                // Recorded before the effect runs, so a command that throws or is refused is still
                // the last entry of `lines`; the failure cases compare exactly that entry.
                lines.push_back(cmd.command_line());
                auto effect = effects.find(command);
                if (effect != effects.end() && effect->second)
                    effect->second(cmd);
            });
        }
        effects["G28"] = [this](GCodeCommand&) { home({0, 1, 2}); };
        // M104 and M190 have no effect by default, so the nozzle gets its target and a matching
        // reading in one step: M109 S210 sets 210 and reports 210, and the wait is over at once.
        effects["M109"] = [this](GCodeCommand& cmd) { heat(cmd.get_float("S", 0.0), cmd.get_float("S", 0.0)); };
        effects["M83"] = [this](GCodeCommand&) { relative_e = true; };
        effects["G0"] = [this](GCodeCommand& cmd) { move(cmd); };
        effects["G1"] = [this](GCodeCommand& cmd) { move(cmd); };
        printer.emit_event("start");
    }

    PrinterExtruder& extruder() { return *find_extruder(printer); }
    Heater& nozzle() { return *extruder().get_heater(); }

    void home(const std::vector<int>& axes)
    {
        for (int axis : axes)
            kinematics.limits[static_cast<size_t>(axis)] = {0.0, 220.0};
    }
    // Sets the target and lets the sensor report the temperature.
    void heat(double target, double temperature)
    {
        nozzle().write_target(target);
        reading_time += 1.0;
        nozzle().on_temperature(reading_time, temperature, 0.5);
    }
    // The tool head moves to the line's X, Y, Z (absolute) and E (relative
    // once M83 ran; the prime runs in G91, relative too).
    void move(GCodeCommand& cmd)
    {
        // Starting from the present position leaves an axis that the line does not name where it
        // is, so G0 Z10 F180 is a pure lift.
        std::vector<double> target = toolhead->get_position();
        const char* axes[3] = {"X", "Y", "Z"};
        for (size_t i = 0; i < 3; ++i)
            target[i] = cmd.get_float(axes[i], target[i], -1e9);
        target[3] += cmd.get_float("E", 0.0, -1e9);
        // F is in mm per minute and the tool head takes mm per second: F3000 becomes 50, F180
        // becomes 3. The result of the move is dropped, so a refusal raises no error in the
        // recorder; the calibration has to notice it by itself, which the refusal cases check.
        toolhead->move(target, cmd.get_float("F", 3000.0) / 60.0);
    }

    void calibrate(const std::string& parameters = "")
    {
        // The text is joined without a separator, so `parameters` must begin with a space. A
        // failure does not come out of this call as an exception but as a log message, which
        // failure() looks for.
        printer.gcode()->run_gcode_text("FLOW_CALIBRATION" + parameters);
    }
    // The space after the name keeps G1 from matching G10, and also means that a line without
    // parameters, such as a bare G28, is never returned.
    std::vector<std::string> lines_of(const std::string& command) const
    {
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.compare(0, command.size() + 1, command + " ") == 0)
                found.push_back(line);
        return found;
    }
    // The failure the dispatcher logged for the command ("" when none).
    std::string failure()
    {
        for (const std::string& message : log.messages("gcode"))
            if (message.find("FLOW_CALIBRATION") != std::string::npos && message.find("failed") != std::string::npos)
                return message;
        return "";
    }
};

// The lines before the labels, for the default parameters: nine to home, heat and prime, three for
// each of the eight test lines, and four to move over to the labels, 37 in all.
std::vector<std::string> default_print()
{
    // Both heaters are started before either wait, and the bed is waited for before the nozzle.
    // The prime runs in relative mode, so G90 has to follow it before the absolute travels.
    std::vector<std::string> expected = {"G28", "M140 S60", "M104 S210", "M190 S60", "M109 S210",
                                         "G91", "G1 E10 F300", "G90", "M83"};
    const char* const settings[8] = {"0", "0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07"};
    for (int i = 0; i < 8; ++i) {
        char y[16];
        std::snprintf(y, sizeof(y), "%.2f", 20.0 + 5 * i);
        const std::string left = "X20.00 Y" + std::string(y), right = "X170.00 Y" + std::string(y);
        expected.push_back(std::string("SET_PRESSURE_ADVANCE ADVANCE=") + settings[i]);
        // Even lines run left to right and odd ones back, so a line starts at the x where the one
        // before it ended and the travel between them is 5 mm along y.
        expected.push_back("G0 " + (i % 2 == 0 ? left : right) + " Z0.20 F3000");
        expected.push_back("G1 " + (i % 2 == 0 ? right : left) + " E6.95 Z0.20 F3000");
    }
    // Lifted to 10 mm before crossing to the label column, 10 mm right of the line ends, and
    // lowered there again; pressure advance goes back to 0 before a label is drawn.
    for (const char* line : {"G0 Z10 F180", "G0 X180.00 Y20.00 F3000", "G0 Z0.20 F180", "SET_PRESSURE_ADVANCE ADVANCE=0"})
        expected.push_back(line);
    return expected;
}

TEST_F(FlowCalibrationTest, PrintsTheLinesInZigZagThenTheLabelsAndParks)
{
    build_printer();
    ::testing::internal::CaptureStdout();
    calibrate();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure(), "");
    EXPECT_TRUE(extruder().flow_calibrated.load());

    std::vector<std::string> expected = default_print();
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);

    // Eight label batches: 5 mm out, the digit's strokes, 5 mm back; then the park.
    std::vector<std::string> labels(lines.begin() + static_cast<long>(expected.size()), lines.end());
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back(), "G0 X110 Y110 Z50");
    labels.pop_back();
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 4),
              (std::vector<std::string>{"G1 E5 F2400", "G0 X182 Y22.5", "G0 X182 Y18.5 E0.185286", "G1 E-5 F3600"}));
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "G1 E5 F2400"), 8);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "G1 E-5 F3600"), 8);
    // Digit 8 sits with its top 2.5 mm above line 8 (y 55): its travel to P2 is at y 55.5.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "G0 X182 Y55.5"), labels.end());

    // The settings and both lines of each pass are announced on standard output.
    EXPECT_NE(out.find("extruder start pa = 0\n1------G0 X20.00 Y20.00 Z0.20 F3000\n"
                       "2------G1 X170.00 Y20.00 E6.95 Z0.20 F3000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("extruder start pa = 0.07\n"), std::string::npos) << out;
    // The tool head followed: parked, 8 * (6.95 + labels) mm of filament on top of the prime.
    std::vector<double> position = toolhead->get_position();
    EXPECT_DOUBLE_EQ(position[0], 110.0);
    EXPECT_DOUBLE_EQ(position[2], 50.0);
}

struct PaCase {
    const char* name;
    std::string parameters;
    // Nine values: one for each test line, then the 0 sent before the labels.
    std::vector<std::string> settings;
};

void PrintTo(const PaCase& c, std::ostream* out)
{
    *out << c.name;
}

const PaCase PA_CASES[] = {
    {"default", "", {"0", "0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0"}},
    {"start_pa", " start_pa=0.02", {"0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0.08", "0.09", "0"}},
    {"below_the_threshold", " start_pa=0.00000005", {"0", "0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0"}},
    {"negative", " start_pa=-0.03", {"0", "0", "0", "0", "0.01", "0.02", "0.03", "0.04", "0"}},
};

class FlowCalibrationPa : public FlowCalibrationTest, public ::testing::WithParamInterface<PaCase> {};

TEST_P(FlowCalibrationPa, EachLineHasItsOwnSettingInItsForm)
{
    const PaCase& c = GetParam();
    build_printer();
    ::testing::internal::CaptureStdout();
    calibrate(c.parameters);
    ::testing::internal::GetCapturedStdout();
    std::vector<std::string> expected;
    for (const std::string& setting : c.settings)
        expected.push_back("SET_PRESSURE_ADVANCE ADVANCE=" + setting);
    EXPECT_EQ(lines_of("SET_PRESSURE_ADVANCE"), expected);
    EXPECT_TRUE(extruder().flow_calibrated.load());
}

INSTANTIATE_TEST_SUITE_P(FlowCalibration, FlowCalibrationPa, ::testing::ValuesIn(PA_CASES), case_name<PaCase>);

TEST_F(FlowCalibrationTest, PositionParametersAndTheZOffsetMoveThePattern)
{
    // The offset is added to the line height: 0.20 + 0.15 gives Z0.35. With the start at 30, 40.5
    // a line ends at x 180, the label column is at x 190 and the first digit starts at 192, 43.
    build_printer("[stepper_z]\nz_offset: 0.15\n");
    ::testing::internal::CaptureStdout();
    calibrate(" start_x=30 start_y=40.5");
    ::testing::internal::GetCapturedStdout();
    std::vector<std::string> g0 = lines_of("G0");
    ASSERT_GE(g0.size(), 4u);
    EXPECT_EQ(g0[0], "G0 X30.00 Y40.50 Z0.35 F3000");
    EXPECT_EQ(g0[1], "G0 X180.00 Y45.50 Z0.35 F3000");
    // Index 0 is the prime, so the first test line is the second G1.
    EXPECT_EQ(lines_of("G1")[1], "G1 X180.00 Y40.50 E6.95 Z0.35 F3000");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "G0 X190.00 Y40.50 F3000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "G0 X192 Y43"), lines.end());  // digit 1 of line 1
    EXPECT_TRUE(extruder().flow_calibrated.load());
}

// A machine that fails at one step: the command ends after that line, says
// why, and leaves the flag unset.
struct FailureCase {
    const char* name;
    // Runs after build_printer, whose own effects would otherwise overwrite the replaced one.
    std::function<void(FlowCalibrationTest&)> arrange;
    const char* last_line;
    const char* reason;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// The homing cases are found by looking at the axes after G28, so the reason names the first
// unhomed axis and not the thrown text. The nozzle cases set target and reading apart: 120 against
// 210 is an unfinished wait, a target of 0 is none at all. Cooling to 100 at G91 comes after that
// check, so it shows up as a refused prime instead.
const FailureCase FAILURE_CASES[] = {
    {"homing_failed",
     [](FlowCalibrationTest& t) { t.effects["G28"] = [](GCodeCommand&) { throw std::runtime_error("G28 error"); }; },
     "G28", "axis x not homed after G28"},
    {"z_left_unhomed",
     [](FlowCalibrationTest& t) { t.effects["G28"] = [&t](GCodeCommand&) { t.home({0, 1}); }; }, "G28",
     "axis z not homed after G28"},
    {"nozzle_wait_interrupted",
     [](FlowCalibrationTest& t) { t.effects["M109"] = [&t](GCodeCommand&) { t.heat(210.0, 120.0); }; },
     "M109 S210", "the nozzle's wait ended at 120.0 before its target 210.0"},
    {"nozzle_target_taken_away",
     [](FlowCalibrationTest& t) { t.effects["M109"] = [&t](GCodeCommand&) { t.heat(0.0, 25.0); }; }, "M109 S210",
     "the nozzle's wait ended with no target"},
    {"nozzle_cooled_before_the_prime",
     [](FlowCalibrationTest& t) { t.effects["G91"] = [&t](GCodeCommand&) { t.heat(210.0, 100.0); }; },
     "G1 E10 F300", "the tool head refused a move at 'G1 E10 F300'"},
    {"first_travel_out_of_range",
     [](FlowCalibrationTest& t) { t.effects["M83"] = [&t](GCodeCommand&) { t.kinematics.refuse = true; }; },
     "G0 X20.00 Y20.00 Z0.20 F3000", "the tool head refused a move at 'G0 X20.00 Y20.00 Z0.20 F3000'"},
    {"label_stroke_refused",
     [](FlowCalibrationTest& t) {
         // The recorder has already stored the line, so the ninth one counts itself: eight test
         // lines and the final 0. The last line is still the closing retraction, because a label
         // runs as a batch and is judged after it.
         t.effects["SET_PRESSURE_ADVANCE"] = [&t](GCodeCommand&) {
             // After the last line: the strokes of the first label are refused.
             if (t.lines_of("SET_PRESSURE_ADVANCE").size() == 9)
                 t.kinematics.refuse = true;
         };
     },
     "G1 E-5 F3600", "the tool head refused a move of label 1"},
};

class FlowCalibrationFailure : public FlowCalibrationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FlowCalibrationFailure, StopsAtTheFirstFailingStepAndLeavesTheFlagUnset)
{
    const FailureCase& c = GetParam();
    build_printer();
    c.arrange(*this);
    ::testing::internal::CaptureStdout();
    calibrate();
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(extruder().flow_calibrated.load());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line) << ::testing::PrintToString(lines);
    EXPECT_NE(failure().find(std::string("FLOW_CALIBRATION stopped: ") + c.reason), std::string::npos) << failure();
}

INSTANTIATE_TEST_SUITE_P(FlowCalibration, FlowCalibrationFailure, ::testing::ValuesIn(FAILURE_CASES),
                         case_name<FailureCase>);

TEST_F(FlowCalibrationTest, AShutdownDuringTheBedWaitEndsTheCalibration)
{
    build_printer();
    // M190 itself succeeds; the shutdown is noticed after the line has run, so the reason names
    // M190 S60 and the nozzle wait never starts.
    effects["M190"] = [this](GCodeCommand&) { printer.enter_shutdown_with_reason("heater fault"); };
    ::testing::internal::CaptureStdout();
    calibrate();
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(extruder().flow_calibrated.load());
    // The shutdown's own lines may follow; nothing of the calibration does.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "M190 S60"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "M109 S210"), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(failure().find("FLOW_CALIBRATION stopped: the printer shut down at 'M190 S60'"), std::string::npos)
        << failure();
}

} // namespace
