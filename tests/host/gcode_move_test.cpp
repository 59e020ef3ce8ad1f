/*
 * Runs G-code through the dispatcher into the move state and checks what a recording tool head
 * receives and what the state reports. A move goes out through the move hook, and its target
 * becomes the new position only when the hook succeeds; the position hook reads the position back
 * at start and on a resync. Tests on the plain fixture look at the state before the start event.
 * The last two tests load a printer from configuration files instead.
 */
#include "app/module_table.h"
#include "host/homing.h"
#include "tests/host/gcode_move_fixture.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"

#include <stdexcept>

namespace {

struct MoveCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<double> target;  // of the last move
    double speed;                // of the last move, mm/s
};

void PrintTo(const MoveCase& c, std::ostream* out)
{
    *out << c.name;
}

// Speeds divide F by 60: F3000 is 50 mm/s and the default 1500 is 25. Flow changes keep the G-code
// E: after G1 E10, M221 S50 moves the E base to 10 - 10*0.5 = 5, so E12 lands at 12*0.5 + 5 = 11.
// G92 takes its E unscaled: under S50, E10 puts the tool at 5, G92 E1 sets the base to 4, and E3
// gives 3*0.5 + 4 = 5.5.
const MoveCase MOVE_CASES[] = {
    {"feed rate in mm/min becomes mm/s", {"G1 X10 Y20 F3000"}, {10, 20, 0, 0}, 50.0},
    {"default speed", {"G1 X10"}, {10, 0, 0, 0}, 25.0},
    {"G0 moves like G1", {"G0 X3 Y4"}, {3, 4, 0, 0}, 25.0},
    {"F0 gives 40 mm/s", {"G1 X10 F0"}, {10, 0, 0, 0}, 40.0},
    {"negative F gives 40 mm/s", {"G1 X10 F-100"}, {10, 0, 0, 0}, 40.0},
    {"lower-case line", {"g1 x7 f600"}, {7, 0, 0, 0}, 10.0},
    {"relative coordinates make E relative under M82", {"G1 E2", "G91", "G1 E5"}, {0, 0, 0, 7}, 25.0},
    {"relative coordinates move X", {"G1 X2", "G91", "G1 X5", "G1 X5"}, {12, 0, 0, 0}, 25.0},
    {"G90 restores absolute E", {"G91", "G1 E5", "G90", "G1 E1"}, {0, 0, 0, 1}, 25.0},
    {"M83 makes E relative", {"M83", "G1 E2", "G1 E3"}, {0, 0, 0, 5}, 25.0},
    {"M82 makes E absolute again", {"M83", "G1 E2", "M82", "G1 E3"}, {0, 0, 0, 3}, 25.0},
    {"M221 keeps the G-code E position", {"G1 E10", "M221 S50", "G1 X1 E12"}, {1, 0, 0, 11}, 25.0},
    {"M221 scales relative E", {"M83", "M221 S200", "G1 E3"}, {0, 0, 0, 6}, 25.0},
    {"M220 S200 after F3000", {"G1 X1 F3000", "M220 S200", "G1 X2"}, {2, 0, 0, 0}, 100.0},
    {"M220 before F", {"M220 S50", "G1 X1 F3000"}, {1, 0, 0, 0}, 25.0},
    {"M220 S0 is refused and keeps the factor", {"G1 X1 F3000", "M220 S200", "M220 S0", "G1 X2"}, {2, 0, 0, 0}, 100.0},
    {"M220 S-5 is refused and keeps the factor", {"G1 X1 F3000", "M220 S50", "M220 S-5", "G1 X2"}, {2, 0, 0, 0}, 25.0},
    {"G92 shifts the base", {"G1 X10", "G92 X0", "G1 X5"}, {15, 0, 0, 0}, 25.0},
    {"G92 E0 after extrusion", {"G1 E10", "G92 E0", "G1 E3"}, {0, 0, 0, 13}, 25.0},
    {"G92 E is not scaled by M221", {"M221 S50", "G1 E10", "G92 E1", "G1 E3"}, {0, 0, 0, 5.5}, 25.0},
    {"G92 without words changes nothing", {"G1 X10", "G92", "G1 X5"}, {5, 0, 0, 0}, 25.0},
    {"trailing text after a number is ignored", {"G1 X5;"}, {5, 0, 0, 0}, 25.0},
    {"G20 and G21 change nothing", {"G20", "G21", "G1 X4"}, {4, 0, 0, 0}, 25.0},
};

