// The simulated machine as the printer's configuration and the simulator's
// file describe it: heaters with their sensors, fans, steppers, endstops and
// the probe, which chip each link plays, and the faults set on them.
#include "sim/machine/machine_model.h"

#include "host/config_file.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The printer's side of the machine that MachineModelTest loads. The expected values below are
// worked out from it: which pins are inverted with "!", which carry the "nozzle:" prefix and so
// sit on the second chip, and the distances that give each stepper its step length. The same pin
// name on the two chips means two different pins.
const char* const MODEL_PRINTER = R"([mcu]
serial: /dev/ttyACM0

[mcu nozzle]
serial: /dev/ttyUSB1

[stepper_x]
step_pin: PB6
dir_pin: !PB3
endstop_pin: ^PG2
position_endstop: 0
position_max: 220
rotation_distance: 40
microsteps: 16

[stepper_z]
step_pin: PC1
dir_pin: PC2
endstop_pin: probe:z_virtual_endstop
position_max: 250
rotation_distance: 8
gear_ratio: 80:16
microsteps: 16

[extruder]
step_pin: nozzle:PA5
dir_pin: nozzle:PA6
rotation_distance: 7
microsteps: 16
heater_pin: nozzle:PA1
sensor_pin: nozzle:PA2
sensor_type: ATC Semitec 104GT-2
pullup_resistor: 1000

[heater_bed]
heater_pin: !PG11
sensor_pin: PG12
sensor_type: NTC 100K beta 3950

[fan]
pin: nozzle:PA7

[heater_fan hotend]
pin: !PG16

[probe]
pin: !PG3
z_offset: 1.5
)";

// The simulator's side, laid over the printer's configuration by section name. It sets just a few
// values, so that the tests can tell a value from this file from a default: the bed has no section
// here and keeps its default rise.
const char* const SIMULATOR = R"([machine]
ambient: 18

[extruder]
max_rise: 300
time_constant: 1.5

[stepper_x]
start_position: 50
switch_offset: 0.5

[faults]
stuck-sensor: heater_bed
)";

// Both files are written before the description is loaded from them. Each test then builds its own
// MachineModel from that description, so outputs, steps and faults set in one test don't reach
// another.
class MachineModelTest : public testing::Test {
protected:
    MachineModelTest()
    {
        root.write_file(ConfigFile::USER_CONFIG, MODEL_PRINTER);
        root.write_file("/user/mcu_sim.cfg", SIMULATOR);
        std::string error;
        EXPECT_TRUE(load_machine_description("/user/mcu_sim.cfg", &description, &error)) << error;
    }

    TempDeviceRoot root;
    MachineDescription description;
};

