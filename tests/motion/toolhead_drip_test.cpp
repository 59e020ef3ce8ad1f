// The move that stops on a trigger: its steps go out in slices that stay
// close to the MCU, so a trigger halfway leaves little motion in flight.
#include "tests/motion/toolhead_fixture.h"

#include <gtest/gtest.h>

namespace {

struct DripTest : ToolHeadFixture {
    DripTest() { build(); }
};

TEST_F(DripTest, ATriggerHalfwayDropsTheRestOfTheMove)
{
    toolhead->set_position({0, 0, 0, 0}, {0, 1, 2});
    // The MCU runs with the host clock, starting where the tool head stands.
    clock.set_estimated_print_time(toolhead->print_time(), 1.0);

    double trigger_at = -1.0;     // print time at which the endstop fires
    double triggered_flush = -1.0;
    double est_at_trigger = 0.0;
    double x_at_trigger = 0.0;
    bool moving = false;
    steps->on_flush = [&](double flush_time) {
        trapezoid_queue* queue = toolhead->move_queue();
        if (!moving && queue->first->links.next != queue->last && trigger_at < 0.0) {
            moving = true;
            trigger_at = flush_time + 0.2;  // about halfway through the 0.4 s move
        }
        if (moving && triggered_flush < 0.0 && flush_time >= trigger_at) {
            triggered_flush = flush_time;
            est_at_trigger = clock.estimated_print_time();
            x_at_trigger = kinematics.steppers[0].position;
            toolhead->set_drip_stop(true);
        }
    };

    toolhead->move_until_trigger({20, 0, 0, 0}, 50);

    ASSERT_GT(triggered_flush, 0.0) << "the trigger never fired";
    // Nothing was generated past the slice in which the trigger came, and
    // that reached at most the drip delay plus one slice beyond the MCU.
    double delay = toolhead->move_flush_time() + ToolHead::DRIP_MARGIN + toolhead->scan_delay();
    EXPECT_LE(triggered_flush - est_at_trigger, delay + ToolHead::DRIP_SLICE + 1e-9);
    EXPECT_DOUBLE_EQ(kinematics.steppers[0].position, x_at_trigger);
    EXPECT_GT(x_at_trigger, 0.0);
    EXPECT_LT(x_at_trigger, 20.0);
    // The rest of the move is gone and the tool head is drained; its
    // position is still the target until homing sets the real one.
    trapezoid_queue* queue = toolhead->move_queue();
    EXPECT_EQ(queue->first->links.next, queue->last);
    EXPECT_TRUE(toolhead->plan_queue().empty());
    EXPECT_EQ(toolhead->queue_state(), ToolHead::QueueState::Drained);
    EXPECT_EQ(toolhead->get_position(), std::vector<double>({20, 0, 0, 0}));
}

TEST_F(DripTest, WithoutATriggerTheWholeMoveRuns)
{
    toolhead->set_position({0, 0, 0, 0}, {0, 1, 2});
    clock.set_estimated_print_time(toolhead->print_time(), 1.0);
    toolhead->move_until_trigger({5, 0, 0, 0}, 50);
    EXPECT_NEAR(kinematics.steppers[0].position, 5.0, 1e-9);
    EXPECT_EQ(toolhead->queue_state(), ToolHead::QueueState::Drained);
}

} // namespace
