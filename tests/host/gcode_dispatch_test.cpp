/*
 * Sends G-code lines to a dispatcher and compares two traces: what the recording handlers put in
 * `ran` and what was logged under the "gcode" name. Handlers are registered before the "start"
 * event, because a registration reaches the active command set only at a mode change. From then on
 * run() executes lines and returns just the messages they caused. Several tests go on to a
 * shutdown, which leaves a smaller set of commands in force.
 */
#include "host/gcode_dispatch.h"

#include "host/printer.h"
#include "host/reactor.h"
#include "tests/support/host_core.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Lines = std::vector<std::string>;

// Flattens a command to one string, so a single comparison covers its name, keys and values. Keys
// are expected in byte order, not as typed: N12 G1 X5*33 lists *, G, N, X.
std::string describe(GCodeCommand& command)
{
    GCodeCommand::Parameters params;
    command.parameters(params);
    std::string text = command.command_name() + "|";
    for (const auto& [name, value] : params)
        text += name + "=" + value + ";";
    return text;
}

struct DispatchTest : ::testing::Test {
    HostCore core;
    Printer& printer = core.printer;
    GCodeDispatch* gcode = core.gcode;
    LogCapture log;
    Lines ran;

    void record(const std::string& name, bool when_not_ready = false)
    {
        gcode->register_command(name, [this](GCodeCommand& c) { ran.push_back(describe(c)); }, when_not_ready);
    }
    void ready() { printer.emit_event("start"); }
    // Runs the lines; returns the gcode log messages they caused.
    Lines run(const Lines& lines, bool need_ack = false)
    {
        log.clear();
        gcode->execute_lines(lines, need_ack);
        return log.messages("gcode");
    }
};

} // namespace

TEST_F(DispatchTest, BeforeTheReadyEventEveryLineIsDroppedSilently)
{
    // Registered as usable when not ready, yet it must not run either: that flag counts after a
    // shutdown, not before the ready event.
    record("G1", true);
    EXPECT_EQ(run({"G1 X1", "FOO", "M104 S200", "ECHO hi"}, true), Lines{});
    EXPECT_TRUE(ran.empty());
    run({"M105"}, true);
    EXPECT_EQ(gcode->last_acknowledgement(), "ok T:0");
    EXPECT_FALSE(gcode->is_ready());
}

TEST_F(DispatchTest, ParsedLinesReachTheirHandlers)
{
    for (const char* name : {"G1", "G28", "SET_GCODE_OFFSET", "SDCARD_PRINT_FILE", "CMD"})
        record(name);
    ready();
    struct Case {
        const char* line;
        const char* ran;
    };
    // In a classic line a value runs up to the next letter, so the space between words stays in
    // it: G1 X10 Y20 stores X as "10 ". A letter with nothing after it gets one space, and in XY
    // the second letter becomes the value of the first. NAME=value lines split at the equals sign
    // instead, lose their quotes and end at a semicolon; VERBOSE without a value stands for
    // itself.
    const Case cases[] = {
        {"g1 x10", "G1|G=1 ;X=10;"},
        {"  G1 X10 Y20  ", "G1|G=1 ;X=10 ;Y=20;"},
        {"N12 G1 X5*33", "G1|*=33;G=1 ;N=12 ;X=5;"},
        {"G28 X", "G28|G=28 ;X= ;"},
        {"G28 XY", "G28|G=28 ;X=Y;"},
        {"SET_GCODE_OFFSET Z=0.1 MOVE=1", "SET_GCODE_OFFSET|MOVE=1;Z=0.1;"},
        {"SDCARD_PRINT_FILE FILENAME=\"a b.gcode\"", "SDCARD_PRINT_FILE|FILENAME=a b.gcode;"},
        {"CMD A=\"x y\" B=2", "CMD|A=x y;B=2;"},
        {"CMD A=1 ; note", "CMD|A=1;"},
        {"CMD VERBOSE", "CMD|VERBOSE=VERBOSE;"},
        {"G1\tX1", "G1\t|G=1\t;X=1;"},  // white space is dropped for the lookup only
    };
    for (const Case& c : cases) {
        ran.clear();
        EXPECT_EQ(run({c.line}), Lines{}) << c.line;
        EXPECT_EQ(ran, Lines{c.ran}) << c.line;
    }
}

