// The Z probe module over a scripted bed: sampled probes (speeds, the
// tolerance check and its retries, a move without trigger, the kinds of
// result), PROBE and its listener codes, PROBE_CALIBRATE's offsets and the
// file it writes, and PROBE_ACCURACY's statistics.
#include "host/gcode_command.h"
#include "probing/printer_probe.h"
#include "tests/probing/probe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const PROBE_SECTION = "[probe]\npin: PA1\nspeed: 5\nfinal_speed: 3\nlift_speed: 4\nsample_retract_dist: 2\n"
                                  "samples_tolerance: 0.25\n";

struct PrinterProbeTest : ProbeFixture {
    std::unique_ptr<CountingWrapper> wrapper;
    std::unique_ptr<PrinterProbe> probe;
    std::unique_ptr<CountingWrapper> mesh_wrapper;
    std::unique_ptr<PrinterProbe> mesh_probe;
    DSP_limit* const endstop = reinterpret_cast<DSP_limit*>(0x10);

    void build(const std::string& extra = "", const std::string& protected_text = "")
    {
        configure(std::string(PROBE_SECTION) + extra + "[stepper_z]\nposition_endstop: 0\n", protected_text);
        wrapper = std::make_unique<CountingWrapper>(*config, "probe");
        probe = std::make_unique<PrinterProbe>(core.printer, "probe", wrapper.get(), endstop, machine);
        core.printer.register_module("probe", probe.get());
        ready();
    }
    void build_mesh_probe()
    {
        config->set("bed_mesh_probe", "pin", "PA1");
        mesh_wrapper = std::make_unique<CountingWrapper>(*config, "bed_mesh_probe");
        mesh_probe = std::make_unique<PrinterProbe>(core.printer, "bed_mesh_probe", mesh_wrapper.get(), endstop,
                                                    machine);
        core.printer.register_module("bed_mesh_probe", mesh_probe.get());
        ready();
    }
    int count(const std::string& tag, const std::string& message)
    {
        std::vector<std::string> found = messages(tag);
        return static_cast<int>(std::count(found.begin(), found.end(), message));
    }
};

