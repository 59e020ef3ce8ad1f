// The walk-through's later steps: the Settings tab, Wi-Fi, the language and
// a restart.
#include "tests/app/ui_walkthrough_fixture.h"

using namespace touch_screen;

void UiWalkthroughTest::change_settings() {}
void UiWalkthroughTest::join_wifi() {}
void UiWalkthroughTest::chinese_and_back() {}
void UiWalkthroughTest::restart_keeps_settings() {}