TEST_F(DispatchTest, UnknownCommandRulesWhenReady)
{
    record("SET_GCODE_OFFSET");
    ready();
    struct Case {
        const char* line;
        Lines logged;
    };
    // Unknown heater and fan commands stay quiet when S is zero and are reported otherwise. A
    // missing S counts as zero for M140 but not for M106. Extended names match by exact case,
    // hence the complaint about set_gcode_offset. M104 Sabc is upper-cased, then its S fails in
    // std::stod, whose exception text is the logged reason.
    const Case cases[] = {
        {"M104 S0", {}},
        {"M140", {}},
        {"M107", {}},
        {"M107\r", {}},  // name tests see the name as looked up
        {"M104\t S0", {}},
        {"M106 S0", {}},
        {"M21", {}},
        {"M105", {}},
        {"N12", {}},
        {"N12 G", {}},
        {"M104 S200", {"Info:unknown command: M104\n"}},
        {"M140 S60", {"Info:unknown command: M140\n"}},
        {"M106 S128", {"Info:unknown command: M106\n"}},
        {"M106", {"Info:unknown command: M106\n"}},
        {"FOO", {"Info:unknown command: FOO\n"}},
        {"set_gcode_offset z=0.1", {"Info:unknown command: set_gcode_offset\n"}},
        {"; note", {"Info:unknown command: ;\n"}},
        {"FOO\rBAR=1", {"Info:unknown command: FOO?BAR=1\n"}},
        {"M104 Sabc", {"Error:command 'M104 SABC' failed: stod\n", "Error:error\n"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run({c.line}, true), c.logged) << c.line;
    EXPECT_TRUE(gcode->is_ready());
}

TEST_F(DispatchTest, AThrowingHandlerIsLoggedAcknowledgedAndTheNextLineRuns)
{
    gcode->register_command("FAIL", [](GCodeCommand&) { throw std::runtime_error("broken"); });
    gcode->register_command("BAD_NUMBER", [](GCodeCommand& c) { c.get_float("V", 0); });
    // An int is no std::exception, so there is no what() to log and a fixed text takes its place.
    gcode->register_command("ODD", [](GCodeCommand&) { throw 42; });
    record("NEXT");
    ready();
    // Each failure gives two messages, the command with its reason and then a bare error, and does
    // not stop the batch: NEXT comes fourth and still runs.
    EXPECT_EQ(run({"FAIL", "BAD_NUMBER V=abc", "ODD X=\x1b[2J", "NEXT"}, true),
              (Lines{"Error:command 'FAIL' failed: broken\n", "Error:error\n",
                     "Error:command 'BAD_NUMBER V=abc' failed: stod\n", "Error:error\n",
                     "Error:command 'ODD X=?[2J' failed: unknown exception\n", "Error:error\n"}));
    EXPECT_EQ(ran, Lines{"NEXT|"});
    run({"FAIL"}, true);
    EXPECT_EQ(gcode->last_acknowledgement(), "ok");
}

TEST_F(DispatchTest, AfterShutdownOnlyCommandsUsableWhenNotReadyRun)
{
    record("FOO");
    bool restart_requested = false;
    printer.on_event_time("gcode:request_restart:26", [&](double) { restart_requested = true; });
    ready();
    run({"RESTART"});
    EXPECT_TRUE(restart_requested);
    printer.enter_shutdown();
    EXPECT_FALSE(gcode->is_ready());
    restart_requested = false;
    // ECHO is the one line with a visible effect. FOO was registered without the flag, and the
    // unknown M104 S200 is no longer reported as it would be when ready.
    EXPECT_EQ(run({"RESTART", "FIRMWARE_RESTART", "FOO", "M104 S200", "ECHO x"}),
              (Lines{"Info:ECHO x\n"}));
    EXPECT_FALSE(restart_requested);
    EXPECT_TRUE(ran.empty());
    // Nothing makes the dispatcher ready again.
    printer.emit_event("shutdown");
    EXPECT_FALSE(gcode->is_ready());
}

TEST_F(DispatchTest, AShutdownBeforeReadyChangesNothing)
{
    record("FOO");
    // The dispatcher is not ready yet, so this event must not lock it out: the start event after
    // it still makes it ready.
    printer.emit_event("shutdown");
    ready();
    run({"FOO"});
    EXPECT_EQ(ran, Lines{"FOO|"});
}

TEST_F(DispatchTest, RegistrationTakesEffectAtTheNextModeChange)
{
    gcode->register_command("FOO", [this](GCodeCommand&) { ran.push_back("first"); }, true);
    gcode->register_command("FOO", [this](GCodeCommand&) { ran.push_back("second"); }, true);
    ready();
    run({"FOO"});
    EXPECT_EQ(ran, Lines{"second"});
    // A null handler removes the entry and hands back the old one, which stays callable, as the
    // probe command shows.
    GCodeDispatch::Handler removed = gcode->register_command("FOO", nullptr);
    ASSERT_TRUE(removed);
    GCodeCommand probe = gcode->make_command("FOO", "FOO", {});
    removed(probe);
    EXPECT_EQ(ran, (Lines{"second", "second"}));
    // The active copy keeps FOO until the mode changes...
    run({"FOO"});
    EXPECT_EQ(ran.size(), 3u);
    // ...and the shutdown copy has lost it from the not-ready commands too.
    printer.enter_shutdown();
    EXPECT_EQ(run({"FOO"}), Lines{});
    EXPECT_EQ(ran.size(), 3u);
    // Removing a name that was never registered yields an empty handler, which tests as false.
    EXPECT_FALSE(gcode->register_command("NEVER", nullptr));
}

TEST_F(DispatchTest, GAndMListActiveCommandsInByteOrder)
{
    for (const char* name : {"G28", "G1", "M104", "GET_X", "g_lower"})
        record(name);
    ready();
    // The first letter is matched by case, so g_lower is left out. Digits sort before letters,
    // which puts G28 ahead of GET_X.
    EXPECT_EQ(run({"G"}), (Lines{"Info:G\n", "Info:G1\n", "Info:G28\n", "Info:GET_X\n"}));
    EXPECT_EQ(run({"M"}), (Lines{"Info:M\n", "Info:M104\n", "Info:M110\n", "Info:M112\n", "Info:M115\n"}));
}

TEST_F(DispatchTest, EchoLogsTheWholeLineWithControlCharactersReplaced)
{
    ready();
    EXPECT_EQ(run({"ECHO hello world"}), Lines{"Info:ECHO hello world\n"});
    EXPECT_EQ(run({"ECHO a\n[gcode][1][Error][2]:forged"}), Lines{"Info:ECHO a?[gcode][1][Error][2]:forged\n"});
}

TEST_F(DispatchTest, EmergencyStopUnlessAPrintFileLineIsRunning)
{
    ready();
    bool file_line_running = true;
    gcode->set_file_command_probe([&] { return file_line_running; });
    // Without the print-from-file module M112 always shuts down...
    Printer other;
    // A second host is put together by hand, reactor before dispatcher, because a shutdown is
    // final and the fixture's host is still needed for the second half.
    other.set_reactor(other.make<Reactor>());
    GCodeDispatch* other_gcode = other.set_gcode(other.make<GCodeDispatch>(other));
    other_gcode->set_file_command_probe([] { return true; });
    other.emit_event("start");
    other_gcode->run_gcode_text("M112");
    EXPECT_TRUE(other.is_shutdown());
    EXPECT_EQ(other.shutdown_reason(), "M112 Emergency stop");

    // ...with it, an M112 read from the print file is ignored.
    int stand_in = 0;
    // Only the presence of a module under this name counts, so the address of an int will do.
    printer.register_module("virtual_sdcard", &stand_in);
    run({"M112"});
    EXPECT_FALSE(printer.is_shutdown());
    file_line_running = false;
    run({"M112"});
    EXPECT_TRUE(printer.is_shutdown());
    // The entry points to a local while the printer outlives this test, so it is taken out first.
    printer.remove_module("virtual_sdcard");
}

TEST_F(DispatchTest, RunFormsMarkTheDispatchMutex)
{
    std::vector<bool> busy;
    // Sampled inside the handler, because the mark is gone once the run call has returned.
    gcode->register_command("PROBE", [&](GCodeCommand&) { busy.push_back(gcode->get_mutex().test()); });
    ready();
    gcode->run_gcode({"PROBE", "PROBE"});
    gcode->run_gcode_text("PROBE");
    gcode->run_lines_unlocked({"PROBE"});
    EXPECT_EQ(busy, (std::vector<bool>{true, true, true, false}));
    EXPECT_FALSE(gcode->get_mutex().test());
}

TEST_F(DispatchTest, HelpTextsOnlyForRegistrationsThatGiveOne)
{
    gcode->register_command("A", [](GCodeCommand&) {}, false, "does a");
    gcode->register_command("B", [](GCodeCommand&) {});
    EXPECT_EQ(gcode->help_texts(), (std::map<std::string, std::string>{{"A", "does a"}}));
    gcode->add_output_callback([](const std::string&) {});
}

TEST_F(DispatchTest, ClassicTestForCallers)
{
    std::string text = "g1 x5";
    // The call changes its argument: a classic line comes back in upper case, so callers must pass
    // a string they can let go.
    EXPECT_TRUE(GCodeDispatch::is_classic_gcode(text));
    EXPECT_EQ(text, "G1 X5");
}

TEST_F(DispatchTest, MadeCommandsOweNoAcknowledgementAndReplyToTheLog)
{
    GCodeCommand made = gcode->make_command("G1", "G1 X1", {{"X", "1"}});
    // No sender waits for a command made in code, so there is nothing to acknowledge and the call
    // returns false.
    EXPECT_FALSE(made.acknowledge(""));
    log.clear();
    made.respond_info("info text", true);
    made.respond_raw("raw text");
    EXPECT_EQ(log.messages("gcode"), (Lines{"Info:info text\n", "Info:raw text\n"}));
}

// Several instances register one command, each for its own key value.
TEST_F(DispatchTest, KeyedCommandsServeEachRegistrationItsOwnValue)
{
    for (const char* heater : {"extruder", "heater_bed", "chamber"}) {
        gcode->register_keyed_command("SET_HEATER_TEMPERATURE", "HEATER", heater, [this, heater](GCodeCommand& c) {
            ran.push_back(std::string(heater) + ":" + c.get("TARGET", "-"));
        });
    }
    ready();
    struct Case {
        const char* line;
        Lines ran;
        Lines logged;
    };
    // Values are compared by exact case, so Extruder is unknown although extruder is registered.
    // The first registration answers only when the key is absent, not when its value is wrong.
    const Case cases[] = {
        {"SET_HEATER_TEMPERATURE HEATER=heater_bed TARGET=60", {"heater_bed:60"}, {}},
        {"SET_HEATER_TEMPERATURE HEATER=chamber TARGET=40", {"chamber:40"}, {}},
        {"SET_HEATER_TEMPERATURE HEATER=extruder TARGET=210", {"extruder:210"}, {}},
        // Without the key the first registration answers.
        {"SET_HEATER_TEMPERATURE TARGET=200", {"extruder:200"}, {}},
        // A value nobody registered fails the command.
        {"SET_HEATER_TEMPERATURE HEATER=nozzle2 TARGET=1", {},
         {"Error:command 'SET_HEATER_TEMPERATURE HEATER=nozzle2 TARGET=1' failed: unknown HEATER value 'nozzle2' "
          "for SET_HEATER_TEMPERATURE\n",
          "Error:error\n"}},
        {"SET_HEATER_TEMPERATURE HEATER=Extruder TARGET=1", {},
         {"Error:command 'SET_HEATER_TEMPERATURE HEATER=Extruder TARGET=1' failed: unknown HEATER value 'Extruder' "
          "for SET_HEATER_TEMPERATURE\n",
          "Error:error\n"}},
    };
    for (const Case& c : cases) {
        ran.clear();
        EXPECT_EQ(run({c.line}), c.logged) << c.line;
        EXPECT_EQ(ran, c.ran) << c.line;
    }
    // Keyed commands are not usable after a shutdown.
    printer.enter_shutdown();
    ran.clear();
    run({"SET_HEATER_TEMPERATURE HEATER=extruder TARGET=0"});
    EXPECT_TRUE(ran.empty());
}

TEST_F(DispatchTest, KeyedCommandWithoutTheKeyPrefersTheEmptyValue)
{
    // An accelerometer named "default" registers once more with the empty value.
    auto chip = [this](const char* name) { return [this, name](GCodeCommand&) { ran.push_back(name); }; };
    gcode->register_keyed_command("ACCELEROMETER_QUERY", "CHIP", "hotend", chip("hotend"));
    gcode->register_keyed_command("ACCELEROMETER_QUERY", "CHIP", "default", chip("default"));
    // Without this entry a bare ACCELEROMETER_QUERY would go to hotend, the first one registered.
    gcode->register_keyed_command("ACCELEROMETER_QUERY", "CHIP", "", chip("default"));
    // A later registration of a value replaces the earlier one.
    gcode->register_keyed_command("ACCELEROMETER_QUERY", "CHIP", "hotend", chip("hotend again"));
    ready();
    run({"ACCELEROMETER_QUERY", "ACCELEROMETER_QUERY CHIP=hotend", "ACCELEROMETER_QUERY CHIP=default"});
    EXPECT_EQ(ran, (Lines{"default", "hotend again", "default"}));
}

TEST_F(DispatchTest, APlainRegistrationReplacesKeyedOnes)
{
    gcode->register_keyed_command("SET_TMC_CURRENT", "STEPPER", "stepper_x", [this](GCodeCommand&) {
        ran.push_back("x");
    });
    gcode->register_command("SET_TMC_CURRENT", [this](GCodeCommand&) { ran.push_back("plain"); });
    gcode->register_keyed_command("SET_TMC_CURRENT", "STEPPER", "stepper_y", [this](GCodeCommand&) {
        ran.push_back("y");
    });
    ready();
    // The plain registration wipes out stepper_x, then stepper_y wipes out the plain one. So
    // stepper_y gives y, stepper_x is an unknown value and runs nothing, and the line without a
    // key falls to the first remaining registration, y again.
    run({"SET_TMC_CURRENT STEPPER=stepper_y", "SET_TMC_CURRENT STEPPER=stepper_x", "SET_TMC_CURRENT"});
    EXPECT_EQ(ran, (Lines{"y", "y"}));
}
