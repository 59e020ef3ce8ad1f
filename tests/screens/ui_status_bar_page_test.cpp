/*
 * Checks the status bar's labels and icons inside the whole interface, with made-up platform
 * values in place of the machine's. A case writes the values into one shared record, which the
 * fake sources read when the bar asks. Events go in through the bar's observers, which only queue
 * them, and the following UI pass updates the widgets that the case then reads back. The fixture
 * installs the sources before the case builds the screens, because the bar already reads them
 * while it is being created.
 */
#include "screens/ui_status_bar_page.h"

#include "platform/qm_disk.h"
#include "platform/qm_net.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/temp_root.h"
#include "ui/ui_status_bar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The "S:" is the drive letter by which LVGL picks a file system driver. wifi_icon() cuts off this
// many characters without comparing them, so a picture from another folder shows up as a garbled
// name in the failed check.
constexpr const char* IMAGES = "S:/app/resources/images/";

// What the platform and the call table tell the bar, set by each case.
struct Platform {
    double bed = 0, bed_target = 0, nozzle = 0, nozzle_target = 0;
    qm_wlan_state_t state = QM_WLAN_STATE_NONE;
    int signal = 0;             // of the signal event
    int connection_signal = 0;  // of the current connection's record
    int wan = 0;
    int mounted = 0;
};
// At namespace scope so that the lambdas in fake_sources() reach it without a capture. It outlives
// a case, which is why the fixture resets it.
Platform platform;

// The sources read the record at the moment of the call, so a case can change a value after the
// screens are built. The reading_valid member is not set here; the case about faulty sensors adds
// it.
UiStatusBarSources fake_sources()
{
    UiStatusBarSources s{};
    s.temperatures = [](double* bed, double* bed_target, double* nozzle, double* nozzle_target) {
        *bed = platform.bed;
        *bed_target = platform.bed_target;
        *nozzle = platform.nozzle;
        *nozzle_target = platform.nozzle_target;
    };
    s.wlan_state = [] { return platform.state; };
    s.wlan_signal = [] { return platform.signal; };
    // Only the signal is written, so the rest of the record keeps what the caller put in it.
    s.wlan_connection = [](qm_wlan_ap_t* record) {
        record->signal = static_cast<uint8_t>(platform.connection_signal);
        return 0;
    };
    s.wan_connected = [] { return platform.wan; };
    // Kinds other than USB report nothing mounted, so an icon shown at the start can only come
    // from the USB disk.
    s.disk_mounted = [](int kind) { return kind == DISK_KIND_USB ? platform.mounted : 0; };
    return s;
}

struct StatusBarPageTest : ::testing::Test {
    TempDeviceRoot root;
    std::vector<int> kinds;
    StatusBarPageTest()
    {
        // Clears what the previous case left in the shared record; a case that needs other values
        // at the start sets them before it builds UiScreens.
        platform = Platform{};
        ui_status_bar_set_sources(fake_sources());
        ui_status_clear_temp_callbacks();
        ui_status_register_temp_callback([this](int kind) { kinds.push_back(kind); });
    }
    ~StatusBarPageTest() override
    {
        // The listener holds this fixture's address and would write into a destroyed kinds if it
        // stayed registered.
        ui_status_clear_temp_callbacks();
        ui_status_bar_set_sources(ui_status_bar_platform_sources());
    }
    static std::string text(lv_obj_t* label) { return lv_label_get_text(label); }
    static std::string wifi_icon()
    {
        // The cast holds only while the icon's source is a file path; LVGL image sources can also
        // be descriptors.
        std::string src = static_cast<const char*>(lv_img_get_src(ui_status_bar_widgets().wifi_icon));
        return src.substr(std::strlen(IMAGES));
    }
    // Looks at the icon's own flag only, not at whether a parent is hidden.
    static bool disk_shown() { return !lv_obj_has_flag(ui_status_bar_widgets().disk_icon, LV_OBJ_FLAG_HIDDEN); }
};

