// The pressure-advance test print against the firmware simulator, from a
// cold start, driven through the operator channel as a person at the screen
// would: FLOW_CALIBRATION homes, heats the bed and the nozzle, and prints
// its eight lines and labels; each line's E steps lead its motion by its own
// pressure advance; every stepper's count in the simulator ends at the
// commanded position; nothing comes late or overflows. A slicer-style part
// streamed line by line afterwards prints as cleanly. With an x switch that
// never triggers the command stops after G28 and leaves the flag unset.
#include "bench/slicer_gcode.h"
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "mcu/modules.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "steps/stepcompress.h"
#include "steps/trapq.h"
#include "tests/support/axes_sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The factory machine with a heated bed and a part fan, both heaters on the
// watermark law with short smoothing (the simulator's bodies heat fast), and
// a faster z.
std::string flow_config(const std::vector<std::pair<std::string, std::string>>& more = {})
{
    std::vector<std::pair<std::string, std::string>> changes{
        // A faster z, so that the park 50 mm up at the end is short.
        {"max_z_velocity: 10\nmax_z_accel: 100", "max_z_velocity: 30\nmax_z_accel: 300"},
        {"control: pid\npid_Kp: 22.2\npid_Ki: 1.08\npid_Kd: 114\n", "control: watermark\nsmooth_time: 0.2\n"},
        {"[gcode_arcs]",
         "[heater_bed]\nheater_pin: PC0\nsensor_pin: PB14\nsensor_type: ATC Semitec 104GT-2\n"
         "control: watermark\nsmooth_time: 0.2\nmin_temp: 0\nmax_temp: 130\n\n[fan]\npin: PA3\n\n[gcode_arcs]"}};
    changes.insert(changes.end(), more.begin(), more.end());
    return factory_config_with(changes);
}

// Carriages a few millimetres from their switches; a nozzle and a bed that
// heat at some 40 to 60 degrees a second.
const char* const FLOW_CALIBRATION_MACHINE = R"([stepper_x]
start_position: 4
[stepper_y]
start_position: 4
[stepper_z]
start_position: 1.5
[extruder]
max_rise: 1200
time_constant: 20
dead_time: 0.2
[heater_bed]
max_rise: 600
time_constant: 15
dead_time: 0.1
)";


// The pattern's lines with the command's defaults: from X 20 to 170 at
// Y 20 to 55, at Z 0.2.
constexpr double LINES_LEFT = 20.0;
constexpr double LINES_RIGHT = 170.0;
constexpr double LINES_BOTTOM = 20.0;
constexpr double LINES_TOP = 55.0;
constexpr double LINES_Z = 0.2;

// Every step command sent for one stepper, kept as the compressor writes
// them (its own history forgets after half a minute).
struct StepRecord {
    std::map<uint64_t, step_history_entry> commands;  // by first-step clock
    uint64_t seen_until = 0;

    void take(const DSP_motor& stepper)
    {
        // Called with every batch of step generation (at most half a second
        // of motion, far fewer commands than this).
        for (const step_history_entry& entry : stepper.step_history(8192, seen_until, UINT64_MAX)) {
            commands[entry.begin_clock] = entry;
            seen_until = std::max(seen_until, entry.end_clock);
        }
    }

    // Steps with clocks in (from, to].
    long long steps_between(uint64_t from, uint64_t to) const
    {
        long long count = 0;
        for (const auto& item : commands) {
            const step_history_entry& entry = item.second;
            if (entry.end_clock <= from || entry.begin_clock > to)
                continue;
            // Step k of a command: k intervals after the first, each add
            // ticks longer than the one before.
            const long long steps = std::llabs(static_cast<long long>(entry.signed_count));
            for (long long k = 0; k < steps; ++k) {
                const uint64_t at = entry.begin_clock + static_cast<uint64_t>(
                                                            k * static_cast<long long>(entry.interval) +
                                                            static_cast<long long>(entry.add) * k * (k + 1) / 2);
                if (at > from && at <= to)
                    ++count;
            }
        }
        return count;
    }
};


