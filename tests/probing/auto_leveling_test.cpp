// The automatic levelling sequence against a recording dispatcher and a
// scripted machine: the G-code lines of a whole run in order with the states
// it passes, HEATED once per stay in RUN_HEAT, the time limit of every
// waiting state and the failure codes ending in ERROR with the heaters off,
// G29 ignored from a print file and during a run, G29.1's reset and restore,
// and the target spot taken from the protected configuration first.
#include "probing/auto_leveling.h"

#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "probing/leveling_machine.h"
#include "probing/probe_listeners.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Tests steer a run by setting the plain fields, and the module reads them back through the query
// methods. The changing methods append a text to calls in the order they arrive, so one list
// comparison checks both the values and their sequence.
struct ScriptedLevelingMachine : LevelingMachine {
    // Time stands still unless a test moves it, so a state's time limit runs out exactly when the
    // test says so, however many passes it has made.
    double time = 0.0;
    double nozzle = 20.0;
    double fan = 0.0;
    bool file_command = false;
    bool mesh_and_probes = true;
    bool safe_z = true;
    std::vector<std::string> calls;

    // %g drops trailing zeros, which the expected texts rely on: 255.0 becomes "255" and -1.5
    // stays "-1.5".
    static std::string number(double value)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%g", value);
        return text;
    }
    double now() override { return time; }
    double nozzle_temperature() override { return nozzle; }
    double part_fan_speed() override { return fan; }
    bool running_file_command() override { return file_command; }
    bool set_safe_z_home_spot(double x, double y) override
    {
        calls.push_back("home spot " + number(x) + "," + number(y));
        return safe_z;
    }
    bool has_mesh_and_probes() override { return mesh_and_probes; }
    void set_z_position_endstop(double position) override { calls.push_back("z endstop " + number(position)); }
    void set_probe_z_offsets(double offset) override { calls.push_back("probe z_offset " + number(offset)); }
    void reset_gcode_z() override { calls.push_back("gcode z 0"); }
    void remove_mesh() override { calls.push_back("remove mesh"); }
    void reload_mesh_profile() override { calls.push_back("reload mesh"); }
};

// The expected calls below come from these values: the X and Y endstops give "home spot -2,255",
// safe_z_home gives "home spot 100,110", and the restore brings back 0.4 and the probe's 1.5 with
// its sign turned. The text ends inside [auto_leveling], so options appended to it land in that
// section.
const char* const CONFIG = "[stepper_x]\nposition_endstop: -2\n[stepper_y]\nposition_endstop: 255\n"
                           "[stepper_z]\nposition_endstop: 0.4\n[safe_z_home]\nhome_x_position: 100\n"
                           "home_y_position: 110\n[probe]\nz_offset: 1.5\n[auto_leveling]\nstate_timeout: 60\n";

// The listener codes each command answers with, as the printer's modules send them.
std::map<std::string, std::vector<unsigned>> normal_homing()
{
    // The keys are whole command lines, matched exactly. The failure cases end such a list early
    // with 6 or 7, for example {2, 7} in place of {2, 10}.
    return {{"G28 X Y Z", {0, 8, 1, 9, 2, 10}}, {"G28 Z", {2, 10}}, {"G28 X Y", {0, 8, 1, 9}}};
}

// The module runs against real dispatch with recorded commands. What it sends collects in lines,
// what it does to the machine collects in machine.calls, and tests usually drain both between
// stages so that each check sees just the newest part.
struct AutoLevelingTest : ::testing::Test {
    LogCapture log;
    Printer printer;
    GCodeDispatch* gcode = nullptr;
    // The path leads nowhere on purpose: the options come from parse_text in build, not from disk.
    ConfigFile config{"/nonexistent/printer.cfg"};
    ConfigFile protected_config{"/nonexistent/protected.cfg"};
    ScriptedLevelingMachine machine;
    std::unique_ptr<AutoLeveling> leveling;
    std::vector<std::string> lines;
    std::vector<std::string> states;  // each state the screen could see, in order
    // The command handlers read these three answer lists when a command runs, so a test may change
    // them after build() and the next command already answers differently.
    std::map<std::string, std::vector<unsigned>> homing_codes = normal_homing();
    std::vector<unsigned> probe_calibrate_codes{2};
    std::vector<unsigned> mesh_codes{0};

