// Screenshots of the popups and the input screens as the user sees them:
// the whole interface drawn by the library onto the device's 480 x 272
// panel turned by software, through the display port into the simulated
// framebuffer, saved by the framebuffer's screenshot and compared with
// its reviewed picture (tests/screens/reference; scripts/ui-references.sh
// rewrites them for review).
#include "screens/popups/ui_keypad.h"
#include "screens/popups/ui_entry_screen.h"
#include "tests/screens/ui_screenshot_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Draws each popup or input screen in turn and compares the panel with the picture named after its
// case. The picture files the interface needs are listed once and handed to the screenshot base,
// which the test then uses for passes and comparisons. Each case puts up its own screen, gets one
// more pass, is compared, and is then cleared away by dismissing the popups and returning to the
// main screen. The cases share one interface, so that cleanup is what keeps one picture out of the
// next.
struct PopupScreenshot : ::testing::Test, UiScreenshot {
    static const std::vector<std::string>& shown_pictures()
    {
        static std::vector<std::string> names;
        // Filled on the first call only. The static list outlives the fixtures, so the reference
        // given to the base constructor stays valid.
        if (names.empty()) {
            names = popup_pictures();
            for (const char* name : {"68.png", "69.png", "210.png", "211.png"})
                names.push_back(name);
            // 105.png to 196.png without 119.png, which adds 91 names.
            for (int n = 105; n <= 196; ++n)
                if (n != 119)
                    names.push_back(std::to_string(n) + ".png");
        }
        return names;
    }
    PopupScreenshot() : UiScreenshot(shown_pictures()) {}
};

struct ShotCase {
    const char* name;
    std::function<void(PopupScreenshot&)> show;
};

TEST_F(PopupScreenshot, PopupsAndInputScreens)
{
    const ShotCase cases[] = {
        {"popup_notice",
         [](PopupScreenshot& t) {
             ui_popup_show_notice(nullptr, ui_text(163), nullptr);
             t.pass();
         }},
        {"popup_confirm",
         [](PopupScreenshot& t) {
             ui_popup_show_confirm(nullptr, ui_text(42), nullptr, nullptr, ui_text(40));
             t.pass();
         }},
        {"popup_fan",
         [](PopupScreenshot& t) {
             ui_popup_show_fan(nullptr, nullptr, nullptr);
             t.pass();
         }},
        {"popup_z_offset",
         [](PopupScreenshot& t) {
             ui_printing_z_offset = 4.98;
             ui_popup_show_z_offset(nullptr, nullptr);
             // The request becomes a box in this pass; the widgets clicked below exist only after
             // it.
             t.pass();
             lv_event_send(ui_popup_ring_state().widgets->extra[1], LV_EVENT_CLICKED, nullptr);
             lv_event_send(ui_popup_ring_state().widgets->extra[2], LV_EVENT_CLICKED, nullptr);
         }},
        {"keyboard_letters",
         [](PopupScreenshot& t) {
             ui_entry_return_screen = ui_main_screen_obj();
             lv_disp_load_scr(ui_keyboard_screen);
             t.pass();
             lv_textarea_set_text(ui_keyboard_textarea, "wifi");
             lv_event_send(ui_keyboard_key(9), LV_EVENT_CLICKED, nullptr);  // "pqrs"
         }},
        {"keyboard_digits",
         [](PopupScreenshot& t) {
             ui_entry_return_screen = ui_main_screen_obj();
             lv_disp_load_scr(ui_keyboard_screen);
             t.pass();
             lv_textarea_set_text(ui_keyboard_textarea, "pass");
             // The order matters: this key changes the layout, and only then does index 1 stand
             // for the digit.
             lv_event_send(ui_keyboard_key(4), LV_EVENT_CLICKED, nullptr);  // "numkb"
             lv_event_send(ui_keyboard_key(1), LV_EVENT_CLICKED, nullptr);  // "1"
         }},
        {"keypad",
         [](PopupScreenshot& t) {
             ui_entry_return_screen = ui_main_screen_obj();
             ui_keypad_value = 210;
             lv_disp_load_scr(ui_keypad_screen);
             t.pass();
         }},
    };
    for (const ShotCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.show(*this);
        // Some cases click after their own pass, so this one lets those changes be drawn before
        // the comparison.
        pass();
        EXPECT_TRUE(shows_as(c.name));
        ui_popup_dismiss_all();
        lv_disp_load_scr(ui_main_screen_obj());
        pass();
    }
}

} // namespace
