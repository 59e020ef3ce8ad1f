// The power-loss snapshot module inside one process: its slot files, the
// captures, the writer and its stop, the choice and loading of a snapshot,
// and the resume lines the file printer runs from it.
#include "dormant/break_save.h"

#include "app/module_table.h"
#include "dormant/modules.h"
#include "host/command_queues.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "jobs/modules.h"
#include "tests/jobs/print_job_fixture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Puts the power-loss snapshot module on top of the print job fixture and drives it with G-code
// lines and direct calls. A capture taken by a BREAK_SAVE_STATUS line only becomes a file when
// write_snapshot runs, so most tests call that by hand and need no thread; two tests start a
// BreakSaveWriter instead. The module pointer is null until make_module has run, so that call
// comes before any use of it.
struct BreakSaveTest : PrintJobFixture {
    BreakSave* module = nullptr;
    // Lines of the resume commands, recorded instead of heating and moving.
    std::vector<std::string> resume_lines;

    // Builds the module from a "break_save" section holding `options`
    // (one "name: value" line each) through the dormant table.
    void make_module(const std::string& options = "break_save_path: /mnt/UDISK/\nsave_files_num: 2\n")
    {
        // Writing a file makes its directory under the test root; without the directory the slot
        // files could not be opened for writing.
        root.write_file("/mnt/UDISK/keep", "");
        ASSERT_TRUE(config.parse_text("[break_save]\n" + options));
        printer.set_module_loader(&printer_module_loader_with_dormant());
        printer.create_module("break_save");
        module = find_break_save(printer);
        // A fatal assertion needs a void function, so the module is handed over through the member
        // and not as a return value.
        ASSERT_NE(module, nullptr);
        for (const char* name : {"M140", "M104", "M190", "M109", "STOP_RESUME", "M106"})
            printer.gcode()->register_command(name, [this](GCodeCommand& command) {
                resume_lines.push_back(command.command_line());
            });
    }
    // Uses the prefix of the default options. Tests with another break_save_path must build their
    // slot names themselves.
    std::string slot(int index) const { return break_save_file_name("/mnt/UDISK/", index); }
    bool exists(const std::string& device_path) const { return access(root.path(device_path).c_str(), F_OK) == 0; }
    // The option lines of a file in order, section headers included.
    std::vector<std::string> lines_of(const std::string& device_path) const
    {
        std::vector<std::string> lines;
        // A line is added only at its newline, so text after the last newline is dropped: "a\nb"
        // gives just "a".
        std::string text = root.read_file(device_path), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
        return lines;
    }
    std::vector<std::string> headers_of(const std::string& device_path) const
    {
        std::vector<std::string> headers;
        for (const std::string& line : lines_of(device_path))
            if (!line.empty() && line[0] == '[')
                headers.push_back(line);
        return headers;
    }
    // Callers pass defaults that differ from the value they expect, so an option that is absent
    // fails the comparison instead of slipping through.
    ConfigFile read(const std::string& device_path) const
    {
        ConfigFile file(device_path);
        file.read();
        return file;
    }
};

TEST(BreakSaveNames, SlotFileNameIsThePrefixFollowedByTheSlot)
{
    struct Case {
        const char* prefix;
        int slot;
        const char* name;
    };
    // The prefix is joined without a separator, so a directory has to bring its own trailing
    // slash: "/mnt/exUDISK" puts the file beside that directory, not in it. Slot -1 still forms a
    // name, which the load prints when no snapshot was chosen.
    for (const Case& c : {Case{"/mnt/exUDISK", 0, "/mnt/exUDISKbreak_save0.gcode"},
                          Case{"/mnt/UDISK/", 3, "/mnt/UDISK/break_save3.gcode"},
                          Case{"/mnt/UDISK/", -1, "/mnt/UDISK/break_save-1.gcode"}})
        EXPECT_EQ(break_save_file_name(c.prefix, c.slot), c.name) << c.prefix << " " << c.slot;
}

