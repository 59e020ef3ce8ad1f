// The running printer's camera: the cloud client's start-up starts the scan,
// which opens the simulated camera of the print machine; a camera pulled and
// another plugged in through the operator channel is closed and the new one
// opened with the format it lists.
#include "tests/app/print_machine_fixture.h"

namespace {

struct CameraProcessTest : PrintMachineFixture<::testing::Test> {
    void SetUp() override { start_machine(); }

    bool logged(const std::string& text) { return root.read_file("/mnt/UDISK/log").find(text) != std::string::npos; }
};

TEST_F(CameraProcessTest, FindsTheCameraAndTheOnePluggedInAfterARemoval)
{
    ASSERT_TRUE(wait_until([&] { return logged("camera init video0#"); }, 30, 50));
    EXPECT_TRUE(logged("width 1280 height 720 pixelformat 34363248")) << "H.264 at 1280 x 720 when listed";

    ASSERT_EQ(operator_request("pull camera video0"), "ok");
    ASSERT_TRUE(wait_until([&] { return logged("camera deinit#"); }, 30, 50));
    ASSERT_EQ(operator_request("plug camera video1 formats=yuyv"), "ok");
    ASSERT_TRUE(wait_until([&] { return logged("camera init video1#"); }, 30, 50));
    EXPECT_TRUE(logged("width 640 height 480 pixelformat 56595559")) << "else YUYV at 640 x 480";
    EXPECT_EQ(operator_request("pull camera video9").rfind("error", 0), 0u);
}

} // namespace