    // The listener lists are reached through free functions and outlive a fixture, so they are
    // emptied before and after each test to keep one test's listeners out of the next.
    AutoLevelingTest()
    {
        homing_clear_listeners();
        probe_clear_listeners();
        printer.make_reactor();
        gcode = printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_gcode_io(printer.make<GCodeIO>(printer));
        printer.set_configfile(&config);
        printer.set_unmodifiable(&protected_config);
    }
    ~AutoLevelingTest() override
    {
        // The module goes first, while the printer and the configurations it was built with still
        // exist.
        leveling.reset();
        homing_clear_listeners();
        probe_clear_listeners();
    }

    // The line is stored before the follow-up handler runs, so commands sent from inside that
    // handler are listed after the one that caused them. The handler is captured by value because
    // the lambda outlives this call.
    void record(const char* name, GCodeDispatch::Handler then = nullptr)
    {
        gcode->register_command(name, [this, then](GCodeCommand& command) {
            lines.push_back(command.command_line());
            if (then)
                then(command);
        });
    }
    void build(const std::string& user = CONFIG, const std::string& protected_text = "")
    {
        config.parse_text(user);
        protected_config.parse_text(protected_text);
        leveling = std::make_unique<AutoLeveling>(printer, "auto_leveling", machine);
        for (const char* name : {"M211", "M190", "M104", "M140", "M83", "G0", "G90", "G91", "M107"})
            record(name);
        // The speed is fed back to part_fan_speed(), so the module can see its own fan command
        // take effect: S255, or no S at all, reads as 1.0 and S0 as 0.
        record("M106", [this](GCodeCommand& command) { machine.fan = command.get_int("S", 255) / 255.0; });
        // A line without an entry gets an empty list from operator[] and so sends no codes. The
        // test that clears homing_codes depends on this.
        record("G28", [this](GCodeCommand& command) {
            for (unsigned code : homing_codes[command.command_line()])
                homing_notify_listeners(static_cast<int>(code));
        });
        record("PROBE_CALIBRATE", [this](GCodeCommand&) {
            for (unsigned code : probe_calibrate_codes)
                probe_notify_listeners(code);
        });
        record("BED_MESH_CALIBRATE", [this](GCodeCommand&) {
            for (unsigned code : mesh_codes)
                probe_notify_listeners(code);
        });
        // The module's own G29.1, recorded on its way.
        GCodeDispatch::Handler own = gcode->register_command("G29.1", nullptr);
        // Registering nullptr took the module's handler out and returned it. Wrapped in record,
        // the line now shows up in lines while the real reset or restore still happens, which is
        // why machine.calls fills during a run. The module must already have registered the
        // command by then.
        record("G29.1", own);
        printer.emit_event("start");
    }
    std::string state() const
    {
        // The name is null while there is no module or no previous state. It is checked first
        // because a std::string must not be built from a null pointer.
        const char* name = auto_leveling_get_state_name();
        return name != nullptr ? name : "(null)";
    }
    std::string previous() const
    {
        const char* name = auto_leveling_get_prev_state_name();
        return name != nullptr ? name : "(null)";
    }
    void step(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            printer.run_host_pass(1.0);
            // Only changes are stored, sampled after each pass. A state entered and left within
            // one pass never appears here, so the tests look for ERROR through previous() instead.
            if (states.empty() || states.back() != state())
                states.push_back(state());
        }
    }
    // Steps until the machine is in the state (at most a few dozen steps).
    bool step_until(const std::string& wanted)
    {
        // The state is checked before each step, so a machine already there takes no step. The
        // check after the loop covers the result of the fiftieth step.
        for (int i = 0; i < 50; ++i) {
            if (state() == wanted)
                return true;
            step();
        }
        return state() == wanted;
    }
    std::vector<std::string> take_lines()
    {
        std::vector<std::string> taken;
        // Swapping with an empty vector hands over the record and clears it in one go, so the next
        // check starts from nothing.
        taken.swap(lines);
        return taken;
    }
    std::vector<std::string> take_calls()
    {
        std::vector<std::string> taken;
        taken.swap(machine.calls);
        return taken;
    }
    void start()
    {
        // Codes left over from an earlier run are dropped in IDLE first.
        step(5);
        gcode->run_gcode_text("G29");
        // One pass is enough to bring an idle machine with a cold or hot nozzle into RUN_HEAT.
        step();
    }
    // Counts just the lines since the last take_lines().
    int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
};

