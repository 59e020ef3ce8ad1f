#include "tests/motion/stand_in_extruder.h"
#include "tests/motion/toolhead_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Coord = ToolHead::Coord;

struct MovesTest : ToolHeadFixture {
    StandInExtruder extruder;
    int manual_move_events = 0;
    int set_position_events = 0;

    MovesTest()
    {
        build();
        printer.on_event("toolhead:manual_move:99", [this] { ++manual_move_events; });
        // The handler is in place before the set_position below, so that call is counted too.
        // Tests therefore compare against a saved count and not against 0.
        printer.on_event("toolhead:set_position:99", [this] { ++set_position_events; });
        toolhead->set_position({1, 2, 3, 4}, {});
    }
};

// A move entry point, what it returns, where the tool head ends and how
// many moves the look-ahead then holds.
struct EntryCase {
    const char* name;
    // The table is built before a fixture exists, so the lambdas capture nothing and get the
    // fixture as an argument.
    std::function<bool(MovesTest&)> call;
    // False from move() covers both a refusal and a move of no length, while move_coord() returns
    // true for the latter.
    bool result;
    Coord position;
    size_t queued;
};

void PrintTo(const EntryCase& c, std::ostream* out)
{
    *out << c.name;
}

// Ordered comparisons with NaN are false, so a plain test for speed <= 0 would let it through;
// that is why it has its own row.
const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
const double INF_VALUE = std::numeric_limits<double>::infinity();

const EntryCase ENTRY_CASES[] = {
    {"move queues and takes the end position",
     [](MovesTest& t) { return t.toolhead->move({5, 2, 3, 4}, 50); }, true, {5, 2, 3, 4}, 1},
    {"move to the current position queues nothing",
     [](MovesTest& t) { return t.toolhead->move({1, 2, 3, 4}, 50); }, false, {1, 2, 3, 4}, 0},
    {"move_coord to the current position is no failure",
     [](MovesTest& t) { return t.toolhead->move_coord({1, 2, 3, 4}, 50); }, true, {1, 2, 3, 4}, 0},
    {"manual_move keeps the coordinates not given",
     [](MovesTest& t) {
         // Only y is given: x and z are marked as left out, e is not passed at all, and 1, 3 and 4
         // stay.
         return t.toolhead->manual_move({ToolHead::NOT_GIVEN, 5, ToolHead::NOT_GIVEN}, 50);
     },
     true, {1, 5, 3, 4}, 1},
    {"a move the kinematics clamp back onto its start queues nothing",
     [](MovesTest& t) {
         t.kinematics.clamp_to_start = true;
         bool queued = t.toolhead->move({1, -3, 3, 4}, 50);
         EXPECT_EQ(t.toolhead->refused_moves(), 0u);  // not refused: it moves nothing
         return queued;
     },
     false, {1, 2, 3, 4}, 0},
    {"move_coord clamped back onto its start is no failure",
     [](MovesTest& t) {
         t.kinematics.clamp_to_start = true;
         return t.toolhead->move_coord({1, -3, 3, 4}, 50);
     },
     true, {1, 2, 3, 4}, 0},
    {"a move the kinematics refuse leaves everything as it was",
     [](MovesTest& t) {
         // The target keeps e at 4, so no extruder is needed and the refusal comes from the
         // kinematics.
         t.kinematics.refuse = true;
         return t.toolhead->move({9, 9, 9, 4}, 50);
     },
     false, {1, 2, 3, 4}, 0},
    {"a speed of 0 is refused",
     [](MovesTest& t) { return t.toolhead->move({5, 2, 3, 4}, 0); }, false, {1, 2, 3, 4}, 0},
    {"a negative speed is refused",
     [](MovesTest& t) { return t.toolhead->move_coord({5, 2, 3, 4}, -10); }, false, {1, 2, 3, 4}, 0},
    {"a speed that is no number is refused",
     [](MovesTest& t) { return t.toolhead->move({5, 2, 3, 4}, NAN_VALUE); }, false, {1, 2, 3, 4}, 0},
    {"an extrude-only move at speed 0 is refused",
     [](MovesTest& t) {
         // With an extruder selected, the missing-extruder refusal cannot hide the one for speed
         // 0.
         t.toolhead->select_extruder(&t.extruder, 4);
         return t.toolhead->move({1, 2, 3, 9}, 0);
     },
     false, {1, 2, 3, 4}, 0},
    {"a target that is not finite is refused",
     [](MovesTest& t) { return t.toolhead->move({INF_VALUE, 2, 3, 4}, 50); }, false, {1, 2, 3, 4}, 0},
    {"extrusion without an extruder is refused",
     [](MovesTest& t) { return t.toolhead->move({1, 2, 3, 9}, 50); }, false, {1, 2, 3, 4}, 0},
    {"extrusion with an extruder queues",
     [](MovesTest& t) {
         t.toolhead->select_extruder(&t.extruder, 4);
         return t.toolhead->move({1, 2, 3, 9}, 50);
     },
     true, {1, 2, 3, 9}, 1},
};

