// The exclude-object filter on a recording hook: which moves reach the next
// hook of the chain, and where, around a skipped region; and the commands
// that fill and empty the list and install and remove the hooks.
#include "dormant/exclude_object.h"

#include "tests/dormant/dormant_module_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Coord = std::vector<double>;

// Short scripts of commands and moves are played into one filter, and what comes out behind it is
// compared with a table. A move goes in through filter_move or, in the last test, through the
// dispatcher; one that is let through lands in `passed` and becomes `head`, which the position
// hook then reports. The module lives through a whole test, so every table row first empties its
// list, removes its hooks and ends the active object.
struct ExcludeObjectTest : DormantModuleFixture {
    ExcludeObject* module = nullptr;
    std::vector<Coord> passed;
    Coord head{0.0, 0.0, 0.0, 0.0};

    // Both recording hooks go in before any step can exclude an object, because that is when the
    // filter puts itself in front of the hooks it finds.
    void SetUp() override
    {
        // The recording hook stands where the tool head would.
        move->set_move_hook([this](const std::vector<double>& target, double) {
            passed.push_back(target);
            // A skipped move never gets here, so `head` stays at the last printed point while the
            // G-code position runs on.
            head = target;
            return true;
        });
        move->set_position_hook([this] { return head; });
        module = build<ExcludeObject>("[exclude_object]\n", "exclude_object");
        ASSERT_NE(module, nullptr);
    }
    // A step is a command line, or "G x y z e" for a move through the filter.
    void step(const std::string& line)
    {
        // The space in the prefix matters: the rest is read from the third character as four
        // numbers, and an axis left out would stay 0.
        if (line.rfind("G ", 0) == 0) {
            Coord target(4);
            std::sscanf(line.c_str() + 2, "%lf %lf %lf %lf", &target[0], &target[1], &target[2], &target[3]);
            // A skipped move has to report success as well. A failure here leaves only this step,
            // and the caller's loop goes on.
            ASSERT_TRUE(module->filter_move(target, 50.0));
        } else {
            GCodeCommand c = command(line);
            if (c.command_name() == "EXCLUDE_OBJECT")
                module->cmd_EXCLUDE_OBJECT(c);
            else if (c.command_name() == "EXCLUDE_OBJECT_START")
                module->cmd_EXCLUDE_OBJECT_START(c);
            else if (c.command_name() == "EXCLUDE_OBJECT_END")
                module->cmd_EXCLUDE_OBJECT_END(c);
            else
                module->cmd_EXCLUDE_OBJECT_DEFINE(c);
        }
    }
};

void expect_coords(const std::vector<Coord>& actual, const std::vector<Coord>& expected, const std::string& name)
{
    // The sizes must agree before the loop indexes both lists; the tolerance below absorbs the
    // rounding of the filter's offset arithmetic.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i)
        for (size_t axis = 0; axis < 4; ++axis)
            EXPECT_NEAR(actual[i][axis], expected[i][axis], 1e-9) << name << " move " << i << " axis " << axis;
}

