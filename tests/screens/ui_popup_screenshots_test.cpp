// Screenshots of the popups and the input screens as the user sees them:
// the whole interface drawn by the library onto the device's 480 x 272
// panel turned by software, through the display port into the simulated
// framebuffer, saved by the framebuffer's screenshot and compared with
// its reviewed picture (tests/screens/reference; scripts/ui-references.sh
// rewrites them for review).
#include "screens/ui_keyboard.h"
#include "screens/ui_keypad.h"
#include "screens/ui_entry_screen.h"
#include "screens/ui_popup_dialogs.h"

#include "host/command_queues.h"
#include "platform/buzzer.h"
#include "platform/device_path.h"
#include "screens/ui_runtime.h"
#include "sim/devices/device_layout.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/support/reference_image.h"
#include "tests/support/ui_drawn_screen.h"
#include "ui/lvgl/img/lv_img_decoder.h"
#include "ui/ui_fbdev.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Puts each popup and input screen on the simulated panel in turn and compares the saved picture
// with its reference. A case's show function opens the screen and may press keys, pass() lets the
// interface catch up, and shows_as() draws, saves and compares. The fixture lays out the device
// root, pictures and framebuffer before the display is made. One interface serves all the cases,
// so the loop clears the popups and returns to the main screen after each.
struct PopupScreenshot : ::testing::Test {
    TempDeviceRoot root;
    // The comma expression only serves to run the steps in order as a member initialiser: after
    // root exists and before screen is built. The /dev directory has to be made before the
    // framebuffer in it; the stored value is just true.
    bool pictures = (lay_out_pictures(root, popup_pictures()), lay_out_pictures(root, entry_pictures()),
                     device_make_dirs("/dev"), sim_framebuffer_create("/dev/fb0"), true);
    // Members are destroyed in reverse order, so FreeType is shut down after screen has gone and
    // while the files under root still exist.
    struct Fonts {
        ~Fonts() { lv_freetype_destroy(); }
    } fonts;
    // The panel is landscape, and the quarter turn gives the interface a portrait area 272 wide
    // and 480 high.
    UiDrawnScreen screen{480, 272, LV_DISP_ROT_270};

    static const std::vector<std::string>& entry_pictures()
    {
        static std::vector<std::string> names;
        // Filled at the first call only; later fixtures get the same list. The four single names
        // and 105 to 196 without 119 (91 names) make 95.
        if (names.empty()) {
            names = {"68.png", "69.png", "210.png", "211.png"};
            for (int n = 105; n <= 196; ++n)
                if (n != 119)
                    names.push_back(std::to_string(n) + ".png");
        }
        return names;
    }

    PopupScreenshot()
    {
        // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(sim_lay_out_font());
        // A null source drops every cached image, so nothing decoded under an earlier test's root
        // is drawn here.
        lv_img_cache_invalidate_src(nullptr);
        ui_fbdev_init(3);
        // From here on LVGL's drawn areas go through the display port into the framebuffer, which
        // is what shows_as() saves.
        screen.ui().disp()->driver->flush_cb = ui_fbdev_flush;
        register_ui_callbacks();
        ui_command_queue.clear();
        ui_init();
        ui_language = UI_LANGUAGE_ENGLISH;
        // A fixed reading keeps the number in the fan popup equal to the one in its reference.
        ui_popup_links.get_fan_percent = [] { return 60; };
        // The mode is a global that outlives a test, so it is set back before the keys are built.
        ui_keyboard_mode = 0;
        ui_keyboard_build_keys();
    }
    // The body runs before the members are destroyed, so the popups are dismissed while their
    // display still exists. The status bar pointer is cleared so that the global does not outlast
    // its object.
    ~PopupScreenshot() override
    {
        ui_popup_dismiss_all();
        ui_popup_links_reset();
        ui_fbdev_exit();
        ui_core_queue.reset();
        ui_status_bar.obj = nullptr;
        ui_command_queue.clear();
        lv_img_cache_invalidate_src(nullptr);
    }

    void pass()
    {
        ui_update();
        screen.ui().advance(10);
    }

    ::testing::AssertionResult shows_as(const char* name)
    {
        // Changes still waiting to be drawn must reach the framebuffer first, or the picture would
        // show the state before them.
        screen.refresh();
        const std::string shot = root.path("/screen.png");
        if (!sim_framebuffer_save_png(device_path("/dev/fb0"), shot))
            return ::testing::AssertionFailure() << "no screenshot";
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        if (!reference_image::read_png(shot, &pixels, &width, &height))
            return ::testing::AssertionFailure() << "screenshot unreadable";
        return reference_image::matches(UI_SCREENS_REFERENCE_DIR, name, pixels, width, height);
    }
};

struct ShotCase {
    // Serves both as the trace label and as the name of the reference picture.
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
             // Set before the popup opens, so that the two clicks below start from 4.98; the
             // picture shows the state after both.
             ui_printing_z_offset = 4.98;
             ui_popup_show_z_offset(nullptr, nullptr);
             t.pass();
             lv_event_send(ui_popup_ring_state().widgets->extra[1], LV_EVENT_CLICKED, nullptr);
             lv_event_send(ui_popup_ring_state().widgets->extra[2], LV_EVENT_CLICKED, nullptr);
         }},
        {"keyboard_letters",
         [](PopupScreenshot& t) {
             ui_entry_return_screen = ui_main_screen_obj();
             lv_disp_load_scr(ui_keyboard_screen);
             t.pass();
             // Set after the pass, once the screen is loaded, so the key's input follows this
             // text.
             lv_textarea_set_text(ui_keyboard_textarea, "wifi");
             lv_event_send(ui_keyboard_key(9), LV_EVENT_CLICKED, nullptr);  // "pqrs"
         }},
        {"keyboard_digits",
         [](PopupScreenshot& t) {
             ui_entry_return_screen = ui_main_screen_obj();
             lv_disp_load_scr(ui_keyboard_screen);
             t.pass();
             lv_textarea_set_text(ui_keyboard_textarea, "pass");
             // Order matters: this key changes the layout, and only then does key 1 stand for the
             // digit. Each key is looked up anew for its click.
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
        // A further pass, since some cases send clicks after their own; their effects must be in
        // the picture.
        pass();
        // A mismatch is recorded without ending the loop, so one run reports every picture that
        // differs.
        EXPECT_TRUE(shows_as(c.name));
        ui_popup_dismiss_all();
        lv_disp_load_scr(ui_main_screen_obj());
        pass();
    }
}

} // namespace
