// The factory page's download speed test against a local HTTPS server that
// stands for the maker's file storage (its URLs a setting of the image).
#include "platform/device_path.h"
#include "platform/qm_curl.h"
#include "platform/qm_tpool.h"
#include "screens/setup/ui_factory.h"
#include "screens/setup/ui_factory_register.h"
#include "screens/ui_settings.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/https_test_server.h"
#include "tests/support/ui_measured_labels.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// Runs the factory page against a local HTTPS server. Downloads go on in the background while the
// page is brought up to date by screens.pass(), so the tests alternate passes with reads of
// ui_factory_view() until the state they wait for appears.
class Factory : public ::testing::Test {
protected:
    void SetUp() override
    {
        qm_tpool_init(4);
        // The downloaded file is written to this directory, which a new device root doesn't have.
        ASSERT_TRUE(device_make_dirs("/mnt/UDISK"));
        std::ifstream in(test_certificates().ca);
        // The bundle is set by device path, so the test authority's certificate is copied into the
        // device root; without it the server's certificate could not be verified.
        root.write_file("/etc/ssl/test-ca.pem",
                        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        qm_curl_set_ca_bundle("/etc/ssl/test-ca.pem");
        // Answers that the internet is reachable, so that the tests do not depend on the machine's
        // own connection.
        qm_curl_set_wan_check([] { return 1; });
        // Written at run time because the URLs come from the running server. Their order matters:
        // ui_factory_select_size(0) takes the 100M file and 1 the 300M file.
        root.write_file(UI_FACTORY_SETTINGS_PATH,
                        "{\"access_id\": \"DUMMY\", \"access_key\": \"DUMMY\", \"registration_hosts\": [],"
                        " \"test_file_urls\": [\"" +
                            server.url("/tmp/100M.gcode") + "\", \"" + server.url("/tmp/300M.gcode") + "\"]}");
        screens.show("factory");
    }
    void TearDown() override
    {
        // A test may end with its download still running; it is stopped, and the page given a pass
        // to take that in, before the thread pool goes.
        ui_factory_stop_download();
        screens.pass();
        qm_curl_set_wan_check(nullptr);
        qm_tpool_deinit();
    }
    bool exists(const char* device)
    {
        return ::access(root.path(device).c_str(), F_OK) == 0;
    }

    // Members are built in this order and destroyed in reverse: the root before the pictures
    // stored in it, and the pictures and label measuring before the screens that are laid out with
    // them.
    TempDeviceRoot root;
    // The environment dialog's buttons take their sizes from their pictures.
    UiPictures pictures{root, {"46.png", "47.png", "common_cancel.png", "common_cancel_pressed.png",
                               "common_confirm.png", "common_confirm_pressed.png"}};
    HttpsTestServer server;
    UiMeasuredLabels measured;
    UiScreens screens;
};

// The labels under an object that are shown (a hidden object hides its own).
void shown_labels(lv_obj_t* obj, std::vector<lv_obj_t*>* labels)
{
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return;
    if (lv_obj_check_type(obj, &lv_label_class))
        labels->push_back(obj);
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i)
        shown_labels(lv_obj_get_child(obj, static_cast<int32_t>(i)), labels);
}

// Every text the page shows is drawn: a font, and room for its letters.
void expect_drawn(lv_obj_t* root)
{
    // Sizes are read further down, and LVGL works them out only at a layout.
    lv_obj_update_layout(root);
    std::vector<lv_obj_t*> labels;
    shown_labels(root, &labels);
    for (lv_obj_t* label : labels) {
        SCOPED_TRACE(lv_label_get_text(label));
        EXPECT_NE(lv_obj_get_style_text_font(label, 0), nullptr);
        // An empty label takes no room, so it needs just a font.
        if (lv_label_get_text(label)[0] != '\0') {
            EXPECT_GT(lv_obj_get_width(label), 0);
            EXPECT_GT(lv_obj_get_height(label), 0);
        }
    }
}

TEST_F(Factory, TheChosenTestFileIsDownloadedAndItsSpeedShown)
{
    // The two bodies differ in length, 1000 and 300000 bytes, so the size of the saved file tells
    // which one was fetched.
    server.route("/tmp/100M.gcode", HttpsRoute{200, 0, std::string(1000, 'a')});
    server.route("/tmp/300M.gcode", HttpsRoute{200, 0, std::string(300000, 'b')});
    ui_factory_select_size(1);
    EXPECT_NE(ui_factory_view().button.find("文件大小:300M"), std::string::npos);
    ui_factory_start_download();
    ASSERT_TRUE(wait_until([&] {
        screens.pass();
        return ui_factory_view().notice == "文件下载完成";
    }));
    UiFactoryView view = ui_factory_view();
    EXPECT_FALSE(view.download_overlay);
    EXPECT_EQ(view.bar, 100u);
    EXPECT_NE(view.speed.find("KB/s"), std::string::npos);
    EXPECT_EQ(root.read_file("/mnt/UDISK/download_test.gcode").size(), 300000u);
    std::vector<std::string> requests = server.requests();
    // Checked first because back() on an empty vector is undefined.
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("/tmp/300M.gcode"), std::string::npos);
}