TEST_F(ExcludeObjectTest, MovesAroundASkippedRegionReachTheNextHookShifted)
{
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<Coord> passed;
        int pending_after;  // the whole-millimetre correction still to come at the end
    };
    // In the first row printing stops at (10, 10) with E 1 and the skipped path ends at (30, 20)
    // with E 3. E 3.5 at that same XY therefore comes out at (10, 10) with E 3.5 - 2 = 1.5, and
    // the move to (40, 30) takes its real XY but keeps the E offset: 4.5 - 2 = 2.5. In the 1.8 mm
    // row the skipped E falls from 6 to 4.2, an offset of 4.2 - 5 = -0.8; E 5.2 would come out as
    // 6.0, and the whole millimetre of correction makes it 5.0.
    const std::vector<Case> cases = {
        {"the skipped path is not travelled until an XY move leaves its end",
         {"EXCLUDE_OBJECT NAME=part_1", "EXCLUDE_OBJECT_START NAME=part_0", "G 10 10 0.2 1",
          "EXCLUDE_OBJECT_END NAME=part_0", "EXCLUDE_OBJECT_START NAME=part_1", "G 20 20 0.2 2", "G 30 20 0.2 3",
          "EXCLUDE_OBJECT_END NAME=part_1", "EXCLUDE_OBJECT_START NAME=part_2", "G 30 20 0.2 3.5", "G 40 30 0.2 4.5"},
         {{10, 10, 0.2, 1}, {10, 10, 0.2, 1.5}, {40, 30, 0.2, 2.5}},
         0},
        {"a Z change at the skipped XY clears only the Z offset",
         {"EXCLUDE_OBJECT NAME=part_1", "G 10 10 0.2 1", "EXCLUDE_OBJECT_START NAME=part_1", "G 20 20 0.4 2",
          "EXCLUDE_OBJECT_END", "G 20 20 0.6 2", "G 25 20 0.6 2"},
         {{10, 10, 0.2, 1}, {10, 10, 0.6, 1}, {25, 20, 0.6, 1}},
         0},
        {"a skipped retraction 0.8 mm beyond the printed side corrects nothing",
         {"EXCLUDE_OBJECT NAME=part_1", "G 10 10 0.2 5", "EXCLUDE_OBJECT_START NAME=part_1", "G 20 20 0.2 6",
          "G 20 20 0.2 5.2", "EXCLUDE_OBJECT_END", "G 50 50 0.2 6.2"},
         {{10, 10, 0.2, 5}, {50, 50, 0.2, 6.0}},
         0},
        {"a skipped retraction 1.8 mm beyond corrects one whole millimetre",
         {"EXCLUDE_OBJECT NAME=part_1", "G 10 10 0.2 5", "EXCLUDE_OBJECT_START NAME=part_1", "G 20 20 0.2 6",
          "G 20 20 0.2 4.2", "EXCLUDE_OBJECT_END", "G 50 50 0.2 5.2"},
         {{10, 10, 0.2, 5}, {50, 50, 0.2, 5.0}},
         0},
        {"the correction waits while the E stays at the skipped end",
         {"EXCLUDE_OBJECT NAME=part_1", "G 10 10 0.2 5", "EXCLUDE_OBJECT_START NAME=part_1", "G 10 10 0.2 6",
          "G 10 10 0.2 4.2", "EXCLUDE_OBJECT_END", "G 10 10 0.8 4.2"},
         {{10, 10, 0.2, 5}, {10, 10, 0.8, 5.0}},
         1},
        {"a new filter starts without the last one's correction",
         {"EXCLUDE_OBJECT NAME=part_1", "G 10 10 0.2 5", "EXCLUDE_OBJECT_START NAME=part_1", "G 10 10 0.2 6",
          "G 10 10 0.2 4.2", "EXCLUDE_OBJECT_END", "G 10 10 0.8 4.2", "EXCLUDE_OBJECT_DEFINE RESET=1",
          "EXCLUDE_OBJECT NAME=part_9", "G 10 10 1 7"},
         {{10, 10, 0.2, 5}, {10, 10, 0.8, 5.0}, {10, 10, 1, 7}},
         0},
        {"names differ by case: PART_1 is printed",
         {"EXCLUDE_OBJECT NAME=part_1", "EXCLUDE_OBJECT_START NAME=PART_1", "G 10 10 0.2 1"},
         {{10, 10, 0.2, 1}},
         0},
        {"an emptied list prints everything, the hooks still in place",
         {"EXCLUDE_OBJECT NAME=part_1", "EXCLUDE_OBJECT RESET=1", "EXCLUDE_OBJECT_START NAME=part_1",
          "G 10 10 0.2 1"},
         {{10, 10, 0.2, 1}},
         0},
    };
    for (const Case& c : cases) {
        // The steps' own assertions don't know the row, so the trace adds its name to their
        // failures.
        SCOPED_TRACE(c.name);
        step("EXCLUDE_OBJECT_DEFINE RESET=1");
        // Some rows leave an object started, which would otherwise still be active in the next
        // row.
        step("EXCLUDE_OBJECT_END");
        // The filter of the next row has to begin at the origin, not where the previous row's last
        // printed move ended.
        head = {0.0, 0.0, 0.0, 0.0};
        passed.clear();
        for (const std::string& line : c.steps)
            step(line);
        expect_coords(passed, c.passed, c.name);
        // Only the row whose E never leaves the skipped end keeps its 1 mm; in the others it was
        // spent, dropped by the reset or never arose.
        EXPECT_EQ(module->pending_e_correction(), c.pending_after);
    }
}

