// The settings codes by family: what each family reads and writes, its
// defaults for missing options, and the codes that combine options.
#include "tests/params/params_fixture.h"
#include "probing/printer_probe.h"
#include "probing/probing_machine.h"
#include "host/module_loader.h"
#include "resonance/modules.h"
#include "resonance/resonance_tester.h"
#include "tests/support/idle_probing_machine.h"
#include "tests/support/log_capture.h"

#include <algorithm>
#include <cfloat>

namespace {

// One row of the table: the text in before is put into the user's file, the lines run in order
// after the start, and a single option is then read back as text. A row can therefore also show
// that a later line did not undo or repair what an earlier one left.
struct FamilyCase {
    const char* name;
    const char* before;  // printer configuration text written before the start
    std::vector<const char*> lines;
    // Chooses the file that is read, not the file that is written. A row can so look in the
    // printer configuration to prove that a protected code left it alone.
    bool in_protected;
    const char* section;
    const char* option;
    const char* expected;  // "<missing>" when nothing may be written
};

class SettingsFamilies : public ParamsFixture, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(SettingsFamilies, WriteTheOptionAsTheirFamilySays)
{
    const FamilyCase& c = GetParam();
    // The version equals the factory's, which makes the start keep this file. Without it the start
    // would restore the factory copy and the row's before text would be lost.
    root.write_file(ConfigFile::USER_CONFIG, std::string("[system]\ndevice_cfg_version: 1.0.1\n") + c.before);
    start();
    for (const char* line : c.lines)
        run(line);
    ConfigFile& target = c.in_protected ? protected_config() : config();
    // The default is a text no code writes, so an absent option can be told from one written as
    // empty, which the list with every member off needs.
    EXPECT_EQ(target.read_string(c.section, c.option, "<missing>"), c.expected);
}

// Floats are stored with six decimals, so "500" left as it was proves a refusal, while a rewrite
// would read "500.000000". Integers made from floats drop the fraction toward zero, 2.9 to 2 and
// -2.9 to -2, and stop at 2147483647 when the value is too large. In lists only a letter set to 0
// drops its member: Z0 X-1 leaves out stepper_z and keeps stepper_x. Each chosen name is followed
// by a comma, the last one too. A probe count of 7 is refused by default but taken once the
// algorithm is bicubic.
const FamilyCase FAMILY_CASES[] = {
    {"FloatWithoutSRewritesInFixedForm", "[stepper_x]\nmicrosteps: 16\n", {"M8012"}, false, "stepper_x",
     "microsteps", "16.000000"},
    {"FloatSetsAValue", "", {"M8012 S32"}, false, "stepper_x", "microsteps", "32.000000"},
    {"FloatWithoutSOnAMissingOptionWritesTheDefault", "[printer]\nmax_velocity: 500\n", {"M8083"}, false,
     "printer", "max_z_accel", "800.000000"},
    {"FloatCreatesAMissingSection", "", {"M8058"}, false, "verify_heater extruder", "hysteresis", "5.000000"},
    {"FloatWithoutGetterLimitsTakesAnyValue", "", {"M8027 S-10"}, false, "stepper_x", "position_endstop",
     "-10.000000"},
    {"AValueTheStartWouldRefuseWritesNothing", "[printer]\nmax_velocity: 500\n", {"M8080 S0"}, false, "printer",
     "max_velocity", "500"},
    {"AnAccelTheStartWouldRefuseWritesNothing", "[printer]\nmax_accel: 3000\n", {"M8081 S0", "M8800"}, false,
     "printer", "max_accel", "3000"},
    {"AFloatBelowItsGetterMinimumWritesNothing", "", {"M8033 S-10"}, false, "stepper_x", "homing_speed",
     "<missing>"},
    {"AFloatAboveItsGetterMaximumWritesNothing", "", {"M8091 S1.5"}, false, "heater_fan hotend_cooling_fan", "fan_speed",
     "<missing>"},
    {"AnIntBelowItsGetterMinimumWritesNothing", "", {"M8235 S0"}, false, "probe", "samples", "<missing>"},
    {"AGetterLimitItselfIsTaken", "", {"M8084 S0"}, false, "printer", "square_corner_velocity", "0.000000"},
    {"AProbeCountLagrangeCannotInterpolateWritesNothing", "", {"M8204 S7,5"}, false, "bed_mesh", "probe_count",
     "<missing>"},
    {"AProbeCountOf6IsTaken", "", {"M8204 S6,6"}, false, "bed_mesh", "probe_count", "6,6"},
    {"ALargeProbeCountForBicubicIsTaken", "[bed_mesh]\nalgorithm: bicubic\n", {"M8204 S7,7"}, false, "bed_mesh",
     "probe_count", "7,7"},
    {"HeaterProtectionWithinItsLimitsIsTaken", "", {"M8056 S300"}, false, "verify_heater extruder", "max_error",
     "300.000000"},
    {"AMaxErrorThatWouldHideADeadHeaterWritesNothing", "", {"M8056 S99999"}, false, "verify_heater extruder",
     "max_error", "<missing>"},
    {"AHeatingGainOfZeroWritesNothing", "", {"M8059 S0"}, false, "verify_heater extruder", "heating_gain",
     "<missing>"},
    {"ALongGainTimeWritesNothing", "", {"M8067 S600"}, false, "verify_heater heater_bed", "check_gain_time",
     "<missing>"},
    {"AWideHysteresisWritesNothing", "", {"M8068 S50"}, false, "verify_heater heater_bed", "hysteresis",
     "<missing>"},
    {"FloatKeepsAFraction", "", {"M8099 S12.7"}, false, "controller_fan board_cooling_fan", "idle_timeout",
     "12.700000"},
    {"FloatMissingIdleSpeedWritesZero", "", {"M8098"}, false, "controller_fan board_cooling_fan", "idle_speed",
     "0.000000"},
    {"IntTakesTheLeadingInteger", "", {"M8045 S1.7"}, false, "stepper_x", "virtrual_endstop", "1"},
    {"IntWithoutSRewritesTheCurrentValue", "[tmc2209 stepper_x]\nmicrosteps: 32\n", {"M8116"}, false,
     "tmc2209 stepper_x", "microsteps", "32"},
    {"IntWithoutSOnAMissingOptionWritesTheDefault", "", {"M8104"}, false, "tmc2209 stepper_x",
     "stealthchop_threshold", "999999"},
    {"IntFromFloatTruncates", "", {"M8812 S2.9"}, false, "system", "extrude_speed", "2"},
    {"IntFromFloatTruncatesTowardZero", "", {"M8812 S-2.9"}, false, "system", "extrude_speed", "-2"},
    {"IntFromFloatSaturates", "", {"M8813 S99999999999"}, false, "system", "retract_speed", "2147483647"},
    {"StringWithoutSWritesTheDefault", "", {"M8204"}, false, "bed_mesh", "probe_count", "5,5"},
    {"StringWritesTheText", "", {"M8202 S10,20"}, false, "bed_mesh", "mesh_min", "10,20"},
    {"PinS1WritesThePin", "", {"M8000 S1"}, false, "stepper_x", "step_pin", "PB6"},
    {"PinSMinus1WritesTheInvertedPin", "", {"M8026 S-1"}, false, "stepper_z", "endstop_pin", "!PD22"},
    {"PinS2WritesNothing", "[stepper_x]\nstep_pin: PA1\n", {"M8000 S2"}, false, "stepper_x", "step_pin", "PA1"},
    {"PinS0WritesNothing", "[stepper_x]\nstep_pin: PA1\n", {"M8000 S0"}, false, "stepper_x", "step_pin", "PA1"},
    {"PinWithoutSWritesNothing", "", {"M8000"}, false, "stepper_x", "step_pin", "<missing>"},
    {"PinS1Point7ReadsAs1", "", {"M8011 S1.7"}, false, "extruder", "enable_pin", "PG3"},
    {"ListWithoutLettersChoosesEveryMember", "", {"M8095"}, false, "controller_fan board_cooling_fan", "heater",
     "extruder,heater_bed,"},
    {"ListLeavesOutAMemberSetTo0", "", {"M8095 E0"}, false, "controller_fan board_cooling_fan", "heater",
     "heater_bed,"},
    {"ListWithEveryMemberOffIsEmpty", "", {"M8095 E0 B0"}, false, "controller_fan board_cooling_fan", "heater",
     ""},
    {"ListKeepsMemberOrder", "", {"M8096 Z0 X-1"}, false, "controller_fan board_cooling_fan", "stepper",
     "stepper_x,stepper_y,extruder,"},
    {"ProtectedRowsWriteTheProtectedConfiguration", "", {"M8213"}, true, "auto_leveling", "target_spot_y",
     "250.000000"},
    {"ProtectedRowsLeaveThePrinterConfiguration", "", {"M8212 S70"}, false, "auto_leveling", "target_spot_x",
     "<missing>"},
    {"ABadParameterWritesNothing", "[stepper_x]\nmicrosteps: 16\n", {"M8012 S-"}, false, "stepper_x",
     "microsteps", "16"},
    {"ABadListLetterWritesNothing", "", {"M8096 X1 Y-"}, false, "controller_fan board_cooling_fan", "stepper",
     "<missing>"},
};

// The row's name becomes the test's name, so it must be unique and hold only letters, digits and
// underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Params, SettingsFamilies, ::testing::ValuesIn(FAMILY_CASES),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

using SettingsCodes = ParamsFixture;

TEST_F(SettingsCodes, PidCodesReadAllThreeBeforeWritingAny)
{
    root.write_file(ConfigFile::USER_CONFIG, "[system]\ndevice_cfg_version: 1.0.1\n[extruder]\npid_Ki: 1\n");
    start();
    // Only P is given, so the three values come from three places: Kp 20 from the line, Ki 1 from
    // the file, and Kd from the default because the file has none. All three are written, which is
    // why Ki changes from "1" to "1.000000".
    run("M8052 P20");
    EXPECT_EQ(option("extruder", "pid_Kp"), "20.000000");
    EXPECT_EQ(option("extruder", "pid_Ki"), "1.000000");
    EXPECT_EQ(option("extruder", "pid_Kd"), "81.834490");

    LogCapture log;
    run("M8062 P20 I- D3");
    EXPECT_FALSE(config().has_section("heater_bed"));
    bool error_logged = false;
    for (const std::string& line : log.lines())
        error_logged = error_logged || line.find("error") != std::string::npos;
    EXPECT_TRUE(error_logged);
}

// The running values of the commands the forwarding codes run, with the
// limits those commands apply.
struct RunningLimits {
    double velocity = 300;
    double accel = 3000;
    double advance = 0;
    // The command lines as they arrived, in order, so that a value which was never forwarded can
    // be told from one the handler rejected.
    std::vector<std::string> lines;
};

TEST_F(SettingsCodes, ForwardingCodesWriteThenApplyWithinTheCommandsOwnLimits)
{
    start();
    RunningLimits running;
    // The local handlers record the line before they read any parameter, so even a line whose
    // value is then rejected would be counted.
    gcode->register_command("SET_VELOCITY_LIMIT", [&](GCodeCommand& command) {
        running.lines.push_back(command.command_line());
        // The running value serves as the default, so a line that carries only ACCEL leaves the
        // velocity as it was, and the other way round.
        running.velocity = command.get_float("VELOCITY", running.velocity, DBL_MIN, DBL_MAX, 0.0);
        running.accel = command.get_float("ACCEL", running.accel, DBL_MIN, DBL_MAX, 0.0);
    });
    gcode->register_command("SET_PRESSURE_ADVANCE", [&](GCodeCommand& command) {
        running.lines.push_back(command.command_line());
        running.advance = command.get_float("ADVANCE", running.advance, 0.0);
    });
    printer.emit_event("start");

    run("M8055 S0.05");
    EXPECT_EQ(option("extruder", "pressure_advance"), "0.050000");
    EXPECT_DOUBLE_EQ(running.advance, 0.05);

    run("M8080 S250");
    EXPECT_DOUBLE_EQ(running.velocity, 250);
    // The refusal has to stop both halves of the code: the option keeps 250 and no fourth line
    // reaches the handlers.
    run("M8080 S0");
    EXPECT_EQ(option("printer", "max_velocity"), "250.000000") << "max_velocity must be above 0 at start";
    EXPECT_DOUBLE_EQ(running.velocity, 250) << "VELOCITY must be above 0: the running value stays";

    // A code without S forwards as well: the value it writes to the option, here 10000, is the one
    // sent as ACCEL.
    run("M8081");
    EXPECT_EQ(option("printer", "max_accel"), "10000.000000");
    EXPECT_DOUBLE_EQ(running.accel, 10000);

    // The three lines come from M8055, M8080 S250 and M8081. The assertion stops the test here on
    // a wrong count, since the checks below index into the list.
    ASSERT_EQ(running.lines.size(), 3u) << "a refused value is not forwarded";
    EXPECT_EQ(running.lines[0], "SET_PRESSURE_ADVANCE ADVANCE=0.050000");
    EXPECT_EQ(running.lines[2], "SET_VELOCITY_LIMIT ACCEL=10000.000000");
}

TEST_F(SettingsCodes, ResonanceSweepCodesChangeTheRunningSweep)
{
    root.write_file(ConfigFile::USER_CONFIG, "[system]\ndevice_cfg_version: 1.0.1\n[resonance_tester]\n");
    start();
    // Registration is given a plain pointer taken from made, which stays in scope until the last
    // check.
    ModuleRef made = load_resonance_tester(printer, "resonance_tester");
    printer.register_module("resonance_tester", static_cast<ResonanceTester*>(made.object()));
    // A reference to the tester's own sweep, taken before the codes run. The later checks thus
    // read the running object, not values loaded again from the configuration.
    ResonanceSweep& sweep = find_resonance_tester(printer)->sweep();
    // The starting value differs from the 20 set below, so the later check cannot pass without a
    // change.
    EXPECT_DOUBLE_EQ(sweep.min_freq(), 5.0);

    run("M8070 S20");
    run("M8071 S60");
    run("M8072 S50");
    run("M8073 S1.5");
    EXPECT_EQ(option("resonance_tester", "min_freq"), "20.000000");
    EXPECT_DOUBLE_EQ(sweep.min_freq(), 20.0);
    EXPECT_DOUBLE_EQ(sweep.max_freq(), 60.0);
    EXPECT_DOUBLE_EQ(sweep.accel_per_hz(), 50.0);
    EXPECT_DOUBLE_EQ(sweep.hz_per_sec(), 1.5);
}

TEST_F(SettingsCodes, ZOffsetMovesTheEndstopAndTheAdjustmentTogether)
{
    start();
    // The endstop is P minus S, 0 - 0.5 = -0.5. The adjustment moves by the new offset minus the
    // old one: from 0.2 with an old offset of 1 it becomes 0.2 + (0.5 - 1) = -0.3.
    run("M8233 S0.5 P0");
    EXPECT_EQ(option("probe", "z_offset"), "0.500000");
    EXPECT_EQ(option("stepper_z", "position_endstop"), "-0.500000");
    EXPECT_EQ(protected_config().read_string("probe", "z_offset_adjust", ""), "-0.300000");

    // Without parameters the current offset is used again, so the difference is 0 and repeating
    // the code does not let the adjustment drift.
    run("M8233");
    EXPECT_EQ(option("probe", "z_offset"), "0.500000");
    EXPECT_EQ(option("stepper_z", "position_endstop"), "-0.500000");
    EXPECT_EQ(protected_config().read_string("probe", "z_offset_adjust", ""), "-0.300000");

    // The offset falls from 0.5 to 0, so the adjustment goes from -0.3 to -0.8. The endstop has to
    // come from a subtraction: negating a floating-point 0 would give -0 and print as "-0.000000".
    run("M8233 S0 P1");
    EXPECT_EQ(option("stepper_z", "position_endstop"), "0.000000") << "no minus sign for 0 - 0";
    EXPECT_EQ(protected_config().read_string("probe", "z_offset_adjust", ""), "-0.800000");

    // S is valid and comes first in the line, so an offset still at 0 shows that the bad P stopped
    // the code before its first write.
    run("M8233 S0.7 P-");
    EXPECT_EQ(option("probe", "z_offset"), "0.000000") << "P is read before anything is written";
}

// The running probes after a Z-offset line, from "z_offset" 1 (held as -1)
// and the protected "z_offset_adjust" 0.2.
struct RunningOffsetCase {
    const char* name;
    const char* line;
    // The sign is opposite to the option's: S0.5 is held as -0.5.
    double z_offset;  // as both probes hold it
    double z_offset_adjust;
};

// Covers the live objects, where ZOffsetMovesTheEndstopAndTheAdjustmentTogether looks only at the
// stored options.
class ZOffsetRunningProbes : public ParamsFixture, public ::testing::WithParamInterface<RunningOffsetCase> {};

TEST_P(ZOffsetRunningProbes, TakeTheNewAdjustmentAndWithP1TheNewOffset)
{
    const RunningOffsetCase& c = GetParam();
    start();
    IdleProbingMachine machine;
    PrinterProbe probe(printer, "probe", nullptr, nullptr, machine);
    PrinterProbe mesh_probe(printer, "bed_mesh_probe", nullptr, nullptr, machine);
    // Both probes are registered before the line runs, because the code has to reach them while
    // they are live. Checking the two of them catches a change that updates only one.
    printer.register_module("probe", &probe);
    printer.register_module("bed_mesh_probe", &mesh_probe);
    run(c.line);
    for (PrinterProbe* running : {&probe, &mesh_probe}) {
        // Adds the probe's name to a failure message, since both passes of the loop share the same
        // checks.
        SCOPED_TRACE(running->name);
        EXPECT_DOUBLE_EQ(running->z_offset, c.z_offset);
        EXPECT_DOUBLE_EQ(running->z_offset_adjust, c.z_offset_adjust);
    }
}

// In the three valid rows the adjustment becomes 0.2 + (0.5 - 1) = -0.3, whatever P is. P decides
// only whether the held offset follows at once: with P0 it stays at -1, with P1 or no P it becomes
// -0.5. In the last row the bad P leaves both at their starting values.
const RunningOffsetCase RUNNING_OFFSET_CASES[] = {
    {"P0SetsTheAdjustmentOnly", "M8233 S0.5 P0", -1.0, -0.3},
    {"P1SetsTheOffsetToo", "M8233 S0.5 P1", -0.5, -0.3},
    {"WithoutPTheOffsetToo", "M8233 S0.5", -0.5, -0.3},
    {"ABadParameterChangesNothing", "M8233 S0.5 P-", -1.0, 0.2},
};

INSTANTIATE_TEST_SUITE_P(Params, ZOffsetRunningProbes, ::testing::ValuesIn(RUNNING_OFFSET_CASES),
                         [](const ::testing::TestParamInfo<RunningOffsetCase>& info) { return info.param.name; });

TEST_F(SettingsCodes, OffsetAdjustmentWritesTheProtectedConfigurationOnly)
{
    start();
    // S is stored as it stands, 0.35, and is not added to the 0.2 already there, unlike the
    // difference that M8233 applies.
    run("M8253 S0.35");
    EXPECT_EQ(protected_config().read_string("probe", "z_offset_adjust", ""), "0.350000");
    run("M8253 R1");
    EXPECT_EQ(protected_config().read_string("probe", "z_offset_adjust", ""), "0.350000")
        << "R1 leaves no trace: the current value is written again";
    // With both letters given, S still decides the value that is stored.
    run("M8253 S0.1 R1");
    EXPECT_EQ(protected_config().read_string("probe", "z_offset_adjust", ""), "0.100000");
    // The option has the same section name in either file, so a write to the wrong one would show
    // up as a new section here.
    EXPECT_FALSE(config().has_section("probe"));
}

TEST_F(SettingsCodes, TheCommandsAreRegisteredInTheirOrderAndNoOthers)
{
    start();
    const std::vector<std::string>& names = Printer_para::command_names();
    // Has to stop the test on a wrong count, as the checks below use fixed positions.
    ASSERT_EQ(names.size(), 167u);
    EXPECT_EQ(names[0], "ROOT");
    EXPECT_EQ(names[1], "UNROOT");
    EXPECT_EQ(names.back(), "M8822");
    // A name that is not in the list gives the list's size, not an error.
    auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    // M8815 stands between M8811 and M8812, the one place where the list leaves numeric order.
    EXPECT_EQ(at("M8815"), at("M8811") + 1);
    EXPECT_EQ(at("M8812"), at("M8815") + 1);
    // Starts at 3 because each name is compared with the one before it: at 2 that would be UNROOT,
    // and std::stoi throws on text without a number.
    for (size_t i = 3; i < names.size(); ++i) {
        // M8812 follows M8815 and would fail the rising order; the positions of both are already
        // fixed above.
        if (names[i] != "M8815" && names[i] != "M8812") {
            EXPECT_LT(std::stoi(names[i - 1].substr(1)), std::stoi(names[i].substr(1))) << names[i];
        }
    }
    // Every name has a handler in the dispatcher; a code between them does not.
    for (const std::string& name : names)
        EXPECT_TRUE(static_cast<bool>(gcode->register_command(name, {}))) << name;
    // The result of register_command tells whether the name had a handler until then. Most of
    // these names are gaps in the numbering, and M8823 lies just past the last one.
    for (const char* name : {"M8048", "M8049", "M8063", "M8075", "M8085", "M8092", "M8123", "M8241", "M8823"})
        EXPECT_FALSE(static_cast<bool>(gcode->register_command(name, {}))) << name;
}

} // namespace