TEST(BreakSaveNames, CommandListsSplitAtEveryCommaKeepingBlanks)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // Empty pieces are dropped, so "G28,,M117 hi" gives two lines and ",M400," one, but blanks
    // stay: the second piece of "G1 Z5, G1 X0" keeps its leading one.
    for (const Case& c : {Case{"", {}}, Case{"G28", {"G28"}}, Case{"G28,,M117 hi", {"G28", "M117 hi"}},
                          Case{"G1 Z5, G1 X0", {"G1 Z5", " G1 X0"}}, Case{",M400,", {"M400"}}})
        EXPECT_EQ(break_save_split_commands(c.text), c.lines) << c.text;
}

TEST_F(BreakSaveTest, OptionsAreReadWithTheirDefaultsAndLimits)
{
    // Leaves out the path, the enable flag and the commands after to show their defaults. The 40
    // files asked for are over the limit and come back as 30.
    make_module("save_files_num: 40\ngcode_cmds_before: G28,,M400\n");
    EXPECT_EQ(module->files_num(), 30);
    EXPECT_EQ(module->path_prefix(), "/mnt/exUDISK");
    EXPECT_TRUE(module->enabled());
    EXPECT_EQ(module->commands_before(), (std::vector<std::string>{"G28", "M400"}));
    EXPECT_TRUE(module->commands_after().empty());
    // Without a variables section of its own the module makes one beside the slots.
    EXPECT_EQ(config.read_string("save_variables", "filename", ""), "/mnt/exUDISKvariables.cfg");
}

TEST_F(BreakSaveTest, SlotsAreUsedInTurnFromSlotOne)
{
    make_module();
    start();
    const char* reasons[] = {"first", "second", "third", "fourth"};
    // With two slots the first write goes to 1, the second wraps round to 0, and the third
    // replaces the first file.
    const int slots[] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        run(std::string("BREAK_SAVE_STATUS save_reason=") + reasons[i]);
        // Each capture is written before the next is taken, because a newer capture would replace
        // a pending one and the slots would not move on.
        ASSERT_TRUE(module->write_snapshot(0.0));
        EXPECT_EQ(read(slot(slots[i])).read_string("generic", "save_reason", ""), reasons[i]) << i;
    }
}

TEST_F(BreakSaveTest, AnUnwritableSlotIsReportedAndTheNextWriteMovesOn)
{
    make_module("break_save_path: /mnt/gone/\n");
    start();
    run("BREAK_SAVE_STATUS");
    // The directory does not exist yet, so the write fails; it returns false and leaves a line in
    // the log.
    EXPECT_FALSE(module->write_snapshot(0.0));
    std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("Unable to save variable") != std::string::npos; }));
    root.write_file("/mnt/gone/keep", "");
    // A fresh capture makes sure something is pending, whatever became of the one whose write
    // failed.
    run("BREAK_SAVE_STATUS");
    EXPECT_TRUE(module->write_snapshot(0.0));
    // The failed write has used up slot 1, so this one lands in slot 2. That slot exists because
    // save_files_num is left at its default here; with two slots the turn would have wrapped to 0.
    EXPECT_TRUE(exists("/mnt/gone/break_save2.gcode"));
}

TEST_F(BreakSaveTest, AFullCaptureWritesTheSectionsInOrderWithSortedOptions)
{
    make_module();
    start();
    run("BREAK_SAVE_STATUS");
    ASSERT_TRUE(module->write_snapshot(0.0));
    // No tool head status: the fixture's tool head is a recorder.
    EXPECT_EQ(headers_of(slot(1)), (std::vector<std::string>{"[generic]", "[virtual_sd_stats]", "[gcode_status]"}));
    std::vector<std::string> lines = lines_of(slot(1));
    std::vector<std::string> names;
    // A header has no " : " in it, so find gives npos and substr keeps the whole line; option
    // lines are cut down to their names.
    for (const std::string& line : lines)
        names.push_back(line.substr(0, line.find(" : ")));
    // Options are sorted without regard to case: "Write_File_monotonic" comes after "save_reason",
    // while plain byte order would put the capital W first. The sections themselves keep a fixed
    // order that is not alphabetical.
    EXPECT_EQ(names, (std::vector<std::string>{"[generic]", "break_save_num", "get_monotonic", "save_reason",
                                               "Write_File_monotonic", "[virtual_sd_stats]", "file_path",
                                               "file_position", "file_size", "is_active", "progress",
                                               "[gcode_status]", "absolute_coord", "absolute_extrude",
                                               "base_position_e", "base_position_x", "base_position_y",
                                               "base_position_z", "extrude_factor", "speed", "speed_factor"}));
    // No file is open: the value is empty and the line ends at the separator.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "file_path : "), lines.end());
    // Without a save_reason parameter the reason recorded is "break_save".
    EXPECT_NE(std::find(lines.begin(), lines.end(), "save_reason : break_save"), lines.end());
}