TEST_F(StatusBarPageTest, StripOnTheTopLayerStartsAtZeroWithItsIcons)
{
    UiScreens screens;
    UiStatusBarWidgets w = ui_status_bar_widgets();
    ASSERT_EQ(w.bar, ui_status_bar.obj);
    EXPECT_EQ(lv_obj_get_parent(w.bar), lv_layer_top());
    lv_area_t a;
    lv_obj_get_coords(w.bar, &a);
    EXPECT_EQ(a.x1, 0);
    EXPECT_EQ(a.y1, 0);
    EXPECT_EQ(lv_area_get_width(&a), 272);
    EXPECT_EQ(lv_area_get_height(&a), 24);
    EXPECT_EQ(text(w.bed_label), "0/0");
    EXPECT_EQ(text(w.nozzle_label), "0/0");
    EXPECT_EQ(text(w.bed_unit), "°C");
    // The same picture that the Wi-Fi case expects for a connection without internet.
    EXPECT_EQ(wifi_icon(), "243.png");
    EXPECT_FALSE(disk_shown());  // no disk mounted
    for (const char* src : {"1.png", "2.png"})
        EXPECT_NE(UiHarness::find_by_img_src((std::string(IMAGES) + src).c_str()), nullptr) << src;
    // The unit label follows its label.
    lv_area_t label, unit;
    lv_obj_get_coords(w.nozzle_label, &label);
    lv_obj_get_coords(w.nozzle_unit, &unit);
    // An LVGL area includes its x2, so the first free pixel is x2 + 1 and the gap is 2 pixels: a
    // label ending at 100 puts its unit at 103.
    EXPECT_EQ(unit.x1, label.x2 + 1 + 2);
}

TEST_F(StatusBarPageTest, DiskMountedAtStartShowsItsIcon)
{
    // Has to come before the screens are built: no event is sent and no pass is run, so the icon
    // can only follow what is read at creation.
    platform.mounted = 1;
    UiScreens screens;
    EXPECT_TRUE(disk_shown());
}

// The labels change only with a change that is told; the listeners hear it
// on the UI pass.
TEST_F(StatusBarPageTest, LabelsFollowTheToldChangesOnly)
{
    UiScreens screens;
    struct Step {
        const char* what;
        double bed, bed_target, nozzle, nozzle_target;
        const char* bed_text;
        const char* nozzle_text;
        std::vector<int> told;
    };
    // Steps build on each other. Fractions are cut, so 58.7 shows as 58. The nozzle's 201 is one
    // degree from the shown 200 and is held back; 202 is told because it is compared with that
    // 200, not with the 201 read in between. When the nozzle and bed target change together, both
    // labels update but the listener hears only the nozzle.
    const std::vector<Step> steps = {
        {"heating", 58.7, 60, 200.9, 210, "58/60", "200/210", {UI_TEMP_NOZZLE}},
        {"one whole degree", 58.7, 60, 201.9, 210, "58/60", "200/210", {}},
        {"two whole degrees", 58.7, 60, 202.0, 210, "58/60", "202/210", {UI_TEMP_NOZZLE}},
        {"nozzle and bed target in one pass", 58.7, 65, 207.0, 210, "58/65", "207/210", {UI_TEMP_NOZZLE}},
        {"the bed target is not told again", 58.7, 65, 207.0, 210, "58/65", "207/210", {}},
        {"cooling", 20.0, 0, 25.0, 0, "20/0", "25/0", {UI_TEMP_NOZZLE}},
    };
    for (const Step& step : steps) {
        platform.bed = step.bed;
        platform.bed_target = step.bed_target;
        platform.nozzle = step.nozzle;
        platform.nozzle_target = step.nozzle_target;
        // Drops what the listener heard before this pass, including anything told while the
        // screens were being built.
        kinds.clear();
        screens.pass();
        EXPECT_EQ(text(ui_status_bar_widgets().bed_label), step.bed_text) << step.what;
        EXPECT_EQ(text(ui_status_bar_widgets().nozzle_label), step.nozzle_text) << step.what;
        EXPECT_EQ(kinds, step.told) << step.what;
    }
}

