// Shaping on the factory machine against the firmware simulator: with an
// "input_shaper" section added, the printer program homes and prints the
// development machine's file, its shaped X and Y steps run on the simulated
// MCU without a shutdown, and the machine ends where the file says, step for
// step, as it does unshaped.
#include "tests/app/print_machine_fixture.h"

#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_watch.h"
#include "tests/support/file_end_steps.h"
#include "tests/support/steps_answer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ShaperCase {
    const char* name;
    const char* section;
};

void PrintTo(const ShaperCase& c, std::ostream* out)
{
    *out << c.name;
}

struct InputShaperSimTest : PrintMachineFixture<::testing::TestWithParam<ShaperCase>> {};

const std::vector<std::string> OK{"ok"};

}  // namespace

TEST_P(InputShaperSimTest, AShapedPrintEndsWithTheStepCountsOfTheFile)
{
    start_machine(GetParam().section);
    // The section made the module, which wrapped X and Y when the MCU
    // connected; its command answers.
    EXPECT_TRUE(wait_until(
        [&] { return root.read_file("/mnt/UDISK/log").find("2 steppers wrapped for shaping") != std::string::npos; },
        30.0, 50));
    EXPECT_EQ(run("SET_INPUT_SHAPER SHAPER_TYPE=abc"), OK);
    EXPECT_EQ(run("M593"), OK);
    EXPECT_EQ(run("G28"), OK);

    const std::string file_name = std::string("/mnt/UDISK/") + SIM_PRINT_FILE_NAME;
    const std::string file = root.read_file(file_name);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(operator_request("files print " + file_name), "ok");
    std::string state;
    ASSERT_TRUE(wait_until(
        [&] {
            state = print_fields(operator_request("status"))["state"];
            return state == "3" || state == "5";
        },
        240.0, 100))
        << operator_request("status");
    ASSERT_EQ(state, "3") << operator_request("status");
    EXPECT_EQ(run("M400"), OK);
    std::string status = operator_request("status");
    ASSERT_NE(status.find("shutdown=0"), std::string::npos) << status;

    // Where the file leaves the machine, through the Cartesian kinematics and
    // the step distances of the factory configuration, from the simulator's
    // start positions: the counts an unshaped print ends with.
    CommandedMotion motion;
    motion.run(file);
    expect_steppers_where_the_file_ends(motion, [&](const std::string& stepper) {
        return parse_steps_answer(operator_request("poke steps " + stepper));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Shapers, InputShaperSimTest,
    ::testing::Values(ShaperCase{"mzv", "\n[input_shaper]\nshaper_freq_x: 48\nshaper_freq_y: 41\n"},
                      ShaperCase{"mixed", "\n[input_shaper]\nshaper_type_x: 3hump_ei\nshaper_freq_x: 35\n"
                                          "shaper_type_y: zv\nshaper_freq_y: 60\ndamping_ratio_y: 0.2\n"}),
    [](const ::testing::TestParamInfo<ShaperCase>& info) { return std::string(info.param.name); });
