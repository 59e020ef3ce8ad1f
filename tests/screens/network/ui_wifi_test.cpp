// The Wi-Fi settings page against the Wi-Fi manager over the simulated
// radio: paging, the connected row, password entry, scans, the switch and
// the provisioned connects, and that no key stays in the interface's memory.
#include "screens/network/ui_wifi.h"

#include "screens/popups/ui_keyboard.h"
#include "screens/ui_pending_links.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "tests/screens/ui_screens_fixture.h"
#include "sim/pictures/picture_table.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/support/reference_image.h"
#include "tests/support/simulated_wifi.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_drawn_screen.h"
#include "ui/lvgl/img/lv_img_decoder.h"
#include "ui/ui_wifi_page.h"

#include <cstring>
#include <filesystem>
#include <memory>

namespace {

std::string img(const char* name)
{
    return std::string("S:/app/resources/images/") + name;
}

// Looks at the whole buffer rather than stopping at the first terminator, so key characters left
// behind a cleared first byte count as a failure.
bool all_zero(const char* buffer, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (buffer[i] != 0)
            return false;
    return true;
}

// Joins the interface to the Wi-Fi manager on the simulated radio. A test adds access points,
// calls start, shows a page and then moves time itself: the manager works on the fixture's clock
// and the interface runs in screens->pass(). passes_until advances both.
class WifiScreen : public SimulatedWifi {
protected:
    std::unique_ptr<UiScreens> screens;

    void SetUp() override
    {
        SimulatedWifi::SetUp();
        // The flag is a global that outlives a test, so it is cleared on both sides: a print left
        // marked as running would keep a provisioned connect off the Wi-Fi page.
        ui_print_started.store(0);
    }
    void TearDown() override
    {
        // The interface goes first, while the manager is still up: the reverse of the order in
        // start().
        screens.reset();
        ui_print_started.store(0);
        SimulatedWifi::TearDown();
    }

    // The manager up with "wlan0", then the interface with Wi-Fi on.
    void start(int wifi_enabled = 1)
    {
        start_manager(1);
        add_interface();
        // No interface exists yet, so this wait moves the clock alone; passes_until would call
        // through the null screens pointer.
        ASSERT_TRUE(wait_until([&] {
            clock.advance_ms(CLOCK_STEP_MS);
            return qm_wlan_get_state() == QM_WLAN_STATE_DISCONNECTED;
        }));
        screens = std::make_unique<UiScreens>();
        ui_settings.ui_wifi_enabled = static_cast<uint8_t>(wifi_enabled);
    }
    const UiWifiWidgets& w() { return ui_wifi_widgets(); }