// A reading outside its heater's range comes from an open or shorted
// sensor: the bar shows it as invalid, not as a temperature; the target
// stays.
TEST_F(StatusBarPageTest, AFaultySensorsReadingShowsAsInvalid)
{
    UiScreens screens;
    // Replaced after the screens exist, so the case also shows that the bar uses the sources set
    // now and not those it started with. Both ends of a range count as valid.
    UiStatusBarSources sources = fake_sources();
    sources.reading_valid = [](bool bed, double degrees) { return degrees >= 0 && degrees <= (bed ? 130 : 300); };
    ui_status_bar_set_sources(sources);
    struct Step {
        const char* what;
        double bed, nozzle;
        const char* bed_text;
        const char* nozzle_text;
    };
    // The order matters: the third step keeps the nozzle invalid while the bed fails too, and the
    // last one brings both back from dashes to numbers.
    const Step steps[] = {
        {"both good", 25, 200, "25/60", "200/210"},
        {"nozzle sensor open", 25, -70, "25/60", "--/210"},
        {"bed sensor shorted", 5718, -70, "--/60", "--/210"},
        {"at the range's ends", 130, 300, "130/60", "300/210"},
    };
    for (const Step& step : steps) {
        platform.bed = step.bed;
        platform.bed_target = 60;
        platform.nozzle = step.nozzle;
        platform.nozzle_target = 210;
        screens.pass();
        EXPECT_EQ(text(ui_status_bar_widgets().bed_label), step.bed_text) << step.what;
        EXPECT_EQ(text(ui_status_bar_widgets().nozzle_label), step.nozzle_text) << step.what;
    }
}

// The observers map the platform's events to the bar's; the pass sets the
// picture from the state read then.
TEST_F(StatusBarPageTest, WifiIconFollowsConnectionSignalAndInternet)
{
    UiScreens screens;
    struct Case {
        const char* what;
        int wlan_event;  // -1: a network event instead
        qm_wlan_state_t state;
        int signal;
        int connection_signal;
        int wan;
        const char* icon;
    };
    const qm_wlan_state_t up = QM_WLAN_STATE_CONNECTED;
    // Signals from 67 up give 231.png, 34 to 66 give 232.png and 33 or less 233.png. The connected
    // event takes the signal source and a state change takes the connection's record; the unused
    // one is 0 in these rows, so reading the wrong one would give 233.png. Rows that change
    // nothing expect the picture left by the row before, so they cannot be reordered freely.
    const Case cases[] = {
        {"signal 67", QM_WLAN_EVENT_CONNECTED, up, 67, 0, 1, "231.png"},
        {"signal 66", QM_WLAN_EVENT_CONNECTED, up, 66, 0, 1, "232.png"},
        {"signal 34", QM_WLAN_EVENT_CONNECTED, up, 34, 0, 1, "232.png"},
        {"signal 33", QM_WLAN_EVENT_CONNECTED, up, 33, 0, 1, "233.png"},
        {"connected, record 67", QM_WLAN_EVENT_STATE_CHANGED, up, 0, 67, 1, "231.png"},
        {"connected, record 66", QM_WLAN_EVENT_STATE_CHANGED, up, 0, 66, 1, "232.png"},
        {"connected, record 34", QM_WLAN_EVENT_STATE_CHANGED, up, 0, 34, 1, "232.png"},
        {"connected, record 33", QM_WLAN_EVENT_STATE_CHANGED, up, 0, 33, 1, "233.png"},
        {"connected without internet", QM_WLAN_EVENT_STATE_CHANGED, up, 0, 80, 0, "243.png"},
        {"internet back", -1, up, 0, 80, 1, "231.png"},
        {"internet lost", -1, up, 0, 80, 0, "243.png"},
        {"disconnected", QM_WLAN_EVENT_STATE_CHANGED, QM_WLAN_STATE_DISCONNECTED, 0, 0, 0, "234.png"},
        {"connecting changes nothing", QM_WLAN_EVENT_STATE_CHANGED, QM_WLAN_STATE_CONNECTING, 0, 80, 1, "234.png"},
        {"a scan changes nothing", QM_WLAN_EVENT_SCAN_DONE, up, 0, 80, 1, "234.png"},
        {"disabled", QM_WLAN_EVENT_STATE_CHANGED, QM_WLAN_STATE_DISABLED, 0, 0, 1, "234.png"},
        {"internet while not connected", -1, QM_WLAN_STATE_DISABLED, 0, 0, 1, "234.png"},
    };
    for (const Case& c : cases) {
        platform.state = c.state;
        platform.signal = c.signal;
        platform.connection_signal = c.connection_signal;
        platform.wan = c.wan;
        if (c.wlan_event >= 0) {
            // Only the id is filled in; state and signal come from the sources, not from the
            // event.
            qm_wlan_event_t event{};
            event.id = c.wlan_event;
            ui_status_bar_on_wlan_event(&event, nullptr);
        } else {
            qm_net_event_t event{QM_NET_EVENT_WAN_CHANGED, 0};
            ui_status_bar_on_net_event(&event, nullptr);
        }
        screens.pass();
        EXPECT_EQ(wifi_icon(), c.icon) << c.what;
    }
    // Null records and other network events push nothing.
    ui_status_bar_on_wlan_event(nullptr, nullptr);
    ui_status_bar_on_net_event(nullptr, nullptr);
    ui_status_bar_on_disk_event(nullptr, nullptr);
    qm_net_event_t lan{QM_NET_EVENT_LAN_CHANGED, 0};
    ui_status_bar_on_net_event(&lan, nullptr);
    // The last pass emptied the queue, so a count of 0 proves that none of these calls added to
    // it.
    EXPECT_EQ(ui_status_bar.used(), 0u);
}