class MoveCases : public StartedGCodeMove, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveCases, LastMoveReachesTheToolHead)
{
    run(GetParam().lines);
    ASSERT_FALSE(toolhead.moves.empty());
    const std::vector<double>& target = toolhead.moves.back().target;
    ASSERT_EQ(target.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(target[i], GetParam().target[i]) << "axis " << i;
    EXPECT_DOUBLE_EQ(toolhead.moves.back().speed, GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(GCodeMove, MoveCases, ::testing::ValuesIn(MOVE_CASES),
                         case_name<MoveCase>);

// Lines after "G1 X10 F600" that must leave the position and the speed alone.
struct UnmovedCase {
    const char* line;
};

void PrintTo(const UnmovedCase& c, std::ostream* out)
{
    *out << c.line;
}

// Several lines carry good words ahead of the bad one. If words were applied as they are read, G1
// X20 F6000 E would leave X at 20 or the speed at 6000 though the move is refused.
const UnmovedCase UNMOVED_CASES[] = {
    {"G1"},                   // no axis: zero length, refused
    {"G1 X10"},               // already there
    {"G1 X20 Y"},             // bad Y after a good X
    {"G1 X20 F6000 E"},       // bad E after a good X and F
    {"G1 X20 F"},             // bad F
    {"G1 XN"},                // a letter where a number belongs
    {"G1 X20 E5 Z-3 YQ"},     // bad Y among good values
};

class UnmovedCases : public StartedGCodeMove, public ::testing::WithParamInterface<UnmovedCase> {};

TEST_P(UnmovedCases, PositionAndSpeedStay)
{
    run({"G1 X10 F600"});
    const size_t moves = toolhead.moves.size();
    run({GetParam().line});
    EXPECT_EQ(toolhead.moves.size(), moves);
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{10, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(move->get_speed(), 600.0);
    // A follow-up move on another axis shows the position the state works from: a refused X20 that
    // had stuck would turn up here as the X target.
    run({"G1 Y1"});
    EXPECT_EQ(last_target(), (std::vector<double>{10, 1, 0, 0}));
}

// No name generator, so the cases are numbered; the lines hold characters a test name may not
// have.
INSTANTIATE_TEST_SUITE_P(GCodeMove, UnmovedCases, ::testing::ValuesIn(UNMOVED_CASES));

} // namespace

TEST_F(GCodeMoveFixture, StartsAt1500MmPerMinuteAnd100Percent)
{
    EXPECT_DOUBLE_EQ(move->get_speed(), 1500.0);
    EXPECT_DOUBLE_EQ(move->get_speed_factor(), 1.0);
    EXPECT_FALSE(move->started());
    GCodeMoveStatus status = move->get_status();
    EXPECT_TRUE(status.absolute_coord);
    EXPECT_TRUE(status.absolute_extrude);
    EXPECT_DOUBLE_EQ(status.speed, 1500.0);
    EXPECT_DOUBLE_EQ(status.speed_factor, 1.0);
    EXPECT_DOUBLE_EQ(status.extrude_factor, 1.0);
}

TEST_F(GCodeMoveFixture, StartReadsTheToolHeadPosition)
{
    toolhead.position = {1, 2, 3, 4};
    start();
    EXPECT_TRUE(move->started());
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{1, 2, 3, 4}));
    // Axes without a word keep the position read at start, here Y 2, Z 3 and E 4.
    run({"G1 X5"});
    EXPECT_EQ(last_target(), (std::vector<double>{5, 2, 3, 4}));
}

TEST_F(GCodeMoveFixture, MoveBeforeStartWithoutHookFailsAndKeepsThePosition)
{
    GCodeCommand cmd = command("G1", {{"X", "5"}});
    // Called directly, since the dispatcher drops lines before the start event. Without a hook the
    // std::function is empty, and calling it throws bad_function_call before the position is
    // stored.
    EXPECT_THROW(move->cmd_G1(cmd), std::bad_function_call);
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{0, 0, 0, 0}));
}