TEST_F(BreakSaveTest, StopCaptureRepeatsTheFullOneWithTheStopHeight)
{
    make_module();
    start();
    // A height other than zero, so that the stop height checked below cannot match by being left
    // at zero.
    run("G92 Z7.5");
    run("BREAK_SAVE_STATUS save_reason=cmd_PAUSE_start");
    ASSERT_TRUE(module->write_snapshot(0.0));
    run("BREAK_SAVE_STATUS save_reason=cmd_PAUSE_end");
    ASSERT_TRUE(module->write_snapshot(0.0));
    // The first write went to slot 1 and the second to slot 0, so the pause's start is the full
    // capture and its end the stop capture.
    ConfigFile full = read(slot(1)), stop = read(slot(0));
    EXPECT_FALSE(full.has_option("gcode_status", "base_position_z_stop"));
    EXPECT_EQ(stop.read_string("gcode_status", "base_position_z_stop", ""), "7.500000");
    EXPECT_EQ(stop.read_string("generic", "save_reason", ""), "cmd_PAUSE_end");
    // The two defaults differ, so an option that the stop capture lacks fails here. Walking the
    // full capture's names leaves out base_position_z_stop, which only the stop capture has.
    for (const std::string& option : full.get_option_names("gcode_status"))
        EXPECT_EQ(stop.read_string("gcode_status", option, "?"), full.read_string("gcode_status", option, "!"))
            << option;
}

TEST_F(BreakSaveTest, LineCapturesCollapseIntoOneFileAndAreCounted)
{
    make_module();
    start();
    for (int i = 0; i < 10; ++i)
        run("BREAK_SAVE_STATUS save_reason=work_handler");
    EXPECT_EQ(module->line_captures(), 10u);
    // Ten captures leave one pending, the latest. The count goes into the file as break_save_num,
    // which is how the other nine can still be seen.
    ASSERT_TRUE(module->write_snapshot(0.0));
    EXPECT_FALSE(module->write_snapshot(0.01)) << "nothing was pending";
    EXPECT_EQ(read(slot(1)).read_string("generic", "break_save_num", ""), "10");
    // A second file would have gone to slot 0, so its absence shows that the captures were not
    // queued one by one.
    EXPECT_FALSE(exists(slot(0)));
}

TEST_F(BreakSaveTest, BadParameterOrDisabledModuleCapturesNothing)
{
    // A disabled module is still created and found, as make_module asserts; the same reason that
    // raises the counter in an enabled module leaves it at zero here.
    make_module("break_save_path: /mnt/UDISK/\nenable: false\n");
    start();
    run("BREAK_SAVE_STATUS save_reason=work_handler");
    EXPECT_EQ(module->line_captures(), 0u);
    EXPECT_FALSE(module->write_snapshot(0.0));
}

TEST_F(BreakSaveTest, ParameterThatIsNoIntegerFailsTheLine)
{
    make_module();
    start();
    run("BREAK_SAVE_STATUS save_reason=work_handler force_save=yes");
    // The parameter is rejected before anything is captured: neither the counter moves nor is a
    // snapshot left pending.
    EXPECT_EQ(module->line_captures(), 0u);
    EXPECT_FALSE(module->write_snapshot(0.0));
}

