// The touch screen reads the commanded position and the acceleration ceiling
// from its own thread while the host thread plans moves. Run under the thread
// sanitizer (PRINTER_TSAN) this shows the sharing is free of data races.
#include "tests/motion/stand_in_extruder.h"
#include "tests/motion/toolhead_fixture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct SnapshotTest : ToolHeadFixture {
    StandInExtruder extruder;
    SnapshotTest()
    {
        build();
        toolhead->select_extruder(&extruder, 0.0);
    }
};

TEST_F(SnapshotTest, AnotherThreadSeesOnlyWholePositions)
{
    // The MCU keeps up, so the host thread never waits on it.
    steps->on_flush = [this](double flush_time) { clock.set_estimated_print_time(flush_time - 0.05); };
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            ToolHead::Coord p = toolhead->position_snapshot();
            double limit = toolhead->max_accel_limit();
            // Every commanded position has y = 2x and e = x / 10.
            if (p[1] != 2.0 * p[0] || p[3] != p[0] / 10.0 || limit != 3000.0)
                torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    ASSERT_TRUE(wait_until([&] { return reads.load() > 0; }));
    // Moves go on until the reader has read a good many positions.
    for (int i = 1; i <= 3000 || (reads.load() < 2000 && i <= 1000000); ++i) {
        double x = static_cast<double>(i % 50);
        ASSERT_TRUE(toolhead->move({x, 2.0 * x, 0, x / 10.0}, 200)) << "move " << i;
    }
    toolhead->set_position({0, 0, 0, 0}, {});
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), 2000);
}

} // namespace
