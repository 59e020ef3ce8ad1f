// The first-boot pages: language and area choices and what they persist,
// the network list with password entry against the simulated radio, the
// skip and next buttons, and the welcome button that ends the first boot.
#include "screens/setup/ui_boot.h"

#include "screens/popups/ui_keyboard.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "screens/network/ui_wifi.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/support/simulated_wifi.h"
#include "tests/support/ui_measured_labels.h"
#include "ui/lvgl/font/lv_text_layout.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture for the first-boot pages over the simulated radio. Its tests call start() themselves
// instead of relying on a SetUp, so that access points, pictures and measured labels can be in
// place before the screens are built. They then tap widgets and compare the screen shown and the
// G-code queued since the last ui_sent_gcode(), which hands over the lines and empties the record.
class FirstBoot : public SimulatedWifi {
protected:
    std::unique_ptr<UiScreens> screens;
    // Simulated time per poll: a 3 s wait inside the code under test passes in 30 polls.
    static constexpr uint64_t CLOCK_STEP_MS = 100;

    void TearDown() override
    {
        // The screens go first, the reverse of start(), so that no widget outlives the radio it
        // shows.
        screens.reset();
        // The language is a global that outlives the screens; without this a test that stopped in
        // language 0 would hand it to the next one.
        ui_language = 1;
        SimulatedWifi::TearDown();
    }
    void start(bool with_wifi)
    {
        if (with_wifi) {
            start_manager(1);
            add_interface();
            // The clock moves before the state is read, so the manager's timed steps can come due
            // between two polls. The screens are built once it reports disconnected.
            ASSERT_TRUE(wait_until([&] {
                clock.advance_ms(CLOCK_STEP_MS);
                return qm_wlan_get_state() == QM_WLAN_STATE_DISCONNECTED;
            }));
        }
        screens = std::make_unique<UiScreens>();
        // Also a global. Starting from 0 makes a tap on area row 1 a real change, so the value
        // read back afterwards can't be a leftover.
        ui_settings.ui_cloud_area = 0;
        ui_show_first_boot_guide();
        screens->pass();
        // Drops what building and opening the pages queued; the first comparison of a test then
        // sees its own taps alone.
        ui_sent_gcode();
    }
    const UiBootWidgets& w() { return ui_boot_widgets(); }
    // Each poll moves the clock, runs one screen pass and then asks done(), so the condition sees
    // the effects of that same pass. Gives false when the time runs out, which callers turn into
    // an assertion.
    bool passes_until(const std::function<bool()>& done, double seconds = 10.0)
    {
        return wait_until([&] {
            clock.advance_ms(CLOCK_STEP_MS);
            screens->pass();
            return done();
        }, seconds);
    }
    // Both halves are needed: the text alone could stand on a page, and a box alone could carry
    // another notice.
    bool box_shows(int text)
    {
        return ui_popup_ring_state().box != nullptr && UiHarness::find_by_text(ui_text(text)) != nullptr;
    }
    void close_box()
    {
        ui_popup_dismiss_all();
        screens->pass();
    }
};

TEST_F(FirstBoot, LanguageAndAreaAreChosenAndPersisted)
{
    start(false);
    ASSERT_STREQ(screens->shown(), "boot_language");
    struct Case {
        int row;
        const char* title;
    };
    // Row 1 comes last on purpose for what follows: language 1 is then current when Next is
    // tapped, and its expected line is "M8804 S1".
    for (const Case& c : {Case{0, ui_text_table[0][0]}, Case{1, ui_text_table[1][0]}}) {
        SCOPED_TRACE(c.row);
        screens->ui.tap(w().language_rows[c.row]);
        EXPECT_EQ(ui_language, c.row);
        EXPECT_NE(UiHarness::find_by_text(c.title), nullptr) << "every text switches at once";
        EXPECT_FALSE(hidden(w().language_marks[c.row]));
        // With two rows, 1 - row is the other one: choosing row 0 must clear mark 1, and the
        // reverse.
        EXPECT_TRUE(hidden(w().language_marks[1 - c.row]));
        std::vector<std::string> sent = ui_sent_gcode();
        // The row number is the S parameter itself, so row 0 gives "M8804 S0" followed by "M8800".
        // The vector is compared whole, so an extra or a repeated line fails as well.
        EXPECT_EQ(sent, (std::vector<std::string>{"M8804 S" + std::to_string(c.row), "M8800"}));
    }
    screens->ui.tap(w().language_next);
    EXPECT_STREQ(screens->shown(), "boot_area");
    // Next sends the current language once more. The lines of the row tap were already taken in
    // the loop, so these two come from Next.
    EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8804 S1", "M8800"}));

    screens->ui.tap(w().area_rows[1]);
    // The area follows the same pattern as the language: the row number is both the S parameter
    // and the value kept in ui_cloud_area.
    EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8811 S1", "M8800"}));
    EXPECT_EQ(ui_settings.ui_cloud_area, 1);
    EXPECT_FALSE(hidden(w().area_marks[1]));
    EXPECT_TRUE(hidden(w().area_marks[0]));
    screens->ui.tap(w().area_next);
    EXPECT_STREQ(screens->shown(), "boot_network");
}