class EntryCases : public MovesTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryCases, ResultPositionAndQueue)
{
    const EntryCase& c = GetParam();
    EXPECT_EQ(c.call(*this), c.result);
    EXPECT_EQ(toolhead->get_position(), std::vector<double>(c.position.begin(), c.position.end()));
    // The move still sits in the look-ahead because nothing in the rows releases it.
    EXPECT_EQ(toolhead->plan_queue().size(), c.queued);
}

INSTANTIATE_TEST_SUITE_P(ToolHeadMoves, EntryCases, ::testing::ValuesIn(ENTRY_CASES), case_name<EntryCase>);

TEST_F(MovesTest, ARefusedManualMoveStillAnnouncesItself)
{
    kinematics.refuse = true;
    EXPECT_FALSE(toolhead->manual_move({7, ToolHead::NOT_GIVEN, ToolHead::NOT_GIVEN}, 50));
    // The event goes out whether or not the move is accepted, so the count rises on the refused
    // call as well.
    EXPECT_EQ(manual_move_events, 1);
    kinematics.refuse = false;
    EXPECT_TRUE(toolhead->manual_move({7, ToolHead::NOT_GIVEN, ToolHead::NOT_GIVEN}, 50));
    EXPECT_EQ(manual_move_events, 2);
}

TEST_F(MovesTest, TheKinematicsCapApplyToTheQueuedMove)
{
    kinematics.speed_cap = 10.0;
    ASSERT_TRUE(toolhead->move({21, 2, 3, 4}, 100));
    // This is the cap squared, 10 * 10 = 100; the uncapped speed would give 100 * 100 = 10000. The
    // equal number on the next line is a plain speed.
    EXPECT_DOUBLE_EQ(toolhead->plan_queue().last_move()->max_cruise_speed_sq, 100.0);
    EXPECT_DOUBLE_EQ(toolhead->speed(), 100.0);  // the speed asked for, not the cap
}

TEST_F(MovesTest, SetPositionDropsQueuedMotionAndTellsTheKinematics)
{
    ASSERT_TRUE(toolhead->move({20, 2, 3, 4}, 100));
    int events = set_position_events;
    toolhead->set_position({0, 0, 0, 0}, {0, 1});
    EXPECT_TRUE(toolhead->plan_queue().empty());
    trapezoid_queue* queue = toolhead->move_queue();
    // The trapezoid queue is empty when its first entry links straight to its last.
    EXPECT_EQ(queue->first->links.next, queue->last);
    EXPECT_EQ(toolhead->get_position(), std::vector<double>({0, 0, 0, 0}));
    // The constructor homed nothing, so z stays unhomed when set_position names axes 0 and 1.
    EXPECT_TRUE(kinematics.homed[0] && kinematics.homed[1] && !kinematics.homed[2]);
    EXPECT_EQ(set_position_events, events + 1);
    EXPECT_EQ(toolhead->queue_state(), ToolHead::QueueState::Drained);
}

TEST_F(MovesTest, AStopRequestedWhileIdleIsOnlyCleared)
{
    // Homes all three axes so that the last check can show the stop left them homed. It sends an
    // event itself, so the count is saved after it.
    toolhead->set_position({1, 2, 3, 4}, {0, 1, 2});
    clock.set_estimated_print_time(1.0);  // the MCU has run everything
    toolhead->request_stop();
    EXPECT_TRUE(toolhead->split_stop_requested.load());
    int events = set_position_events;
    toolhead->wait_until_idle();
    EXPECT_FALSE(toolhead->stop_requested.load());
    EXPECT_EQ(set_position_events, events);  // no position was re-read
    EXPECT_TRUE(kinematics.all_homed());
}

} // namespace