TEST_F(ExcludeObjectTest, CommandsFillTheListAndPlaceTheHooks)
{
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> excluded;
        bool hooks;
    };
    // Excluding a name is what installs the hooks, so they are expected wherever a name was added
    // and no DEFINE RESET followed, even if the list is empty again.
    const std::vector<Case> cases = {
        {"a name given twice is listed once", {"EXCLUDE_OBJECT NAME=part_1", "EXCLUDE_OBJECT NAME=part_1"},
         {"part_1"}, true},
        {"CURRENT without an active object does nothing", {"EXCLUDE_OBJECT CURRENT=1"}, {}, false},
        {"CURRENT takes the active object",
         {"EXCLUDE_OBJECT_START NAME=part_2", "EXCLUDE_OBJECT CURRENT=1"}, {"part_2"}, true},
        {"RESET with a name removes that name only",
         {"EXCLUDE_OBJECT NAME=a", "EXCLUDE_OBJECT NAME=b", "EXCLUDE_OBJECT RESET=1 NAME=a"}, {"b"}, true},
        {"RESET of a name not listed changes nothing", {"EXCLUDE_OBJECT NAME=a", "EXCLUDE_OBJECT RESET=1 NAME=z"},
         {"a"}, true},
        {"RESET alone empties the list and keeps the hooks", {"EXCLUDE_OBJECT NAME=a", "EXCLUDE_OBJECT RESET=1"}, {},
         true},
        {"DEFINE RESET empties the list and removes the hooks",
         {"EXCLUDE_OBJECT NAME=a", "EXCLUDE_OBJECT_DEFINE RESET=1"}, {}, false},
        {"DEFINE without RESET does nothing", {"EXCLUDE_OBJECT NAME=a", "EXCLUDE_OBJECT_DEFINE NAME=a"}, {"a"}, true},
        {"names differ by case", {"EXCLUDE_OBJECT NAME=part_1", "EXCLUDE_OBJECT NAME=PART_1"},
         {"part_1", "PART_1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        step("EXCLUDE_OBJECT_DEFINE RESET=1");
        // The row for CURRENT without an active object relies on this, whatever row comes before
        // it.
        step("EXCLUDE_OBJECT_END");
        for (const std::string& line : c.steps)
            step(line);
        // The comparison includes the order: names are expected in the order they were added.
        EXPECT_EQ(module->excluded_names(), c.excluded);
        EXPECT_EQ(module->hooks_installed(), c.hooks);
    }
}

TEST_F(ExcludeObjectTest, RemovingTheHooksGivesTheChainBackAndResyncsThePosition)
{
    step("EXCLUDE_OBJECT NAME=part_1");
    printer.emit_event("start");
    step("EXCLUDE_OBJECT_START NAME=part_1");
    // This move takes the whole route from the dispatcher through the installed filter. It is
    // swallowed, which leaves the G-code position at X20 while `head` is still at 0.
    run("G1 X20 Y20 E2");
    EXPECT_TRUE(passed.empty());
    // The file's reset event ends the filter: the G-code position is the tool head's again.
    printer.emit_event("virtual_sdcard:reset_file");
    EXPECT_FALSE(module->hooks_installed());
    EXPECT_TRUE(module->excluded_names().empty());
    // Without the resync this would still read 20, the end of the skipped move.
    EXPECT_EQ(move->commanded_position()[0], 0.0);
    run("G1 X5 Y5");
    // Exactly one move may have arrived, and the check also guards the index below. X comes out as
    // 5, with no offset left from the skipped region.
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0][0], 5.0);
}

} // namespace