TEST_F(MachineModelTest, TheDescriptionFollowsTheConfigurationAndTheSimulatorsFile)
{
    EXPECT_EQ(description.ambient, 18.0);
    ASSERT_EQ(description.heaters.size(), 2u);
    // Heaters are found by index, so the tests rely on the extruder coming before the bed, as in
    // the printer's configuration.
    const SimHeaterSpec& extruder = description.heaters[0];
    EXPECT_EQ(extruder.name, "extruder");
    EXPECT_EQ(extruder.heater_pin.chip, "nozzle");
    EXPECT_EQ(extruder.sensor_pin.name, "PA2");
    EXPECT_EQ(extruder.pullup, 1000.0);
    EXPECT_EQ(extruder.thermal.max_rise, 300.0);
    EXPECT_EQ(extruder.thermal.time_constant, 1.5);
    EXPECT_EQ(extruder.thermal.dead_time, 1.0) << "default";
    EXPECT_EQ(extruder.thermal.fan_cooling, 0.5) << "default";
    EXPECT_EQ(extruder.cooling_fan, "fan") << "default: the part-cooling fan";
    const SimHeaterSpec& bed = description.heaters[1];
    EXPECT_TRUE(bed.heater_pin.invert);
    // The default, since neither file gives the bed a rise.
    EXPECT_EQ(bed.thermal.max_rise, 110.0);

    ASSERT_EQ(description.fans.size(), 2u);
    EXPECT_EQ(description.fans[1].name, "heater_fan hotend");

    ASSERT_EQ(description.steppers.size(), 3u);
    // A turn is 200 full steps of 16 microsteps, 3200 in all: 40 / 3200 = 0.0125 mm for X. Z turns
    // through an 80:16 gear, five motor turns to one, so 8 / (3200 * 5) = 0.0005 mm. X starts
    // where the simulator's file puts it, and Z at half of its 250 mm.
    const struct {
        size_t index;
        const char* name;
        int axis;
        double step_distance;
        double start;
    } steppers[] = {
        {0, "stepper_x", 0, 0.0125, 50.0},
        {1, "stepper_z", 2, 0.0005, 125.0},  // from the middle of its range
        {2, "extruder", 3, 7.0 / 3200, 0.0},
    };
    for (const auto& s : steppers) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(description.steppers[s.index].name, s.name);
        EXPECT_EQ(description.steppers[s.index].axis, s.axis);
        EXPECT_DOUBLE_EQ(description.steppers[s.index].step_distance, s.step_distance);
        EXPECT_DOUBLE_EQ(description.steppers[s.index].start_position, s.start);
    }

    ASSERT_EQ(description.switches.size(), 2u) << "the probe's virtual endstop is no switch of its own";
    EXPECT_EQ(description.switches[0].name, "stepper_x");
    // The configured endstop position of 0 plus the simulator's switch_offset of 0.5. The switch
    // closes at or below this point, as trigger_above is false.
    EXPECT_EQ(description.switches[0].trigger_position, 0.5);
    EXPECT_FALSE(description.switches[0].trigger_above);
    EXPECT_EQ(description.switches[1].name, "probe");
    // No trigger height is given in the simulator's file, so the probe's z_offset is used.
    EXPECT_EQ(description.switches[1].trigger_position, 1.5);

    // Keyed by the last part of the serial path, with the chip's name as value; the plain [mcu]
    // section is chip "mcu".
    EXPECT_EQ(description.link_chips, (std::map<std::string, std::string>{{"ttyACM0", "mcu"}, {"ttyUSB1", "nozzle"}}));
    EXPECT_EQ(description.faults,
              (std::vector<std::pair<std::string, std::string>>{{"stuck-sensor", "heater_bed"}}));
}

TEST_F(MachineModelTest, WithoutAnyFileTheMachineIsTheFactoryConfigurationsOrNothing)
{
    // A second, empty root made after the fixture's, so that the load finds neither of the files
    // written there. Missing files are no error.
    TempDeviceRoot empty;
    MachineDescription nothing;
    std::string error;
    ASSERT_TRUE(load_machine_description("/user/mcu_sim.cfg", &nothing, &error)) << error;
    EXPECT_TRUE(nothing.heaters.empty());
    EXPECT_EQ(nothing.link_chips, (std::map<std::string, std::string>{{"ttyACM0", "mcu"}}));
    MachineModel machine(nothing, 0.0);
    uint16_t value = 0;
    // A pin the machine doesn't know gives false for a sensor and -1 for a switch, which keeps it
    // apart from the levels 0 and 1. A link without a chip of its own plays "mcu".
    EXPECT_FALSE(machine.adc_sample("mcu", "PA2", 1.0, &value));
    EXPECT_EQ(machine.switch_level("mcu", "PG2", 1.0), -1);
    EXPECT_EQ(machine.chip_of_link("ring"), "mcu");
}

