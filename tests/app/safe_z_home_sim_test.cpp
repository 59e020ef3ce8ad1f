// Safe Z homing of the factory machine against the firmware simulator, in one
// run of the simulator: a Z switch pressed at the start lifts the nozzle
// before X and Y move, "G28 Z" with X and Y unhomed homes them first and
// homes Z at the configured spot, codes 11 and 12 frame each run, an
// unanswered switch query fails the command before anything moves, and the
// endstop query commands change nothing.
#include "host/homing_listeners.h"
#include "mcu/modules.h"
#include "mcu/serial_link.h"
#include "motion/modules.h"
#include "tests/support/axes_sim_fixture.h"
#include "tests/support/sim_positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The nozzle starts below the Z switch's height (0.5 mm), so the switch is
// pressed; X and Y start a few millimetres from theirs.
const char* const SAFE_Z_HOME_MACHINE = "[stepper_x]\nstart_position: 6\nswitch_offset: 0.3\n"
                            "[stepper_y]\nstart_position: 5\n"
                            "[stepper_z]\nstart_position: 0.2\nswitch_offset: 0.5\n";

// The same with the nozzle above the Z switch.
const char* const FREE_Z = "[stepper_x]\nstart_position: 6\nswitch_offset: 0.3\n"
                           "[stepper_y]\nstart_position: 5\n"
                           "[stepper_z]\nstart_position: 3\nswitch_offset: 0.5\n";

const char* const SAFE_Z = "[safe_z_home]\nhome_x_position: 20\nhome_y_position: 25\nz_lift: 2\n"
                           "z_hop_speed: 10\nspeed: 100\n\n[homing_override]\ngcode: G28\n\n"
                           "[query_endstops]\n\n[gcode_arcs]";

struct SafeZHomeSimTest : AxesSimFixture {
    std::string positions_path = sim.root.path("/positions.txt");
    std::vector<unsigned> codes;
    std::string start_output;

    ~SafeZHomeSimTest() override { homing_clear_listeners(); }

    void start_safe_z(const char* machine_file = SAFE_Z_HOME_MACHINE)
    {
        sim.root.write_file("/user/mcu_sim.cfg", machine_file);
        sim.configure(factory_config_with({{"[gcode_arcs]", SAFE_Z}}), "", {"--positions", positions_path});
        testing::internal::CaptureStdout();
        sim.setup();
        start_output = testing::internal::GetCapturedStdout();
        printer = sim.printer.get();
        toolhead = find_toolhead(*printer);
        ASSERT_NE(toolhead->kinematics(), nullptr);
        ASSERT_EQ(find_mcu(*printer)->state_text(), "ready");
        homing_clear_listeners();
        homing_register_listener([this](unsigned code) { codes.push_back(code); });
        register_ui_callbacks();
        ASSERT_TRUE(operator_channel_start());
    }

    std::string homed_axes() { return toolhead->get_status(0.0).at("homed_axes"); }

