// Manual probing over a scripted machine: TESTZ's bisection and its moves
// from above, ACCEPT and NEXT with their checks, ABORT, the commands that
// exist only while a manual probe runs, one manual probe at a time, and
// Z_ENDSTOP_CALIBRATE changing the configuration in memory only.
#include "probing/manual_probe.h"
#include "probing/manual_probe_helper.h"
#include "tests/probing/probe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs manual probes against a scripted machine and looks at the moves made, the log and the
// position handed to the finish callback. Tests that need the helper itself call start(), which
// collects results here; the others go through the registered commands. build() has to come first
// in either case. Whether a probe is running is asked of the helper class and not of one object,
// so each test ends its probe before it returns.
struct ManualProbeTest : ProbeFixture {
    std::unique_ptr<ManualProbe> module;
    // One entry for each finished probe from start(): the accepted position, or an empty vector
    // when the probe was given up or refused.
    std::vector<std::vector<double>> results;
    int finished = 0;

    // The default text includes an endstop position because Z_ENDSTOP_CALIBRATE exists only when
    // one is configured.
    void build(const std::string& text = "[stepper_z]\nposition_endstop: 0.5\n")
    {
        configure(text);
        module = std::make_unique<ManualProbe>(core.printer, "manual_probe", machine);
        ready();
    }
    // An empty speed leaves the SPEED parameter out altogether, so the helper falls back on its
    // own default. The callback writes into this fixture.
    std::shared_ptr<ManualProbeHelper> start(const std::string& speed = "")
    {
        GCodeCommand::Parameters parameters;
        if (!speed.empty())
            parameters["SPEED"] = speed;
        return ManualProbeHelper::start(*core.gcode, machine, core.gcode->make_command("", "", parameters),
                                        [this](const std::vector<double>& position) {
                                            results.push_back(position);
                                            ++finished;
                                        });
    }
    // The whole message must match, including its level prefix and the newline.
    bool logged(const std::string& tag, const std::string& text)
    {
        std::vector<std::string> found = messages(tag);
        return std::find(found.begin(), found.end(), text) != found.end();
    }
};