TEST_F(PrinterProbeTest, SampledProbesTakeTheirSpeedsCheckTheSpreadAndRetry)
{
    const struct {
        const char* name;
        const char* line;
        std::vector<double> deviations;
        std::vector<bool> misses;
        double bed;
        std::vector<double> speeds;
        int warnings;
        bool fails;
        double z;
    } cases[] = {
        {"one sample at the final speed", "PROBE SAMPLES=1 PROBE_SPEED=abc", {}, {}, 1.0, {3}, 0, false, 1.0},
        {"three at the default speeds", "PROBE SAMPLES=3", {}, {}, 1.0, {5, 5, 3}, 0, false, 1.0},
        {"PROBE_SPEED for all but the last", "PROBE SAMPLES=3 PROBE_SPEED=7", {}, {}, 1.0, {7, 7, 3}, 0, false, 1.0},
        {"a spread equal to the tolerance passes", "PROBE SAMPLES=2", {0.0, 0.25}, {}, 1.0, {5, 3}, 0, false, 1.125},
        {"a spread above it retries from the start", "PROBE SAMPLES=2 SAMPLES_TOLERANCE_RETRIES=1",
         {0.0, 0.5}, {}, 1.0, {5, 3, 5, 3}, 1, false, 1.0},
        {"the retries used up", "PROBE SAMPLES=2", {0.0, 0.5, 0.0, 0.5, 0.0, 0.5}, {}, 1.0, {5, 3, 5, 3, 5, 3}, 2,
         true, 0.0},
        {"no retries: no Warn line", "PROBE SAMPLES=2 SAMPLES_TOLERANCE_RETRIES=0", {0.0, 0.5}, {}, 1.0, {5, 3}, 0,
         true, 0.0},
        {"a move without trigger fails even when the heights agree",
         "PROBE SAMPLES=2 SAMPLES_TOLERANCE_RETRIES=0", {}, {false, true}, 0.0, {5, 3}, 0, true, 0.0},
        {"median of four", "PROBE SAMPLES=4 SAMPLES_RESULT=median SAMPLES_TOLERANCE=1", {0.5, 0.125, 0.375, 0.25},
         {}, 1.0, {5, 5, 5, 3}, 0, false, 1.3125},
        {"weighted pair", "PROBE SAMPLES=2 SAMPLES_RESULT=weighted SAMPLES_TOLERANCE=2", {0.0, 1.0}, {}, 1.0,
         {5, 3}, 0, false, 1.600000023841858},
        {"weighted three is the average", "PROBE SAMPLES=3 SAMPLES_RESULT=weighted SAMPLES_TOLERANCE=1",
         {0.0, 0.25, 0.5}, {}, 1.0, {5, 5, 3}, 0, false, 1.25},
        {"average", "PROBE SAMPLES=2 SAMPLES_RESULT=other", {0.0, 0.25}, {}, 1.0, {5, 3}, 0, false, 1.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        machine = ScriptedProbingMachine();
        machine.position = {10.0, 20.0, 8.0, 0.0};
        double bed = c.bed;
        machine.bed = [bed](double, double) { return bed; };
        machine.deviations = c.deviations;
        machine.misses = c.misses;
        codes.clear();
        log.clear();
        run(c.line);
        EXPECT_EQ(machine.probe_speeds, c.speeds);
        EXPECT_EQ(count("probe", "Warn:PrinterProbe samples exceed tolerance. Retrying...\n"), c.warnings);
        EXPECT_EQ(count("gcode", "Error:error\n"), 0) << "PROBE catches its own failure";
        if (c.fails) {
            EXPECT_EQ(codes, std::vector<unsigned>{3});
            EXPECT_EQ(count("probe", "Error:Probe error:Probe samples exceed samples_tolerance\n"), 1);
        } else {
            EXPECT_EQ(codes, std::vector<unsigned>{2});
            char line[64];
            std::snprintf(line, sizeof line, "Info:Probe Result is %.6f\n", c.z);
            EXPECT_EQ(count("probe", line), 1);
        }
        probe.reset();
    }
}

TEST_F(PrinterProbeTest, SamplesRetractBetweenProbesAndReturnTheResultAtTheStart)
{
    build("move_after_each_sample: 0.5\n");
    machine.position = {10.0, 20.0, 8.0, 0.0};
    GCodeCommand command = core.gcode->make_command("PROBE", "PROBE", {{"SAMPLES", "2"}});
    ProbePosition result = probe->probe_samples(command);
    EXPECT_EQ(result, (ProbePosition{10.0, 20.0, 1.0}));
    ASSERT_EQ(machine.moves.size(), 3u);
    EXPECT_EQ(machine.moves[0].xyz, (std::vector<double>{10.0, 20.0, 1.5}));  // after the first sample
    EXPECT_EQ(machine.moves[0].speed, 5.0);
    EXPECT_EQ(machine.moves[1].xyz, (std::vector<double>{10.0, 20.0, 3.0}));  // the retract
    EXPECT_EQ(machine.moves[1].speed, 4.0);
    EXPECT_EQ(machine.moves[2].xyz, (std::vector<double>{10.0, 20.0, 1.5}));  // after the last: no retract
    EXPECT_EQ(machine.moves[2].speed, 3.0);
    // The series this call opened is closed again; a failure leaves it open.
    EXPECT_FALSE(probe->series_open);
    machine.misses = {true, true, true, true, true, true};
    EXPECT_THROW(probe->probe_samples(command), std::runtime_error);
    EXPECT_TRUE(probe->series_open);
}

TEST_F(PrinterProbeTest, CalibrateDerivesTheOffsetsClampsThemAndSavesThem)
{
    const struct {
        const char* name;
        const char* z_offset;  // the option, which the module holds negated
        double bed;
        const char* adjust;
        double offset;
        const char* saved_z_offset;
        const char* saved_endstop;
    } cases[] = {
        {"in range", "1", 1.0, "", -2.2, "2.200000", "-2.200000"},
        {"clamped above", "-8", 0.6, "", 5.0, "-5.000000", "5.000000"},  // 8 - 0.6 - 0.2 = 7.2
        {"clamped below", "1", 5.0, "", -5.0, "5.000000", "-5.000000"},
        {"with its own adjustment", "-2", 0.5, "0.5", 1.0, "-1.000000", "1.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string adjust = *c.adjust != '\0' ? std::string("[probe]\nz_offset_adjust: ") + c.adjust + "\n" : "";
        build(std::string("z_offset: ") + c.z_offset + "\nx_offset: 25\ny_offset: -10\n", adjust);
        build_mesh_probe();
        machine = ScriptedProbingMachine();
        machine.position = {100.0, 50.0, 4.0, 0.0};
        double bed = c.bed;
        machine.bed = [bed](double, double) { return bed; };
        codes.clear();
        run("PROBE_CALIBRATE SAMPLES=1");
        EXPECT_EQ(codes, std::vector<unsigned>{2});
        EXPECT_NEAR(probe->z_offset, c.offset, 1e-9);
        EXPECT_NEAR(mesh_probe->z_offset, c.offset, 1e-9);
        EXPECT_NEAR(probe->calibrate_z, c.bed, 1e-12);
        ASSERT_EQ(machine.z_endstop_positions.size(), 1u);
        EXPECT_NEAR(machine.z_endstop_positions[0], c.offset, 1e-9);
        // The tool head's Z is redefined from the probe, then the probe moves over the spot.
        ASSERT_EQ(machine.declared.size(), 1u);
        double adjustment = *c.adjust != '\0' ? std::stod(c.adjust) : 0.2;
        EXPECT_NEAR(machine.declared[0][2], c.bed - (c.bed + adjustment), 1e-12);
        ASSERT_GE(machine.moves.size(), 2u);
        const ScriptedProbingMachine::Move& last = machine.moves.back();
        EXPECT_NEAR(last.xyz[0], 125.0, 1e-12);
        EXPECT_NEAR(last.xyz[1], 40.0, 1e-12);
        EXPECT_NEAR(last.xyz[2], c.bed + 2.0, 1e-12);
        EXPECT_EQ(last.speed, 4.0);
        ConfigFile saved(ConfigFile::USER_CONFIG);
        ASSERT_TRUE(saved.read());
        EXPECT_EQ(saved.read_string("probe", "z_offset", ""), c.saved_z_offset);
        EXPECT_EQ(saved.read_string("stepper_z", "position_endstop", ""), c.saved_endstop);
        probe.reset();
        mesh_probe.reset();
    }
}

TEST_F(PrinterProbeTest, CalibrateThatFailsSavesNothingAndNotifiesThree)
{
    build();
    machine.misses = std::vector<bool>(12, true);
    run("PROBE_CALIBRATE");
    EXPECT_EQ(codes, std::vector<unsigned>{3});
    EXPECT_TRUE(machine.z_endstop_positions.empty());
    ConfigFile saved(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(saved.read());
    EXPECT_FALSE(saved.has_option("probe", "z_offset"));
}

TEST_F(PrinterProbeTest, AccuracyPrintsTheStatisticsOfItsSamples)
{
    const struct {
        const char* line;
        std::vector<double> deviations;
        const char* results;
        std::vector<bool> misses = {};
        const char* error = nullptr;
    } cases[] = {
        {"PROBE_ACCURACY SAMPLES=4", {0.1, 0.2, 0.3, 0.4},
         "probe accuracy results: maximum 1.400000, minimum 1.100000, range 0.300000, average 1.250000, "
         "median 1.250000, standard deviation 0.111803\n"},
        {"PROBE_ACCURACY SAMPLES=3", {},
         "probe accuracy results: maximum 1.000000, minimum 1.000000, range 0.000000, average 1.000000, "
         "median 1.000000, standard deviation 0.000000\n"},
        {"PROBE_ACCURACY SAMPLES=3", {}, nullptr, {true, true, true},
         "Probe did not trigger in sample 1 of 3: no accuracy results"},
        {"PROBE_ACCURACY SAMPLES=3", {}, nullptr, {false, true, false},
         "Probe did not trigger in sample 2 of 3: no accuracy results"},
    };
    build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        machine = ScriptedProbingMachine();
        machine.position = {10.0, 20.0, 8.0, 0.0};
        machine.deviations = c.deviations;
        machine.misses = c.misses;
        log.clear();
        testing::internal::CaptureStdout();
        run(c.line);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("PROBE_ACCURACY at X:10.000 Y:20.000 Z:8.000 (samples="), std::string::npos) << out;
        if (c.error != nullptr) {
            EXPECT_EQ(out.find("probe accuracy results"), std::string::npos) << out;
            bool reported = false;
            for (const std::string& line : log.lines())
                reported = reported || line.find(c.error) != std::string::npos;
            EXPECT_TRUE(reported) << "the failed samples are reported as an error";
            EXPECT_FALSE(probe->series_open);
            continue;
        }
        EXPECT_NE(out.find(c.results), std::string::npos) << out;
        EXPECT_EQ(machine.probe_speeds.front(), 5.0);
        EXPECT_NEAR(machine.moves.front().xyz[2], 1.0 + (c.deviations.empty() ? 0.0 : 0.1) + 2.0, 1e-9);
    }
    EXPECT_TRUE(codes.empty()) << "PROBE_ACCURACY notifies nothing";
}

TEST_F(PrinterProbeTest, HomeAccuracyProbesWithTheBedMeshProbesSettings)
{
    build();
    config->set("bed_mesh_probe", "speed", "9");
    config->set("bed_mesh_probe", "sample_retract_dist", "3");
    build_mesh_probe();
    testing::internal::CaptureStdout();
    run("HOME_ACCURACY SAMPLES=2");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("(samples=2 retract=3.000 speed=9.0 lift_speed=9.0)"), std::string::npos) << out;
    EXPECT_EQ(machine.probe_speeds, (std::vector<double>{9, 9}));
    // The bed-mesh probe shares the main probe's Z offset (default 1, held negated).
    EXPECT_EQ(mesh_probe->z_offset, -1.0);
}

TEST_F(PrinterProbeTest, TheListenerTableHoldsSixteen)
{
    probe_clear_listeners();
    for (int i = 0; i < PROBE_LISTENER_SLOTS; ++i)
        EXPECT_EQ(probe_register_listener([](unsigned) {}), 0);
    EXPECT_EQ(probe_register_listener([](unsigned) {}), -1);
}

}  // namespace
