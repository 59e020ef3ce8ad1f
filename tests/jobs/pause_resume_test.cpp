// Pause, resume, cancel and the filament change with a recording dispatcher:
// the batches each command hands on, in order, with and without a file print
// held, the listener codes and print-statistics states around them, the
// refusals that change nothing, CLEAR_PAUSE, the alarm of M600 and the
// listener table's limit. A cancelled file is never resumed from where it
// stopped.
#include "host/gcode_command.h"
#include "jobs/pause_resume.h"
#include "tests/jobs/print_job_fixture.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

using PauseLines = std::vector<std::string>;

// The commands the batches name that belong to other modules; they are
// recorded instead of run.
const char* const RECORDED[] = {"BREAK_SAVE_STATUS", "SAVE_GCODE_STATE", "RESTORE_GCODE_STATE", "M82", "M83", "G0",
                                "G1", "G90", "G91", "G28", "G92", "M104", "M109", "M140", "M107", "M18"};

const PauseLines PAUSE_LINES = {"BREAK_SAVE_STATUS save_reason=cmd_PAUSE_start",
                           "SAVE_GCODE_STATE NAME=PAUSE_STATE",
                           "M83",
                           "G1 E-2 F1800",
                           "M82",
                           "G91",
                           "G1 Z10 F600",
                           "G90",
                           "BREAK_SAVE_STATUS save_reason=cmd_PAUSE_end"};
const PauseLines PRIME = {"M83", "G1 E2 F180", "G1 E-2 F1800", "G1 E2 F180", "M82"};
const PauseLines LOWER = {"G91", "G1 Z-10 F600", "G90"};
// The heaters go off at the MCU as the stop is taken (not through these
// lines: the cancel process test sees the duties), and their targets again
// at the end.
const PauseLines CANCEL_MOVES = {"M83", "G1 E-2 F1800", "M82",     "G91",     "G0 Z10 F600", "G90",
                                 "G28 X Y", "M104 S0", "M140 S0", "M107", "M18"};
const PauseLines STOP_LINES = {"M104 S0", "M140 S0", "M107", "M18"};