TEST_F(Factory, StopEndsTheTestAndRemovesThePartialFile)
{
    const std::string body(400000, 'c');
    // The route gets half the body, 200000 of 400000 bytes, as its last value; the test counts on
    // the download being still under way once the bar has moved.
    server.route("/tmp/100M.gcode", HttpsRoute{200, 0, body, true, -1, body.size() / 2});
    ui_factory_select_size(0);
    ui_factory_start_download();
    ASSERT_TRUE(wait_until([&] {
        screens.pass();
        // Waiting for the bar to move makes sure that data has arrived; stopped any earlier, the
        // missing file at the end would prove nothing.
        return ui_factory_view().bar > 0;
    }));
    EXPECT_TRUE(ui_factory_view().download_overlay);
    // rfind with start 0 can match at the beginning alone, so this tests for a prefix.
    EXPECT_EQ(ui_factory_view().overlay_speed.rfind("speed:", 0), 0u);
    ui_factory_stop_download();
    screens.pass();
    UiFactoryView view = ui_factory_view();
    EXPECT_FALSE(view.downloading);
    EXPECT_FALSE(view.download_overlay);
    EXPECT_EQ(view.bar, 0u);
    EXPECT_FALSE(exists("/mnt/UDISK/download_test.gcode"));
}

TEST_F(Factory, EveryTextIsDrawn)
{
    screens.pass();
    expect_drawn(lv_scr_act());
    // The overlays: the download's and the environment dialog.
    const std::string body(400000, 'c');
    server.route("/tmp/100M.gcode", HttpsRoute{200, 0, body, true, -1, body.size() / 2});
    ui_factory_start_download();
    ASSERT_TRUE(wait_until([&] {
        screens.pass();
        return ui_factory_view().download_overlay;
    }));
    // The overlays hang on LVGL's top layer, outside the active screen, so the walk over the page
    // does not reach them.
    expect_drawn(lv_layer_top());
    ui_factory_stop_download();
    screens.pass();
    // The button's text names the stored environment, which this test does not set. The second
    // text is tried only if the first isn't found.
    ASSERT_TRUE(screens.tap_text("测试环境:测试") || screens.tap_text("测试环境:生产"));
    expect_drawn(lv_layer_top());
}

// The environment button opens a dialog: its two buttons act as a pair of
// radio buttons and persist each choice; its confirm button makes the cloud
// client take the new environment and closes it.
TEST_F(Factory, TheEnvironmentIsChosenInItsDialog)
{
    // The setting is global; it is put back at the end for the tests that follow.
    const uint8_t before = ui_settings.ui_cloud_env;
    ui_settings.ui_cloud_env = 1;
    // Shown again so that the page takes up the environment just written.
    screens.show("factory");
    ui_sent_gcode();
    // The text belongs to a label, while the tap and the checked state belong to the button around
    // it. Null means that no such text is found, which is how the closed dialog is recognised
    // below.
    auto button = [](const char* text) {
        lv_obj_t* label = UiHarness::find_by_text(text);
        return label != nullptr ? lv_obj_get_parent(label) : nullptr;
    };
    ASSERT_TRUE(screens.tap_text("测试环境:生产"));
    ASSERT_NE(button("测试"), nullptr);
    EXPECT_TRUE(ui_sent_gcode().empty());
    struct Case {
        const char* what;
        const char* tapped;
        int env;
        std::vector<std::string> sent;
    };
    // The rows build on each other. Tapping the button already checked changes nothing and sends
    // nothing, and it stays checked, as a radio button does and a toggle would not.
    const Case cases[] = {
        {"opened: production is checked", nullptr, 1, {}},
        {"test chosen", "测试", 0, {"M8815 S0", "M8800"}},
        {"test tapped again: still test", "测试", 0, {}},
        {"production chosen", "生产", 1, {"M8815 S1", "M8800"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tapped != nullptr)
            screens.ui.tap(button(c.tapped));
        EXPECT_EQ(ui_settings.ui_cloud_env, c.env);
        EXPECT_EQ(lv_obj_has_state(button("测试"), LV_STATE_CHECKED), c.env == 0);
        EXPECT_EQ(lv_obj_has_state(button("生产"), LV_STATE_CHECKED), c.env == 1);
        // Also empties the record, so the next row sees its own lines alone.
        EXPECT_EQ(ui_sent_gcode(), c.sent);
    }
    lv_obj_t* confirm = UiHarness::find_by_img_src("S:/app/resources/images/46.png");
    ASSERT_NE(confirm, nullptr);
    screens.ui.tap(confirm);
    // The search takes whole texts: the page's own button contains the same word and is still
    // there, as the next check shows.
    EXPECT_EQ(button("生产"), nullptr);
    EXPECT_NE(UiHarness::find_by_text("测试环境:生产"), nullptr);
    ui_settings.ui_cloud_env = before;
}

TEST_F(Factory, ADownloadThatCannotStartAsksForTheNetwork)
{
    ui_factory_start_download();  // no route: the size query fails
    screens.pass();
    // The internet check answers yes in this fixture, so the notice comes from the failed query.
    // One pass is enough, with no waiting as in the downloads above.
    EXPECT_EQ(ui_factory_view().notice, "请检查网络情况。");
    EXPECT_FALSE(ui_factory_view().download_overlay);
}

} // namespace