TEST_F(MachineModelTest, HeatersFollowTheirPinsWiringAndSensorsReadThroughTheirDivider)
{
    MachineModel machine(description, 0.0);
    machine.set_output("nozzle", "PA1", 1.0, 0.0);
    machine.set_output("mcu", "PA1", 1.0, 0.0);  // another chip's pin of the same name
    machine.set_output("mcu", "PG11", 0.0, 0.0); // inverted: full power
    double extruder = 0, bed = 0;
    ASSERT_TRUE(machine.temperature("extruder", 30.0, &extruder));
    ASSERT_TRUE(machine.temperature("heater_bed", 30.0, &bed));
    // Ambient plus the full rise: 18 + 300 = 318. After the 1 s dead time, 29 s are left, about 19
    // time constants of 1.5 s, so nothing measurable is missing. The bed settles towards 18 + 110
    // = 128 and gets a wider tolerance.
    EXPECT_NEAR(extruder, 318.0, 0.01);
    EXPECT_NEAR(bed, 128.0, 0.5);

    // A reference built from the configured sensor type and the 1000 ohm pull-up. The model must
    // give the same reading for the same temperature, as a fraction of the supply scaled to
    // 0..4095 and rounded.
    Thermistor atc(1000.0, 0.0);
    atc.set_parameters(builtin_thermistor_parameters("ATC Semitec 104GT-2"));
    uint16_t value = 0;
    ASSERT_TRUE(machine.adc_sample("nozzle", "PA2", 30.0, &value));
    EXPECT_EQ(value, std::lround(atc.adc_from_temp(extruder) * 4095.0));
    EXPECT_FALSE(machine.adc_sample("mcu", "PA2", 30.0, &value)) << "the pin is on the nozzle board";

    double speed = 0;
    machine.set_output("nozzle", "PA7", 0.4, 1.0);
    machine.set_output("mcu", "PG16", 0.25, 1.0);
    ASSERT_TRUE(machine.fan_speed("fan", &speed));
    EXPECT_EQ(speed, 0.4);
    ASSERT_TRUE(machine.fan_speed("heater_fan hotend", &speed));
    // The pin is inverted, so an output of 0.25 runs the fan at 1 - 0.25.
    EXPECT_EQ(speed, 0.75);
}

TEST_F(MachineModelTest, ThePartFanCoolsTheNozzleOnly)
{
    // With the default fan_cooling of 0.5 a full part fan multiplies the heat loss by 1 + 0.5, so
    // the rise shrinks from 300 to 200 and the nozzle settles at 218.
    const struct {
        const char* chip;
        const char* pin;
        double value;
        double settled_extruder;  // ambient 18 + 300 at full power, loss x 1.5 at a full part fan
    } cases[] = {
        {"nozzle", "PA7", 0.0, 318.0},
        {"nozzle", "PA7", 1.0, 18.0 + 300.0 / 1.5},
        {"mcu", "PG16", 0.0, 318.0},  // the heater fan (inverted: full speed) does not blow on the nozzle
    };
    for (const auto& row : cases) {
        // A new machine for each row, so that no heat or fan speed is carried over from the row
        // before.
        MachineModel machine(description, 0.0);
        machine.set_output("nozzle", "PA1", 1.0, 0.0);
        machine.set_output(row.chip, row.pin, row.value, 0.0);
        double extruder = 0;
        ASSERT_TRUE(machine.temperature("extruder", 100.0, &extruder));
        EXPECT_NEAR(extruder, row.settled_extruder, 0.01) << row.pin << " " << row.value;
    }
}