// The bar runs in the first group of a pass: a disk inserted while the
// printing page is shown appears at the next pass.
TEST_F(StatusBarPageTest, DiskIconFollowsTheDiskEventsEvenOnThePrintingPage)
{
    UiScreens screens;
    screens.show("printing");
    // Guards the premise: on another page the case would pass without testing the printing page.
    ASSERT_TRUE(ui_busy_page_active());
    disk_event_t added{DISK_EVENT_MOUNTED, "sda1"};
    ui_status_bar_on_disk_event(&added, nullptr);
    // The observer has only queued the event. The mounted value stays 0 all through this case, so
    // the icon that appears after the pass comes from the event itself.
    EXPECT_FALSE(disk_shown());
    screens.pass();
    EXPECT_TRUE(disk_shown());
    disk_event_t removed{DISK_EVENT_UNMOUNTED, "sda1"};
    ui_status_bar_on_disk_event(&removed, nullptr);
    screens.pass();
    EXPECT_FALSE(disk_shown());
}

// A full queue drops the observer's event; the next one sets the icon.
TEST_F(StatusBarPageTest, FullQueueDropsEventsUntilThePassEmptiesIt)
{
    UiScreens screens;
    disk_event_t added{DISK_EVENT_MOUNTED, "sda1"};
    disk_event_t removed{DISK_EVENT_UNMOUNTED, "sda1"};
    // Fills the queue with 32 removals. Had the insertion after them been kept, even in place of
    // an older entry, it would be handled last and the icon would show.
    for (int i = 0; i < 32; ++i)
        ui_status_bar_on_disk_event(&removed, nullptr);
    ui_status_bar_on_disk_event(&added, nullptr);  // dropped
    screens.pass();
    EXPECT_FALSE(disk_shown());
    // The pass has made room, so the same event that was dropped is now taken.
    ui_status_bar_on_disk_event(&added, nullptr);
    screens.pass();
    EXPECT_TRUE(disk_shown());
}

} // namespace