    // The carriage positions the simulator recorded, (seconds, x, y, z).
    std::vector<std::vector<double>> recorded_positions()
    {
        std::vector<std::vector<double>> rows;
        for (const SimPosition& p : read_sim_positions(positions_path))
            rows.push_back({p.seconds, p.x, p.y, p.z});
        return rows;
    }
    std::vector<long long> step_counts()
    {
        return {machine("stepper_x").first, machine("stepper_y").first, machine("stepper_z").first};
    }
    bool logged(const std::string& tag, const std::string& text)
    {
        std::vector<std::string> lines = sim.log.messages(tag);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

const std::vector<unsigned> FULL_RUN = {11, 0, 3, 4, 3, 8, 1, 3, 4, 3, 9, 2, 3, 4, 3, 10, 12};

TEST_F(SafeZHomeSimTest, AnUnansweredSwitchQueryFailsG28BeforeAnyMotion)
{
    start_safe_z(FREE_Z);
    EXPECT_NE(start_output.find("config error: homing_override and safe_z_homing cannot be used simultaneously"),
              std::string::npos);
    std::vector<long long> counts;
    // A Z switch whose state query goes unanswered: the command fails naming
    // it, after code 11 and before any motion.
    SerialRetryTiming short_wait;
    short_wait.reply_timeout = 1.0;
    find_mcu(*printer)->link().set_retry_timing(short_wait);
    ASSERT_EQ(operator_request("poke mute-switch-query stepper_z on"), "ok");
    codes.clear();
    sim.log.clear();
    counts = step_counts();
    gcode({"G28"}, 60.0);
    EXPECT_EQ(codes, std::vector<unsigned>{11});
    EXPECT_TRUE(logged("gcode", "Error:error\n"));
    std::vector<std::string> failures = sim.log.messages("gcode");
    EXPECT_NE(std::find_if(failures.begin(), failures.end(),
                           [](const std::string& line) {
                               return line.find("endstop stepper_z did not answer its state query") !=
                                      std::string::npos;
                           }),
              failures.end());
    EXPECT_EQ(step_counts(), counts);
    EXPECT_EQ(homed_axes(), "");
    find_mcu(*printer)->link().set_retry_timing(SerialRetryTiming());
    ASSERT_EQ(operator_request("poke mute-switch-query stepper_z off"), "ok");

    // The endstop queries read nothing and change nothing.
    std::vector<double> position = toolhead->get_position();
    sim.log.clear();
    gcode({"QUERY_ENDSTOPS", "M119"});
    EXPECT_FALSE(logged("gcode", "Error:error\n"));
    EXPECT_EQ(toolhead->get_position(), position);
    EXPECT_EQ(homed_axes(), "");
    EXPECT_EQ(step_counts(), counts);
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
}

TEST_F(SafeZHomeSimTest, G28LiftsOffAPressedSwitchAndHomesXAndYFirst)
{
    start_safe_z();
    EXPECT_NE(start_output.find("config error: homing_override and safe_z_homing cannot be used simultaneously"),
              std::string::npos);

    // Z switch pressed at the start: Z rises by z_lift before X moves.
    gcode({"G28"}, 60.0);
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    EXPECT_EQ(codes, FULL_RUN);
    EXPECT_EQ(homed_axes(), "x,y,z,");
    std::vector<std::vector<double>> rows = recorded_positions();
    // The rows are samples every 10 ms of the simulator's own (possibly
    // late) clock: the one where X has left its start must find Z already
    // lifted, and no row before it higher.
    auto x_leaves = std::find_if(rows.begin(), rows.end(), [](const std::vector<double>& r) { return r[1] < 5.9; });
    ASSERT_NE(x_leaves, rows.end());
    EXPECT_NEAR((*x_leaves)[3], 0.2 + 2.0, 0.01);
    double highest_before_x = 0.0;
    for (auto row = rows.begin(); row != x_leaves; ++row)
        highest_before_x = std::max(highest_before_x, (*row)[3]);
    EXPECT_LE(highest_before_x, 0.2 + 2.0 + 0.01);
    // Z homed at the spot: the host at the endstop position, the carriage at its switch.
    std::vector<double> position = toolhead->get_position();
    EXPECT_DOUBLE_EQ(position[0], 20.0);
    EXPECT_DOUBLE_EQ(position[1], 25.0);
    // The steps the MCU made while it confirmed the switch are counted: the
    // tool head stands where the Z motor does, within a step or two of 0.
    EXPECT_NEAR(position[2], 0.0, 2 * motor(2).step_distance());
    EXPECT_NEAR(machine("stepper_x").second, 20.0 + 0.3, 0.05);
    EXPECT_NEAR(machine("stepper_y").second, 25.0, 0.05);
    EXPECT_NEAR(machine("stepper_z").second, 0.5, 0.05);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(motor(axis).step_count(), step_counts()[static_cast<size_t>(axis)]) << axis;

    // The endstop queries read nothing and change nothing.
    std::vector<long long> counts = step_counts();
    gcode({"QUERY_ENDSTOPS", "M119"});
    EXPECT_FALSE(logged("gcode", "Error:error\n"));
    EXPECT_EQ(toolhead->get_position(), position);
    EXPECT_EQ(homed_axes(), "x,y,z,");
    EXPECT_EQ(step_counts(), counts);

    // "G28 Z" with X and Y unhomed (the drivers off) and the switch free: X
    // and Y are homed first, Z at the spot. The carriages stay near their
    // switches, so that the searches are short.
    gcode({"G1 X8 Y9 Z3 F6000", "M84"});
    EXPECT_EQ(homed_axes(), "");
    codes.clear();
    gcode({"G28 Z"}, 60.0);
    EXPECT_EQ(codes, FULL_RUN);
    EXPECT_EQ(homed_axes(), "x,y,z,");
    EXPECT_NEAR(machine("stepper_x").second, 20.0 + 0.3, 0.05);
    EXPECT_NEAR(machine("stepper_y").second, 25.0, 0.05);
    EXPECT_NEAR(machine("stepper_z").second, 0.5, 0.05);

}

} // namespace