TEST_F(MachineModelTest, SwitchesCloseWhereTheirAxisReachesThemOrWhereTheyAreHeld)
{
    MachineModel machine(description, 0.0);
    // At this rate a tick is a millisecond, so step times can be read as times. The clock is bound
    // before steps are queued, since they are given in ticks and the positions are asked for in
    // seconds.
    SimClock clock(1000.0, 0.0);  // 1000 ticks a second
    machine.bind_clock("mcu", clock);
    StepperTrack* x = machine.stepper_track("mcu", "PB6");
    ASSERT_NE(x, nullptr);
    // PB3 is the direction pin; a track is found by its step pin.
    EXPECT_EQ(machine.stepper_track("mcu", "PB3"), nullptr);
    // From 50 mm down towards the switch at 0.5 mm: 3960 steps of 0.0125 mm, one a tick.
    x->reset(0, 0);
    x->set_direction(-1);
    // Interval 1, count 3960, no change of interval: 3960 * 0.0125 = 49.5 mm, which ends at 0.5 mm
    // after 3.96 s.
    x->queue_steps(1, 3960, 0);
    // At 3.875 s, 3875 steps have covered 48.4375 mm and 1.5625 mm are left, so the switch is
    // still open. At 4.0 s the carriage stands exactly on the trigger position, and that counts as
    // closed.
    const struct {
        double time;
        double position;
        int endstop;
    } cases[] = {
        {0.0, 50.0, 0},
        {1.0, 37.5, 0},
        {3.875, 1.5625, 0},
        {4.0, 0.5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_NEAR(machine.axis_position(0, c.time), c.position, 1e-9);
        EXPECT_EQ(machine.switch_level("mcu", "PG2", c.time), c.endstop);
    }
    // The probe is wired inverted: open reads 1. Z stands at 125 mm.
    EXPECT_EQ(machine.switch_level("mcu", "PG3", 5.0), 1);
    std::string error;
    ASSERT_TRUE(machine.set_fault(MachineFault::SwitchPressed, "probe", true, 5.0, &error));
    // A held switch ignores its axis: Z is at 125 mm, far above the probe's 1.5 mm. Through the
    // inverted pin, closed reads 0.
    EXPECT_EQ(machine.switch_level("mcu", "PG3", 5.0), 0);
    // X still stands on the switch, so it would read closed without the fault. Once the fault is
    // cleared below, the position decides again.
    ASSERT_TRUE(machine.set_fault(MachineFault::SwitchReleased, "stepper_x", true, 5.0, &error));
    EXPECT_EQ(machine.switch_level("mcu", "PG2", 5.0), 0);
    ASSERT_TRUE(machine.set_fault(MachineFault::SwitchReleased, "stepper_x", false, 5.0, &error));
    EXPECT_EQ(machine.switch_level("mcu", "PG2", 5.0), 1);
}

TEST(MachineSwitches, ASwitchOnAStepClosesAtThatStepWhateverTheRounding)
{
    // 4 mm down in steps of 0.0025 mm to a switch at 0.1 mm: 1560 steps,
    // which in doubles leave the carriage at 0.10000000000000009.
    MachineDescription description;
    // The description is put together by hand here, with just the one stepper and the one switch
    // that the rounding case needs.
    SimStepperSpec z;
    z.name = "stepper_z";
    z.axis = 2;
    z.step_pin = SimPin{"mcu", "PC1", false};
    z.step_distance = 0.0025;
    z.start_position = 4.0;
    description.steppers.push_back(z);
    SimSwitchSpec below;
    below.name = "stepper_z";
    below.pin = SimPin{"mcu", "PG2", false};
    below.axis = 2;
    below.trigger_position = 0.1;
    description.switches.push_back(below);
    MachineModel machine(description, 0.0);
    machine.bind_clock("mcu", SimClock(1000.0, 0.0));  // 1000 ticks a second
    StepperTrack* track = machine.stepper_track("mcu", "PC1");
    ASSERT_NE(track, nullptr);
    track->reset(0, 0);
    track->set_direction(-1);
    // 1560 * 0.0025 = 3.9 mm, which should leave exactly 0.1 mm. An exact comparison in doubles
    // would find the carriage just above the switch and leave it open, so the model has to allow
    // for rounding, yet by less than a step: at 1.5595 s it stands at 0.1025 mm and must still
    // read open.
    track->queue_steps(1, 1560, 0);  // one step a tick: the last at 1.56 s
    EXPECT_EQ(machine.switch_level("mcu", "PG2", 1.5595), 0) << "a step short of the switch";
    EXPECT_EQ(machine.switch_level("mcu", "PG2", 1.5605), 1) << "at the switch";
}

TEST_F(MachineModelTest, FaultsNameAHeaterOrSwitchThatExists)
{
    MachineModel machine(description, 0.0);
    std::string error;
    // Each target exists in the configuration in some form but is the wrong kind for its fault:
    // "hotend" is part of a fan's name, the probe is a switch and not a heater, and the extruder
    // is a heater and not a switch.
    const struct {
        MachineFault fault;
        const char* target;
    } wrong[] = {
        {MachineFault::OpenSensor, "hotend"},
        {MachineFault::NoEffect, "probe"},
        {MachineFault::SwitchPressed, "extruder"},
    };
    for (const auto& c : wrong) {
        // Cleared on each pass, so that the message of an earlier row can't satisfy the search for
        // this row's target.
        error.clear();
        EXPECT_FALSE(machine.set_fault(c.fault, c.target, true, 0.0, &error)) << c.target;
        EXPECT_NE(error.find(c.target), std::string::npos) << error;
    }
    EXPECT_NE(machine.status(0.0).find("extruder=18.00/0.000"), std::string::npos) << machine.status(0.0);
}

TEST(MachineDriverEnables, StepsWhileADriversEnableOutputIsOffAreCounted)
{
    TempDeviceRoot root;
    // The three steppers cover the three wirings: an enable pin that is on when low, one that is
    // on when high, and none at all.
    root.write_file(ConfigFile::USER_CONFIG, R"([stepper_x]
step_pin: PB6
dir_pin: PB3
enable_pin: !PB7
rotation_distance: 40
microsteps: 16

[stepper_y]
step_pin: PC6
dir_pin: PC3
enable_pin: PC7
rotation_distance: 40
microsteps: 16

[stepper_z]
step_pin: PD6
dir_pin: PD3
rotation_distance: 8
microsteps: 16
)");
    MachineDescription description;
    std::string error;
    // No simulator file is written in this test; the printer's configuration alone is enough.
    ASSERT_TRUE(load_machine_description("/user/mcu_sim.cfg", &description, &error)) << error;
    ASSERT_EQ(description.steppers.size(), 3u);
    EXPECT_EQ(description.steppers[0].enable_pin.name, "PB7");
    EXPECT_TRUE(description.steppers[0].enable_pin.invert);
    EXPECT_TRUE(description.steppers[2].enable_pin.empty());

    MachineModel machine(description, 0.0);
    machine.bind_clock("mcu", SimClock(1000.0, 0.0));  // 1000 ticks a second
    // x (low-active): off at configuration, on from 1 s, off again from 2 s;
    // y (high-active): on from the start; z has no enable pin.
    machine.set_output("mcu", "PB7", 1.0, 0.0);
    // The whole history of the pin is set before the first check. Each step must therefore be
    // judged by the level at its own time, not by the latest one.
    machine.set_output("mcu", "PB7", 0.0, 1.0);
    machine.set_output("mcu", "PB7", 1.0, 2.0);
    machine.set_output("mcu", "PC7", 1.0, 0.0);
    for (const char* pin : {"PB6", "PC6", "PD6"}) {
        StepperTrack* track = machine.stepper_track("mcu", pin);
        ASSERT_NE(track, nullptr);
        track->reset(0, 0);
        track->queue_steps(10, 300, 0);  // a step every 10 ms up to 3 s
    }
    // The rows must stay in order of time, because a check goes on from where the last one
    // stopped. A step at the very time of the check is left to the next: the one at 500 ms is not
    // among the first 49. The third row finds no offender, as the steps from 1500 to 1990 ms fell
    // while the driver was on.
    const struct {
        double time;
        std::vector<std::string> offenders;
        uint64_t x_off_steps;
    } checks[] = {
        {0.5, {"stepper_x"}, 49},   // 10 .. 490 ms
        {1.5, {"stepper_x"}, 99},   // then 500 .. 990 ms; on from 1 s
        {2.0, {}, 99},
        {2.5, {"stepper_x"}, 149},  // off again from 2 s: 2000 .. 2490 ms
        {2.5, {}, 149},             // each step is checked once
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(machine.check_driver_enables(c.time), c.offenders);
        // A running total, unlike the list of offenders, which covers just the steps since the
        // last check.
        EXPECT_EQ(machine.driver_off_steps("stepper_x"), c.x_off_steps);
    }
    EXPECT_EQ(machine.driver_off_steps("stepper_y"), 0u);
    EXPECT_EQ(machine.driver_off_steps("stepper_z"), 0u);
    // A change holds from its own time on: x is on at 1.0 exactly and off at 2.0 exactly. A
    // stepper without an enable pin counts as on, and an unknown name as off.
    const struct {
        const char* stepper;
        double time;
        bool on;
    } levels[] = {
        {"stepper_x", 0.5, false}, {"stepper_x", 1.0, true},  {"stepper_x", 1.99, true},
        {"stepper_x", 2.0, false}, {"stepper_y", 0.0, true},  {"stepper_z", 0.0, true},
        {"nothing", 0.0, false},
    };
    for (const auto& c : levels)
        EXPECT_EQ(machine.driver_enabled(c.stepper, c.time), c.on) << c.stepper << " at " << c.time;
}

}  // namespace

