// The network, more-info and area pages: the factory entry's press counting
// on the wall clock, the area change and its machine code, and Reset Network
// against the Wi-Fi manager over the simulated radio.
#include "screens/network/ui_network.h"

#include "net/bx_app.h"
#include "net/bx_app_testing.h"
#include "net/bx_connect_info.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "screens/network/ui_wifi.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/support/simulated_wifi.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_drawn_screen.h"
#include "ui/lvgl/img/lv_img_decoder.h"

#include <cstring>
#include <memory>

namespace {

class NetworkScreen : public SimulatedWifi {
protected:
    std::unique_ptr<UiScreens> screens;

    void TearDown() override
    {
        screens.reset();
        bx_app_set_settings(0, 0, 0);
        // The cloud client keeps what a page had it load for the process:
        // the first-boot cloud page of a later test would show its code.
        bx_app_testing_forget_connect_info();
        SimulatedWifi::TearDown();
    }
    void start_screens()
    {
        screens = std::make_unique<UiScreens>();
        ui_factory_tap_count = 0;
        ui_factory_tap_time = 0;
    }
    const UiNetworkWidgets& w() { return ui_network_widgets(); }

    // A registration for one slot (environment + 2 x area) only.
    void register_slot(int slot, const char* code)
    {
        bx_connect_info_t info{};
        std::snprintf(info.device_id[slot], BX_FIELD_SIZE, "device-%d", slot);
        std::snprintf(info.device_key[slot], BX_FIELD_SIZE, "key-%d", slot);
        std::snprintf(info.machine_code[slot], BX_FIELD_SIZE, "%s", code);
        ASSERT_TRUE(bx_connect_info_write(info, "ca", "cert", "key"));
    }
};

// Each header's title keeps clear of the back icon at the header's left
// end, in both languages (the longest: "WiFi Attributes").
TEST_F(NetworkScreen, HeaderTitlesKeepClearOfTheBackIcon)
{
    UiPictures pictures(root, {"setting_back_icon.png"});
    start_screens();
    for (int language : {UI_LANGUAGE_CHINESE, UI_LANGUAGE_ENGLISH}) {
        ui_language_set(language);
        for (const char* page : {"wifi", "wifi_attr", "network", "network_info", "cloud_area"}) {
            SCOPED_TRACE(std::string(page) + " in language " + std::to_string(language));
            screens->show(page);
            lv_obj_t* icon = UiHarness::find_by_img_src("S:/app/resources/images/setting_back_icon.png");
            ASSERT_NE(icon, nullptr);
            lv_obj_t* header = lv_obj_get_parent(lv_obj_get_parent(icon));
            lv_area_t back;
            lv_obj_get_coords(icon, &back);
            EXPECT_EQ(back.x1, 0);
            EXPECT_EQ(lv_area_get_width(&back), 50);
            // The header's centred labels: the title.
            for (uint32_t i = 0; i < lv_obj_get_child_cnt(header); ++i) {
                lv_obj_t* child = lv_obj_get_child(header, static_cast<int32_t>(i));
                if (!lv_obj_check_type(child, &lv_label_class))
                    continue;
                lv_area_t title;
                lv_obj_get_coords(child, &title);
                EXPECT_GT(title.x1, back.x2) << lv_label_get_text(child);
            }
        }
    }
    ui_language_set(UI_LANGUAGE_ENGLISH);
}

TEST_F(NetworkScreen, EightQuickPressesOnTheAppPictureOpenTheFactoryPage)
{
    // Gaps in seconds before each press after the first, and whether the
    // factory page is open after the last.
    struct Case {
        const char* name;
        std::vector<int> gaps;
        bool opens;
    };
    const Case cases[] = {
        {"eight within a second each", {0, 1, 0, 1, 1, 0, 1}, true},
        {"seven presses only", {0, 1, 0, 1, 1, 0}, false},
        {"a pause of two seconds restarts", {1, 1, 1, 2, 1, 1, 1}, false},
        {"eight after the pause", {1, 1, 1, 2, 1, 1, 1, 1, 1, 0, 1}, true},
        {"the clock set back restarts", {1, 1, 1, -5, 1, 1, 1}, false},
    };
    start_screens();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screens->show("network");
        // A long pause first: the run starts afresh.
        clock.step_wall_us(3600LL * 1000000LL);
        screens->ui.tap(w().factory_spot);
        for (int gap : c.gaps) {
            clock.step_wall_us(static_cast<int64_t>(gap) * 1000000LL);
            screens->ui.tap(w().factory_spot);
        }
        EXPECT_STREQ(screens->shown(), c.opens ? "factory" : "network");
    }
}

