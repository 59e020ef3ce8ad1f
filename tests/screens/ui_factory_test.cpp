// The factory page's download speed test against a local HTTPS server that
// stands for the maker's file storage (its URLs a setting of the image).
#include "platform/device_path.h"
#include "platform/qm_curl.h"
#include "platform/qm_tpool.h"
#include "screens/ui_factory.h"
#include "screens/ui_factory_register.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// Installed as the WAN check in SetUp, so its answer does not depend on the real connection of the
// machine running the tests.
int wan_up()
{
    return 1;
}

class Factory : public ::testing::Test {
protected:
    void SetUp() override
    {
        qm_tpool_init(4);
        ASSERT_TRUE(device_make_dirs("/mnt/UDISK"));
        std::ifstream in(test_certificates().ca);
        // The test CA is copied under the temporary device root, so the bundle can be named below
        // by its device path.
        root.write_file("/etc/ssl/test-ca.pem",
                        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        qm_curl_set_ca_bundle("/etc/ssl/test-ca.pem");
        qm_curl_set_wan_check(wan_up);
        // The order of the URLs matters: index 0 is the 100M file and index 1 the 300M file,
        // matching the numbers the tests pass to ui_factory_select_size.
        root.write_file(UI_FACTORY_SETTINGS_PATH,
                        "{\"access_id\": \"DUMMY\", \"access_key\": \"DUMMY\", \"registration_hosts\": [],"
                        " \"test_file_urls\": [\"" +
                            server.url("/tmp/100M.gcode") + "\", \"" + server.url("/tmp/300M.gcode") + "\"]}");
        screens.show("factory");
    }
    void TearDown() override
    {
        // The download is stopped and the screens get one more pass while the thread pool and the
        // server still exist.
        ui_factory_stop_download();
        screens.pass();
        qm_curl_set_wan_check(nullptr);
        qm_tpool_deinit();
    }
    bool exists(const char* device)
    {
        return ::access(root.path(device).c_str(), F_OK) == 0;
    }

    // Members are destroyed in reverse order, so the screens go first and the device root outlives
    // both the server and the screens.
    TempDeviceRoot root;
    HttpsTestServer server;
    UiScreens screens;
};

TEST_F(Factory, TheChosenTestFileIsDownloadedAndItsSpeedShown)
{
    // The bodies differ in length, 1000 against 300000 bytes, so the saved file's size tells which
    // one was fetched.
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
    ASSERT_FALSE(requests.empty());
    // Only the last request is checked, because others, such as the size query, may come before
    // it.
    EXPECT_NE(requests.back().find("/tmp/300M.gcode"), std::string::npos);
}

TEST_F(Factory, StopEndsTheTestAndRemovesThePartialFile)
{
    const std::string body(400000, 'c');
    // The last value is 400000 / 2 = 200000, half the body; the checks below need a transfer that
    // has moved the bar but not finished.
    server.route("/tmp/100M.gcode", HttpsRoute{200, 0, body, true, -1, body.size() / 2});
    ui_factory_select_size(0);
    ui_factory_start_download();
    ASSERT_TRUE(wait_until([&] {
        screens.pass();
        return ui_factory_view().bar > 0;
    }));
    EXPECT_TRUE(ui_factory_view().download_overlay);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ui_factory_view().overlay_speed.rfind("speed:", 0), 0u);
    ui_factory_stop_download();
    screens.pass();
    UiFactoryView view = ui_factory_view();
    EXPECT_FALSE(view.downloading);
    EXPECT_FALSE(view.download_overlay);
    EXPECT_EQ(view.bar, 0u);
    EXPECT_FALSE(exists("/mnt/UDISK/download_test.gcode"));
}

// Neither URL has a route here, so the result does not depend on which size is selected. There is
// no polling: the notice must be there after a single pass.
TEST_F(Factory, ADownloadThatCannotStartAsksForTheNetwork)
{
    ui_factory_start_download();  // no route: the size query fails
    screens.pass();
    EXPECT_EQ(ui_factory_view().notice, "请检查网络情况。");
    EXPECT_FALSE(ui_factory_view().download_overlay);
}

} // namespace