// Each TESTZ makes two moves: first to 0.5 mm above the new height, then down onto it, so the
// nozzle arrives from above each time.
TEST_F(ManualProbeTest, TestzBisectsBetweenTheTestedHeightsAndComesFromAbove)
{
    // A bisecting step is limited to 0.2 mm. From 1.0 with 2.0 above, + would halve to 1.5 but
    // stops at 1.2, and ++ stops there as well; from 1.9 the half is 1.95 and is taken in full.
    // With no tested height on that side the step is the full 0.2.
    const struct {
        const char* name;
        std::vector<double> tested;
        double start;
        const char* z;  // null: no Z parameter
        std::vector<double> moves;
    } cases[] = {
        {"+ halves toward the next height", {1.0, 2.0}, 1.0, "+", {1.7, 1.2}},
        {"++ goes to the next height at most", {1.0, 2.0}, 1.0, "++", {1.7, 1.2}},
        {"+ close below a tested height", {1.0, 2.0}, 1.9, "+", {2.45, 1.95}},
        {"- halves toward the height below", {0.9, 1.0}, 1.0, "-", {1.45, 0.95}},
        {"-- to the height below", {0.9, 1.0}, 1.0, "--", {1.4, 0.9}},
        {"-- with nothing below", {}, 1.0, "--", {1.3, 0.8}},
        {"++ with nothing above", {}, 1.0, "++", {1.7, 1.2}},
        {"a distance up, from above", {}, 1.0, "0.05", {1.55, 1.05}},
        {"no Z: up and back", {}, 1.0, nullptr, {1.5, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        // Clears the recorded moves of the previous case, so that the count below covers this
        // TESTZ alone.
        machine = ScriptedProbingMachine();
        machine.position = {10.0, 20.0, c.start, 0.0};
        std::shared_ptr<ManualProbeHelper> helper = start("10");
        // Set after start(), to replace whatever the helper holds with the heights of the case.
        helper->tested_heights = c.tested;
        run(c.z == nullptr ? std::string("TESTZ") : std::string("TESTZ Z=") + c.z);
        // Has to stop the test on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(machine.moves.size(), c.moves.size());
        for (size_t i = 0; i < c.moves.size(); ++i) {
            EXPECT_NEAR(machine.moves[i].xyz[2], c.moves[i], 1e-9) << i;
            EXPECT_EQ(machine.moves[i].xyz[0], 10.0);
            EXPECT_EQ(machine.moves[i].speed, 10.0);
        }
        EXPECT_TRUE(std::is_sorted(helper->tested_heights.begin(), helper->tested_heights.end()));
        // The height the nozzle stood at is added to the list, but not a second time when the case
        // already contains it.
        EXPECT_EQ(std::count(helper->tested_heights.begin(), helper->tested_heights.end(), c.start), 1);
        // Frees the one running probe; otherwise the next case could not start its own.
        run("ABORT");
    }
}

// A position is accepted if Z is below the start and X and Y have not both changed. A move along X
// alone therefore passes, while one along both axes does not.
TEST_F(ManualProbeTest, AcceptChecksWhereTheNozzleWentAndNextIsTheSame)
{
    const struct {
        const char* name;
        const char* command;
        std::vector<double> end;  // from (10, 20, 5)
        bool accepted;
    } cases[] = {
        {"lower, same spot", "ACCEPT", {10.0, 20.0, 4.0}, true},
        {"NEXT is ACCEPT", "NEXT", {10.0, 20.0, 4.0}, true},
        {"only X moved", "ACCEPT", {12.0, 20.0, 4.0}, true},
        {"X and Y moved", "ACCEPT", {12.0, 21.0, 4.0}, false},
        {"not below the start", "ACCEPT", {10.0, 20.0, 5.0}, false},
        {"given up", "ABORT", {10.0, 20.0, 4.0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        machine = ScriptedProbingMachine();
        machine.position = {10.0, 20.0, 5.0, 0.0};
        results.clear();
        start();
        // Puts the nozzle in place directly, without TESTZ, so only the check made at the end is
        // under test.
        machine.position = {c.end[0], c.end[1], c.end[2], 0.0};
        run(c.command);
        // The callback runs exactly once however the probe ends, even when ACCEPT refuses the
        // position.
        ASSERT_EQ(results.size(), 1u);
        if (c.accepted)
            EXPECT_EQ(results[0], c.end);
        else
            EXPECT_TRUE(results[0].empty());
        // The four commands are gone with the probe.
        log.clear();
        // A refused ACCEPT ends the probe just as ABORT does, so TESTZ must be unknown after each
        // case.
        run("TESTZ Z=-");
        EXPECT_TRUE(logged("gcode", "Info:unknown command: TESTZ\n"));
        EXPECT_FALSE(ManualProbeHelper::running());
    }
}

TEST_F(ManualProbeTest, OneManualProbeAtATime)
{
    build();
    machine.position = {10.0, 20.0, 5.0, 0.0};
    run("MANUAL_PROBE SPEED=10");
    ASSERT_TRUE(ManualProbeHelper::running());
    // The two commands share the limit, so a running MANUAL_PROBE blocks Z_ENDSTOP_CALIBRATE as
    // well.
    for (const char* second : {"MANUAL_PROBE", "Z_ENDSTOP_CALIBRATE"}) {
        SCOPED_TRACE(second);
        log.clear();
        run(second);
        EXPECT_TRUE(logged("gcode", std::string("Error:command '") + second + "' failed: " +
                                        ManualProbeHelper::ALREADY_RUNNING + "\n"));
    }
    // The first probe still owns the commands.
    run("TESTZ Z=-1");
    EXPECT_NEAR(machine.position[2], 4.0, 1e-12);
    // The refused MANUAL_PROBE came without a speed; the first probe's 10 must still be in force.
    EXPECT_EQ(machine.moves.back().speed, 10.0);
    run("ACCEPT");
    EXPECT_FALSE(ManualProbeHelper::running());
    // MANUAL_PROBE changes no setting.
    EXPECT_EQ(config->read_float("stepper_z", "position_endstop", 9.0), 0.5);
    run("MANUAL_PROBE");
    EXPECT_TRUE(ManualProbeHelper::running());
    run("ABORT");
}

TEST_F(ManualProbeTest, AFinishThatStartsTheNextProbeKeepsTheFirstAliveUntilItReturns)
{
    build();
    machine.position = {10.0, 20.0, 5.0, 0.0};
    // Watches the helper without owning it, so the test itself cannot be what keeps it alive.
    std::weak_ptr<ManualProbeHelper> first;
    bool first_alive_in_finish = false;
    std::shared_ptr<ManualProbeHelper> started = ManualProbeHelper::start(
        *core.gcode, machine, core.gcode->make_command("", "", {}), [&](const std::vector<double>&) {
            // Back above the heights used below, so that the second probe starts at 5 and its
            // ACCEPT at 3 lies lower.
            machine.position[2] = 5.0;
            start();  // the next probe, from inside the first one's finish
            // Looked at after the nested start(), because that is when new commands could release
            // the last owner of a helper whose finish is still running.
            first_alive_in_finish = !first.expired();
        });
    first = started;
    started.reset();  // only its commands hold it now
    machine.position[2] = 4.0;
    run("ACCEPT");
    EXPECT_TRUE(first_alive_in_finish);
    EXPECT_TRUE(first.expired()) << "released once its ACCEPT returned";
    ASSERT_TRUE(ManualProbeHelper::running());
    machine.position[2] = 3.0;
    run("ACCEPT");
    // Counts the second probe only, since the first one has a callback of its own.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(results.back(), (std::vector<double>{10.0, 20.0, 3.0}));
}

TEST_F(ManualProbeTest, ZEndstopCalibrateChangesTheConfigurationInMemoryOnly)
{
    build();
    machine.position = {10.0, 20.0, 5.0, 0.0};
    run("Z_ENDSTOP_CALIBRATE");
    // Brings the nozzle from 5 down to 0.25.
    run("TESTZ Z=-4.75");
    run("ACCEPT");
    EXPECT_NEAR(config->read_float("stepper_z", "position_endstop", 9.0), 0.25, 1e-9);
    // The module keeps the value it was built with; only the configuration entry changes.
    EXPECT_EQ(module->z_position_endstop, 0.5);
    // A second reader goes to the file itself, which must still hold the old text.
    ConfigFile on_disk(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(on_disk.read());
    EXPECT_EQ(on_disk.read_string("stepper_z", "position_endstop", ""), "0.5");
    // Aborted: nothing changes.
    run("Z_ENDSTOP_CALIBRATE");
    run("ABORT");
    EXPECT_NEAR(config->read_float("stepper_z", "position_endstop", 9.0), 0.25, 1e-9);
}

TEST_F(ManualProbeTest, WithoutAnEndstopPositionThereIsNoZEndstopCalibrate)
{
    build("[stepper_z]\nposition_min: 0\n");
    // DBL_MIN marks a missing option here, since 0 would be a possible endstop position.
    EXPECT_EQ(module->z_position_endstop, DBL_MIN);
    run("Z_ENDSTOP_CALIBRATE");
    EXPECT_TRUE(logged("gcode", "Info:unknown command: Z_ENDSTOP_CALIBRATE\n"));
    EXPECT_FALSE(ManualProbeHelper::running());
}

}  // namespace
