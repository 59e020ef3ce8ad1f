// Bad input at the edges against the firmware simulator, through the operator
// channel: a saved mesh profile with a huge height, and a print file with a
// line of 8 MB. Each is refused with its reason, the host thread keeps
// running lines, and M112 still stops the printer afterwards.
#include "tests/app/print_machine_fixture.h"

#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_line_run.h"
#include "sim/operator/operator_watch.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const MESH_SECTIONS = "\n[bed_mesh_probe]\npin: ^PE3\nx_offset: 20\ny_offset: 10\nspeed: 5\n"
                                  "\n[bed_mesh]\nprobe_count: 3\nmesh_min: 40,40\nmesh_max: 120,100\n"
                                  "horizontal_move_z: 1\nspeed: 100\nsplit_delta_z: 0.025\nmove_check_distance: 5\n";

std::string huge_profile()
{
    return "\n[besh_profile_default]\nversion: 1\npoints: 0, 0, 0, 0, 1e300, 0, 0, 0, 0\n"
           "mesh_max: 120, 100\nmesh_min: 40, 40\nalgo: lagrange\nmax_x: 120\nmin_x: 40\nmax_y: 100\n"
           "min_y: 40\nmesh_x_pps: 2\nmesh_y_pps: 2\nx_count: 3\ny_count: 3\n";
}

struct EdgeInputProcessTest : PrintMachineFixture<::testing::Test> {
    // The print machine of ./run.sh with `extra` appended to its configuration.
    void start(const std::string& extra) { start_machine(extra); }

    // M112 is answered and the printer and MCU stop.
    static void expect_m112_stops()
    {
        EXPECT_EQ(operator_request("gcode M112"), "ok");
        std::string status;
        EXPECT_TRUE(wait_until(
            [&] {
                status = operator_request("status", 500);
                return status.find("shutdown=1") != std::string::npos;
            },
            10.0, 50))
            << status;
    }
};

TEST_F(EdgeInputProcessTest, AMeshProfileWithAHugeHeightIsRefusedAndMovesRun)
{
    start(MESH_SECTIONS + huge_profile());
    EXPECT_TRUE(wait_until(
        [this] {
            return printer->output().find("bed_mesh: profile [ default ] not loaded: points holds a value beyond "
                                          "100 mm") != std::string::npos;
        },
        5.0, 20))
        << printer->output();
    EXPECT_EQ(run("G28").back(), "ok");
    // Over the mesh's area: with the profile installed this move never ended.
    EXPECT_EQ(run("G1 X60 Y60 Z5 F3000", 30).back(), "ok");
    EXPECT_EQ(run("M400", 30).back(), "ok");
    expect_m112_stops();
}

TEST_F(EdgeInputProcessTest, APrintFileLineOf8MegabytesEndsThePrintInErrorNamingIt)
{
    start("");
    root.write_file("/mnt/UDISK/long.gcode", "M117 before\n;" + std::string(8u << 20, 'x') + "\nM117 after\n");
    EXPECT_EQ(run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/long.gcode").back(), "ok");
    std::map<std::string, std::string> fields;
    EXPECT_TRUE(wait_until(
        [&] {
            fields = print_fields(operator_request("status", 500));
            return fields["state"] == "5";  // error
        },
        20.0, 50))
        << operator_request("status", 500);
    EXPECT_EQ(fields["message"], "line_2_is_longer_than_65536_bytes");  // the status answer joins words with "_"
    EXPECT_EQ(root.read_file("/mnt/UDISK/log").find("manual control cmd : M117 after"), std::string::npos);
    expect_m112_stops();
}

}  // namespace