TEST(SimBedSurfaceTest, ATiltedPlaneWithARaisedCosineBump)
{
    SimBedSurface bed;
    bed.z = 0.5;
    bed.x_slope = 0.01;
    bed.y_slope = -0.002;
    bed.bump_x = 100;
    bed.bump_y = 100;
    bed.bump_radius = 20;
    bed.bump_height = 0.4;
    // The height is z + x * x_slope + y * y_slope, plus the bump. At 10 of its 20 mm radius the
    // cosine is 0 and half the bump is left, 0.2. Beyond the radius the bump must be cut off: at
    // 30 mm the cosine alone would again give 0.2.
    const struct {
        double x, y, height;
    } cases[] = {
        {0, 0, 0.5},
        {50, 0, 1.0},
        {0, 50, 0.4},
        {100, 100, 0.5 + 1.0 - 0.2 + 0.4},   // the bump's top
        {110, 100, 0.5 + 1.1 - 0.2 + 0.2},   // half way down
        {120, 100, 0.5 + 1.2 - 0.2},         // its edge
        {100, 130, 0.5 + 1.0 - 0.26},        // beyond it
    };
    for (const auto& c : cases)
        EXPECT_NEAR(bed.height_at(c.x, c.y), c.height, 1e-12) << c.x << "," << c.y;
}

