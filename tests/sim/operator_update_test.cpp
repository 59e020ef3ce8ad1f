// A firmware update offered through the operator channel, as the cloud
// offers it: the stand-in of the firmware-update page downloads the package
// from a local HTTPS server, checks its MD5, decrypts and unpacks it, starts
// the simulated updater, follows its progress and reboots.
#include "host/command_queues.h"
#include "net/ota_install.h"
#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/qm_curl.h"
#include "platform/qm_tpool.h"
#include "screens/settings/ui_fwupdate.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/devices/sim_installer.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/firmware_package.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/update_road.h"
#include "tests/support/wait_until.h"
#include "tests/support/zip_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Drives a firmware update end to end, with the fixture owning the device root and the HTTPS
// server. A test resets and scripts the simulated installer before it sends the offer, since the
// update starts the installer later on, and then polls the page to its final stage. The outcome is
// read back from the status line, the recorded commands, the environment variable, the UI command
// queue and the files under the root. Part of that state outlives a single update, so the loops
// clear it between rounds.
class OperatorUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside the helper would only return from the helper; the macro ends
        // SetUp too, so the channel is not started on a half-built root.
        ASSERT_NO_FATAL_FAILURE(lay_out_update_road(root));
        ASSERT_TRUE(operator_channel_start());
    }
    void TearDown() override
    {
        operator_channel_stop();
        tear_down_update_road();
    }

    // Runs the page's steps until the update ends; its status line.
    std::string run_update()
    {
        // Each poll both advances the page and reads its stage. A timeout is a non-fatal failure,
        // so the status line is still returned and shows where the update was stuck.
        EXPECT_TRUE(wait_until(
            [] {
                ui_fwupdate_ota_update();
                std::string stage = ui_fwupdate_status().stage;
                return stage == "rebooting" || stage == "failed";
            },
            30));
        return operator_request("update status");
    }

    // The string from ota_env_get belongs to the caller and is freed once copied. A null result
    // and an empty value both come back as empty text.
    std::string env(const char* name)
    {
        char* value = ota_env_get(name);
        std::string text = value != nullptr ? value : "";
        std::free(value);
        return text;
    }

    bool recorded(const std::string& line)
    {
        std::vector<std::string> lines = command_runner_recorded();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TempDeviceRoot root;
    HttpsTestServer server;
};

TEST_F(OperatorUpdate, OfferedPackagesAreInstalledAndTheDeviceReboots)
{
    ASSERT_TRUE(write_zip(root.path("/firmware.zip"), {{"update/update_Pelk.swu", std::string(40000, 'u')}}));
    ASSERT_TRUE(make_firmware_package("/firmware.zip", "/package.bin"));
    // The package and the bare zip inside it must lead to the same installer call, so both go
    // through identical checks.
    for (const char* served : {"/package.bin", "/firmware.zip"}) {
        SCOPED_TRACE(served);
        sim_installer().reset();
        const std::string body = root.read_file(served);
        server.route("/fw/update.bin", HttpsRoute{200, 0, body});
        ASSERT_TRUE(SimInstaller::set_script("RUN 4 1 0;RUN 4 3 50;DONE"));
        EXPECT_EQ(operator_request("update offer " + server.url("/fw/update.bin") + " " + md5_text(served) + " " +
                                   std::to_string(body.size())),
                  "ok");
        EXPECT_EQ(run_update(), "stage=rebooting percent=100 code=0 notice=");
        // Comparing the whole vector also catches a second start. The file name is that of the zip
        // entry written above.
        EXPECT_EQ(sim_installer().started(),
                  std::vector<std::string>{"swupdate -i /mnt/UDISK/update/update_Pelk.swu -e stable,now_A_next_B "
                                           "-k /etc/swupdate_public.pem &"});
        EXPECT_TRUE(recorded("reboot -d3 &"));
        EXPECT_EQ(env("ota_update_status"), "BX_APP_OTA_STATE_UPDATE_SUCCESS");
        // The heaters went off, and the update's files are gone.
        std::string line;
        std::vector<std::string> lines;
        // Popping until nothing is left also empties the queue, so the next round sees just its
        // own two heater commands.
        while (ui_command_queue.pop_front(&line))
            lines.push_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{"M104 S0", "M140 S0"}));
        EXPECT_NE(::access(root.path("/mnt/UDISK/update.bin").c_str(), F_OK), 0);
        EXPECT_NE(::access(root.path("/mnt/UDISK/update").c_str(), F_OK), 0);
        // Without this the first round's reboot line would satisfy the second round's check.
        std::remove(command_runner_record_path().c_str());
    }
}

TEST_F(OperatorUpdate, FailuresStopWithTheirCode)
{
    ASSERT_TRUE(write_zip(root.path("/firmware.zip"), {{"update/update.swu", "image"}}));
    const std::string body = root.read_file("/firmware.zip");
    server.route("/fw/update.bin", HttpsRoute{200, 0, body});
    const std::string url = server.url("/fw/update.bin");
    const std::string size = std::to_string(body.size());
    struct Case {
        const char* name;
        std::string offer;
        const char* script;
        std::string status;
        const char* variable;
    } cases[] = {
        {"wrong MD5", url + " 00112233445566778899aabbccddeeff " + size, "DONE",
         "stage=failed percent=100 code=10805 notice=MD5 check failed.", "BX_APP_OTA_STATE_DOWNLOAD_FAIL"},
        {"download fails", server.url("/missing") + " " + md5_text("/firmware.zip") + " " + size, "DONE",
         "stage=failed percent=0 code=0 notice=Firmware download failed", "BX_APP_OTA_STATE_DOWNLOAD_FAIL"},
        {"installer fails", url + " " + md5_text("/firmware.zip") + " " + size, "FAILURE",
         "stage=failed percent=0 code=10802 notice=Firmware update failed", "BX_APP_OTA_STATE_UPDATE_FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_installer().reset();
        // Two cases in a row expect BX_APP_OTA_STATE_DOWNLOAD_FAIL; clearing the variable makes
        // each one prove its own write.
        ASSERT_EQ(ota_env_set("ota_update_status", ""), 0);
        ASSERT_TRUE(SimInstaller::set_script(c.script));
        EXPECT_EQ(operator_request("update offer " + c.offer), "ok");
        EXPECT_EQ(run_update(), c.status);
        EXPECT_EQ(env("ota_update_status"), c.variable);
        EXPECT_FALSE(recorded("reboot -d3 &"));
        // A wrong checksum or a failed download has to end the update before the installer is
        // started; the FAILURE script is the one case that gets that far.
        if (std::string(c.name) != "installer fails") {
            EXPECT_TRUE(sim_installer().started().empty());
        }
    }
    EXPECT_EQ(operator_request("update offer nonsense"), "error use: update offer URL MD5 SIZE");
}

} // namespace
