// The device root's interface font comes from the system's font package,
// laid out when the root is; a font already in the root stays.
#include "sim/devices/device_layout.h"

#include "platform/device_path.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(DeviceLayoutFont, TheSystemFontBecomesTheInterfaceFont)
{
    TempDeviceRoot root;
    ASSERT_TRUE(sim_lay_out_font());
    const std::string font = root.path("/app/resources/fonts/font.ttf");
    EXPECT_EQ(std::filesystem::file_size(font), std::filesystem::file_size(SIM_SYSTEM_FONT));
    EXPECT_EQ(root.read_file("/app/resources/fonts/font.ttf").substr(0, 4), "ttcf");  // a TrueType collection

    // A second lay-out (every ./run.sh lays the root out) keeps what is there.
    root.write_file("/app/resources/fonts/font.ttf", "a font of the user's own");
    EXPECT_TRUE(sim_lay_out_font());
    EXPECT_EQ(root.read_file("/app/resources/fonts/font.ttf"), "a font of the user's own");
}