TEST(SimProbeTest, TheProbeClosesAtItsHeightOverTheBedBesideTheNozzleWithScriptedDeviations)
{
    TempDeviceRoot root;
    // The offsets come from two places on purpose: x_offset from the printer's probe section and
    // y_offset from the simulator's, which also overrides z_offset with its trigger height.
    root.write_file(ConfigFile::USER_CONFIG,
                    "[stepper_x]\nstep_pin: PB6\ndir_pin: PB3\nposition_max: 200\nrotation_distance: 40\n"
                    "[stepper_y]\nstep_pin: PB7\ndir_pin: PB4\nposition_max: 200\nrotation_distance: 40\n"
                    "[stepper_z]\nstep_pin: PC1\ndir_pin: PC2\nposition_max: 200\nrotation_distance: 8\n"
                    "[probe]\npin: PG3\nz_offset: 1.5\nx_offset: 10\n");
    root.write_file("/user/mcu_sim.cfg", "[stepper_x]\nstart_position: 40\n[stepper_y]\nstart_position: 20\n"
                                         "[stepper_z]\nstart_position: 2\n"
                                         "[probe]\ntrigger_height: 0.75\ny_offset: 5\n"
                                         "[bed]\nz: 0.25\nx_slope: 0.01\n");
    MachineDescription description;
    std::string error;
    ASSERT_TRUE(load_machine_description("/user/mcu_sim.cfg", &description, &error)) << error;
    ASSERT_EQ(description.switches.size(), 1u);
    EXPECT_EQ(description.switches[0].trigger_position, 0.75) << "the file's trigger height wins";
    EXPECT_EQ(description.switches[0].x_offset, 10.0) << "from the printer's probe";
    EXPECT_EQ(description.switches[0].y_offset, 5.0) << "from the file";
    MachineModel machine(description, 0.0);
    // The probe touches at X 50: the bed is 0.75 high there, so it closes
    // with the nozzle at 1.5; Z stands at 2.
    EXPECT_NEAR(machine.bed_height(50, 25), 0.75, 1e-12);
    // Bed height 0.75 plus trigger height 0.75 makes 1.5; the nozzle at 2 is above that, so the
    // probe is open.
    EXPECT_EQ(machine.switch_level("mcu", "PG3", 1.0), 0);
    // The deviations are added to the closing height, one for each arming: 1.5 + 0.25 = 1.75, then
    // 2.1, then 1.4. When the list is used up the height is a plain 1.5 again.
    ASSERT_TRUE(machine.set_fault(MachineFault::ProbeDeviations, "0.25,0.6,-0.1", true, 1.0, &error)) << error;
    const double closes_at[] = {1.75, 2.1, 1.4, 1.5, 1.5};  // Z of the nozzle, one per probing move
    for (double height : closes_at) {
        SCOPED_TRACE(height);
        // Arming moves on to the next deviation, so it has to come before the level is read. The
        // nozzle stays at 2 throughout, and only the 2.1 reaches it.
        machine.switch_armed("mcu", "PG3");
        bool above = height < 2.0;  // Z 2 is above the closing height
        EXPECT_EQ(machine.switch_level("mcu", "PG3", 1.0), above ? 0 : 1);
    }
    ASSERT_TRUE(machine.set_fault(MachineFault::ProbeDeviations, "0.6", true, 1.0, &error));
    machine.switch_armed("mcu", "PG3");
    EXPECT_EQ(machine.switch_level("mcu", "PG3", 1.0), 1);
    // Clearing the fault works at once, without another arming: the closing height falls from 2.1
    // to 1.5 and the probe opens.
    ASSERT_TRUE(machine.set_fault(MachineFault::ProbeDeviations, "0.6", false, 1.0, &error));
    EXPECT_EQ(machine.switch_level("mcu", "PG3", 1.0), 0);
    // A list with an entry that is no number is refused, and so is an empty one.
    EXPECT_FALSE(machine.set_fault(MachineFault::ProbeDeviations, "0.6,x", true, 1.0, &error));
    EXPECT_FALSE(machine.set_fault(MachineFault::ProbeDeviations, "", true, 1.0, &error));
}

