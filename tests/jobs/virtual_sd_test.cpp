// The file printer with its lines recorded instead of dispatched: the
// read-ahead blocks, comment stripping and layer comments, the end of a file
// with and without a final line feed, the other threads' commands between two
// lines, the refusals and failures that end in the error state, a pending
// shutdown stopping the print before the next line, and the parameter
// module's rooted switch cleared at every stop.
#include "host/command_controller.h"
#include "host/command_queues.h"
#include "jobs/gcode_line_source.h"
#include "jobs/modules.h"
#include "params/modules.h"
#include "params/printer_para.h"
#include "tests/jobs/print_job_fixture.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads through the real file source, counting the lines read, and fails
// (as a disk would) once `fail_after` lines were read when that is set.
class CountingSource : public GCodeLineSource {
public:
    // A negative fail_after means reads never fail on purpose, and a negative size passes the
    // inner source's size through. The counter belongs to the caller and has to outlive this
    // source, which only adds to it.
    CountingSource(std::unique_ptr<GCodeLineSource> inner, int* reads, int fail_after, int64_t size)
        : inner_(std::move(inner)), reads_(reads), fail_after_(fail_after), size_(size)
    {
    }
    Read read_line(std::string& line) override
    {
        // The check comes before the count, so fail_after 2 lets two calls through and fails the
        // third without counting it. A call that meets the end of the file is counted like one
        // that returns a line.
        if (fail_after_ >= 0 && *reads_ >= fail_after_)
            return Read::failed;
        ++*reads_;
        return inner_->read_line(line);
    }
    int64_t position() const override { return inner_->position(); }
    int64_t size() const override { return size_ >= 0 ? size_ : inner_->size(); }

private:
    std::unique_ptr<GCodeLineSource> inner_;
    int* reads_;
    int fail_after_;
    int64_t size_;
};

struct VirtualSDTest : PrintJobFixture {
    int reads = 0;

    // Empties the command queue and its flag, so that a command one test posted but never ran
    // cannot turn up in the next test's print.
    ~VirtualSDTest() override
    {
        ui_command_queue.clear();
        ui_command_queue.clear_flag();
    }
    // Builds the file printer and starts the host.
    void ready()
    {
        make_file_printer();
        start();
    }
    // Replaces how the file printer opens its line source, so it needs sd and comes after ready().
    // The limits are copied into the factory while the counter is the fixture's own. It is not
    // reset here, so fail_after counts reads over all files the test prints through counting
    // sources.
    void count_reads(int fail_after = -1, int64_t size = -1)
    {
        sd->set_source_factory([this, fail_after, size](int fd) -> std::unique_ptr<GCodeLineSource> {
            return std::make_unique<CountingSource>(make_file_line_source(fd), &reads, fail_after, size);
        });
    }
    // Writes the file on the internal store, starts its print and runs the
    // host until the print timer has returned.
    void print(const std::string& name, const std::string& text)
    {
        root.write_file("/mnt/UDISK/" + name, text);
        run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/" + name);
        // A print that pauses, fails or is cancelled also drops its timer, so returning from here
        // does not mean the file was finished; callers check the state themselves. A failed ASSERT
        // leaves this helper only, and the calling test goes on.
        ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    }
    std::vector<std::string> sdcard_log() { return log.messages("sdcard"); }
    // Compares whole messages, so the text passed in needs the level in front and the line feed at
    // the end, as in "Error:SD busy\n".
    bool logged(const std::string& message)
    {
        std::vector<std::string> lines = sdcard_log();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }
};

