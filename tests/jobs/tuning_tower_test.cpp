// The tuning tower over scripted moves: the value at each new layer of
// extruding moves (with and without bands, classic and extended commands),
// travel and same-height moves that never run the command, the end of the
// test on a drop of more than 2 mm with the move still made, and the move
// hook that was installed before the test back in place afterwards.
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "jobs/tuning_tower.h"
#include "tests/jobs/print_job_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using TowerLines = std::vector<std::string>;

struct TuningTowerTest : PrintJobFixture {
    TuningTower* tower = nullptr;
    TowerLines commands;
    // The moves that went through the hook installed before the test (the
    // bed mesh's place).
    std::vector<std::vector<double>> earlier_hook_moves;

    TuningTowerTest()
    {
        tower = printer.create_module_as<TuningTower>("tuning_tower");
        for (const char* name : {"M104", "SET_PRESSURE_ADVANCE"})
            printer.gcode()->register_command(name,
                                                    [this](GCodeCommand& c) { commands.push_back(c.command_line()); });
        start();
        move->set_move_hook([this](const std::vector<double>& target, double speed) {
            earlier_hook_moves.push_back(target);
            return toolhead.move(target, speed);
        });
    }
    std::vector<std::string> replies() { return log.messages("gcode"); }
};

TEST_F(TuningTowerTest, RunsTheCommandAtEachNewLayerOfExtrudingMoves)
{
    const struct {
        const char* name;
        std::string tower;
        // (move, commands run by it)
        std::vector<std::pair<std::string, TowerLines>> moves;
    } cases[] = {
        {"temperature falls with height",
         "TUNING_TOWER COMMAND=M104 PARAMETER=S START=215 FACTOR=-0.5",
         {{"G1 X10 Y10 Z2 F3000", {}},
          {"G1 X20 E1", {"M104 S214.000000"}},
          {"G1 X30 E2", {}},
          {"G1 Z2.4", {}},
          {"G1 X40 E3", {"M104 S213.800000"}},
          {"G1 X40 Y20 Z4", {}},
          {"G1 E4", {}},
          {"G1 X50 E5", {"M104 S213.000000"}}}},
        {"bands of 5 mm take their middle",
         "TUNING_TOWER COMMAND=M104 PARAMETER=S START=200 FACTOR=2 BAND=5",
         {{"G1 Z1", {}},
          {"G1 X1 E1", {"M104 S205.000000"}},
          {"G1 Z4.8", {}},
          {"G1 X2 E2", {}},
          {"G1 Z5", {}},
          {"G1 X3 E3", {"M104 S215.000000"}}}},
        {"an extended command takes its parameter with an equals sign",
         "TUNING_TOWER COMMAND=SET_PRESSURE_ADVANCE PARAMETER=ADVANCE START=0 FACTOR=0.01",
         {{"G1 Z3", {}}, {"G1 X1 E1", {"SET_PRESSURE_ADVANCE ADVANCE=0.030000"}}}},
        {"without a factor the value stays at the start",
         "TUNING_TOWER COMMAND=M104 PARAMETER=S START=210",
         {{"G1 X1 Z0.2 E1", {"M104 S210.000000"}}, {"G1 X2 Z0.4 E2", {}}, {"G1 X3 Z9 E3", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("G92 X0 Y0 Z0 E0");
        run(c.tower);
        EXPECT_TRUE(tower->is_active());
        for (const auto& step : c.moves) {
            SCOPED_TRACE(step.first);
            commands.clear();
            size_t made = toolhead.moves.size();
            run(step.first);
            EXPECT_EQ(commands, step.second);
            EXPECT_EQ(toolhead.moves.size(), made + 1) << "the move went on to the tool head";
        }
    }
}

TEST_F(TuningTowerTest, ADropOfMoreThanTwoMillimetresEndsTheTestAndTheMoveStillHappens)
{
    run("TUNING_TOWER COMMAND=M104 PARAMETER=S START=215 FACTOR=-1");
    run("G1 Z5");
    run("G1 X1 E1");
    ASSERT_EQ(commands, (TowerLines{"M104 S210.000000"}));
    run("G1 X2 Z3 E2");  // 2 mm lower: a new layer, not the end
    EXPECT_TRUE(tower->is_active());
    commands.clear();
    earlier_hook_moves.clear();
    run("G1 X3 Z0.9 E3");
    EXPECT_FALSE(tower->is_active());
    EXPECT_TRUE(commands.empty());
    TowerLines said = replies();
    EXPECT_NE(std::find(said.begin(), said.end(), "Info:Ending tuning test mode\n"), said.end());
    ASSERT_EQ(earlier_hook_moves.size(), 1u) << "the ending move still went through";
    EXPECT_DOUBLE_EQ(earlier_hook_moves[0][2], 0.9);

    // The earlier hook is in place again and the command no longer runs.
    run("G1 X4 Z0.2 E4");
    EXPECT_EQ(earlier_hook_moves.size(), 2u);
    EXPECT_TRUE(commands.empty());
}

TEST_F(TuningTowerTest, ANewTestEndsTheRunningOneAndABadNumberStartsNone)
{
    run("TUNING_TOWER COMMAND=M104 PARAMETER=S START=215");
    run("TUNING_TOWER COMMAND=M104 PARAMETER=S START=200 FACTOR=1");
    EXPECT_TRUE(tower->is_active());
    EXPECT_EQ(tower->command_prefix(), "M104 S");
    TowerLines said = replies();
    EXPECT_EQ(std::count(said.begin(), said.end(), "Info:Ending tuning test mode\n"), 1);

    run("TUNING_TOWER COMMAND=M104 PARAMETER=S START=hot");
    EXPECT_FALSE(tower->is_active());
    earlier_hook_moves.clear();
    run("G1 X5 Z1 E1");
    EXPECT_EQ(earlier_hook_moves.size(), 1u) << "the earlier hook is back";
    EXPECT_TRUE(commands.empty());
}

} // namespace