    // Networks "net0".. with falling levels, secured.
    void add_networks(int count)
    {
        // With 9, net0 is at -56 dBm and net8 at -64, so the index is also the rank by strength.
        // Names and addresses depend on the index alone, so a later call with a larger count
        // repeats the earlier ones.
        for (int i = 0; i < count; ++i) {
            char bssid[32];
            std::snprintf(bssid, sizeof bssid, "aa:bb:cc:00:00:%02x", i + 1);
            add_access_point("net" + std::to_string(i), bssid, -56 - i);
        }
    }
    // UI passes until the condition holds; the manager's clock moves on with
    // them (its signal refresh and its pauses between empty scans).
    static constexpr uint64_t CLOCK_STEP_MS = 100;
    // Each round moves the clock by 100 ms, runs one interface pass and only then asks the
    // condition, so something queued before the call gets at least one pass to be handled.
    bool passes_until(const std::function<bool()>& done, double seconds = 10.0)
    {
        return wait_until([&] {
            clock.advance_ms(CLOCK_STEP_MS);
            screens->pass();
            return done();
        }, seconds);
    }
    // A scan of the manager's own, and the page's list after it.
    bool scanned(int count)
    {
        qm_wlan_scan();
        return passes_until([&] { return ui_wifi_list_count == count; });
    }
    int rows_shown()
    {
        int shown = 0;
        for (lv_obj_t* row : w().rows)
            shown += hidden(row) ? 0 : 1;
        return shown;
    }
    // Asks for a box as well as the text, since the text alone could be found elsewhere on the
    // screen.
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

// The page count is the list length divided by four, rounded up: 5 networks give pages of 4 and 1,
// 8 give two full ones. Each round checks a page and then taps next, so the last tap of a case
// lands on the disabled button.
TEST_F(WifiScreen, PagesThroughTheListFourAtATime)
{
    struct Case {
        int networks;
        std::vector<int> rows_by_page;
    };
    const Case cases[] = {
        {1, {1}}, {4, {4}}, {5, {4, 1}}, {8, {4, 4}}, {9, {4, 4, 1}},
    };
    add_networks(cases[0].networks);
    start();
    int added = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.networks);
        // The cases grow and reuse the same names and addresses, so the list should hold
        // c.networks entries, not the running total.
        add_networks(c.networks);
        added = c.networks;
        screens->show("wifi");
        ASSERT_TRUE(scanned(added));
        ASSERT_EQ(ui_wifi_page_count(added), static_cast<int>(c.rows_by_page.size()));
        // The previous case ended on its last page; the index is set back and the page shown again
        // so that the walk starts at the first.
        ui_wifi_page_index = 1;
        screens->show("wifi");
        for (size_t page = 0; page < c.rows_by_page.size(); ++page) {
            SCOPED_TRACE(page + 1);
            EXPECT_EQ(ui_wifi_page_index, static_cast<int>(page + 1));
            EXPECT_EQ(rows_shown(), c.rows_by_page[page]);
            bool last = page + 1 == c.rows_by_page.size();
            EXPECT_EQ(src_of(w().next), img(last ? "45.png" : "36.png"));
            EXPECT_EQ(lv_obj_has_flag(w().next, LV_OBJ_FLAG_CLICKABLE), !last);
            EXPECT_EQ(src_of(w().prev), img(page == 0 ? "44.png" : "35.png"));
            // The first row of the page is the page's strongest network.
            EXPECT_STREQ(lv_label_get_text(w().ssid[0]), ("net" + std::to_string(page * 4)).c_str());
            screens->ui.tap(w().next);
        }
        // A tap on the disabled next button stays on the last page.
        EXPECT_EQ(ui_wifi_page_index, static_cast<int>(c.rows_by_page.size()));
        EXPECT_TRUE(hidden(w().empty_img));
    }
    // Back to the first page with the previous button.
    while (ui_wifi_page_index > 1)
        screens->ui.tap(w().prev);
    EXPECT_EQ(src_of(w().prev), img("44.png"));
}

TEST_F(WifiScreen, AnEmptyListShowsItsPicture)
{
    // Set before start() so that a scan the manager makes on its own finds nothing either.
    sim_network().set_scans_empty(true);
    start();
    screens->show("wifi");
    qm_wlan_scan();
    ASSERT_TRUE(passes_until([&] { return !hidden(w().empty_img); }));
    EXPECT_EQ(rows_shown(), 0);
}