TEST_F(BreakSaveTest, DeletionRemovesEverySlotAndDropsThePendingCapture)
{
    make_module();
    start();
    run("BREAK_SAVE_STATUS");
    ASSERT_TRUE(module->write_snapshot(0.0));
    // Left pending on purpose. If the deletion removed only the files, the next write would bring
    // a slot back after the print was over.
    run("BREAK_SAVE_STATUS");
    module->delete_save_files();
    EXPECT_FALSE(exists(slot(1)));
    EXPECT_FALSE(module->write_snapshot(0.0)) << "the capture taken before the deletion is gone";
    EXPECT_FALSE(exists(slot(0)));
    module->delete_save_files();  // nothing to delete: no error
}

TEST_F(BreakSaveTest, CancelWithABusyWriterNeverLeavesASlot)
{
    make_module();
    start();
    // The writer works alongside this thread, so its writes fall at varying points between the
    // captures and the deletion; the hundred rounds give it many chances to collide.
    BreakSaveWriter writer(printer);
    for (int i = 0; i < 100; ++i) {
        for (int line = 0; line < 5; ++line)
            run("BREAK_SAVE_STATUS save_reason=work_handler");
        run("BREAK_SAVE_STATUS save_reason=cmd_CANCEL_PRINT_end");
        module->delete_save_files();
        // Checked as soon as the deletion returns: a write already under way must not put its file
        // back, so deletion and writing have to exclude each other.
        ASSERT_FALSE(exists(slot(0)) || exists(slot(1))) << "round " << i;
    }
    writer.stop();
    // Looked at again after the stop, since a late write could have followed the last round's
    // check.
    EXPECT_FALSE(exists(slot(0)) || exists(slot(1)));
}

TEST_F(BreakSaveTest, WriterStopsWhileWaitingAndAfterWriting)
{
    make_module();
    start();
    BreakSaveWriter writer(printer);
    run("BREAK_SAVE_STATUS");
    // Here the writer turns the capture into a file by itself; the test only waits for slot 1, the
    // first one used.
    ASSERT_TRUE(wait_until([this] { return exists(slot(1)); }));
    writer.stop();
    EXPECT_TRUE(module->writer_stopped());
    run("BREAK_SAVE_STATUS");
    // The stop is held in the module and not just in the writer object, so even a direct call with
    // a capture pending writes nothing.
    EXPECT_FALSE(module->write_snapshot(0.0)) << "a stopped writer writes nothing more";
}

// Snapshot files written as text: the file printed, its capture time.
struct SlotText {
    int slot;
    const char* file;
    const char* time;
};

// The smallest snapshot the choice and the load can use. Anything in extra follows file_position,
// so it must begin with a section header or its options would fall into virtual_sd_stats.
std::string snapshot_text(const SlotText& s, const std::string& extra = "")
{
    return std::string("[generic]\nget_monotonic : ") + s.time + "\n[virtual_sd_stats]\nfile_path : " + s.file +
           "\nfile_position : 40\n" + extra;
}

TEST_F(BreakSaveTest, TheNewestSnapshotOfTheFileOfTheLowestSlotIsChosen)
{
    struct Case {
        const char* name;
        std::vector<SlotText> slots;
        const char* file;
        int chosen;
    };
    // The lowest slot with a path names the file, and the latest capture among that file's slots
    // wins. In the second case slot 0 names A, whose captures are 5 and 7, so slot 3 is chosen
    // although B has one at 12. A time of 0 never wins: the file is still found, but the choice is
    // -1.
    const Case cases[] = {
        {"nothing", {}, "", -1},
        {"old print in slot 0", {{0, "A", "5"}, {1, "B", "10"}, {2, "B", "12"}, {3, "A", "7"}}, "A", 3},
        {"ties keep the lower slot", {{1, "A", "9"}, {2, "A", "9"}}, "A", 1},
        {"no capture time", {{0, "A", "0"}}, "A", -1},
        {"empty path skipped", {{0, "", "20"}, {1, "B", "3"}}, "B", 1},
    };
    make_module("break_save_path: /s/\nsave_files_num: 5\n");
    for (const Case& c : cases) {
        // The cases fill different slots, so files left by the case before would join the choice.
        module->delete_save_files();
        for (const SlotText& s : c.slots)
            root.write_file(break_save_file_name("/s/", s.slot), snapshot_text(s));
        EXPECT_EQ(module->find_interrupted_file(), c.file) << c.name;
        EXPECT_EQ(module->choose_snapshot(), c.chosen) << c.name;
    }
}