TEST_F(StartedGCodeMove, StatusGivesTheGCodePositionAndRatios)
{
    // E8 with G92 E2 sets the E base to 6 and the G-code E to 2. M221 then moves the base so that
    // E still reads 2, while commanded_position keeps the tool head's 8. The speed is reported as
    // given, apart from its factor of 1.5.
    run({"G1 X10 Y5 Z2 E8 F3000", "G92 X1 E2", "M221 S50", "M220 S150"});
    GCodeMoveStatus status = move->get_status();
    EXPECT_DOUBLE_EQ(status.base_position[0], 1.0);
    EXPECT_DOUBLE_EQ(status.base_position[1], 5.0);
    EXPECT_DOUBLE_EQ(status.base_position[2], 2.0);
    EXPECT_DOUBLE_EQ(status.base_position[3], 2.0);
    EXPECT_EQ(status.commanded_position, (GCodeCoord{10, 5, 2, 8}));
    EXPECT_DOUBLE_EQ(status.speed, 3000.0);
    EXPECT_DOUBLE_EQ(status.speed_factor, 1.5);
    EXPECT_DOUBLE_EQ(status.extrude_factor, 0.5);
}

TEST_F(StartedGCodeMove, M220AfterF3000KeepsTheCommandedSpeed)
{
    run({"G1 X1 F3000", "M220 S200"});
    EXPECT_DOUBLE_EQ(move->get_speed(), 3000.0);
    EXPECT_DOUBLE_EQ(move->get_speed_factor(), 2.0);
    // Takes a percentage, not a factor. The next move runs at 3000/60*0.5 = 25 mm/s, because the
    // factor is applied to the move and not folded into the stored speed.
    move->set_speed_percent(50);
    EXPECT_DOUBLE_EQ(move->get_speed(), 3000.0);
    run({"G1 X2"});
    EXPECT_DOUBLE_EQ(toolhead.moves.back().speed, 25.0);
}

TEST_F(StartedGCodeMove, RefusedMoveLeavesThePosition)
{
    run({"G1 X10 Y10"});
    toolhead.refuse_moves = true;
    run({"G1 X50 E3"});
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{10, 10, 0, 0}));
    toolhead.refuse_moves = false;
    // Relative, so the target exposes the start point: 10 + 1 = 11, where a kept X50 would give
    // 51.
    run({"G91", "G1 X1"});
    EXPECT_EQ(last_target(), (std::vector<double>{11, 10, 0, 0}));
}

TEST_F(StartedGCodeMove, ValuesThatAreNotFiniteFailTheMove)
{
    // std::stod refuses 1e999 but accepts nan and inf, so those need a check of their own. The
    // parameters are passed ready-made, as a classic line would split these texts at their
    // letters.
    for (const char* value : {"1e999", "nan", "inf", "-inf"}) {
        GCodeCommand cmd = command("G1", {{"X", "5"}, {"Y", value}});
        EXPECT_ANY_THROW(move->cmd_G1(cmd)) << value;
        EXPECT_EQ(move->commanded_position(), (GCodeCoord{0, 0, 0, 0})) << value;
    }
    EXPECT_TRUE(toolhead.moves.empty());
}

TEST_F(StartedGCodeMove, ASpeedFactorOutsideItsLimitsIsACommandErrorWithItsReason)
{
    for (const char* value : {"-5", "0", "-0.001"}) {
        GCodeCommand cmd = command("M220", {{"S", value}});
        try {
            move->cmd_M220(cmd);
            ADD_FAILURE() << value << " was taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), std::string("M220 S must be above 0, not ") + value);
        }
    }
    GCodeCommand fine = command("M220", {{"S", "150"}});
    EXPECT_NO_THROW(move->cmd_M220(fine));
}

TEST_F(StartedGCodeMove, FailingHookLeavesThePosition)
{
    // The hook throws before it can report success, and the stored position changes only after
    // success.
    move->set_move_hook([](const std::vector<double>&, double) -> bool { throw std::runtime_error("stop"); });
    GCodeCommand cmd = command("G1", {{"X", "5"}});
    EXPECT_THROW(move->cmd_G1(cmd), std::runtime_error);
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{0, 0, 0, 0}));
}