PauseLines joined(std::initializer_list<PauseLines> parts)
{
    PauseLines all;
    for (const PauseLines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string restore(const std::string& speed)
{
    return "RESTORE_GCODE_STATE NAME=PAUSE_STATE MOVE=1 MOVE_SPEED=" + speed;
}

struct PauseResumeTest : PrintJobFixture {
    PauseResume* pause = nullptr;
    PauseLines lines;
    std::vector<int> codes;
    // The print-statistics state at each listener call.
    std::vector<PrintState> states;
    struct Alarm {
        int type, ticks, repeats;
    };
    std::vector<Alarm> alarms;
    bool in_filament_change = false;

    PauseResumeTest()
    {
        PauseResume::clear_callbacks();
        pause = printer.create_module_as<PauseResume>("pause_resume");
        pause->set_alarm([this](int type, int ticks, int repeats) { alarms.push_back({type, ticks, repeats}); });
        PauseResume::register_callback([this](int code) {
            codes.push_back(code);
            states.push_back(stats->get_state());
        });
        for (const char* name : RECORDED)
            printer.gcode()->register_command(name, [this](GCodeCommand& c) { lines.push_back(c.command_line()); });
        // The filament change's own PAUSE line is recorded, and run.
        printer.gcode()->register_command("M600", [this](GCodeCommand& c) {
            in_filament_change = true;
            pause->cmd_M600(c);
            in_filament_change = false;
        });
        printer.gcode()->register_command("PAUSE", [this](GCodeCommand& c) {
            if (in_filament_change)
                lines.push_back(c.command_line());
            pause->cmd_PAUSE(c);
        });
    }
    ~PauseResumeTest() override { PauseResume::clear_callbacks(); }

    // Builds the file printer when asked, then opens and starts the host.
    void ready(bool with_file_printer)
    {
        if (with_file_printer)
            make_file_printer();
        printer.emit_event("open");
        start();
    }
    // Prints a file and runs `during` when its line `at` has gone to the
    // dispatcher; returns when the print timer has returned.
    void print_with(const std::string& at, const std::function<void()>& during)
    {
        on_line = [at, during](const std::string& line) {
            if (line == at)
                during();
        };
        root.write_file("/mnt/UDISK/part.gcode", "G1 X1\nG1 X2\nG1 X3\n");
        run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
        ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
        on_line = [](const std::string&) {};
    }
    void print_with(const std::string& at, const PauseLines& during)
    {
        print_with(at, [this, during] {
            for (const std::string& command : during)
                run(command);
        });
    }
    void forget()
    {
        lines.clear();
        codes.clear();
        states.clear();
        alarms.clear();
        dispatched.clear();
    }
    std::vector<std::string> replies() { return log.messages("gcode"); }
};

// A fresh fixture for each case of a table.
struct FreshPauseResume : PauseResumeTest {
    void TestBody() override {}
};

TEST(PauseResumeBatches, InOrderWithTheirListenerCodes)
{
    const struct Case {
        const char* name;
        // The commands before run during a print from file; the command too
        // unless the print stopped before it.
        bool file_print;
        PauseLines before;
        std::string command;
        PauseLines expected;
        std::vector<int> expected_codes;
    } cases[] = {
        {"pause with no print since the start: refused", false, {}, "PAUSE", {}, {}},
        {"M601 pauses a file print", true, {}, "M601", PAUSE_LINES, {0, 1}},
        {"resume lowers and returns", true, {"PAUSE"}, "RESUME", joined({PRIME, LOWER, {restore("50.000000")}}), {2, 3}},
        {"M602 resumes a held file print", true, {"PAUSE"}, "M602", joined({PRIME, LOWER, {restore("50.000000")}}),
         {2, 3}},
        {"resume of a held file print at a speed", true, {"PAUSE"}, "RESUME VELOCITY=20",
         joined({PRIME, LOWER, {restore("20.000000")}}), {2, 3}},
        {"cancel of a running file print", true, {}, "CANCEL_PRINT",
         joined({{"BREAK_SAVE_STATUS save_reason=cmd_CANCEL_PRINT_start"}, CANCEL_MOVES,
                 {"BREAK_SAVE_STATUS save_reason=cmd_CANCEL_PRINT_end"}}),
         {4, 5}},
        {"cancel of a paused file print", true, {"PAUSE"}, "M603",
         joined({CANCEL_MOVES, {"BREAK_SAVE_STATUS save_reason=cmd_PAUSE_end"}}), {4, 5}},
        {"cancel with no print since the start: refused", false, {}, "M77", {}, {}},
        {"stop print", true, {}, "STOP_PRINT", STOP_LINES, {4, 5}},
        {"filament change with its defaults", false, {}, "M600",
         joined({{"PAUSE"},
                 {"BREAK_SAVE_STATUS save_reason=cmd_PAUSE_start", "SAVE_GCODE_STATE NAME=PAUSE_STATE",
                  "BREAK_SAVE_STATUS save_reason=cmd_PAUSE_end"},
                 {"M83", "G1 E-2.000000 F1800", "G90", "G1 X0.000000 Y0.000000 F3600", "G91", "G1 Z10.000000 F1800",
                  "G90", "G1 E-50.000000 F1800", "M82"}}),
         {6, 0, 1}},
        {"negative lengths of a filament change", false, {}, "M600 E-3 U-20 X5 Y6 Z-1",
         joined({{"PAUSE"},
                 {"BREAK_SAVE_STATUS save_reason=cmd_PAUSE_start", "SAVE_GCODE_STATE NAME=PAUSE_STATE",
                  "BREAK_SAVE_STATUS save_reason=cmd_PAUSE_end"},
                 {"M83", "G1 E-3.000000 F1800", "G90", "G1 X5.000000 Y6.000000 F3600", "G91", "G1 Z-1.000000 F1800",
                  "G90", "G1 E-20.000000 F1800", "M82"}}),
         {6, 0, 1}},
        {"resume after a filament change", false, {"M600 U30"}, "RESUME",
         joined({{"M83", "G1 E30.000000F180", "M82"}, PRIME, {restore("50.000000")}}), {2, 3}},
        {"resume after a filament change with a negative unload", false, {"M600 U-30"}, "RESUME",
         joined({{"M83", "G1 E30.000000F180", "M82"}, PRIME, {restore("50.000000")}}), {2, 3}},
        {"resume after a filament change with reheat", false, {"M600 R210"}, "RESUME VELOCITY=12.5",
         joined({{"M109 S210.000000", "M83", "G1 E50.000000F180", "M82"}, PRIME, {restore("12.500000")}}), {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshPauseResume t;
        t.ready(c.file_print);
        bool stops_first = !c.before.empty();
        auto act = [&t, &c, stops_first] {
            for (const std::string& line : c.before)
                t.run(line);
            t.forget();
            if (!stops_first)
                t.run(c.command);
        };
        if (c.file_print)
            t.print_with("G1 X1", act);
        else
            act();
        if (stops_first)
            t.run(c.command);
        EXPECT_EQ(t.lines, c.expected);
        EXPECT_EQ(t.codes, c.expected_codes);
        if (c.file_print && !stops_first) {
            EXPECT_TRUE(t.dispatched.empty()) << "no file line runs after the command";
        }
    }
}

TEST_F(PauseResumeTest, PauseOfAFilePrintStopsBetweenLinesAndResumeRestartsIt)
{
    ready(true);
    print_with("G1 X1", {"PAUSE"});
    EXPECT_EQ(dispatched, (PauseLines{"G1 X1"}));
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));
    EXPECT_EQ(states, (std::vector<PrintState>{PRINT_STATE_PAUSING, PRINT_STATE_PAUSED}));
    EXPECT_TRUE(pause->is_paused());
    EXPECT_TRUE(pause->file_print_held());
    EXPECT_EQ(stats->get_state(), PRINT_STATE_PAUSED);
    PauseLines replies_before = replies();
    EXPECT_EQ(std::count(replies_before.begin(), replies_before.end(), "Info:action:paused\n"), 0);

    forget();
    run("RESUME");
    EXPECT_EQ(codes, (std::vector<int>{2, 3}));
    EXPECT_EQ(states.front(), PRINT_STATE_RESUMING);
    EXPECT_FALSE(pause->is_paused());
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(dispatched, (PauseLines{"G1 X2", "G1 X3"}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

// A filament change with no print parks the nozzle all the same; its pause
// and resume hold no file print, and say so.
TEST_F(PauseResumeTest, WithoutAFilePrintTheFilamentChangesPauseAndResumeAreAnnounced)
{
    ready(false);
    run("M600");
    run("RESUME");
    PauseLines said = replies();
    auto paused = std::find(said.begin(), said.end(), "Info:action:paused\n");
    auto resumed = std::find(said.begin(), said.end(), "Info:action:resumed\n");
    ASSERT_NE(paused, said.end());
    ASSERT_NE(resumed, said.end());
    EXPECT_LT(paused, resumed);
}

TEST_F(PauseResumeTest, RefusalsChangeNothing)
{
    ready(true);
    run("RESUME");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(stats->get_state(), PRINT_STATE_STANDBY);
    PauseLines said = replies();
    EXPECT_NE(std::find(said.begin(), said.end(), "Info:Print is not paused, resume aborted\n"), said.end());

    print_with("G1 X1", {"PAUSE"});
    forget();
    run("M76");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(stats->get_state(), PRINT_STATE_PAUSED);
    said = replies();
    EXPECT_NE(std::find(said.begin(), said.end(), "Info:Print already paused\n"), said.end());

    // A refused RESUME keeps a pending filament change for the next one.
    run("M600");
    run("CLEAR_PAUSE");
    forget();
    run("RESUME");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(pause->filament_change_active());

    // A parameter that is not a number changes nothing.
    run("PAUSE");
    forget();
    run("RESUME VELOCITY=fast");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(pause->is_paused());
    run("M600 U=abc");
    EXPECT_TRUE(codes.empty());
}

TEST_F(PauseResumeTest, ClearPauseDropsThePausedStateSilently)
{
    ready(true);
    print_with("G1 X1", {"PAUSE"});
    forget();
    run("CLEAR_PAUSE");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(codes.empty());
    EXPECT_FALSE(pause->is_paused());
    EXPECT_FALSE(pause->source_hold_active());
    run("PAUSE");
    EXPECT_EQ(lines, PAUSE_LINES);
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));
    EXPECT_TRUE(pause->is_paused());
}

TEST_F(PauseResumeTest, StopPrintNeverEntersCancelling)
{
    ready(true);
    print_with("G1 X1", {"STOP_PRINT"});
    EXPECT_EQ(lines, STOP_LINES);
    EXPECT_EQ(std::count(states.begin(), states.end(), PRINT_STATE_CANCELLING), 0);
    EXPECT_EQ(stats->get_state(), PRINT_STATE_CANCELLED);
    EXPECT_EQ(dispatched, (PauseLines{"G1 X1"}));
}

TEST_F(PauseResumeTest, CancelEndsInCancelledWithItsStates)
{
    ready(true);
    print_with("G1 X1", {"PAUSE"});
    forget();
    run("CANCEL_PRINT");
    EXPECT_EQ(states, (std::vector<PrintState>{PRINT_STATE_CANCELLING, PRINT_STATE_CANCELLED}));
    EXPECT_FALSE(pause->is_paused());
    EXPECT_TRUE(pause->file_print_held()) << "kept, as the cancel leaves it";
}

TEST_F(PauseResumeTest, FilamentChangeSoundsItsAlarm)
{
    ready(false);
    const struct {
        const char* command;
        int repeats;
    } cases[] = {{"M600", 1}, {"M600 B2", 2}, {"M600 B0", 0}, {"M600 B9", 1}, {"M600 B-1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        run("CLEAR_PAUSE");
        forget();
        run(c.command);
        ASSERT_EQ(alarms.size(), 1u);
        EXPECT_EQ(alarms[0].type, 0);
        EXPECT_EQ(alarms[0].ticks, 10);
        EXPECT_EQ(alarms[0].repeats, c.repeats);
    }
}

TEST_F(PauseResumeTest, TheSeventeenthListenerIsRefused)
{
    // One slot is the fixture's.
    std::vector<int> heard;
    for (int i = 1; i < PauseResume::LISTENER_SLOTS; ++i)
        EXPECT_EQ(PauseResume::register_callback([&heard, i](int) { heard.push_back(i); }), 0);
    EXPECT_EQ(PauseResume::register_callback([&heard](int) { heard.push_back(99); }), -1);
    ready(true);
    print_with("G1 X1", {"PAUSE"});
    EXPECT_EQ(heard.size(), 2u * 15u);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 99), 0);
    EXPECT_EQ(heard.front(), 1) << "slot order";
}

TEST_F(PauseResumeTest, ANewFileSelectedWhilePausedStartsWithoutThatPause)
{
    ready(true);
    print_with("G1 X1", {"PAUSE"});
    ASSERT_TRUE(pause->is_paused());
    forget();
    // The new print pauses on its own, and its resume goes on with it.
    print_with("G1 X2", {"PAUSE"});
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));
    EXPECT_EQ(dispatched, (PauseLines{"G1 X1", "G1 X2"}));
    EXPECT_TRUE(pause->is_paused());
    EXPECT_TRUE(pause->file_print_held());
    PauseLines said = replies();
    EXPECT_EQ(std::find(said.begin(), said.end(), "Info:Print already paused\n"), said.end());
    forget();
    run("RESUME");
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(dispatched, (PauseLines{"G1 X3"}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

TEST_F(PauseResumeTest, ACancelledFileIsNotResumedUntilAnotherIsSelected)
{
    ready(true);
    print_with("G1 X1", {"PAUSE"});
    run("CANCEL_PRINT");
    EXPECT_TRUE(sd->is_cancelled());
    forget();
    run("STOP_RESUME X=1 Y=2 Z=3 E=4 F=1200");
    run_until([this] { return !sd->has_print_timer(); }, 0.5);
    EXPECT_TRUE(dispatched.empty()) << "the cancelled file went on";
    EXPECT_FALSE(pause->file_print_held());
    EXPECT_EQ(stats->get_state(), PRINT_STATE_CANCELLED);
    std::vector<std::string> notes = log.messages("sdcard");
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                            [](const std::string& note) { return note.find("was cancelled") != std::string::npos; }));
    // The STOP_RESUME lines went out all the same.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "G0 X1.000000 Y2.000000 Z3.000000  F12000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "G92  E4.000000"), lines.end());

    // A new selection prints again.
    print_with("", PauseLines{});
    EXPECT_FALSE(sd->is_cancelled());
    EXPECT_EQ(dispatched, (PauseLines{"G1 X1", "G1 X2", "G1 X3"}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

// After a print has ended nothing is left to pause: PAUSE is refused and
// moves nothing, RESUME finds nothing paused, and CANCEL_PRINT makes its
// clean-up moves but leaves the record of the print as it ended.
TEST_F(PauseResumeTest, AfterACompletedPrintTheRecordStaysComplete)
{
    ready(true);
    print_with("", PauseLines{});
    ASSERT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
    forget();
    run("PAUSE");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(codes.empty());
    EXPECT_FALSE(pause->is_paused());
    std::vector<std::string> refusals = log.messages("pause_resume");
    EXPECT_NE(std::find(refusals.begin(), refusals.end(), "Error:No print is running: pause refused\n"), refusals.end())
        << ::testing::PrintToString(refusals);
    run("RESUME");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);

    run("CANCEL_PRINT");
    EXPECT_EQ(lines, joined({CANCEL_MOVES, {"BREAK_SAVE_STATUS save_reason=cmd_PAUSE_end"}}));
    EXPECT_EQ(codes, (std::vector<int>{4, 5}));
    EXPECT_EQ(states, (std::vector<PrintState>{PRINT_STATE_COMPLETE, PRINT_STATE_COMPLETE}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);

    // A filament change still parks the nozzle, and leaves the record alone.
    forget();
    run("M600");
    EXPECT_EQ(codes, (std::vector<int>{6, 0, 1}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
    run("RESUME");
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

// On a printer that has printed nothing since it started there is no print
// to pause or cancel: each is refused with its reason, moves nothing,
// tells no listener and leaves the statistics in standby (a cancelled
// print would otherwise appear from nowhere). A file just selected, whose
// print timer is yet to run, is a print already: its cancel is taken.
TEST(PauseResumeNoPrint, PauseAndCancelAreRefusedUntilAPrintStarts)
{
    const struct Case {
        const char* command;
        const char* refusal;
    } cases[] = {
        {"PAUSE", "Error:No print is running: pause refused\n"},
        {"M601", "Error:No print is running: pause refused\n"},
        {"M76", "Error:No print is running: pause refused\n"},
        {"CANCEL_PRINT", "Error:No print is running: cancel refused\n"},
        {"M603", "Error:No print is running: cancel refused\n"},
        {"M77", "Error:No print is running: cancel refused\n"},
    };
    for (const Case& c : cases) {
        for (bool with_file_printer : {true, false}) {
            SCOPED_TRACE(std::string(c.command) + (with_file_printer ? " with" : " without") + " a file printer");
            FreshPauseResume t;
            t.ready(with_file_printer);
            t.run(c.command);
            EXPECT_TRUE(t.lines.empty()) << ::testing::PrintToString(t.lines);
            EXPECT_TRUE(t.codes.empty());
            EXPECT_FALSE(t.pause->is_paused());
            EXPECT_EQ(t.stats->get_state(), PRINT_STATE_STANDBY);
            std::vector<std::string> refusals = t.log.messages("pause_resume");
            EXPECT_EQ(refusals, std::vector<std::string>{c.refusal});
        }
    }

    FreshPauseResume t;
    t.ready(true);
    t.root.write_file("/mnt/UDISK/part.gcode", "G1 X1\nG1 X2\n");
    t.run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
    ASSERT_EQ(t.stats->get_state(), PRINT_STATE_STANDBY) << "the print timer has not run yet";
    t.run("CANCEL_PRINT");
    EXPECT_EQ(t.codes, (std::vector<int>{4, 5}));
    EXPECT_EQ(t.stats->get_state(), PRINT_STATE_CANCELLED);
    t.run_until([&t] { return !t.sd->has_print_timer(); });
    EXPECT_TRUE(t.dispatched.empty()) << "no line of the cancelled file ran";
}

} // namespace