TEST_F(BreakSaveTest, WithoutASnapshotTheLoadNamesSlotMinusOneAndHoldsNothing)
{
    make_module();
    ::testing::internal::CaptureStdout();
    module->load_variables();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("load_variables from  /mnt/UDISK/break_save-1.gcode\n"), std::string::npos) << out;
    std::string path;
    // With nothing loaded the call returns false, which tells the caller there is no file to
    // resume.
    EXPECT_FALSE(module->loaded_file_path(path));
}

TEST_F(BreakSaveTest, LoadingGivesTheRestoreValues)
{
    struct Case {
        const char* name;
        std::string extra;
        int bed, extruder;
        // -1 marks a snapshot without a fan section, where the restore value must stay what it was
        // before the load.
        double fan;
    };
    // Targets lose their fraction (60.9 gives 60, 215.5 gives 215) and a missing target gives 0.
    // The fan goes from a 0 to 1 scale to 0 to 255, so 0.5 gives 127.5; a fan section without a
    // speed counts as full speed, 255.
    const Case cases[] = {
        {"targets truncated", "[heater_bed]\ntarget_temp : 60.9\n[extruder]\ntarget_temp : 215.5\n", 60, 215, -1},
        {"no bed target", "[heater_bed]\nname : heater_bed\n", 0, 0, -1},
        {"fan without speed", "[printer_fan_status]\nrpm : 0\n", 0, 0, 255},
        {"fan at half", "[printer_fan_status]\nspeed : 0.5\n", 0, 0, 127.5},
    };
    make_module();
    for (const Case& c : cases) {
        root.write_file(slot(0), snapshot_text({0, "/mnt/UDISK/part.gcode", "3"}, c.extra));
        // Read before the load, because restore() returns a reference whose values the load
        // changes.
        double fan_before = module->restore().fan_speed_value;
        module->load_variables();
        const BreakSaveRestore& r = module->restore();
        EXPECT_EQ(r.bed_target_temp, c.bed) << c.name;
        EXPECT_EQ(r.extruder_target_temp, c.extruder) << c.name;
        EXPECT_DOUBLE_EQ(r.fan_speed_value, c.fan < 0 ? fan_before : c.fan) << c.name;
        EXPECT_EQ(r.file_position, 40) << c.name;
    }
}

TEST_F(BreakSaveTest, ThePrintOfTheSnapshotsFileResumesAtItsPosition)
{
    // Each line is six bytes with its newline, so position 12 in the snapshot is the start of the
    // third line, "G1 X3".
    root.write_file("/mnt/UDISK/part.gcode", "G1 X1\nG1 X2\nG1 X3\nG1 X4\n");
    root.write_file("/mnt/UDISK/other.gcode", "G1 Y1\nG1 Y2\n");
    make_file_printer();
    make_module();
    start();
    // Written after start(), so the module has to look at the slots when a print begins and not
    // only at startup.
    root.write_file(slot(1), "[generic]\nget_monotonic : 4\n[virtual_sd_stats]\nfile_path : /mnt/UDISK/part.gcode\n"
                             "file_position : 12\n[gcode_status]\nbase_position_x : 2\nbase_position_z : 0.4\n"
                             "speed : 1500\n[heater_bed]\ntarget_temp : 60.9\n[extruder]\ntarget_temp : 215.5\n");
    // Another file starts from its beginning, with no resume lines.
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/other.gcode");
    ASSERT_TRUE(run_until([this] { return stats->get_state() == PRINT_STATE_COMPLETE; }));
    EXPECT_TRUE(resume_lines.empty());
    EXPECT_EQ(dispatched.front(), "G1 Y1");
    // The finished print took the slots with it: write the snapshot again.
    root.write_file(slot(1), "[generic]\nget_monotonic : 4\n[virtual_sd_stats]\nfile_path : /mnt/UDISK/part.gcode\n"
                             "file_position : 12\n[gcode_status]\nbase_position_x : 2\nbase_position_z : 0.4\n"
                             "speed : 1500\n[heater_bed]\ntarget_temp : 60.9\n[extruder]\ntarget_temp : 215.5\n");
    // Drops the first print's lines, so that front() below is the first line of the resumed one.
    dispatched.clear();
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
    ASSERT_TRUE(run_until([this] { return stats->get_state() == PRINT_STATE_COMPLETE; }));
    // Both heaters are set before either is waited for, so they warm up together. Y and E are not
    // in the snapshot and come out as 0, as does the fan, which has no section. There is no stop
    // height either, so save_z_stop carries the Z of 0.4.
    EXPECT_EQ(resume_lines,
              (std::vector<std::string>{"M140 S60", "M104 S215", "M190 S60", "M109 S215",
                                        "STOP_RESUME X=2.000000 Y=0.000000 Z=0.400000 E=0.000000 F=1500.000000 "
                                        "save_z_stop=0.400000",
                                        "M106 S0.000000"}));
    ASSERT_FALSE(dispatched.empty());
    EXPECT_EQ(dispatched.front(), "G1 X3");
    // Each file line went with its capture, and the end removed the slots.
    EXPECT_EQ(dispatched.at(1), "BREAK_SAVE_STATUS save_reason=work_handler");
    EXPECT_FALSE(exists(slot(0)) || exists(slot(1)));
}