TEST_F(NetworkScreen, ChoosingAnAreaPersistsItAndShowsThatSlotsCode)
{
    register_slot(2, "CN-MACHINE-2");
    start_screens();
    ui_settings.ui_cloud_area = 0;
    bx_app_set_settings(0, 0, 0);
    screens->show("network");
    EXPECT_EQ(src_of(w().app_img), "S:/app/resources/images/230.png");
    EXPECT_TRUE(hidden(w().qrcode)) << "the global slot holds no registration";

    screens->ui.tap(w().more);
    ASSERT_STREQ(screens->shown(), "network_info");
    EXPECT_STREQ(lv_label_get_text(w().area_name), ui_text(152));
    screens->ui.tap(w().area_row);
    ASSERT_STREQ(screens->shown(), "cloud_area");
    EXPECT_FALSE(hidden(w().area_marks[0]));
    EXPECT_TRUE(hidden(w().area_marks[1]));
    ui_sent_gcode();

    screens->ui.tap(w().area_rows[1]);
    EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8811 S1", "M8800"}));
    EXPECT_EQ(ui_settings.ui_cloud_area, 1);
    EXPECT_TRUE(hidden(w().area_marks[0]));
    EXPECT_FALSE(hidden(w().area_marks[1]));
    EXPECT_STREQ(lv_label_get_text(w().machine_code), "CN-MACHINE-2");

    screens->ui.tap(w().area_back);
    EXPECT_STREQ(lv_label_get_text(w().area_name), ui_text(153));
    screens->ui.tap(w().info_back);
    ASSERT_STREQ(screens->shown(), "network");
    EXPECT_EQ(src_of(w().app_img), "S:/app/resources/images/227.png");
    EXPECT_FALSE(hidden(w().qrcode));

    // Back to global: that slot is empty, the code goes and the more-info
    // page says it is unknown.
    screens->show("cloud_area");
    screens->ui.tap(w().area_rows[0]);
    EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8811 S0", "M8800"}));
    EXPECT_STREQ(lv_label_get_text(w().machine_code), "--");
    EXPECT_TRUE(hidden(w().qrcode));
}

TEST_F(NetworkScreen, ResetNetworkForgetsEveryNetworkWithWifiLeftOn)
{
    struct Case {
        const char* name;
        int choice;  // button index of the confirm box
        bool forgets;
    };
    add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
    start_manager(1);
    add_interface();
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
    start_screens();
    for (const Case& c : {Case{"cancel", 0, false}, Case{"confirm", 1, true}}) {
        SCOPED_TRACE(c.name);
        if (sim_network().connected_ssid() != "HomeNet")
            connect("HomeNet");
        ui_settings.ui_wifi_enabled = 0;
        screens->show("network");
        ui_sent_gcode();
        screens->ui.tap(w().reset);
        screens->pass();
        PopupRingState ring = ui_popup_ring_state();
        ASSERT_NE(ring.box, nullptr);
        EXPECT_NE(UiHarness::find_by_text(ui_text(135)), nullptr);
        lv_obj_t* button = UiHarness::find_by_text(c.choice == 0 ? ui_text(46) : ui_text(47));
        if (button == nullptr)
            button = UiHarness::find_by_text(c.choice == 0 ? "Cancel" : "Confirm");
        ASSERT_NE(button, nullptr);
        screens->ui.tap(button);
        screens->pass();
        if (c.forgets) {
            EXPECT_TRUE(wait_until([] { return qm_wlan_get_state() != QM_WLAN_STATE_CONNECTED; }));
            EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8809 S1", "M8800"}));
            EXPECT_EQ(ui_settings.ui_wifi_enabled, 1);
            EXPECT_TRUE(sim_network().supplicant_networks().empty());
        } else {
            EXPECT_STREQ(screens->shown(), "network");
            EXPECT_EQ(qm_wlan_get_state(), QM_WLAN_STATE_CONNECTED);
            EXPECT_TRUE(ui_sent_gcode().empty());
        }
    }
}