namespace {

TEST(SimBedScrewsTest, EachScrewRaisesTheBedByItsHeightWhereItStands)
{
    TempDeviceRoot root;
    root.write_file(ConfigFile::USER_CONFIG,
                    "[stepper_z]\nstep_pin: PC1\ndir_pin: PC2\nposition_max: 200\nrotation_distance: 8\n");
    root.write_file("/user/mcu_sim.cfg", "[bed]\nz: 0.1\nx_slope: 0.001\n"
                                         "screw1: 30,30,0.2\nscrew2: 200, 30, -0.1\nscrew3: 115,200,0\n"
                                         "screw5: 1,1,5\n");
    MachineDescription description;
    std::string error;
    ASSERT_TRUE(load_machine_description("/user/mcu_sim.cfg", &description, &error)) << error;
    // Screws are read by number up to the first one missing. There is no screw4, so the 5 mm of
    // screw5 must not show in the bed.
    ASSERT_EQ(description.bed.screws.size(), 3u) << "screw5 follows a gap";
    // At a screw its own height alone is added to the tilted plane, with no share from the others:
    // at (30, 30) that is 0.1 + 30 * 0.001 + 0.2 = 0.33.
    const struct {
        double x, y, height;
    } cases[] = {
        {30, 30, 0.1 + 0.03 + 0.2},
        {200, 30, 0.1 + 0.2 - 0.1},
        {115, 200, 0.1 + 0.115},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(description.bed.height_at(c.x, c.y), c.height, 1e-12) << c.x << "," << c.y;
    // Between the screws the bed bends within their heights.
    const double between = description.bed.height_at(115, 30) - (0.1 + 0.115);
    // The plane has been taken off, so what is left comes from the screws. It must stay between
    // the lowest, -0.1, and the highest, 0.2, without overshooting.
    EXPECT_GT(between, -0.1);
    EXPECT_LT(between, 0.2);
}

TEST(SimGantryTest, TwoZSteppersCarryTheGantryEndsAtTheirOwnHeights)
{
    TempDeviceRoot root;
    root.write_file(ConfigFile::USER_CONFIG,
                    "[stepper_x]\nstep_pin: PB6\ndir_pin: PB3\nposition_max: 200\nrotation_distance: 40\n"
                    "microsteps: 16\n"
                    "[stepper_z]\nstep_pin: PC1\ndir_pin: PC2\nendstop_pin: PG2\nposition_max: 200\n"
                    "rotation_distance: 8\nmicrosteps: 16\n"
                    "[stepper_z1]\nstep_pin: PC3\ndir_pin: PC4\nrotation_distance: 8\nmicrosteps: 16\n"
                    "[probe]\npin: PG3\nz_offset: 0.5\n");
    // gantry_x says where along X each Z stepper carries the gantry, here at 0 and 200, and the
    // two ends start 0.4 mm apart.
    root.write_file("/user/mcu_sim.cfg", "[stepper_x]\nstart_position: 50\n"
                                         "[stepper_z]\nstart_position: 10\ngantry_x: 0\n"
                                         "[stepper_z1]\nstart_position: 10.4\ngantry_x: 200\n");
    MachineDescription description;
    std::string error;
    ASSERT_TRUE(load_machine_description("/user/mcu_sim.cfg", &description, &error)) << error;
    MachineModel machine(description, 0.0);
    machine.bind_clock("mcu", SimClock(1000.0, 0.0));
    double first = 0.0, second = 0.0;
    ASSERT_TRUE(machine.gantry_ends(0.0, &first, &second));
    EXPECT_DOUBLE_EQ(first, 10.0);
    EXPECT_DOUBLE_EQ(second, 10.4);
    // The nozzle at X 50 stands a quarter of the way from the first end.
    EXPECT_NEAR(machine.axis_position(2, 0.0), 10.1, 1e-12);
    // 80 steps of 0.0025 mm up on the second end only: the gantry is level.
    StepperTrack* track = machine.stepper_track("mcu", "PC3");
    ASSERT_NE(track, nullptr);
    track->reset(0, 0);
    track->set_direction(1);
    track->queue_steps(1, 80, 0);
    ASSERT_TRUE(machine.gantry_ends(1.0, &first, &second));
    // A step is 8 / 3200 = 0.0025 mm, so 80 of them raise this end by 0.2 mm from its start at
    // 10.4.
    EXPECT_NEAR(second, 10.6, 1e-9);
    track = machine.stepper_track("mcu", "PC3");
    // The reset drops the earlier 80 steps, and the end counts from 10.4 again. The 160 steps down
    // make 0.4 mm and bring it to 10.0, not to 10.2.
    track->reset(0, 0);
    track->set_direction(-1);
    track->queue_steps(1, 160, 0);
    ASSERT_TRUE(machine.gantry_ends(2.0, &first, &second));
    EXPECT_NEAR(second, 10.0, 1e-9);
    // Both ends are at 10.0 now, so the height at the nozzle no longer depends on its X.
    EXPECT_NEAR(machine.axis_position(2, 2.0), 10.0, 1e-9);
    EXPECT_NEAR(machine.carriage_position(2, 2.0), 10.0, 1e-9) << "the Z switch sees the gantry at the nozzle";

    // Without gantry_x the second Z stepper follows the first's start: no gantry.
    root.write_file("/user/mcu_sim.cfg", "[stepper_z]\nstart_position: 7\n");
    // Loaded into the description used before, so the load must replace the old contents. Steppers
    // left over from the first load would still start at 10 and fail the loop below.
    ASSERT_TRUE(load_machine_description("/user/mcu_sim.cfg", &description, &error)) << error;
    MachineModel plain(description, 0.0);
    EXPECT_FALSE(plain.gantry_ends(0.0, &first, &second));
    EXPECT_DOUBLE_EQ(plain.axis_position(2, 0.0), 7.0);
    // Covers stepper_z1 too, which has no start position in either file.
    for (const SimStepperSpec& stepper : description.steppers) {
        if (stepper.axis == 2) {
            EXPECT_DOUBLE_EQ(stepper.start_position, 7.0) << stepper.name;
        }
    }
}

} // namespace
