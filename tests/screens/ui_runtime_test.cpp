#include "screens/ui_runtime.h"

#include "screens/settings/ui_fwupdate.h"
#include "tests/params/params_fixture.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct UiRuntimeTest : ::testing::Test {
    TempDeviceRoot root;
};

// Every screen exists once ui_init returns; the main screen is shown with the
// status bar above it on the top layer.
TEST_F(UiRuntimeTest, BuildsEveryScreenAndShowsTheMainScreen)
{
    UiScreens screens;
    EXPECT_STREQ(screens.shown(), "main");
    for (const char* name : {"boot_language", "boot_network", "guide_start", "guide_test_print", "main", "printing",
                             "support", "devinfo", "move", "language", "keypad", "keyboard", "vibration", "wifi",
                             "network", "boot_cloud", "pid", "wifi_attr", "factory", "selftest_step1",
                             "selftest_step2", "selftest_step3"}) {
        lv_obj_t* screen = ui_screen_named(name);
        ASSERT_NE(screen, nullptr) << name;
        EXPECT_EQ(lv_obj_get_parent(screen), nullptr) << name;
        EXPECT_EQ(lv_obj_get_style_width(screen, LV_PART_MAIN), 272) << name;
        EXPECT_EQ(lv_obj_get_style_height(screen, LV_PART_MAIN), std::string(name) == "language" || std::string(name) == "wifi" ? 412 : 480)
            << name;
        EXPECT_FALSE(lv_obj_has_flag(screen, LV_OBJ_FLAG_SCROLLABLE)) << name;
    }
    ASSERT_NE(ui_status_bar.obj, nullptr);
    EXPECT_EQ(lv_obj_get_parent(ui_status_bar.obj), lv_layer_top());
    EXPECT_FALSE(lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(ui_runtime_state().initialised);
}

// M8822 through the host's parameter module: the hook only queues on the
// host's thread; the next pass hides the status bar and opens the wizard.
struct UiHostTest : ParamsFixture {
    UiScreens screens;
};

TEST_F(UiHostTest, SelfTestCommandOpensTheWizardAtTheNextPass)
{
    start();
    run("M8822");
    EXPECT_STREQ(screens.shown(), "main");
    screens.pass();
    EXPECT_STREQ(screens.shown(), "selftest_step1");
    EXPECT_TRUE(lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN));
    EXPECT_STREQ(ui_runtime_state().active_screen, "selftest_step1");
    EXPECT_TRUE(ui_runtime_state().status_bar_hidden);
}

// The printing and vibration pages keep each pass to the first steps: the
// core queue still runs, the later screens' events wait for another screen.
TEST_F(UiRuntimeTest, BusyPagesLetOnlyTheFirstGroupRun)
{
    UiScreens screens;
    LogCapture log;
    for (const char* busy : {"printing", "vibration"}) {
        SCOPED_TRACE(busy);
        screens.show(busy);
        log.clear();
        ui_fwupdate_request_ota();  // a later group's event
        for (int i = 0; i < 5; ++i)
            screens.pass();
        EXPECT_TRUE(log.messages("ui_support_device_info").empty());
        EXPECT_TRUE(ui_busy_page_active());

        ui_core_on_host_event(nullptr);  // the first group's
        screens.pass();
        EXPECT_STREQ(screens.shown(), "selftest_step1");
        EXPECT_FALSE(ui_busy_page_active());
        // Off the busy page the waiting request runs (and fails: no store).
        auto messages = log.messages("ui_support_device_info");
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.back().find("firmware update failed: 10804"), std::string::npos) << messages.back();
    }
}

TEST_F(UiRuntimeTest, OtherHostEventsAndFullQueuesAreDropped)
{
    UiScreens screens;
    int not_null = 1;
    ui_core_on_host_event(&not_null);
    ScreenQueue& queue = ui_core_queue;
    EXPECT_EQ(queue.used(), 0u);
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(queue.put(5));
    EXPECT_FALSE(queue.put(UI_CORE_EVENT_SELF_TEST));  // full: dropped, not waiting
    screens.pass();
    EXPECT_EQ(queue.used(), 0u);
    EXPECT_STREQ(screens.shown(), "main");  // the ignored events opened nothing
}

// The key click follows the key-sound setting, read at each click.
TEST_F(UiRuntimeTest, KeyClickFollowsTheKeySoundSetting)
{
    UiScreens screens(0);
    screens.show("language");
    int before = buzzer_record().requests;
    ASSERT_TRUE(screens.tap_text("English"));
    EXPECT_EQ(buzzer_record().requests, before);
    ui_key_sound_enabled = 1;
    screens.show("language");
    ASSERT_TRUE(screens.tap_text("English"));
    EXPECT_EQ(buzzer_record().requests, before + 1);
    EXPECT_EQ(buzzer_record().type, 0);
    EXPECT_EQ(buzzer_record().ticks, 10);
}

TEST_F(UiRuntimeTest, WaitSpinnerTurnsOnceEveryOneAndAHalfSecondsForEver)
{
    UiScreens screens;
    lv_obj_t* wait = lv_img_create(lv_scr_act());
    lv_img_set_src(wait, "S:/app/resources/images/wait_img.png");
    ui_wait_spinner_start(wait);
    struct Case {
        uint32_t after_ms;  // since the previous case
        uint16_t angle;
    };
    for (const Case& c : {Case{750, 1800}, Case{375, 2700}, Case{1500 * 3, 2700}}) {
        screens.ui.advance(c.after_ms);
        // Within two loop steps of the turn (the animation starts at the next step).
        EXPECT_NEAR(lv_img_get_angle(wait), c.angle, 60) << c.after_ms;
    }
}

TEST_F(UiRuntimeTest, FirstBootOpensTheLanguagePageWithoutTheStatusBar)
{
    UiScreens screens;
    ui_show_first_boot_guide();
    EXPECT_STREQ(screens.shown(), "boot_language");
    EXPECT_TRUE(lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN));
    EXPECT_STREQ(ui_runtime_state().active_screen, "boot_language");
    EXPECT_TRUE(ui_runtime_state().status_bar_hidden);
}

TEST_F(UiRuntimeTest, PrintingPageIsShownAtTheNextPassWhenAskedFromAnyThread)
{
    UiScreens screens;
    std::thread asker([] { ui_printing_prepare(); });
    asker.join();
    EXPECT_STREQ(screens.shown(), "main");
    screens.pass();
    EXPECT_STREQ(screens.shown(), "printing");
    EXPECT_STREQ(ui_runtime_state().active_screen, "printing");
}

} // namespace