TEST_F(WifiScreen, TheConnectedNetworkLeadsPageOneWithItsOwnIconsAndOpensTheAttributes)
{
    // Levels in dBm and the signal icon of the connected row.
    struct Case {
        int dbm;
        const char* icon;
    };
    // The manager's percentage is (dBm + 100) * 100 / 45 in whole numbers: -60 gives 88 and -69
    // gives 68 for the first icon, -75 gives 55 and -84 gives 35 for the second, -90 gives 22 for
    // the third.
    const Case cases[] = {{-60, "203.png"}, {-69, "203.png"}, {-75, "204.png"}, {-84, "204.png"}, {-90, "205.png"}};
    // This network is 10 dB stronger than HomeNet at the outset, so HomeNet in the first row shows
    // that the connection outranks the level.
    add_access_point("Strong", "aa:bb:cc:00:00:10", -50);
    add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
    start();
    connect("HomeNet");
    screens->show("wifi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbm);
        sim_network().set_level("aa:bb:cc:00:00:01", c.dbm);
        // Waits until the manager reports the new level and the page's cached state is connected;
        // showing the page sooner could draw the icon of the previous level.
        ASSERT_TRUE(passes_until([&] {
            qm_wlan_ap_t now{};
            return qm_wlan_get_connection(&now) == 0 && ui_wlan_state_cache.load() == QM_WLAN_STATE_CONNECTED &&
                   std::strcmp(now.ssid, "HomeNet") == 0 && now.signal == (c.dbm + 100) * 100 / 45;
        }));
        screens->show("wifi");
        EXPECT_STREQ(lv_label_get_text(w().ssid[0]), "HomeNet");
        EXPECT_EQ(src_of(w().signal[0]), img(c.icon));
        EXPECT_FALSE(hidden(w().lock[0]));
    }

    // Each signal change is a state change that the shown page reports.
    close_box();
    size_t calls = sim_network().calls().size();
    screens->ui.tap(w().rows[0]);
    EXPECT_STREQ(screens->shown(), "wifi_attr");
    EXPECT_EQ(sim_network().calls().size(), calls) << "no second connect";
    EXPECT_STREQ(lv_label_get_text(w().attr_values[0]), ui_text(193));
    EXPECT_NE(std::string(lv_label_get_text(w().attr_values[3])).find("dBm"), std::string::npos);
    screens->ui.tap(w().attr_back);
    EXPECT_STREQ(screens->shown(), "wifi");
}

// Both cases share one fixture: start() runs in the first only, and the reset at the end of each
// returns the manager to disconnected. The password field is seeded with text before the row is
// tapped, so finding it empty proves that opening the keyboard clears it.
TEST_F(WifiScreen, ASecuredNetworkWithoutASavedPasswordAsksForIt)
{
    struct Case {
        const char* name;
        bool ok;
    };
    for (const Case& c : {Case{"ok connects", true}, Case{"back does not", false}}) {
        SCOPED_TRACE(c.name);
        add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
        if (screens == nullptr)
            start();
        screens->show("wifi");
        ASSERT_TRUE(scanned(1));
        lv_textarea_set_text(ui_keyboard_textarea, "left over");
        screens->ui.tap(w().rows[0]);
        ASSERT_STREQ(screens->shown(), "keyboard");
        EXPECT_STREQ(lv_textarea_get_text(ui_keyboard_textarea), "");
        EXPECT_TRUE(lv_textarea_get_password_mode(ui_keyboard_textarea));
        lv_textarea_set_text(ui_keyboard_textarea, PASSPHRASE);
        // Counted once the keyboard is open, so the back case measures what leaving it does and
        // nothing from the scan.
        size_t calls = sim_network().calls().size();
        if (c.ok) {
            // The last key confirms. The tap returns to the list at once, and the overlay covers
            // it until the outcome arrives, here text 124 for a connection made.
            screens->ui.tap(ui_keyboard_key(UI_KEYBOARD_KEYS - 1));
            EXPECT_STREQ(screens->shown(), "wifi");
            EXPECT_FALSE(hidden(w().overlay));
            ASSERT_TRUE(passes_until([&] { return box_shows(124); }));
            EXPECT_TRUE(hidden(w().overlay));
            EXPECT_EQ(sim_network().connected_ssid(), "HomeNet");
        } else {
            lv_obj_t* back = UiHarness::find_by_img_src("S:/app/resources/images/46.png");
            ASSERT_NE(back, nullptr);
            screens->ui.tap(back);
            EXPECT_STREQ(screens->shown(), "wifi");
            EXPECT_EQ(sim_network().calls().size(), calls);
            EXPECT_TRUE(hidden(w().overlay));
        }
        // Either way the typed key is gone and the keyboard shows text again.
        EXPECT_STREQ(lv_textarea_get_text(ui_keyboard_textarea), "");
        EXPECT_FALSE(lv_textarea_get_password_mode(ui_keyboard_textarea));
        EXPECT_EQ(ui_keyboard_confirmed, 0);
        close_box();
        qm_wlan_reset();
        ASSERT_TRUE(passes_until([&] { return qm_wlan_get_state() == QM_WLAN_STATE_DISCONNECTED; }));
    }
}