// G29.1 P1 comes last and passes through the module's own handler, so these lines are accompanied
// by RESTORE_CALLS on the machine.
const std::vector<std::string> ERROR_LINES = {"M211 S1", "M140 S0", "M104 S0", "M106 S0", "G90", "G29.1 P1"};
const std::vector<std::string> RESTORE_CALLS = {"z endstop 0.4", "probe z_offset -1.5", "reload mesh"};

TEST_F(AutoLevelingTest, AWholeRunSendsItsLinesInOrderAndEndsInIdleAfterBedMesh)
{
    build();
    EXPECT_EQ(state(), "IDLE");
    EXPECT_EQ(previous(), "(null)");
    step();
    // The previous state has no name until the first pass has run; after that pass IDLE counts as
    // its own predecessor.
    EXPECT_EQ(previous(), "IDLE");
    gcode->run_gcode_text("G29");
    step();
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"M211 S0", "G29.1 P0", "M190 S60.00", "M104 S210.00"}));
    // These calls are the work of the G29.1 P0 line above, done by the module's own handler.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"gcode z 0", "z endstop 0", "probe z_offset 0", "remove mesh"}));
    EXPECT_EQ(state(), "RUN_HEAT");

    // A cold nozzle: nothing; a warm one turns the part fan on once.
    step(3);
    EXPECT_TRUE(lines.empty());
    machine.nozzle = 80;
    step(3);
    // Three passes give one line: the fan is not switched on again once it runs.
    EXPECT_EQ(take_lines(), std::vector<std::string>{"M106 S255"});

    // Hot: homing at the endstop corner, then the priming spot with the home spot put back.
    machine.nozzle = 209.6;
    // 209.6 is a little under the 210 that M104 asked for and still counts as hot, so the run must
    // not wait for the exact target.
    ASSERT_TRUE(step_until("RUN_CLEAN"));
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"home spot -2,255", "home spot 100,110"}));
    // X66 is the default target spot. The closing G28 Z sends the codes that RUN_CLEAN waits for.
    EXPECT_EQ(take_lines(),
              (std::vector<std::string>{"G28 X Y Z", "M106 S255", "G0 X66.00 Y0.00 Z15.00 F1800.00", "M83",
                                        "G0 E50.00 F180.00 I0", "G0 E-35.00 F1800.00 I0", "G28 Z", "M104 S0"}));

    // The wipe follows the Z homing; probing waits for the nozzle to cool.
    step(5);
    // The nozzle still reads 209.6, so the wipe is sent but the state does not move on, however
    // many passes follow.
    EXPECT_EQ(state(), "RUN_CLEAN");
    std::vector<std::string> wipe = {"M106 S255", "G90", "G0 X91.00 Y250.00 F1800.00", "G0 Z-1.20 F1800.00", "G91"};
    // Each round is relative and adds up to zero: -1.2 + 2.4 - 1.2 = 0. The nozzle therefore ends
    // each round above the spot where it began, 25 mm beside the target spot's X of 66.
    for (int i = 0; i < 3; ++i)
        wipe.insert(wipe.end(), {"G0 X-1.2 F300", "G0 X2.4 F300", "G0 X-1.2 F300"});
    EXPECT_EQ(take_lines(), wipe);
    machine.nozzle = 140.0;
    ASSERT_TRUE(step_until("IDLE"));
    EXPECT_EQ(take_lines(),
              (std::vector<std::string>{"G0 Z5.0 F1800.00", "G90", "G0 X66.00 Y250.00 F1800.00", "PROBE_CALIBRATE",
                                        "M106 S255", "BED_MESH_CALIBRATE", "G91", "G0 Z15.00 F1800.00", "G28 X Y",
                                        "M140 S0", "M106 S0", "M211 S1", "G90", "G29.1 P1"}));
    EXPECT_EQ(take_calls(), RESTORE_CALLS);
    EXPECT_EQ(previous(), "BED_MESH");
    // ERROR is missing and IDLE closes the list, so the run went through each stage once without
    // turning back.
    EXPECT_EQ(states,
              (std::vector<std::string>{"IDLE", "RUN_HEAT", "RUN_CLEAN", "PROBE_CALIBRA", "BED_MESH", "IDLE"}));
    // The homing codes left in the queue are dropped in IDLE.
    step(5);
    // The final G28 X Y answered with 0, 8, 1 and 9 although no state was waiting for them. They
    // must not set off anything now or in a later run.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(state(), "IDLE");
}

