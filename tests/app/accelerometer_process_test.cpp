// The accelerometer of the development machine (./run.sh's): the printer
// program reads it in host mode over the simulated spidev, as the factory
// printer does, and a person at the operator channel queries and measures
// with it; a chip the simulator makes silent fails the query.
#include "tests/app/print_machine_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class AccelerometerProcessTest : public PrintMachineFixture<testing::Test> {};

TEST_F(AccelerometerProcessTest, QueryAndMeasureThroughTheOperatorChannel)
{
    ASSERT_NO_FATAL_FAILURE(start_machine());
    // Its one reply is the empty line the query answers with.
    EXPECT_EQ(run("ACCELEROMETER_QUERY"), (Lines{"", "ok"}));
    EXPECT_TRUE(printer->wait_for_output("z_max= ", 10.0)) << "the extremes go to the printer's output";
    EXPECT_EQ(run("ACCELEROMETER_MEASURE"), Lines{"ok"});
    EXPECT_EQ(run("ACCELEROMETER_MEASURE"), Lines{"ok"});
    EXPECT_TRUE(printer->wait_for_output("m_total_count=", 10.0));
}

TEST_F(AccelerometerProcessTest, ASilentChipFailsTheQuery)
{
    ASSERT_NO_FATAL_FAILURE(start_machine("", {"--accel-silent", "adxl345"}));
    const Lines answer = run("ACCELEROMETER_QUERY");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "error");
}

} // namespace