TEST_F(VirtualSDTest, FirstReadAheadStopsAtTheLineEndingPastFourKilobytes)
{
    ready();
    count_reads();
    // Lines of 37 bytes: the 111th ends at 4107, the first end at 4096 or more.
    std::string text;
    const std::string line = "G1 X10.000 Y10.000 E0.5000 F1800 ;pad";
    size_t lines = 0;
    // Each round adds 38 bytes, so the loop stops at 264 lines and 10032 bytes. That is more than
    // two read-ahead blocks, and the later count of dispatched lines also covers the joins between
    // blocks.
    while (text.size() < 10000) {
        text += line + "\n";
        ++lines;
    }
    int reads_at_first_line = -1;
    // Only the first dispatched line stores the counter. As nothing has run before it, the stored
    // value is the number of lines read ahead in the first block; -1 marks that no line has come
    // yet.
    on_line = [&](const std::string&) {
        if (reads_at_first_line < 0)
            reads_at_first_line = reads;
    };
    print("block.gcode", text);
    // Rounds 4096 up to whole lines. A line is 37 characters plus its line feed, so (4096 + 37) /
    // 38 gives 108: 107 lines end at 4066, still short of the mark, and the 108th ends at 4104.
    size_t first_block = (4096 + line.size()) / (line.size() + 1);
    EXPECT_EQ(reads_at_first_line, static_cast<int>(first_block));
    EXPECT_EQ(dispatched.size(), lines);
    EXPECT_EQ(dispatched.front(), "G1 X10.000 Y10.000 E0.5000 F1800 ");
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

struct EndingCase {
    std::string name;
    std::string text;
    std::vector<std::string> lines;
};

struct FileEndingTest : VirtualSDTest, ::testing::WithParamInterface<EndingCase> {};

// Blank lines and lines with only a comment never reach the dispatcher, yet their bytes count as
// consumed.
TEST_P(FileEndingTest, EveryLineRunsAndThePrintCompletes)
{
    ready();
    print("end.gcode", GetParam().text);
    EXPECT_EQ(dispatched, GetParam().lines);
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
    EXPECT_FALSE(sd->has_open_file());
    // The position has to land on the exact byte size, with or without a final line feed: 10 for
    // "G28\nG1 X5\n" and 9 for "G28\nG1 X5". It stays readable after the file is closed.
    EXPECT_EQ(sd->file_position(), static_cast<int64_t>(GetParam().text.size()));
    std::vector<std::string> replies = log.messages("gcode");
    EXPECT_NE(std::find(replies.begin(), replies.end(), "Info:Done printing file\n"), replies.end());
}

// Without a final line feed the end of the file closes the last line, which must still run.
// Stripping cuts at the semicolon and trims nothing, so "G1 X1 ; move" is dispatched as "G1 X1 "
// with its blank.
INSTANTIATE_TEST_SUITE_P(
    VirtualSD, FileEndingTest,
    ::testing::Values(EndingCase{"final line feed", "G28\nG1 X5\n", {"G28", "G1 X5"}},
                      EndingCase{"no final line feed", "G28\nG1 X5", {"G28", "G1 X5"}},
                      EndingCase{"blank lines skipped", "\n\nG28\n\n", {"G28"}},
                      EndingCase{"empty file", "", {}},
                      EndingCase{"comments stripped keeping the blank", "G1 X1 ; move\n; only a comment\nM104 S0;x\n",
                                 {"G1 X1 ", "M104 S0"}}),
    case_name<EndingCase>);

// A layer comment without a number is no fault of the print (a slicer's
// settings at the end of its file list the layer-change template): what
// was not read is noted as information, with the text.
TEST_F(VirtualSDTest, LayerCommentsSetTheCurrentLayer)
{
    ready();
    print("layers.gcode", "G1 X1\n;AFTER_LAYER_CHANGE 12\n;AFTER_LAYER_CHANGE 0\n;AFTER_LAYER_CHANGE x\n"
                          "G1 X2 ;AFTER_LAYER_CHANGE 99999999999\nG1 X3\n"
                          "; layer_gcode = ;AFTER_LAYER_CHANGE [layer_num]\n");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1", "G1 X2 ", "G1 X3"}));
    // The 0 that follows 12 does not replace it, and neither do the three texts that cannot be
    // read. 99999999999 is a number but does not fit an int, hence its different note. The marker
    // is also found behind a command and in the middle of a longer comment.
    EXPECT_EQ(snapshot().curr_layer, 12);
    EXPECT_TRUE(logged("Info:Invalid argument: stoi: layer number \"x\" not read\n"));
    EXPECT_TRUE(logged("Info:Out of range: stoi: layer number \"99999999999\" not read\n"));
    EXPECT_TRUE(logged("Info:Invalid argument: stoi: layer number \"[layer_num]\" not read\n"));
    // rfind with start 0 can match only at the beginning, so this fails for a message that starts
    // with "Error:" and not for one that merely contains the word.
    for (const std::string& note : log.messages("sdcard"))
        EXPECT_NE(note.rfind("Error:", 0), 0u) << note;
}

TEST_F(VirtualSDTest, OtherThreadsCommandsRunBetweenTwoLinesNeverDuringOne)
{
    // ready() is not used here because the command controller and the extra command have to be in
    // place before start().
    make_file_printer();
    printer.create_module("command_controller");
    printer.gcode()->register_command("SCREEN_TAP", [this](GCodeCommand&) { dispatched.push_back("tap"); });
    start();
    // The command is posted while the first line is still running, so "tap" must be recorded after
    // that line and before the second, although both lines were already read ahead.
    on_line = [&](const std::string& line) {
        if (line == "G1 X1")
            ui_command_queue.post("SCREEN_TAP");
    };
    print("ui.gcode", "G1 X1\nG1 X2\nG1 X3\n");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1", "tap", "G1 X2", "G1 X3"}));
}

TEST_F(VirtualSDTest, SecondStartWhilePrintingIsRefusedAsBusy)
{
    ready();
    root.write_file("/mnt/UDISK/other.gcode", "G28\n");
    // The second start is issued from inside a line of the first print, when its timer certainly
    // exists. The refusal may only be logged: file name, state and remaining lines of the running
    // print have to stay as they were.
    on_line = [&](const std::string& line) {
        if (line == "G1 X1")
            run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/other.gcode");
    };
    print("first.gcode", "G1 X1\nG1 X2\n");
    EXPECT_TRUE(logged("Error:SD busy\n"));
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1", "G1 X2"}));
    EXPECT_EQ(snapshot().state, PRINT_STATE_COMPLETE);
    EXPECT_STREQ(snapshot().filename, "first.gcode");
}

TEST_F(VirtualSDTest, PauseStopsBeforeTheNextLineAndResumeGoesOn)
{
    ready();
    on_line = [&](const std::string& line) {
        // The pause is asked for while the line is being run. That line is finished and the print
        // stops before "G1 X3", which is already in the read-ahead and has to be kept for the
        // resume.
        if (line == "G1 X2") {
            sd->pause_print();
            stats->mark_pausing();
        }
    };
    print("pause.gcode", "G1 X1\nG1 X2\nG1 X3\nG1 X4\n");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1", "G1 X2"}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_PAUSED);
    // Halfway: two lines of four run.
    EXPECT_DOUBLE_EQ(sd->get_status().progress, 0.5);
    // Progress follows the lines that were run and not what was read. The file has 24 bytes and
    // fits in one block, yet after two lines of 6 bytes the position is 12, which gives 0.5 and
    // here 50 percent.
    EXPECT_EQ(snapshot().progress, 50);
    sd->resume_print();
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(dispatched.size(), 4u);
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

TEST_F(VirtualSDTest, AResumeBeforeThePausedLineEndsCarriesOnAfterIt)
{
    ready();
    // The pause and the resume both come while one line still runs, as a
    // pause and a resume do during a heating wait of the file.
    on_line = [&](const std::string& line) {
        if (line == "G1 X2") {
            // Both requests arrive before the print has had a chance to stop, so its timer is
            // still there when resume_print() is called. The resume has to take back the pause
            // instead of being refused as a second start; otherwise the print would stand still
            // after "G1 X2".
            sd->pause_print();
            stats->mark_pausing();
            stats->mark_resuming();
            sd->resume_print();
        }
    };
    print("resume-early.gcode", "G1 X1\nG1 X2\nG1 X3\nG1 X4\n");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1", "G1 X2", "G1 X3", "G1 X4"}));
    EXPECT_FALSE(logged("Error:SD busy\n"));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

TEST_F(VirtualSDTest, CancelDropsTheReadAheadAndStaysCancelled)
{
    ready();
    on_line = [&](const std::string& line) {
        if (line == "G1 X1")
            sd->cancel_print();
    };
    print("cancel.gcode", "G1 X1\nG1 X2\n");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1"}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_CANCELLED);
    // Cancelling leaves the file open but makes position and size read as 0, unlike a reset, which
    // closes it.
    EXPECT_TRUE(sd->has_open_file());
    EXPECT_EQ(sd->file_position(), 0);
    EXPECT_EQ(sd->file_size(), 0);
    // Both lines were in one read-ahead block when the cancel came. If that block were kept, this
    // resume would run "G1 X2".
    sd->resume_print();
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(dispatched.size(), 1u);  // nothing of the dropped read-ahead runs
}

struct RefusedCase {
    std::string name;
    std::string filename;
    std::string message;
};

struct RefusedFileTest : VirtualSDTest, ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFileTest, EndsInTheErrorStateWithNothingRun)
{
    ready();
    root.write_file("/user/credentials", "secret=1\n");
    // This file exists so that the relative name "ok.gcode" is refused for its form and not
    // because nothing is there.
    root.write_file("/mnt/UDISK/ok.gcode", "G28\n");
    root.write_file("/mnt/exUDISK/models/usb.gcode", "G28\n");
    ASSERT_EQ(::symlink("/user/credentials", root.path("/mnt/exUDISK/link.gcode").c_str()), 0);
    // Seen from /mnt/UDISK, two steps up is the test root, so the link leads to the credentials
    // file written above. A check of the name alone would accept it; the target has to be looked
    // at.
    ASSERT_EQ(::symlink("../../user/credentials", root.path("/mnt/UDISK/relative.gcode").c_str()), 0);
    ::mkdir(root.path("/mnt/UDISK/folder").c_str(), 0755);
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a plain
    // blocking open would hang the host instead of failing.
    ASSERT_EQ(::mkfifo(root.path("/mnt/UDISK/pipe.gcode").c_str(), 0644), 0);
    int changes = 0;
    PrintStats::register_callback([&](int) { ++changes; });

    run("SDCARD_PRINT_FILE FILENAME=" + GetParam().filename);
    // The result is left unchecked because a refused start may never have had a timer; the check
    // on the timer below decides.
    run_until([this] { return !sd->has_print_timer(); });
    EXPECT_TRUE(dispatched.empty());
    EXPECT_FALSE(sd->has_open_file());
    EXPECT_FALSE(sd->has_print_timer());
    PrintStatsInfo info = snapshot();
    EXPECT_EQ(info.state, PRINT_STATE_ERROR);
    EXPECT_EQ(info.message, GetParam().message);
    EXPECT_GT(changes, 0);
}

// A missing file inside a root gets its own message, while the other cases are refused. The
// message repeats the name as it was given, not the resolved path: the dot dot case resolves to
// /user/credentials but is reported with its dots.
INSTANTIATE_TEST_SUITE_P(
    VirtualSD, RefusedFileTest,
    ::testing::Values(
        RefusedCase{"missing file", "/mnt/UDISK/none.gcode", "Failed to open file /mnt/UDISK/none.gcode"},
        RefusedCase{"outside the roots", "/user/credentials", "Refused file /user/credentials"},
        RefusedCase{"dot dot out of the root", "/mnt/UDISK/../../user/credentials",
                    "Refused file /mnt/UDISK/../../user/credentials"},
        RefusedCase{"link to user on the usb disk", "/mnt/exUDISK/link.gcode", "Refused file /mnt/exUDISK/link.gcode"},
        RefusedCase{"relative link", "/mnt/UDISK/relative.gcode", "Refused file /mnt/UDISK/relative.gcode"},
        RefusedCase{"the root itself", "/mnt/UDISK", "Refused file /mnt/UDISK"},
        RefusedCase{"a folder", "/mnt/UDISK/folder", "Refused file /mnt/UDISK/folder"},
        RefusedCase{"a pipe", "/mnt/UDISK/pipe.gcode", "Refused file /mnt/UDISK/pipe.gcode"},
        RefusedCase{"relative name", "ok.gcode", "Refused file ok.gcode"},
        RefusedCase{"no name", "", "Refused file "}),
    case_name<RefusedCase>);

// Lines whose moves the machine refuses (an axis not homed, an extrusion too
// cold) do not stop the print: it runs to the end of its file, and then ends
// in error with what the first refusal said, never complete. Refusals outside
// the file's lines are no fault of the print.
TEST_F(VirtualSDTest, APrintWithRefusedMovesRunsToItsEndAndEndsInError)
{
    struct Case {
        const char* name;
        std::vector<std::string> refused_lines;  // lines whose moves the tool head refuses
        const char* message;                    // "" for a complete print
    };
    const Case cases[] = {
        {"nothing refused", {}, ""},
        {"one move refused", {"G1 X2"}, "Must home axis first at G1 X2"},
        {"two refused: the first names the error", {"G1 X2", "G1 X3"}, "Must home axis first at G1 X2"},
        {"the last line refused", {"G1 X4"}, "Must home axis first at G1 X4"},
    };
    // The refusals have to come from the tool head, so the file's lines must be carried out here
    // and not only recorded.
    make_file_printer(true);
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dispatched.clear();
        // A refusal before the print is the user's, not the file's.
        toolhead.refuse_moves = true;
        // This refused move must leave no trace in the print that follows, or the "nothing
        // refused" case would end in error.
        run("G1 X9");
        toolhead.refuse_moves = false;
        // Each case starts from the same place, wherever the previous one left the tool head.
        toolhead.position = {0.0, 0.0, 0.0, 0.0};
        // Runs before the line's move is made and sets the switch anew for each line, so a refusal
        // does not spill over to the next one. The line is part of the refusal text; with "G1 X2"
        // and "G1 X3" both refused, the final message shows which one was kept.
        on_line = [&](const std::string& line) {
            const bool refuse = std::find(c.refused_lines.begin(), c.refused_lines.end(), line) != c.refused_lines.end();
            toolhead.refuse_moves = refuse;
            toolhead.refusal = "Must home axis first at " + line;
        };
        print("refused.gcode", "G1 X1\nG1 X2\nG1 X3\nG1 X4\n");
        // When the last line was refused the switch is still on, and it would affect later moves.
        toolhead.refuse_moves = false;
        EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1", "G1 X2", "G1 X3", "G1 X4"}));
        EXPECT_FALSE(sd->has_open_file());
        EXPECT_EQ(snapshot().state, *c.message == '\0' ? PRINT_STATE_COMPLETE : PRINT_STATE_ERROR);
        EXPECT_EQ(snapshot().message, c.message);
    }
}

TEST_F(VirtualSDTest, FilesOnBothRootsPrint)
{
    ready();
    root.write_file("/mnt/exUDISK/models/usb.gcode", "G28\n");
    // The doubled slash and the "./" have to be resolved before the path is compared with the
    // roots: the name stands for /mnt/exUDISK/models/usb.gcode. The quotes are not part of it.
    run("SDCARD_PRINT_FILE FILENAME=\"/mnt/exUDISK//models/./usb.gcode\"");
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G28"}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

TEST_F(VirtualSDTest, ReadErrorStopsClosesAndEndsInError)
{
    ready();
    // Two lines are read and the third read fails. The whole file is far below 4096 bytes, so all
    // three belong to one block, and the two good lines are dropped with it.
    count_reads(2);
    print("broken.gcode", "G1 X1\nG1 X2\nG1 X3\n");
    EXPECT_TRUE(dispatched.empty());  // the failing block is not run
    EXPECT_FALSE(sd->has_open_file());
    EXPECT_EQ(snapshot().state, PRINT_STATE_ERROR);
    EXPECT_EQ(snapshot().message, "read error");
}

TEST_F(VirtualSDTest, ALineLongerThanTheBoundEndsThePrintInErrorNamingIt)
{
    const struct {
        const char* name;
        size_t length;  // of the second line
        bool runs;
    } cases[] = {
        {"at the bound", GCODE_LINE_MAX, true},
        {"one byte over", GCODE_LINE_MAX + 1, false},
        {"8 MB", 8u << 20, false},
    };
    ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dispatched.clear();
        // The semicolon counts towards the length, hence the minus one; the line feed does not. As
        // a comment, the line itself is never dispatched, so the bound is seen to apply to the raw
        // line before stripping.
        std::string comment = ";" + std::string(c.length - 1, 'x');
        print("long.gcode", "G28\n" + comment + "\nG1 X5\n");
        EXPECT_FALSE(sd->has_open_file());
        if (c.runs) {
            EXPECT_EQ(dispatched, (std::vector<std::string>{"G28", "G1 X5"}));
            EXPECT_EQ(snapshot().state, PRINT_STATE_COMPLETE);
        } else {
            // Only the line after the long one is ruled out. Whether "G28" ran before the error is
            // left open.
            EXPECT_TRUE(std::find(dispatched.begin(), dispatched.end(), "G1 X5") == dispatched.end());
            EXPECT_EQ(snapshot().state, PRINT_STATE_ERROR);
            // Lines are counted from one and anew for each file: the cases share one printer, and
            // the number is still 2 after an earlier print of three lines. The path appears in the
            // log message only.
            EXPECT_EQ(snapshot().message, "line 2 is longer than 65536 bytes");
            EXPECT_TRUE(logged("Error:line 2 is longer than 65536 bytes in /mnt/UDISK/long.gcode\n"))
                << testing::PrintToString(sdcard_log());
        }
    }
}

TEST_F(VirtualSDTest, SizeAndPositionAreSixtyFourBit)
{
    ready();
    // 5 * 2^30 is 5368709120, above the 32-bit limit of 4294967295; cut to 32 bits it would read
    // 1073741824. The LL suffix makes the shift itself 64-bit. The file on disk has 4 bytes and
    // only its reported size is large.
    const int64_t five_gib = 5LL << 30;
    count_reads(-1, five_gib);
    on_line = [&](const std::string&) {
        EXPECT_EQ(sd->file_size(), five_gib);
        EXPECT_EQ(snapshot().progress, 0);
    };
    print("big.gcode", "G28\n");
    std::vector<std::string> replies = log.messages("gcode");
    EXPECT_NE(std::find(replies.begin(), replies.end(),
                        "Info:File opened:/mnt/UDISK/big.gcode Size:5368709120\n"),
              replies.end());
}

TEST_F(VirtualSDTest, PendingShutdownStopsThePrintBeforeTheNextLine)
{
    ready();
    on_line = [&](const std::string& line) {
        if (line == "G1 X1") {
            // As the MCU link's thread reports it.
            std::thread link([this] { printer.enter_shutdown_with_reason("MCU 'mcu' shutdown: Timer too close"); });
            // Joining inside the line makes the order certain: the shutdown is reported before the
            // print looks for its next line.
            link.join();
        }
    };
    print("shutdown.gcode", "G1 X1\nG1 X2\nG1 X3\n");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1"}));
    EXPECT_EQ(snapshot().state, PRINT_STATE_ERROR);
    EXPECT_EQ(snapshot().message, "MCU 'mcu' shutdown: Timer too close");
    // The print can end before the host has finished going into shutdown, so that is waited for
    // separately.
    EXPECT_TRUE(run_until([this] { return printer.is_shutdown(); }));
}

TEST_F(VirtualSDTest, RootedIsClearedAtEveryStop)
{
    load_printer_para(printer);
    ready();
    Printer_para* para = find_printer_para(printer);
    root.write_file("/mnt/UDISK/rooted.gcode", "G1 X1\nG1 X2\n");
    on_line = [&](const std::string& line) {
        if (line == "G1 X1")
            sd->pause_print();
    };
    // ROOT is given again before each of the three stops, so each check sees the effect of its own
    // stop and not of an earlier one.
    printer.gcode()->run_gcode_text("ROOT");
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/rooted.gcode");
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_PAUSED);
    EXPECT_FALSE(para->rooted());  // after a pause

    printer.gcode()->run_gcode_text("ROOT");
    sd->resume_print();
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
    EXPECT_FALSE(para->rooted());  // at the end of the file

    printer.gcode()->run_gcode_text("ROOT");
    // With 0 the very first read fails, whatever the counter holds, so no line runs and the pause
    // in on_line is not reached.
    count_reads(0);
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/rooted.gcode");
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_ERROR);
    EXPECT_FALSE(para->rooted());  // after a failure
}