// The page must tell a scan it asked for from one the manager was given directly: the first ends
// in a notice, found or nothing, the second in none, though both raise the same events.
TEST_F(WifiScreen, TheScanButtonReportsItsScanOnly)
{
    struct Case {
        const char* name;
        bool empty;
        bool button;
        int notice;  // -1 none
    };
    const Case cases[] = {
        {"button, found", false, true, 223},
        {"button, nothing", true, true, 224},
        {"manager, found", false, false, -1},
        {"manager, nothing", true, false, -1},
    };
    add_networks(2);
    start();
    screens->show("wifi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_network().set_scans_empty(c.empty);
        int scans = sim_network().scans();
        // Earlier scans raise the same event ids; without this the wait below could end on an old
        // one.
        clear_events();
        if (c.button) {
            // Press and release are apart because the scan starts on the press: the overlay and
            // the pressed picture are checked with the finger still down.
            screens->ui.press(UiHarness::centre(w().scan_btn));
            EXPECT_FALSE(hidden(w().overlay));
            EXPECT_STREQ(lv_label_get_text(w().overlay_label), ui_text(222));
            EXPECT_EQ(src_of(w().scan_img), img("209.png"));
            screens->ui.release();
            EXPECT_EQ(src_of(w().scan_img), img("208.png"));
        } else {
            ASSERT_EQ(qm_wlan_scan(), 0);
        }
        // This wait moves the clock without interface passes. Once the event is in, the five
        // passes below let the page handle it, so that finding no box in the manager cases means
        // something.
        const int awaited = c.empty ? QM_WLAN_EVENT_SCAN_EMPTY : QM_WLAN_EVENT_SCAN_DONE;
        ASSERT_TRUE(wait_until([&] {
            clock.advance_ms(CLOCK_STEP_MS);
            std::vector<int> ids = wlan_event_ids();
            return std::find(ids.begin(), ids.end(), awaited) != ids.end();
        }));
        EXPECT_GT(sim_network().scans(), scans);
        for (int i = 0; i < 5; ++i)
            screens->pass();
        EXPECT_TRUE(hidden(w().overlay));
        if (c.notice >= 0)
            EXPECT_TRUE(box_shows(c.notice));
        else
            EXPECT_EQ(ui_popup_ring_state().box, nullptr);
        close_box();
    }
}

// The scan button lies within the Wi-Fi switch's wider touch area: a finger
// anywhere on the button scans, and never turns Wi-Fi off through the switch.
TEST_F(WifiScreen, TheScanButtonScansToItsEdgesWithoutTouchingTheSwitch)
{
    add_networks(1);
    start();
    screens->show("wifi");
    lv_area_t button;
    lv_obj_get_coords(w().scan_btn, &button);
    // The centre, and the bottom edge with both its corners. LVGL's x2 and y2 are the last pixels
    // inside an object, so these points still belong to the button.
    const lv_point_t points[] = {UiHarness::centre(w().scan_btn),
                                 {button.x1, button.y2},
                                 {button.x2, button.y2},
                                 {static_cast<lv_coord_t>((button.x1 + button.x2) / 2), button.y2}};
    for (const lv_point_t& at : points) {
        SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
        // Reading the sent commands also empties the list, so the check after the release sees
        // this press alone.
        ui_sent_gcode();
        screens->ui.press(at);
        EXPECT_FALSE(hidden(w().overlay)) << "scanning";
        screens->ui.release();
        for (int i = 0; i < 3; ++i)
            screens->pass();
        EXPECT_TRUE(lv_obj_has_state(w().wifi_switch, LV_STATE_CHECKED));
        EXPECT_EQ(ui_sent_gcode(), std::vector<std::string>{});
        // The scan has to be over and its notice closed before the next point is pressed, or they
        // could take the touch.
        ASSERT_TRUE(passes_until([&] { return hidden(w().overlay); }));
        close_box();
    }
}

