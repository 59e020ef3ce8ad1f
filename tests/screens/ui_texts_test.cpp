#include "screens/ui_texts.h"

#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Texts whose exact bytes are easy to lose: odd spellings, trailing blanks,
// full-width marks, typographic quotes and line breaks.
TEST(UiTextTable, KeepsTheTextsAsTheScreensShowThem)
{
    struct Case {
        int id;
        int language;
        const char* text;
    };
    const Case cases[] = {
        {0, UI_LANGUAGE_ENGLISH, "Language"},
        {0, UI_LANGUAGE_CHINESE, "语言"},
        {12, UI_LANGUAGE_ENGLISH, "X Axis Detction"},
        {66, UI_LANGUAGE_ENGLISH, "Homing Plese Wait..."},
        {73, UI_LANGUAGE_ENGLISH, "Are you sure you want to probe hotbed？"},
        {93, UI_LANGUAGE_CHINESE, "固件版本"},
        {105, UI_LANGUAGE_ENGLISH, "Detecting the resonance,don't touch the Printer. "},
        {105, UI_LANGUAGE_CHINESE, "机器正在共振检测\n请不要触碰机器"},
        {111, UI_LANGUAGE_ENGLISH,
         "System restoring，please don’t power off. Automatically restart after completion."},
        {178, UI_LANGUAGE_ENGLISH,
         "X-axis zeroing failed,\n possible cause:\n1. The X-axis limit sensor is abnormal. Please check the sensor "
         "and  wiring\n2. The X-axis motor is abnormal, please check the motor and wiring"},
        {206, UI_LANGUAGE_CHINESE, "振动结束后点击“完成”退出"},
        {226, UI_LANGUAGE_ENGLISH, "File download in progress\n           please wait"},
        {233, UI_LANGUAGE_ENGLISH, "Firmware verification\nplease wait"},
        {233, UI_LANGUAGE_CHINESE, "固件校验中，请稍等"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ui_text_table[c.language][c.id], c.text) << "id " << c.id << " language " << c.language;

    for (int language : {UI_LANGUAGE_CHINESE, UI_LANGUAGE_ENGLISH}) {
        for (int id = 0; id < UI_TEXT_IDS; ++id) {
            const char* text = ui_text_table[language][id];
            if (id < UI_TEXTS_USED)
                EXPECT_TRUE(text != nullptr && text[0] != '\0') << "id " << id << " language " << language;
            else
                EXPECT_EQ(text, nullptr) << "id " << id << " language " << language;
        }
    }
}

struct LanguageTest : ::testing::Test {
    TempDeviceRoot root;
    UiScreens screens;
    ~LanguageTest() override { ui_language = UI_LANGUAGE_ENGLISH; }
};

int heard = 0;
void hearing_listener(int)
{
    ++heard;
}

// The start-up's choice: values above 1 are Chinese, the listeners and the
// main screen's refresh run, and the host is told nothing (it read the value).
TEST_F(LanguageTest, StartUpChoiceRunsTheListenersAndSendsNothing)
{
    struct Case {
        int value;
        int language;
        const char* title;
    };
    const Case cases[] = {{7, 0, "语言"}, {1, 1, "Language"}, {0, 0, "语言"}, {255, 0, "语言"}, {2, 0, "语言"}};
    ASSERT_EQ(ui_language_listen(hearing_listener), 0);
    int refreshes = 0;
    lv_obj_add_event_cb(
        ui_main_screen_obj(), [](lv_event_t* e) { ++*static_cast<int*>(lv_event_get_user_data(e)); },
        LV_EVENT_REFRESH, &refreshes);
    screens.show("language");
    for (const Case& c : cases) {
        int before = heard;
        ui_language_set(c.value);
        EXPECT_EQ(ui_language, c.language) << c.value;
        EXPECT_EQ(heard, before + 1) << c.value;
        screens.ui.advance(10);
        EXPECT_NE(UiHarness::find_by_text(c.title), nullptr) << c.value;
    }
    EXPECT_EQ(refreshes, 5);
    EXPECT_TRUE(ui_sent_gcode().empty());
    EXPECT_EQ(ui_runtime_state().language, 0);
}

// The user's choice on the language page is kept by the host: M8804 with the
// row's language, then M8800, also when the language does not change; each
// click is heard.
TEST_F(LanguageTest, ThePageHasTheHostKeepTheChoice)
{
    struct Case {
        const char* row;
        int language;
        const char* title;
    };
    const Case cases[] = {{"English", 1, "Language"}, {"简体中文", 0, "语言"}, {"简体中文", 0, "语言"},
                          {"English", 1, "Language"}};
    ui_language_set(1);
    screens.show("language");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ui_sent_gcode();
        int clicks = buzzer_record().requests;
        ASSERT_TRUE(screens.tap_text(c.row));
        EXPECT_EQ(ui_language, c.language);
        EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8804 S" + std::to_string(c.language), "M8800"}));
        EXPECT_EQ(buzzer_record().requests, clicks + 1);
        EXPECT_EQ(buzzer_record().ticks, 10);
        screens.ui.advance(10);
        EXPECT_NE(UiHarness::find_by_text(c.title), nullptr);
        // The chosen row's mark is the one shown.
        lv_obj_t* mark = UiHarness::find_by_img_src("S:/app/resources/images/language_select.png");
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(lv_obj_get_parent(mark), lv_obj_get_parent(UiHarness::find_by_text(c.row)));
    }
    // Back leaves for the main screen.
    ASSERT_NE(UiHarness::find_by_img_src("S:/app/resources/images/setting_back_icon.png"), nullptr);
    screens.ui.tap(UiHarness::find_by_img_src("S:/app/resources/images/setting_back_icon.png"));
    EXPECT_STREQ(screens.shown(), "main");
}

// The page's 272 x 412 box stands centred on its screen (a screen covers
// the display from its corner): the header 34 pixels down in the box, the
// rows at 180 and 257.
TEST_F(LanguageTest, ThePageStandsCentredOnItsScreen)
{
    screens.show("language");
    struct Case {
        lv_obj_t* obj;
        lv_coord_t y;
    };
    const Case cases[] = {
        {UiHarness::find_by_img_src("S:/app/resources/images/setting_back_icon.png"), 34 + 34},
        {lv_obj_get_parent(UiHarness::find_by_text("简体中文")), 34 + 180},
        {lv_obj_get_parent(UiHarness::find_by_text("English")), 34 + 257},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.obj, nullptr);
        lv_area_t a;
        lv_obj_get_coords(c.obj, &a);
        EXPECT_EQ(a.y1, c.y);
    }
}

TEST_F(LanguageTest, ListenersBeyondTheTableAreRefused)
{
    EXPECT_EQ(ui_language_listen(nullptr), -1);
    const int screens_own = ui_language_listener_count();
    ASSERT_GE(screens_own, 1);
    int taken = screens_own;
    while (taken < UI_LANGUAGE_LISTENERS_MAX) {
        ASSERT_EQ(ui_language_listen(hearing_listener), 0);
        ++taken;
    }
    EXPECT_EQ(ui_language_listen(hearing_listener), -1);  // the 200th
    EXPECT_EQ(ui_language_listener_count(), UI_LANGUAGE_LISTENERS_MAX);
    int before = heard;
    ui_language_change(0);
    EXPECT_EQ(heard, before + UI_LANGUAGE_LISTENERS_MAX - screens_own);  // the screens' own are the others
}

} // namespace
