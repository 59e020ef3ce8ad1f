// Screenshots of pages as the user sees them, the whole picture set laid
// out: the boxes that name what happened in their title, the factory page
// and its environment dialog, the first-boot cloud page in both languages
// and the welcome page, the guide's self-test steps, the auto-levelling
// page and the Cloud list.
#include "screens/print/ui_cloud_files.h"
#include "screens/print/ui_files.h"
#include "screens/ui_settings.h"
#include "sim/pictures/picture_table.h"
#include "tests/screens/ui_screenshot_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& every_picture()
{
    static std::vector<std::string> names;
    if (names.empty()) {
        size_t count = 0;
        const sim_pictures::PictureSpec* table = sim_pictures::picture_table(&count);
        for (size_t i = 0; i < count; ++i)
            names.emplace_back(table[i].name);
    }
    return names;
}

struct PageScreenshot : ::testing::Test, UiScreenshot {
    const uint8_t cloud_env = ui_settings.ui_cloud_env;
    PageScreenshot() : UiScreenshot(every_picture()) {}
    ~PageScreenshot() override
    {
        ui_cloud_files_reset();
        ui_language = UI_LANGUAGE_ENGLISH;
        ui_settings.ui_cloud_env = cloud_env;
    }
    void show(const char* page)
    {
        lv_disp_load_scr(ui_screen_named(page));
        pass();
    }
};

struct PageCase {
    const char* name;
    std::function<void(PageScreenshot&)> show;
    std::vector<reference_image::LiveArea> live = {};
};

// The factory page's storage row: the store of the machine the test runs on.
const std::vector<reference_image::LiveArea> FACTORY_LIVE = {{10, 138, 252, 44, "storage use"}};

bx_recommend_list_t seven_files()
{
    bx_recommend_list_t list{};
    for (int i = 1; i <= 7; ++i)
        std::snprintf(list.entries[list.count++].file_name, sizeof list.entries[0].file_name, "model-%d.gcode", i);
    return list;
}

TEST_F(PageScreenshot, Pages)
{
    const PageCase cases[] = {
        {"popup_material_breakage", [](PageScreenshot&) { ui_popup_show_ok(ui_text(136), ui_text(137), nullptr); }},
        {"popup_levelling_failed",
         [](PageScreenshot&) { ui_popup_show_fault(ui_text(121), ui_text(186), nullptr, ui_text(179), 1); }},
        {"factory",
         [](PageScreenshot& t) {
             ui_settings.ui_cloud_env = 0;
             t.show("factory");
         },
         FACTORY_LIVE},
        {"boot_cloud", [](PageScreenshot& t) { t.show("boot_cloud"); }},
        {"boot_cloud_chinese",
         [](PageScreenshot& t) {
             ui_language_set(UI_LANGUAGE_CHINESE);
             t.show("boot_cloud");
         }},
        // The logo where a titled page has its title bar: no bar across it.
        {"boot_welcome", [](PageScreenshot& t) { t.show("boot_welcome"); }},
        {"guide_selftest", [](PageScreenshot& t) { t.show("guide_selftest"); }},
        {"autolevel", [](PageScreenshot& t) { t.show("autolevel"); }},
        {"cloud_list",
         [](PageScreenshot& t) {
             ui_files_show_browser();
             // The Cloud tab chosen, as a tap on its picture does.
             lv_tabview_set_act(ui_files.browser, UI_FILES_TAB_CLOUD, LV_ANIM_OFF);
             lv_event_send(ui_files.browser, LV_EVENT_VALUE_CHANGED, nullptr);
             ui_cloud_files_set_list(seven_files());
             t.pass();
         }},
        // Last: the dialog stays on the top layer until its confirm button.
        {"factory_environment",
         [](PageScreenshot& t) {
             ui_settings.ui_cloud_env = 0;
             t.show("factory");
             // A click on the environment button (the panel is turned: no tap).
             lv_event_send(lv_obj_get_parent(UiHarness::find_by_text("测试环境:测试")), LV_EVENT_CLICKED, nullptr);
         },
         FACTORY_LIVE},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.show(*this);
        pass();
        EXPECT_TRUE(shows_as(c.name, c.live));
        ui_popup_dismiss_all();
        ui_language_set(UI_LANGUAGE_ENGLISH);
        lv_disp_load_scr(ui_main_screen_obj());
        pass();
    }
}

} // namespace