TEST_F(AutoLevelingTest, HeatedIsPostedOncePerStayAndAHomingWithoutCodesEndsInErrorAtTheTimeLimit)
{
    build();
    homing_codes.clear();  // a kinematics that sends no homing codes
    machine.nozzle = 210;
    start();
    step(20);
    // Twenty passes with a hot nozzle give one homing. If HEATED were posted on each pass, the
    // homing line would repeat.
    EXPECT_EQ(count("G28 X Y Z"), 1);
    EXPECT_EQ(state(), "RUN_HEAT");
    // RUN_HEAT was entered at time 0, so 59 is still inside the 60 s of state_timeout and 60.4 is
    // past it.
    machine.time = 59.0;
    step(2);
    EXPECT_EQ(state(), "RUN_HEAT");
    take_lines();
    take_calls();
    log.clear();
    machine.time = 60.4;
    step();
    EXPECT_EQ(take_lines(), ERROR_LINES);
    // The home spot had been moved to the endstop corner for the homing, so it is put back before
    // the restore calls of G29.1 P1.
    EXPECT_EQ(take_calls()[0], "home spot 100,110");
    EXPECT_EQ(state(), "IDLE");
    // The single pass took the machine through ERROR and on to IDLE, which leaves the previous
    // state as the only trace of the failure.
    EXPECT_EQ(previous(), "ERROR");
    std::vector<std::string> errors = log.messages("auto_leveling");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("RUN_HEAT: gave up after 60 s waiting for the Z axis to be homed"), std::string::npos)
        << errors[0];
}

// One way for a run to fail. A case with by_time set waits in stuck_in until the clock is moved;
// the others are ended by a failure code.
struct EndCase {
    const char* name;
    // What goes wrong; the state it goes wrong in.
    std::function<void(AutoLevelingTest&)> arrange;
    const char* stuck_in;
    bool by_time;  // the state waits until its time limit
    std::vector<std::string> lines_before_error;
    const char* reason;  // the logged reason, for the time limits
};

