// The whole interface end to end, as one user takes it from power-on to
// Wi-Fi: each step on the printer program, mcu-sim and the simulated devices
// of one fresh root, seen through the screen and compared with its reviewed
// screenshots.
#include "tests/app/ui_walkthrough_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST_F(UiWalkthroughTest, FromPowerOnToWifi)
{
    power_on();
    browse_print_tab();
    open_fixture_preview();
    print_fixture();
    pause_resume_to_complete();
    change_settings();
    join_wifi();
    chinese_and_back();
    restart_keeps_settings();
}

} // namespace