TEST_F(WifiScreen, TheSwitchOffHidesTheListAndPersistsIt)
{
    // Five networks make a second page, so the next button is live before the switch goes off and
    // losing its clickable flag is a real change.
    add_networks(5);
    start();
    screens->show("wifi");
    ASSERT_TRUE(scanned(5));
    ui_sent_gcode();
    EXPECT_TRUE(lv_obj_has_state(w().wifi_switch, LV_STATE_CHECKED));

    screens->ui.tap(w().wifi_switch);
    EXPECT_FALSE(lv_obj_has_state(w().wifi_switch, LV_STATE_CHECKED));
    EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8809 S0", "M8800"}));
    EXPECT_EQ(ui_settings.ui_wifi_enabled, 0);
    EXPECT_EQ(rows_shown(), 0);
    EXPECT_FALSE(hidden(w().off_img));
    EXPECT_TRUE(hidden(w().list_label));
    EXPECT_TRUE(hidden(w().page_box));
    EXPECT_FALSE(lv_obj_has_flag(w().scan_btn, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_FALSE(lv_obj_has_flag(w().next, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(src_of(w().scan_img), img("207.png"));
    // The page changes within the tap, but the manager reaches its disabled state later, hence a
    // wait here and plain checks above.
    EXPECT_TRUE(passes_until([&] { return qm_wlan_get_state() == QM_WLAN_STATE_DISABLED; }));
    // The page opened again keeps Wi-Fi off.
    screens->show("main");
    screens->show("wifi");
    EXPECT_EQ(rows_shown(), 0);

    ui_wifi_set_switch(1);
    EXPECT_EQ(ui_sent_gcode(), (std::vector<std::string>{"M8809 S1", "M8800"}));
    EXPECT_EQ(ui_settings.ui_wifi_enabled, 1);
    EXPECT_TRUE(hidden(w().off_img));
}

// When idle, the request takes over the interface: the Wi-Fi page opens, open boxes go and the
// overlay shows. During a print the page and the box stay, the connect still runs behind them, and
// its outcome is shown at the next visit.
TEST_F(WifiScreen, AProvisionedNetworkConnectsOnThePageUnlessAPrintRuns)
{
    struct Case {
        const char* name;
        bool printing;
    };
    for (const Case& c : {Case{"idle", false}, Case{"printing", true}}) {
        SCOPED_TRACE(c.name);
        add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
        if (screens == nullptr)
            start();
        ui_print_started.store(c.printing ? 1 : 0);
        screens->show(c.printing ? "printing" : "main");
        // A box is up before the request in both cases, so the check after it can tell dismissed
        // from kept.
        ui_popup_show_pause_confirm("", "paused", nullptr);
        screens->pass();
        ASSERT_NE(ui_popup_ring_state().box, nullptr);

        // The page's observer stores the state after it queued its event.
        ui_wlan_state_cache.store(QM_WLAN_STATE_NONE);
        ui_wifi_provision_connect("HomeNet", PASSPHRASE, WIFI_KEY_WPA2_PSK);
        screens->pass();
        EXPECT_STREQ(screens->shown(), c.printing ? "printing" : "wifi");
        EXPECT_EQ(ui_popup_ring_state().box != nullptr, c.printing) << "boxes stay during a print only";
        EXPECT_EQ(hidden(w().overlay), c.printing);
        // The key went with the connect request.
        EXPECT_TRUE(all_zero(ui_wifi_provision_psk, sizeof ui_wifi_provision_psk));
        ASSERT_TRUE(passes_until([&] { return sim_network().connected_ssid() == "HomeNet"; }));
        // The cache was set to NONE before the request, so CONNECTED has been stored since. The
        // page's event is queued by then, and the passes that follow let it show a box if it is
        // going to.
        ASSERT_TRUE(passes_until([&] { return ui_wlan_state_cache.load() == QM_WLAN_STATE_CONNECTED; }));
        for (int i = 0; i < 3; ++i)
            screens->pass();
        EXPECT_STREQ(screens->shown(), c.printing ? "printing" : "wifi");
        if (c.printing) {
            // The outcome waits for the next visit of the page.
            EXPECT_FALSE(box_shows(124));
            // The pause box is closed first, so the box found after the visit is the outcome's.
            close_box();
            screens->show("wifi");
            screens->pass();
        }
        EXPECT_TRUE(box_shows(124));
        EXPECT_TRUE(hidden(w().overlay));
        close_box();
        // Back to unconnected, so the printing case has to make a connection of its own.
        qm_wlan_reset();
        ASSERT_TRUE(passes_until([&] { return qm_wlan_get_state() == QM_WLAN_STATE_DISCONNECTED; }));
    }
}

TEST_F(WifiScreen, AProvisionedNetworkWithAWrongKeyReportsTheFailure)
{
    add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
    start();
    screens->show("main");
    ui_wifi_provision_connect("HomeNet", OTHER_PASSPHRASE, WIFI_KEY_WPA2_PSK);
    // Text 123 reports the failure. The limit is twice the usual 10 s, and the key buffer has to
    // be wiped on this path as on the successful one.
    ASSERT_TRUE(passes_until([&] { return box_shows(123); }, 20.0));
    EXPECT_STREQ(screens->shown(), "wifi");
    EXPECT_TRUE(hidden(w().overlay));
    EXPECT_TRUE(all_zero(ui_wifi_provision_psk, sizeof ui_wifi_provision_psk));
}

// The page drawn, so that pictures give image buttons their sizes: the
// Wi-Fi switch is as large as its pictures (a larger button repeats the
// picture beside itself).
TEST(WifiScreenDrawn, TheSwitchIsAsLargeAsItsPicture)
{
    TempDeviceRoot root;
    ASSERT_TRUE(sim_lay_out_font());
    std::filesystem::create_directories(root.path("/app/resources/images"));
    // Both files are written in the size listed for the on picture and with blank pixels, since
    // only their dimensions matter to the layout.
    const sim_pictures::PictureSpec* on = sim_pictures::find_picture("common_switch_on.png");
    ASSERT_NE(on, nullptr);
    for (const char* name : {"common_switch_on.png", "common_switch_off.png"})
        ASSERT_TRUE(reference_image::write_png(root.path(std::string("/app/resources/images/") + name),
                                               std::vector<uint32_t>(static_cast<size_t>(on->width * on->height), 0),
                                               on->width, on->height));
    {
        // Locals are destroyed in reverse order, so the screen goes before the font library is
        // closed, and the inner block ends both while the temporary root still exists.
        struct Fonts {
            ~Fonts() { lv_freetype_destroy(); }
        } fonts;
        UiDrawnScreen screen{272, 480};
        register_ui_callbacks();
        ui_command_queue.clear();
        ui_init();
        ui_settings.ui_wifi_enabled = 1;
        for (int on_off : {1, 0}) {
            SCOPED_TRACE(on_off);
            ui_settings.ui_wifi_enabled = static_cast<uint8_t>(on_off);
            lv_disp_load_scr(ui_screen_named("wifi"));
            screen.ui().advance(10);
            // LVGL computes sizes lazily; without this the width and height read next could date
            // from before the layout.
            lv_obj_update_layout(lv_scr_act());
            EXPECT_EQ(lv_obj_get_width(ui_wifi_widgets().wifi_switch), on->width);
            EXPECT_EQ(lv_obj_get_height(ui_wifi_widgets().wifi_switch), on->height);
        }
        // These globals outlive the screen: the status bar's pointer would name a deleted object,
        // and cached pictures, which a null source drops altogether, would outlast the files
        // removed with the root.
        ui_core_queue.reset();
        ui_status_bar.obj = nullptr;
        ui_command_queue.clear();
        lv_img_cache_invalidate_src(nullptr);
    }
}

} // namespace