// The cloud page's hints (install the app, bind the printer) wrap beside
// their pictures: every line within the screen, in either language.
TEST_F(FirstBoot, CloudHintsWrapWithinTheScreen)
{
    // Declared before start() so that it is in force while the labels are built.
    UiMeasuredLabels measured;
    start(false);
    screens->show("boot_cloud");
    for (int language : {UI_LANGUAGE_CHINESE, UI_LANGUAGE_ENGLISH}) {
        ui_language_set(language);
        screens->pass();
        for (int text : {170, 172}) {
            SCOPED_TRACE(ui_text_table[language][text]);
            lv_obj_t* hint = UiHarness::find_by_text(ui_text_table[language][text]);
            ASSERT_NE(hint, nullptr);
            // LVGL works out coordinates lazily; without this the area read next could date from
            // the text of the other language.
            lv_obj_update_layout(hint);
            lv_area_t a;
            lv_obj_get_coords(hint, &a);
            EXPECT_EQ(a.x1, 87);
            // Area ends are inclusive, so from 87 to 271 a hint may be at most 185 pixels wide.
            EXPECT_LE(a.x2, 271);
            // As high as all its lines wrapped at its width: none is cut.
            lv_point_t wrapped;
            // Lays the text out again at the label's own width with no extra letter or line space.
            // wrapped.y is then the height of all its lines, and a label that is lower than this
            // would cut the last ones.
            lv_txt_get_size(&wrapped, lv_label_get_text(hint), lv_obj_get_style_text_font(hint, 0), 0, 0,
                            lv_obj_get_width(hint), LV_TEXT_FLAG_NONE);
            EXPECT_LE(wrapped.x, lv_obj_get_width(hint));
            EXPECT_EQ(lv_obj_get_height(hint), wrapped.y);
        }
    }
    ui_language_set(UI_LANGUAGE_ENGLISH);
}

TEST_F(FirstBoot, SkipAndNextLeadOnToTheWelcomeAndTheGuide)
{
    struct Case {
        const char* from;
        // A pointer to a member, since the table is written before start() has built the widgets;
        // w().*c.button finds the real button at the moment of the tap.
        lv_obj_t* UiBootWidgets::*button;
        const char* to;
    };
    const Case cases[] = {
        {"boot_network", &UiBootWidgets::network_skip, "boot_welcome"},
        {"boot_network", &UiBootWidgets::network_next, "boot_cloud"},
        {"boot_cloud", &UiBootWidgets::cloud_skip, "boot_welcome"},
        {"boot_cloud", &UiBootWidgets::cloud_next, "boot_welcome"},
    };
    start(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        screens->show(c.from);
        screens->ui.tap(w().*c.button);
        EXPECT_STREQ(screens->shown(), c.to);
    }
    // None of the four page changes may queue G-code. This also leaves the record empty, so the
    // lines compared below belong to the finish button.
    EXPECT_TRUE(ui_sent_gcode().empty());
    screens->show("boot_welcome");
    screens->ui.tap(w().finish);
    EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8808 S1", "M8800"}));
    EXPECT_STREQ(screens->shown(), "guide_start");
}