TEST_F(AutoLevelingTest, FailuresAndTimeLimitsOfEveryWaitingStateEndInErrorWithTheHeatersOff)
{
    // "nozzle never cools" arranges nothing, because the default of 210 is already hot and the
    // loop cools the nozzle just for cases stuck beyond RUN_CLEAN. The two calibration cases
    // expect a lift of 15 mm before the error lines.
    const EndCase cases[] = {
        {"nozzle never heats", [](AutoLevelingTest& t) { t.machine.nozzle = 20; }, "RUN_HEAT", true, {}, "RUN_HEAT: gave up after"},
        {"homing fails", [](AutoLevelingTest& t) { t.homing_codes["G28 X Y Z"] = {0, 8, 1, 6}; }, "RUN_HEAT", false,
         {}, nullptr},
        {"Z never homes for the wipe", [](AutoLevelingTest& t) { t.homing_codes["G28 Z"] = {}; }, "RUN_CLEAN", true,
         {}, "RUN_CLEAN: gave up after"},
        {"Z homing fails before the wipe", [](AutoLevelingTest& t) { t.homing_codes["G28 Z"] = {2, 7}; }, "RUN_CLEAN",
         false, {}, nullptr},
        {"nozzle never cools", [](AutoLevelingTest&) {}, "RUN_CLEAN", true, {}, "waiting for the nozzle to cool"},
        {"calibration never answers", [](AutoLevelingTest& t) { t.probe_calibrate_codes = {}; }, "PROBE_CALIBRA", true,
         {"G91", "G0 Z15.00 F1800.00"}, "PROBE_CALIBRA: gave up after"},
        {"calibration fails", [](AutoLevelingTest& t) { t.probe_calibrate_codes = {3}; }, "PROBE_CALIBRA", false,
         {"G91", "G0 Z15.00 F1800.00"}, nullptr},
        {"mesh never answers", [](AutoLevelingTest& t) { t.mesh_codes = {}; }, "BED_MESH", true, {},
         "BED_MESH: gave up after"},
        {"mesh fails", [](AutoLevelingTest& t) { t.mesh_codes = {1}; }, "BED_MESH", false, {}, nullptr},
    };
    // One module serves all cases in turn, so this also shows that a failed run leaves it able to
    // start again.
    build();
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults go back before arrange changes them, so no case inherits the fault of the
        // one before. The clock returns to 0 as well, since a timed case leaves it at 1000.
        homing_codes = normal_homing();
        probe_calibrate_codes = {2};
        mesh_codes = {0};
        machine.time = 0;
        machine.nozzle = 210;
        c.arrange(*this);
        start();
        const std::string stuck = c.stuck_in;
        // Walk the run up to the state where it goes wrong; the nozzle cools
        // when the case lies beyond the cooling.
        const bool cools = stuck == "PROBE_CALIBRA" || stuck == "BED_MESH";
        // IDLE also ends the walk, because a failure code may finish the run in the same pass that
        // reaches the failing state. The count keeps a run that hangs elsewhere from looping
        // forever.
        for (int i = 0; i < 60 && state() != stuck && state() != "IDLE"; ++i) {
            // Cooling earlier would keep RUN_HEAT from ever finishing, so it waits until the wipe
            // state is reached.
            if (cools && state() == "RUN_CLEAN")
                machine.nozzle = 100;
            step();
        }
        if (c.by_time) {
            // Extra passes with the clock standing still prove that the state really waits. Its
            // lines are then drained, so what follows the time limit can be compared in full.
            step(5);
            ASSERT_EQ(state(), stuck);
            take_lines();
            log.clear();
            machine.time = 1000;
        } else {
            for (int i = 0; i < 10 && state() == stuck; ++i)
                step();
        }
        if (c.by_time)
            step();
        if (c.by_time) {
            std::vector<std::string> expected = c.lines_before_error;
            expected.insert(expected.end(), ERROR_LINES.begin(), ERROR_LINES.end());
            EXPECT_EQ(take_lines(), expected);
            std::vector<std::string> errors = log.messages("auto_leveling");
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
        } else {
            std::vector<std::string> all = take_lines();
            // Nothing was drained in this branch, so the list holds the whole run and only its
            // last six lines are compared.
            std::vector<std::string> tail(all.end() - static_cast<long>(ERROR_LINES.size()), all.end());
            EXPECT_EQ(tail, ERROR_LINES);
            if (!c.lines_before_error.empty()) {
                // The 2 is the number of lines in the lift, G91 and G0 Z15.00, which must stand
                // directly before the error lines.
                std::vector<std::string> before(all.end() - static_cast<long>(ERROR_LINES.size() + 2),
                                                all.end() - static_cast<long>(ERROR_LINES.size()));
                EXPECT_EQ(before, c.lines_before_error);
            }
        }
        EXPECT_EQ(state(), "IDLE");
        EXPECT_EQ(previous(), "ERROR");
        std::vector<std::string> calls = take_calls();
        // The restore must happen exactly once for each failed run.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload mesh"), 1);
    }
}

TEST_F(AutoLevelingTest, AHomingFailureInRunHeatPutsTheSafeZSpotBackBeforeError)
{
    build();
    // X and Y succeed and the last code of the Z homing is 7 instead of 10, so the failure comes
    // after the home spot was moved.
    homing_codes["G28 X Y Z"] = {0, 8, 1, 9, 2, 7};
    machine.nozzle = 210;
    start();
    ASSERT_TRUE(step_until("IDLE"));
    EXPECT_EQ(previous(), "ERROR");
    std::vector<std::string> calls = take_calls();
    // The full order is compared because "home spot 100,110" has to come before the restore made
    // by G29.1 P1.
    std::vector<std::string> expected = {"gcode z 0",        "z endstop 0",       "probe z_offset 0", "remove mesh",
                                         "home spot -2,255", "home spot 100,110", "z endstop 0.4",    "probe z_offset -1.5",
                                         "reload mesh"};
    EXPECT_EQ(calls, expected);
}

