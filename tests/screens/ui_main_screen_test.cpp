// The main screen's tab view: choosing a tab by its icon or by the bar
// itself, what it hands the host, the bar's icons and names, and the
// language change that redraws the bar without a command.
#include "screens/ui_main_screen.h"

#include "platform/buzzer.h"
#include "screens/ui_texts.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/screens/ui_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const ACTIVE[UI_MAIN_TABS] = {"S:/app/resources/images/20.png", "S:/app/resources/images/22.png",
                                          "S:/app/resources/images/24.png"};
const char* const INACTIVE[UI_MAIN_TABS] = {"S:/app/resources/images/21.png", "S:/app/resources/images/23.png",
                                            "S:/app/resources/images/25.png"};

// The bar as the user sees it: each icon's picture and each label's text.
void expect_bar(int active, const char* const names[UI_MAIN_TABS])
{
    for (int tab = 0; tab < UI_MAIN_TABS; ++tab) {
        SCOPED_TRACE("tab " + std::to_string(tab));
        EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(ui_main_tab_icon(tab))),
                     tab == active ? ACTIVE[tab] : INACTIVE[tab]);
        EXPECT_STREQ(lv_label_get_text(ui_main_tab_label(tab)), tab == active ? names[tab] : "");
    }
}

const char* const ENGLISH[UI_MAIN_TABS] = {"Print", "Tools", "Settings"};
const char* const CHINESE[UI_MAIN_TABS] = {"打印", "工具", "设置"};

} // namespace

TEST(UiMainScreen, StartsOnThePrintTabWithItsName)
{
    UiScreens screens;
    EXPECT_STREQ(screens.shown(), "main");
    EXPECT_EQ(lv_tabview_get_tab_act(ui_main_screen), UI_MAIN_TAB_PRINT);
    expect_bar(UI_MAIN_TAB_PRINT, ENGLISH);
    for (int tab = 0; tab < UI_MAIN_TABS; ++tab)
        EXPECT_NE(ui_main_tab_page(tab), nullptr);
    EXPECT_EQ(ui_main_tab_page(UI_MAIN_TABS), nullptr);
    // Black and opaque: nothing of the display shows through the empty pages.
    EXPECT_EQ(lv_obj_get_style_bg_opa(ui_main_screen, LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_bg_color(ui_main_screen, LV_PART_MAIN).full & 0xFFFFFFu, 0u);
}

TEST(UiMainScreen, ChoosingATabSetsAbsoluteExtrusionAndRedrawsTheBar)
{
    UiScreens screens;
    // The icons cover the bar's buttons: a press on one reaches the bar
    // and chooses the button under it, as a press on the bar itself does.
    struct Step {
        const char* name;
        int tab;
    } steps[] = {
        {"Settings", UI_MAIN_TAB_SETTINGS},
        {"Tools", UI_MAIN_TAB_TOOLS},
        {"Print", UI_MAIN_TAB_PRINT},
        {"Tools again", UI_MAIN_TAB_TOOLS},
        {"Settings from Tools", UI_MAIN_TAB_SETTINGS},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ui_sent_gcode();
        int clicks = buzzer_record().requests;
        // The icon lies over the bar's button of the same tab.
        lv_area_t button;
        lv_btnmatrix_get_btn_area(lv_tabview_get_tab_btns(ui_main_screen), static_cast<uint16_t>(s.tab), &button);
        lv_point_t centre = UiHarness::centre(ui_main_tab_icon(s.tab));
        EXPECT_TRUE(centre.x >= button.x1 && centre.x <= button.x2 && centre.y >= button.y1 && centre.y <= button.y2);
        screens.ui.tap(ui_main_tab_icon(s.tab));
        EXPECT_EQ(lv_tabview_get_tab_act(ui_main_screen), s.tab);
        // The Tools tab has no Filament sub-tab yet: every tab is absolute.
        EXPECT_EQ(ui_sent_gcode(), Lines{"M82"});
        EXPECT_EQ(buzzer_record().requests, clicks + 1);
        EXPECT_STREQ(screens.shown(), "main");
        expect_bar(s.tab, ENGLISH);
    }
}

TEST(UiMainScreen, LanguageChangeRedrawsTheActiveNameWithoutACommand)
{
    UiScreens screens;
    screens.ui.tap(ui_main_tab_icon(UI_MAIN_TAB_SETTINGS));
    ASSERT_EQ(lv_tabview_get_tab_act(ui_main_screen), UI_MAIN_TAB_SETTINGS);
    ui_sent_gcode();
    int clicks = buzzer_record().requests;
    struct Case {
        int language;
        const char* const* names;
    } cases[] = {{UI_LANGUAGE_CHINESE, CHINESE}, {UI_LANGUAGE_ENGLISH, ENGLISH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ui_language_set(c.language);
        screens.pass();
        expect_bar(UI_MAIN_TAB_SETTINGS, c.names);
        EXPECT_EQ(ui_sent_gcode(), Lines{});
        EXPECT_EQ(buzzer_record().requests, clicks);
        EXPECT_EQ(lv_tabview_get_tab_act(ui_main_screen), UI_MAIN_TAB_SETTINGS);
    }
}
