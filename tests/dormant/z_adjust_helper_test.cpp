// The Z adjust helper: the order in which the Z steppers are attached again,
// the Z moves between, the position declared at the end and how far each
// stepper travelled; the lists it refuses, and a failed move, after which
// every stepper follows the tool head again. The status flag follows the
// verdicts and the motors.
#include "dormant/z_adjust_helper.h"

#include "tests/dormant/dormant_module_fixture.h"
#include "tests/dormant/recording_z_machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct ZAdjustHelperTest : DormantModuleFixture {
    RecordingZMachine* machine = nullptr;
    ZAdjustHelper* helper = nullptr;
    // Every helper made lives as long as the printer that holds its handler.
    std::vector<std::unique_ptr<ZAdjustHelper>> helpers;

    void make(const std::vector<std::string>& names)
    {
        auto owned = std::make_unique<RecordingZMachine>();
        owned->names = names;
        machine = owned.get();
        helpers.push_back(
            std::make_unique<ZAdjustHelper>(printer, "z_tilt", static_cast<int>(names.size()), std::move(owned)));
        helper = helpers.back().get();
        helper->on_open();
        machine->calls.clear();
    }
};

TEST_F(ZAdjustHelperTest, StepperMovesFollowTheAdjustmentsFromLargestToSmallest)
{
    struct Case {
        const char* name;
        std::vector<std::string> steppers;
        std::vector<double> adjustments;
        std::vector<std::string> calls;
        std::vector<double> travel;
        double final_z;
    };
    const std::vector<Case> cases = {
        {"three steppers",
         {"A", "B", "C"},
         {0.10, -0.05, 0.02},
         {"detach A", "detach B", "detach C", "attach A", "move 5.08", "set 5.08", "attach C", "move 5.15",
          "set 5.15", "attach B", "set 5.05"},
         {0.15, 0.0, 0.07},
         5.05},
        {"equal adjustments keep their order",
         {"A", "B"},
         {0.05, 0.05},
         {"detach A", "detach B", "attach A", "set 5.00", "attach B", "set 4.95"},
         {0.0, 0.0},
         4.95},
        {"a single stepper does not move",
         {"A"},
         {0.2},
         {"detach A", "attach A", "set 4.80"},
         {0.0},
         4.80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.steppers);
        helper->apply_adjustments(c.adjustments, 10.0);
        EXPECT_EQ(machine->calls, c.calls);
        ASSERT_EQ(machine->travel.size(), c.travel.size());
        for (size_t i = 0; i < c.travel.size(); ++i)
            EXPECT_NEAR(machine->travel[i], c.travel[i], 1e-9) << c.steppers[i];
        EXPECT_NEAR(machine->position[2], c.final_z, 1e-9);
        EXPECT_TRUE(machine->all_attached());
    }
}

TEST_F(ZAdjustHelperTest, RefusedListsDetachNothingAndAFailedMoveReattachesAll)
{
    struct Case {
        const char* name;
        std::vector<double> adjustments;
        int refuse_move;
        bool detaches;  // whether anything was detached before the failure
    };
    const std::vector<Case> cases = {
        {"an empty list", {}, -1, false},
        {"fewer adjustments than steppers", {0.1, 0.2}, -1, false},
        {"more adjustments than steppers", {0.1, 0.2, 0.3, 0.4}, -1, false},
        {"the first move refused", {0.1, -0.05, 0.02}, 0, true},
        {"the second move refused", {0.1, -0.05, 0.02}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make({"A", "B", "C"});
        machine->refuse_move = c.refuse_move;
        EXPECT_THROW(helper->apply_adjustments(c.adjustments, 10.0), std::exception);
        EXPECT_TRUE(machine->all_attached());
        bool detached = false;
        for (const std::string& call : machine->calls)
            detached = detached || call.rfind("detach", 0) == 0;
        EXPECT_EQ(detached, c.detaches);
    }
}

TEST_F(ZAdjustHelperTest, StatusIsAppliedByDoneAndClearedByMotorsOff)
{
    ZAdjustStatus status(printer);
    struct Case {
        const char* step;  // a verdict, or "motors off"
        bool applied;
    };
    const std::vector<Case> cases = {
        {"retry", false}, {"done", true}, {"", true}, {"retry", true}, {"motors off", false}, {"done", true},
    };
    for (const Case& c : cases) {
        if (std::string(c.step) == "motors off")
            printer.emit_event_time("stepper_enable:motor_off", 12.0);
        else
            EXPECT_EQ(status.note_result(c.step), c.step);
        EXPECT_EQ(status.applied(), c.applied) << c.step;
    }
}

} // namespace