TEST_F(AutoLevelingTest, G29FromAPrintFileOrDuringARunIsIgnored)
{
    build();
    step();
    machine.file_command = true;
    gcode->run_gcode_text("G29");
    step(3);
    EXPECT_EQ(state(), "IDLE");
    EXPECT_TRUE(take_lines().empty());

    machine.file_command = false;
    // start() makes passes before its own G29, and the count of one M211 S0 below shows that the
    // ignored command did not begin a run of its own later.
    start();
    EXPECT_EQ(state(), "RUN_HEAT");
    gcode->run_gcode_text("G29");
    step(3);
    EXPECT_EQ(count("M211 S0"), 1);
    EXPECT_EQ(state(), "RUN_HEAT");
}

struct G29_1Case {
    const char* line;
    bool file_command;
    bool mesh_and_probes;
    std::vector<std::string> calls;
};

// No pass is made between the command and the check: G29.1 does its work while the command runs,
// and a restore needs no reset before it.
TEST_F(AutoLevelingTest, G29_1ResetsWithAnyPButOneAndRestoresWithoutP)
{
    const std::vector<std::string> reset = {"gcode z 0", "z endstop 0", "probe z_offset 0", "remove mesh"};
    const G29_1Case cases[] = {
        {"G29.1", false, true, RESTORE_CALLS}, {"G29.1 P1", false, true, RESTORE_CALLS},
        {"G29.1 P0", false, true, reset},      {"G29.1 P5", false, true, reset},
        {"G29.1 P0", false, false, {}},        {"G29.1", true, true, {}},
    };
    build();
    for (const G29_1Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.file_command ? " from a file" : "") +
                     (c.mesh_and_probes ? "" : " without the mesh and probes"));
        machine.file_command = c.file_command;
        machine.mesh_and_probes = c.mesh_and_probes;
        gcode->run_gcode_text(c.line);
        EXPECT_EQ(take_calls(), c.calls);
    }
}

struct SpotCase {
    const char* name;
    const char* user_extra;
    const char* protected_text;
    double x, y;
};

// Each option is looked up on its own. In "protected wins" the protected text has only X, so X is
// 80 from there while Y is still 200 from the printer configuration.
TEST_F(AutoLevelingTest, TheTargetSpotComesFromTheProtectedConfigurationFirst)
{
    const SpotCase cases[] = {
        {"defaults", "", "", 66, 250},
        {"printer configuration only", "target_spot_x: 70\ntarget_spot_y: 200\n", "", 70, 200},
        {"protected wins", "target_spot_x: 70\ntarget_spot_y: 200\n", "[auto_leveling]\ntarget_spot_x: 80\n", 80, 200},
        {"protected both", "", "[auto_leveling]\ntarget_spot_x: 81\ntarget_spot_y: 201\n", 81, 201},
    };
    for (const SpotCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old module goes before its configurations are replaced. Fresh ConfigFile objects
        // keep options of the previous case from lingering, and assigning into the members keeps
        // the addresses the printer was given.
        leveling.reset();
        config = ConfigFile("/nonexistent/printer.cfg");
        protected_config = ConfigFile("/nonexistent/protected.cfg");
        build(std::string(CONFIG) + c.user_extra, c.protected_text);
        EXPECT_EQ(leveling->target_spot_x.load(), c.x);
        EXPECT_EQ(leveling->target_spot_y.load(), c.y);
    }
}

// Without the fixture, the inner block sets how long the module lives: the names exist while it
// does and turn null when it is destroyed.
TEST(AutoLevelingNames, AreNullWithoutTheModule)
{
    {
        Printer printer;
        AutoLeveling leveling(printer, "auto_leveling");
        EXPECT_STREQ(auto_leveling_get_state_name(), "IDLE");
    }
    EXPECT_EQ(auto_leveling_get_state_name(), nullptr);
    EXPECT_EQ(auto_leveling_get_prev_state_name(), nullptr);
    auto_leveling_run_step();  // harmless
    // No fixture destructor runs here, so the listener lists are emptied by hand for the tests
    // that follow.
    homing_clear_listeners();
    probe_clear_listeners();
}

} // namespace
