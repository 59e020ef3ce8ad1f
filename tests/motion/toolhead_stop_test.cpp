// The motion stop requested from inside a step source while a release of
// many moves is under way: the stop runs inside the look-ahead's pass.
#include "tests/motion/stand_in_extruder.h"
#include "tests/motion/toolhead_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct StopCase {
    const char* name;
    bool xyz;             // the moves move x and y (else only e)
    bool homed_after;     // the axes still read homed after the stop
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

const StopCase STOP_CASES[] = {
    {"xyz motion cut at speed unhomes the axes", true, false},
    {"a stop of extrusion alone keeps them homed", false, true},
};

class StopCases : public ToolHeadFixture, public ::testing::WithParamInterface<StopCase> {
protected:
    StandInExtruder extruder;
};

TEST_P(StopCases, StopInsideAMultiMoveRelease)
{
    const StopCase& c = GetParam();
    build();
    toolhead->select_extruder(&extruder, 0.0);
    toolhead->set_position({0, 0, 0, 0}, {0, 1, 2});
    ASSERT_TRUE(kinematics.all_homed());

    double stop_at = -1.0;
    int stops = 0;
    steps->on_flush = [&](double flush_time) {
        if (stop_at < 0.0)
            stop_at = flush_time + 0.3;  // in the second batch of the release
        if (stops == 0 && flush_time >= stop_at) {
            ++stops;
            toolhead->request_stop();
            // From here the MCU runs on in real time and finishes what it has.
            clock.set_estimated_print_time(clock.estimated_print_time(), 1.0);
        } else if (stops == 0) {
            // The MCU follows the generated steps closely.
            clock.set_estimated_print_time(flush_time - 0.05);
        }
    };
    // About 1.5 s of motion, queued below the look-ahead's countdown.
    for (int i = 1; i <= 30; ++i) {
        if (c.xyz)
            ASSERT_TRUE(toolhead->move({i % 2 == 0 ? 0.0 : 5.0, 0.2 * i, 0, 0}, 100)) << "move " << i;
        else
            ASSERT_TRUE(toolhead->move({0, 0, 0, 0.5 * i}, 10)) << "move " << i;
    }
    ASSERT_EQ(toolhead->plan_queue().size(), 30u);

    toolhead->wait_until_idle();

    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(toolhead->plan_queue().empty());
    trapezoid_queue* queue = toolhead->move_queue();
    EXPECT_EQ(queue->first->links.next, queue->last) << "pieces left on the trapezoid queue";
    EXPECT_EQ(extruder.queue->first->links.next, extruder.queue->last);
    EXPECT_FALSE(toolhead->stop_requested.load());
    std::vector<double> position = toolhead->get_position();
    std::vector<double> steppers = kinematics.stepper_position();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(position[i], steppers[i]) << "axis " << i;
    if (c.xyz) {
        EXPECT_LT(position[1], 0.2 * 30) << "the stop came after the last move";
    }
    EXPECT_EQ(kinematics.all_homed(), c.homed_after);
    EXPECT_EQ(toolhead->queue_state(), ToolHead::QueueState::Drained);
}

INSTANTIATE_TEST_SUITE_P(ToolHeadStop, StopCases, ::testing::ValuesIn(STOP_CASES), case_name<StopCase>);

} // namespace