TEST_F(StartedGCodeMove, SetMoveHookReturnsTheToolHeadFirstThenThePreviousHook)
{
    std::vector<std::string> seen;
    MoveHook first = [&seen](const std::vector<double>&, double) { seen.push_back("first"); return true; };
    MoveHook second = [&seen](const std::vector<double>&, double) { seen.push_back("second"); return true; };
    // Started: the tool head's move is in place and comes back.
    MoveHook previous = move->set_move_hook(first);
    EXPECT_TRUE(previous({3, 0, 0, 0}, 7.0));
    ASSERT_EQ(toolhead.moves.size(), 1u);
    EXPECT_DOUBLE_EQ(toolhead.moves[0].speed, 7.0);
    previous = move->set_move_hook(second);
    previous({0, 0, 0, 0}, 1.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    // Only the hook installed last is called; it must call the previous one itself if the move is
    // to go on.
    run({"G1 X9"});
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST_F(GCodeMoveFixture, HooksInstalledBeforeStartStayAndDefaultsComeFromTheToolHead)
{
    std::vector<std::vector<double>> seen;
    MoveHook tool_move;
    PositionHook tool_position;
    // tool_move is captured by reference because it gets its value only when set_move_hook
    // returns. The two hooks must undo each other: the tool head at Z5 reads as 4, and a target of
    // Z4 goes out as 5.
    tool_move = move->set_move_hook([&](const std::vector<double>& target, double speed) {
        seen.push_back(target);
        std::vector<double> shifted = target;
        shifted[2] += 1.0;
        return tool_move(shifted, speed);
    });
    tool_position = move->set_position_hook([&] {
        std::vector<double> position = tool_position();
        position[2] -= 1.0;
        return position;
    });
    toolhead.position = {0, 0, 5, 0};
    start();
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{0, 0, 4, 0}));
    run({"G1 X1"});
    EXPECT_EQ(seen, (std::vector<std::vector<double>>{{1, 0, 4, 0}}));
    EXPECT_EQ(last_target(), (std::vector<double>{1, 0, 5, 0}));
}

TEST_F(StartedGCodeMove, ResyncingEventsReadThePositionOnlyWhileStarted)
{
    for (const char* event : {"toolhead:set_position", "toolhead:manual_move", "gcode:command_error"}) {
        toolhead.position = {1, 1, 1, 1};
        printer.emit_event(event);
        EXPECT_EQ(move->commanded_position(), (GCodeCoord{1, 1, 1, 1})) << event;
        toolhead.position = {0, 0, 0, 0};
        // Sets the state back to zero directly, so that the next event has a change to bring
        // about.
        move->resync_position();
        EXPECT_EQ(move->commanded_position(), (GCodeCoord{0, 0, 0, 0})) << event;
    }
    printer.emit_event("shutdown");
    EXPECT_FALSE(move->started());
    toolhead.position = {2, 2, 2, 2};
    printer.emit_event("toolhead:set_position");
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{0, 0, 0, 0}));
}

TEST_F(StartedGCodeMove, AfterShutdownG1IsAcceptedAndG0IsNot)
{
    printer.emit_event("shutdown");
    run({"G0 X5"});
    EXPECT_TRUE(toolhead.moves.empty());
    run({"G1 X5", "G91", "G1 X1", "M114", "GET_POSITION"});
    // X5 and then 1 relative give 6, so G1 and G91 both work in this mode; the two position
    // queries add no move.
    EXPECT_EQ(last_target(), (std::vector<double>{6, 0, 0, 0}));
}

TEST_F(StartedGCodeMove, HomingSetsTheBaseOfTheHomedAxesToTheirOffsets)
{
    // The offsets put the base at 1, 2, 3; the move then reaches 11, 12, 13, and G92 makes those
    // the base. Homing covers axes 0 and 1, so X and Y fall back to their offsets 1 and 2, while Z
    // keeps 13 and E keeps 0.
    run({"SET_GCODE_OFFSET X=1 Y=2 Z=3 E=4", "G1 X10 Y10 Z10", "G92 X0 Y0 Z0 E0"});
    toolhead.position = {7, 8, 9, 10};
    Homing homing({0, 1});
    printer.emit_event_with<Homing*, std::vector<PrinterRail*>>("homing:home_rails_end", &homing, {});
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{7, 8, 9, 10}));
    EXPECT_EQ(move->base_position(), (GCodeCoord{1, 2, 13, 0}));
}