TEST_F(NetworkScreen, TheCloudStateFollowsTheClientsEvents)
{
    struct Case {
        int event;
        int text;
        uint32_t colour;
    };
    const Case cases[] = {
        {BX_APP_EVENT_CONNECTED, 207, 0xFF1ED690},
        {BX_APP_EVENT_STATUS_CHANGED, 207, 0xFF1ED690},  // logged only
        {BX_APP_EVENT_DISCONNECTED, 167, 0xFFFF7538},
    };
    start_screens();
    screens->show("main");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        bx_app_event_t event{};
        event.id = c.event;
        ui_network_on_cloud_event(&event, nullptr);
        screens->pass();
        EXPECT_STREQ(lv_label_get_text(w().state), ui_text(c.text));
        EXPECT_EQ(lv_obj_get_style_text_color(w().state, LV_PART_MAIN).full, c.colour);
    }
}

// The network page drawn with its font, so that texts have their sizes.
struct NetworkScreenDrawn : ::testing::Test {
    TempDeviceRoot root;
    bool font = sim_lay_out_font();
    struct Fonts {
        ~Fonts() { lv_freetype_destroy(); }
    } fonts;
    UiDrawnScreen screen{272, 480};

    NetworkScreenDrawn()
    {
        EXPECT_TRUE(font);
        register_ui_callbacks();
        ui_command_queue.clear();
        ui_init();
    }
    ~NetworkScreenDrawn() override
    {
        ui_language_set(1);
        ui_core_queue.reset();
        ui_status_bar.obj = nullptr;
        ui_command_queue.clear();
        // The decoded pictures (the font's) go with the test's root.
        lv_img_cache_invalidate_src(nullptr);
    }
    void show()
    {
        lv_disp_load_scr(ui_screen_named("network"));
        screen.ui().advance(10);
        lv_obj_update_layout(lv_scr_act());
    }
    static lv_area_t area(const lv_obj_t* obj)
    {
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        return a;
    }
};

// The two hints below the app's picture and the binding code wrap inside the
// screen, in either language, above the line that follows each.
TEST_F(NetworkScreenDrawn, TheHintsWrapInsideTheScreenAboveTheNextLine)
{
    struct Case {
        int hint;  // the hint's text
        int next;  // the text of the line below it
    };
    const Case cases[] = {{170, 171}, {172, 173}};
    for (int language : {1, 0}) {
        ui_language_set(language);
        show();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(language) + " " + ui_text(c.hint));
            lv_obj_t* hint = UiHarness::find_by_text(ui_text(c.hint));
            lv_obj_t* next = UiHarness::find_by_text(ui_text(c.next));
            ASSERT_NE(hint, nullptr);
            ASSERT_NE(next, nullptr);
            EXPECT_GT(area(hint).y2, area(hint).y1) << "measured";
            EXPECT_GE(area(hint).x1, 0);
            EXPECT_LT(area(hint).x2, 272);
            EXPECT_LT(area(hint).y2, area(next).y1);
        }
    }
}

} // namespace