struct FlowCalibrationSimTest : AxesSimFixture {
    PrinterExtruder* extruder = nullptr;
    // What a step source of the test records while the printer runs.
    // Line (0 to 7) -> print time of the start of its acceleration and its length.
    std::map<long, std::pair<double, double>> lines_accel;
    StepRecord e_steps;

    void start_printer(const std::string& config, const std::vector<std::string>& sim_args = {})
    {
        sim.root.write_file("/user/mcu_sim.cfg", FLOW_CALIBRATION_MACHINE);
        sim.configure(config, "", sim_args);
        sim.setup();
        printer = sim.printer.get();
        toolhead = find_toolhead(*printer);
        extruder = find_extruder(*printer);
        ASSERT_NE(extruder, nullptr);
        ASSERT_EQ(find_mcu(*printer)->state_text(), "ready");
        register_ui_callbacks();
        ASSERT_TRUE(operator_channel_start());
    }

    // Nothing came too late for the machine, no move slot overflowed and no
    // output outlived its maximum hold: the simulator never shut down.
    void expect_no_fault()
    {
        printer->run_host_pass(monotonic_seconds());
        EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
        EXPECT_FALSE(printer->is_shutdown()) << printer->shutdown_reason();
        EXPECT_EQ(find_mcu(*printer)->state_text(), "ready");
    }

    // Every stepper's count in the simulator is the one its commanded
    // position gives, E included. Returns where each carriage of the
    // machine stands against its commanded position: homing took the switch's
    // trigger for the axis's end, so the two differ by how late the switch
    // was seen (the homing tests check that), and by nothing more while the
    // axes move.
    std::vector<double> expect_counts_at_commanded_position()
    {
        std::vector<double> position = toolhead->get_position();
        std::vector<double> offsets;
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(AXIS_STEPPERS[axis]);
            DSP_motor& m = motor(axis);
            std::pair<long long, double> steps = machine(AXIS_STEPPERS[axis]);
            // The machine's count stands within half a step of the position.
            EXPECT_EQ(m.step_count(), steps.first);
            EXPECT_NEAR(m.steps_to_position(steps.first), position[static_cast<size_t>(axis)],
                        m.step_distance() / 2 + 1e-9);
            offsets.push_back(steps.second - position[static_cast<size_t>(axis)]);
        }
        DSP_motor& e = *extruder->stepper();
        std::pair<long long, double> steps = machine("extruder");
        EXPECT_EQ(e.step_count(), steps.first);
        EXPECT_EQ(steps.first, std::llround(position[3] / e.step_distance())) << "E " << position[3];
        return offsets;
    }

    Heater* heater(const std::string& name) { return find_heaters(*printer)->heater_by_name(name); }
};

} // namespace