TEST_F(StartedGCodeMove, ActivatingAnExtruderResetsTheExtrusionFactorAndE)
{
    run({"G1 E10", "M221 S50"});
    toolhead.position = {0, 0, 0, 12};
    printer.emit_event("extruder:activate_extruder");
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{0, 0, 0, 12}));
    EXPECT_DOUBLE_EQ(move->get_status().extrude_factor, 1.0);
    EXPECT_DOUBLE_EQ(move->base_position()[3], 12.0);
    // 12 + 1*1.0 = 13; with the old factor of 0.5 it would be 12.5.
    run({"G1 E1"});
    EXPECT_EQ(last_target(), (std::vector<double>{0, 0, 0, 13}));
}

TEST_F(StartedGCodeMove, M220FromAPrintedFileIsIgnored)
{
    // Only its presence matters: the dispatcher asks the probe while a
    // print-from-file module exists.
    int print_from_file = 0;
    printer.register_module("virtual_sdcard", &print_from_file);
    bool file_line = true;
    printer.gcode()->set_file_command_probe([&file_line] { return file_line; });
    run({"M220 S200"});
    EXPECT_DOUBLE_EQ(move->get_speed_factor(), 1.0);
    file_line = false;
    run({"M220 S200"});
    EXPECT_DOUBLE_EQ(move->get_speed_factor(), 2.0);
}

namespace {

// printer is declared last and so destroyed first, while the tool head it points to still exists.
struct LoadedHost : ::testing::Test {
    TempDeviceRoot root;
    std::unique_ptr<SimProcess> mcu = start_usb_mcu_sim(MCU_SIM_PATH);
    RecordingToolHead toolhead;
    Printer printer;

    void set_up(const std::string& sections)
    {
        ASSERT_TRUE(mcu->ready()) << mcu->output();
        root.write_file("/user/printer_pelk.cfg", "[printer]\nkinematics: cartesian\n" + sections);
        root.write_file("/user/unmodifiable_pelk.cfg", "");
        // Must come before setup, which goes on to the start event, where the move state reads its
        // position.
        printer.set_toolhead(&toolhead);
        use_printer_modules(printer);
        printer.setup();
    }
};

} // namespace

TEST_F(LoadedHost, SectionsCreateTheMoveStateAndArcs)
{
    set_up("[gcode_move]\n[gcode_arcs]\nresolution: 0.5\n");
    ASSERT_NE(printer.gcode_move(), nullptr);
    EXPECT_EQ(printer.lookup_module<GCodeMove>("gcode_move"), printer.gcode_move());
    ASSERT_NE(printer.gcode_arcs(), nullptr);
    EXPECT_EQ(printer.lookup_module<ArcSupport>("gcode_arcs"), printer.gcode_arcs());
    EXPECT_DOUBLE_EQ(printer.gcode_arcs()->resolution(), 0.5);
    EXPECT_EQ(printer.create_module("gcode_arcs").object(), printer.gcode_arcs());
    EXPECT_TRUE(printer.gcode_move()->started());
    printer.gcode()->run_gcode_text("G1 X10 Y0");
    printer.gcode()->run_gcode_text("G3 X0 Y10 I-10");
    // One move for G1 and 31 for the arc: a quarter circle of radius 10 is 15.7 mm, and 15.7/0.5
    // gives 31 whole segments.
    EXPECT_EQ(toolhead.moves.size(), 32u);
}

TEST_F(LoadedHost, ArcsExistWithoutTheirSection)
{
    set_up("");
    EXPECT_EQ(printer.gcode_move(), nullptr);
    ASSERT_NE(printer.gcode_arcs(), nullptr);
    EXPECT_DOUBLE_EQ(printer.gcode_arcs()->resolution(), 1.0);
    // No move state: the arc fails without moving.
    printer.gcode()->run_gcode_text("G2 I-10");
    EXPECT_TRUE(toolhead.moves.empty());
}