// The small bar under a page's title marks the title only: on every page it
// stands clear of the page's pictures and texts (the welcome page, without
// a title, has its logo where the bar would be, and no bar).
TEST_F(FirstBoot, TheTitleBarCrossesNothingOnAnyPage)
{
    // The pictures must exist before start() builds the pages: an image without its file has no
    // size, and the comparison below leaves out anything without a width.
    UiPictures pictures{root, {"95.png", "102.png", "103.png", "197.png", "198.png"}};
    start(false);
    const std::string DASH = "S:/app/resources/images/95.png";
    struct Shown {
        lv_obj_t* obj;
        lv_area_t area;
        bool dash;
    };
    // Every shown picture and text of the active screen.
    std::function<void(lv_obj_t*, std::vector<Shown>*)> collect = [&](lv_obj_t* obj, std::vector<Shown>* out) {
        // A hidden object hides its children too, so the walk leaves out the whole branch.
        if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
            return;
        const bool picture = lv_obj_check_type(obj, &lv_img_class);
        if (picture || lv_obj_check_type(obj, &lv_label_class)) {
            Shown s{obj, {}, false};
            lv_obj_get_coords(obj, &s.area);
            if (picture) {
                const void* src = lv_img_get_src(obj);
                // An image source may also be a symbol or a descriptor in memory; the type is
                // tested first because the cast to a path holds for file sources alone. Comparing
                // with the std::string compares the characters, not the pointers.
                s.dash = src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE &&
                         DASH == static_cast<const char*>(src);
            }
            out->push_back(s);
        }
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i)
            collect(lv_obj_get_child(obj, static_cast<int32_t>(i)), out);
    };
    for (const char* page : {"boot_language", "boot_area", "boot_network", "boot_cloud", "boot_welcome"}) {
        SCOPED_TRACE(page);
        screens->show(page);
        screens->pass();
        std::vector<Shown> shown;
        collect(lv_scr_act(), &shown);
        for (const Shown& dash : shown) {
            // A page without the bar makes no comparison at all, which is how the welcome page
            // goes through.
            if (!dash.dash)
                continue;
            for (const Shown& other : shown) {
                if (other.obj == dash.obj || lv_area_get_width(&other.area) <= 0)
                    continue;
                const lv_area_t& a = dash.area;
                const lv_area_t& b = other.area;
                // Two rectangles meet when they overlap on both axes, inclusive ends counted. A
                // bar at y 40 to 43 is clear of a text that starts at 44, but shares a row with
                // one that starts at 43.
                EXPECT_FALSE(a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2)
                    << UiHarness::dump_tree(other.obj);
            }
        }
    }
}

TEST_F(FirstBoot, ASecuredNetworkTakesAPasswordOfEightCharactersOrMore)
{
    struct Case {
        const char* typed;
        bool connects;
        int notice;
    };
    // The refused entries come first and the accepted one last, because the check of the cloud
    // page after the loop needs the connection that the last case leaves behind.
    const Case cases[] = {
        {"123", false, 123},
        {"s3cret-", false, 123},  // seven characters
        {PASSPHRASE, true, 124},
    };
    add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
    start(true);
    screens->show("boot_network");
    qm_wlan_scan();
    ASSERT_TRUE(passes_until([&] { return ui_boot_list_count == 1 && !hidden(w().rows[0]); }));
    EXPECT_STREQ(lv_label_get_text(w().ssid[0]), "HomeNet");
    EXPECT_TRUE(hidden(w().empty_img));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        screens->ui.tap(w().rows[0]);
        ASSERT_STREQ(screens->shown(), "keyboard");
        EXPECT_TRUE(lv_textarea_get_password_mode(ui_keyboard_textarea));
        lv_textarea_set_text(ui_keyboard_textarea, c.typed);
        // Counted before the confirm key, so that a refused password can be shown to have made no
        // further call to the radio.
        size_t calls = sim_network().calls().size();
        // The last key of the keyboard is the one that confirms the entry.
        screens->ui.tap(ui_keyboard_key(UI_KEYBOARD_KEYS - 1));
        EXPECT_STREQ(screens->shown(), "boot_network");
        // Other pages use the same text area: neither the password nor its masked mode may be left
        // in it.
        EXPECT_STREQ(lv_textarea_get_text(ui_keyboard_textarea), "");
        EXPECT_FALSE(lv_textarea_get_password_mode(ui_keyboard_textarea));
        if (c.connects) {
            EXPECT_FALSE(hidden(w().overlay));
            ASSERT_TRUE(passes_until([&] { return box_shows(c.notice); }));
            EXPECT_TRUE(hidden(w().overlay));
            EXPECT_EQ(sim_network().connected_ssid(), "HomeNet");
        } else {
            // A refusal needs one pass and no clock step, as nothing is asked of the radio.
            screens->pass();
            EXPECT_TRUE(box_shows(c.notice));
            EXPECT_EQ(sim_network().calls().size(), calls) << "no connect request";
        }
        // The first two cases expect the same notice; a box left open by the first would satisfy
        // the second.
        close_box();
    }
    // The cloud page shows the network in use.
    screens->ui.tap(w().network_next);
    EXPECT_STREQ(screens->shown(), "boot_cloud");
    EXPECT_STREQ(lv_label_get_text(w().cloud_ssid), "HomeNet");
    EXPECT_TRUE(hidden(w().cloud_qrcode)) << "no registration";
}

} // namespace