TEST_F(FlowCalibrationSimTest, FromAColdStartThePatternPrintsThenAStreamedPartDoesToo)
{
    start_printer(flow_config());
    // The pattern's lines as the tool head plans them: the cruising pieces
    // along x at the print height inside the lines' area, by the start of
    // their acceleration (-> its length). The extruder's step commands are
    // kept as they go out.
    toolhead->add_step_source([this](double) {
        e_steps.take(*extruder->stepper());
        trapezoid_queue* queue = toolhead->move_queue();
        for (trapezoid_move* m = queue->first->links.next; m != queue->last; m = m->links.next) {
            if (m->half_acceleration != 0.0 || std::fabs(m->ratio_x) != 1.0 || m->duration < 0.3 ||
                std::fabs(m->start_z - LINES_Z) > 1e-6 || m->start_y < LINES_BOTTOM - 1e-6 ||
                m->start_y > LINES_TOP + 1e-6 || m->start_x < LINES_LEFT - 1e-6 || m->start_x > LINES_RIGHT + 1e-6)
                continue;
            // Seen first together with its acceleration (the pieces of a
            // move are queued at once); later scans may no longer find that.
            const long line = std::lround((m->start_y - LINES_BOTTOM) / 5.0);
            if (lines_accel.count(line) != 0)
                continue;
            trapezoid_move* accel = m->links.prev;
            if (accel != queue->first && accel->half_acceleration > 0.0 && accel->ratio_x == m->ratio_x)
                lines_accel[line] = {accel->start_time, accel->duration};
            else
                lines_accel[line] = {m->start_time, 0.0};
        }
    });
    ASSERT_FALSE(extruder->flow_calibrated.load());
    // Three times the speed of every line, so that the print is short (and
    // pressure advance shows clearly in the E steps).
    gcode({"M220 S300", "FLOW_CALIBRATION"}, 180.0);
    expect_no_fault();
    e_steps.take(*extruder->stepper());
    EXPECT_TRUE(extruder->flow_calibrated.load());
    EXPECT_EQ(toolhead->kinematics()->get_status(0.0).at("homed_axes"), "x,y,z,");
    EXPECT_NEAR(heater("heater_bed")->target(), 60.0, 1e-9);
    EXPECT_NEAR(heater("extruder")->target(), 210.0, 1e-9);
    std::vector<double> parked = toolhead->get_position();
    EXPECT_NEAR(parked[0], 110.0, 1e-9);
    EXPECT_NEAR(parked[1], 110.0, 1e-9);
    EXPECT_NEAR(parked[2], 50.0, 1e-9);
    const std::vector<double> homed_offsets = expect_counts_at_commanded_position();

    // Each line's E steps by the end of its acceleration (and half the
    // smoothing window): more with every 0.01 of pressure advance.
    ASSERT_EQ(lines_accel.size(), 8u);
    MCU& mcu = *find_mcu(*printer);
    ASSERT_FALSE(e_steps.commands.empty());
    std::vector<long long> early;
    for (const auto& line : lines_accel) {
        const double start = line.second.first;
        const double until = start + line.second.second + 0.02;
        early.push_back(e_steps.steps_between(mcu.clock_at_print_time(start), mcu.clock_at_print_time(until)));
    }
    for (size_t i = 1; i < early.size(); ++i)
        EXPECT_GT(early[i], early[i - 1] + 2) << "lines " << i << " and " << i + 1 << ": "
                                              << ::testing::PrintToString(early);

    // A small part from the slicer-style generator, streamed line by line.
    SlicerPart part;
    part.diameter = 10.0;
    part.layers = 3;
    std::ostringstream file;
    SlicerEnd end = write_slicer_gcode(file, part);
    std::vector<std::string> lines;
    std::istringstream in(file.str());
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != ';')
            lines.push_back(line);
    const double e_before = toolhead->get_position()[3];
    gcode(lines, 180.0);
    expect_no_fault();
    std::vector<double> position = toolhead->get_position();
    EXPECT_NEAR(position[0], end.x, 1e-9);
    EXPECT_NEAR(position[1], end.y, 1e-9);
    EXPECT_NEAR(position[2], end.z, 1e-9);
    EXPECT_NEAR(position[3] - e_before, end.e, 1e-6);
    const std::vector<double> offsets = expect_counts_at_commanded_position();
    for (size_t axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(offsets[axis], homed_offsets[axis], motor(static_cast<int>(axis)).step_distance()) << AXIS_STEPPERS[axis];
    // Its last lines switched the heaters off.
    EXPECT_EQ(heater("extruder")->target(), 0.0);
    EXPECT_EQ(heater("heater_bed")->target(), 0.0);
}

TEST_F(FlowCalibrationSimTest, WithAnXSwitchThatNeverTriggersItStopsAfterG28)
{
    // A fast search, so that the failed homing is over soon.
    start_printer(flow_config({{"homing_speed: 50", "homing_speed: 200"}}), {"--release-switch", "stepper_x"});
    gcode({"FLOW_CALIBRATION"}, 60.0);
    EXPECT_FALSE(extruder->flow_calibrated.load());
    EXPECT_EQ(toolhead->kinematics()->get_status(0.0).at("homed_axes"), "");
    // Nothing after G28 ran: no heater has a target.
    EXPECT_EQ(heater("heater_bed")->target(), 0.0);
    EXPECT_EQ(heater("extruder")->target(), 0.0);
    bool said_why = false;
    for (const std::string& message : sim.log.messages("gcode"))
        said_why = said_why || message.find("FLOW_CALIBRATION stopped: axis x not homed after G28") != std::string::npos;
    EXPECT_TRUE(said_why) << ::testing::PrintToString(sim.log.messages("gcode"));
    expect_no_fault();
}