TEST_F(VirtualSDTest, ResetDuringThePrintEndsItCancelled)
{
    ready();
    on_line = [&](const std::string& line) {
        // The reset closes the file while one of its lines is still running. The print has to
        // notice this when the line returns and must not go on to "G1 X2".
        if (line == "G1 X1")
            run("SDCARD_RESET_FILE");
    };
    print("reset.gcode", "G1 X1\nG1 X2\n");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"G1 X1"}));
    EXPECT_FALSE(sd->has_open_file());
    EXPECT_EQ(stats->get_state(), PRINT_STATE_CANCELLED);
    // The next print ends complete again.
    on_line = [](const std::string&) {};
    print("after.gcode", "G1 X3\n");
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
}

TEST_F(VirtualSDTest, FileLinesAreKnownAsSuch)
{
    ready();
    std::vector<bool> seen;
    // Stores the flag once per line, so the comparison below also shows that exactly one line was
    // dispatched.
    on_line = [&](const std::string&) { seen.push_back(printer.gcode()->running_file_command()); };
    print("probe.gcode", "G1 X1\n");
    EXPECT_EQ(seen, (std::vector<bool>{true}));
    EXPECT_FALSE(printer.gcode()->running_file_command());
}

} // namespace

namespace {

// The screen's and the cloud's threads take snapshots while the host thread
// prints: every value they read is published for them (the thread sanitizer
// build checks this test for data races).
TEST_F(VirtualSDTest, SnapshotsFromAnotherThreadDuringAPrint)
{
    make_file_printer(true);
    start();
    std::string text = "SET_PRINT_STATS_INFO TOTAL_LAYERS=50\n";
    // Every 40th move is preceded by a layer comment, so the last, at 2000, gives layer 50, the
    // total announced in the first line. M220 follows at 500, 1000, 1500 and 2000 with 75, 100,
    // 125 and 150, so the speed factor changes during the print too.
    for (int i = 1; i <= 2000; ++i) {
        if (i % 40 == 0)
            text += ";AFTER_LAYER_CHANGE " + std::to_string(i / 40) + "\n";
        text += "G1 X" + std::to_string(i % 100) + " E" + std::to_string(i * 0.01) + "\n";
        if (i % 500 == 0)
            text += "M220 S" + std::to_string(50 + i / 20) + "\n";
    }
    root.write_file("/mnt/UDISK/busy.gcode", text);
    std::atomic<bool> printing{true};
    std::thread screen([&] {
        while (printing.load()) {
            PrintStatsInfo info = stats->get_status(monotonic_seconds());
            VirtualSD* file_printer = find_virtual_sdcard(printer);
            EXPECT_LE(info.progress, 100);
            // Position and size are two separate reads, so the bound has to hold even when the
            // host moves on between them.
            EXPECT_LE(file_printer->file_position(), file_printer->file_size());
        }
    });
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/busy.gcode");
    // The result is stored and checked only after the join. An ASSERT failing here would leave the
    // test with the thread still joinable, and destroying such a std::thread ends the whole
    // program.
    bool done = run_until([this] { return !sd->has_print_timer(); }, 60.0);
    printing = false;
    screen.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
    EXPECT_EQ(snapshot().curr_layer, 50);
}

} // namespace