TEST_F(BreakSaveTest, AnUrgentLineHandedOverBeforeTheResumeRunsBeforeItsHeatingWaits)
{
    // The screen posts the print's acceleration as an urgent line just
    // before the print command; a heating wait ends at once while an
    // urgent line waits, so it must have run before the resume waits.
    root.write_file("/mnt/UDISK/part.gcode", "G1 X1\nG1 X2\nG1 X3\n");
    printer.create_module("command_controller");
    make_file_printer();
    make_module();
    printer.gcode()->register_command("M204", [this](GCodeCommand& command) {
        resume_lines.push_back(command.command_line());
    });
    start();
    root.write_file(slot(1), "[generic]\nget_monotonic : 4\n[virtual_sd_stats]\nfile_path : /mnt/UDISK/part.gcode\n"
                             "file_position : 6\n[heater_bed]\ntarget_temp : 60\n[extruder]\ntarget_temp : 215\n");
    // Posted before the print command runs, so the line is already waiting when the resume begins.
    highest_priority_command_queue.post("M204 S3000.00");
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
    // The urgent line and the four heating lines make five; the check also guards the indexes used
    // below.
    ASSERT_GE(resume_lines.size(), 5u);
    EXPECT_EQ(resume_lines[0], "M204 S3000.00");
    // Index 3 follows from the order M204, M140, M104, M190: the first wait comes after the urgent
    // line and both target settings.
    EXPECT_EQ(resume_lines[3], "M190 S60");
    // A flag still set here would mean that an urgent line was waiting during the heating, which
    // would have cut the waits short.
    EXPECT_FALSE(highest_priority_command_queue.flagged());
    ASSERT_TRUE(run_until([this] { return stats->get_state() == PRINT_STATE_COMPLETE; }));
}

TEST_F(PrintJobFixture, WithoutTheModuleFileLinesRunAloneAndNothingIsWritten)
{
    root.write_file("/mnt/UDISK/part.gcode", "G1 X1\nG1 X2\n");
    make_file_printer();
    start();
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
    ASSERT_TRUE(run_until([this] { return stats->get_state() == PRINT_STATE_COMPLETE; }));
    // No BREAK_SAVE_STATUS stands between the file lines: the file printer adds the captures only
    // when a snapshot module is there.
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1", "G1 X2"}));
    EXPECT_EQ(find_power_loss_snapshots(printer), nullptr);
    // Tries the default prefix and the one the other tests set, at slot 1, where the first write
    // would go.
    for (const char* prefix : {"/mnt/exUDISK", "/mnt/UDISK/"})
        EXPECT_NE(access(root.path(break_save_file_name(prefix, 1)).c_str(), F_OK), 0);
}

} // namespace
