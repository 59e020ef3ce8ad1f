// The firmware-update flows against the real services: packages served by a
// local HTTPS server, the simulated updater scripted per case, the cloud's
// reports and what the overlay and the notices show recorded in order.
#include "host/command_queues.h"
#include "net/ota_install.h"
#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/qm_curl.h"
#include "platform/qm_tpool.h"
#include "screens/settings/ui_fwupdate.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/devices/sim_installer.h"
#include "tests/support/firmware_package.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/update_road.h"
#include "tests/support/wait_until.h"
#include "tests/support/zip_builder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Steps the firmware-update flow from the test's own loop until it settles, then compares what it
// left behind: cloud calls, notice ids, heater lines, recorded commands and files under the
// temporary root. The recorder functions append to `reports` and the view's callback to
// `fwupdate_notices`. Both outlive a test, so SetUp clears them, and a test that loops over cases
// clears what it compares before each round. A round resets the flow, lays out its package, asks
// for the update, runs `run_cloud` or `run_udisk` to an end and only then reads the status.
std::vector<std::string> reports;
std::vector<int> fwupdate_notices;
std::atomic<bool> printing{false};
int most_percent = 0;  // the highest download percentage reported

int record_status(int32_t value)
{
    reports.push_back("status " + std::to_string(value));
    return 0;
}
int record_start()
{
    reports.push_back("start");
    return 0;
}
// Percents between the ends depend on the transfer's pace: only the ends count.
int record_downloading(int32_t percent)
{
    // The maximum is taken before the filter below, so a value such as 101 still shows up here
    // although it adds no line to `reports`. A run of 0, 37, 100 leaves two lines and a maximum of
    // 100.
    most_percent = std::max(most_percent, static_cast<int>(percent));
    if (percent == 0 || percent == 100)
        reports.push_back("downloading " + std::to_string(percent));
    return 0;
}
// Keeps two fixed points of an installation and drops the rest, such as step 3 at 50 %. The end is
// matched by `step == steps`, so it holds for any total, while the beginning must be exactly 6, 1,
// 0.
int record_updating(int32_t steps, int32_t step, int32_t percent)
{
    if (steps == 6 && step == 1 && percent == 0)
        reports.push_back("updating 6 1 0");
    else if (step == steps && percent == 100)
        reports.push_back("updating done");
    return 0;
}
int record_success()
{
    reports.push_back("success");
    return 0;
}
int record_update_fail(int32_t code)
{
    reports.push_back("update_fail " + std::to_string(code));
    return 0;
}
int record_download_fail(int32_t code)
{
    reports.push_back("download_fail " + std::to_string(code));
    return 0;
}
// The fields are filled by position, and four of these functions share the signature
// `int(int32_t)`. Two of them swapped would still compile and would file their reports under the
// wrong name.
const UiFwupdateCloud FWUPDATE_RECORDER = {record_status,  record_start,       record_downloading, record_updating,
                                  record_success, record_update_fail, record_download_fail};

class Fwupdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT inside a helper leaves only that helper. This wrapper ends SetUp as well, so
        // nothing below runs on a root that was laid out halfway.
        ASSERT_NO_FATAL_FAILURE(lay_out_update_road(root));
        ui_fwupdate_reset();
        ui_fwupdate_set_cloud(&FWUPDATE_RECORDER);
        // Asks `printing` anew at each call, so a test can end the print while the flow is waiting
        // for it.
        ui_fwupdate_set_print_check([] { return printing.load(); });
        // Only the notice callback is set. What the overlay and the wait box do is read from
        // `ui_fwupdate_status()` instead.
        ui_fwupdate_set_view(UiFwupdateView{nullptr, nullptr,
                                            [](int text) { fwupdate_notices.push_back(text); }, nullptr,
                                            nullptr});
        // Cleared after the reset and the hooks, so that anything those calls report is not
        // counted for the test.
        reports.clear();
        fwupdate_notices.clear();
        printing = false;
        // `write_zip` is given the real path on the host, `make_firmware_package` the device
        // paths. The package wraps this same zip, so both forms carry one image.
        ASSERT_TRUE(write_zip(root.path("/firmware.zip"), {{"update/update_Pelk.swu", std::string(40000, 'u')}}));
        ASSERT_TRUE(make_firmware_package("/firmware.zip", "/package.bin"));
    }
    void TearDown() override
    {
        // A test may end in the middle of a download, as the one with the second start does. The
        // flow is therefore reset before its hooks are taken away and before the road under it is
        // torn down.
        ui_fwupdate_reset();
        ui_fwupdate_set_cloud(nullptr);
        ui_fwupdate_set_print_check(nullptr);
        ui_fwupdate_set_view(UiFwupdateView{nullptr, nullptr, nullptr, nullptr, nullptr});
        tear_down_update_road();
    }

    // Takes the MD5 and the size as they are given, without looking at the served body, so a case
    // can announce values that do not match it.
    void offer(const std::string& path, const std::string& md5, int32_t size)
    {
        ui_fwupdate_set_offer(UiFwupdateOffer{server.url(path), md5, size});
    }
    // Serves a device file and offers it with its own MD5.
    void serve_and_offer(const std::string& served)
    {
        const std::string body = root.read_file(served);
        // The same path is used at each call, so the looped test relies on the newest route being
        // the one that answers.
        server.route("/fw/update.bin", HttpsRoute{200, 0, body});
        offer("/fw/update.bin", md5_text(served), static_cast<int32_t>(body.size()));
    }

    // Passes over the flow until it reaches one of its two ends and returns false if neither comes
    // in time. True does not mean success: the caller has to check the stage. A flow held back by
    // a print stays at "idle" and would run into the limit.
    bool run_cloud()
    {
        return wait_until(
            [] {
                ui_fwupdate_ota_update();
                std::string stage = ui_fwupdate_status().stage;
                return stage == "rebooting" || stage == "failed";
            },
            30);
    }
    // The same loop for the USB disk, where the step number tells the end: the table of cases
    // expects 4 when the machine reboots and 5 for each failure.
    bool run_udisk()
    {
        return wait_until(
            [] {
                ui_fwupdate_udisk_update();
                int step = ui_fwupdate_status().udisk_step;
                return step == 4 || step == 5;
            },
            30);
    }

    bool recorded(const std::string& line)
    {
        // Compares whole lines, so the command must match to the last character, including the
        // trailing "&" of the reboot.
        std::vector<std::string> lines = command_runner_recorded();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool exists(const std::string& device)
    {
        // `access` follows links: a link whose target exists counts as present, a link whose
        // target is gone counts as absent.
        return ::access(root.path(device).c_str(), F_OK) == 0;
    }
    bool update_files_gone()
    {
        return !exists("/mnt/UDISK/update.bin") && !exists("/mnt/UDISK/update_firmware.zip") &&
               !exists("/mnt/UDISK/update");
    }
    // Empties the queue as it reads, so a second call returns only what was queued since. It takes
    // whatever lines are there, so comparing with `HEATERS_OFF` also shows that nothing else was
    // queued.
    std::vector<std::string> heater_lines()
    {
        std::string line;
        std::vector<std::string> lines;
        while (ui_command_queue.pop_front(&line))
            lines.push_back(line);
        return lines;
    }

    // A zip cut after its first header (refused at the start of the
    // unpacking), one whose entry's data is damaged (fails while it
    // unpacks) and a file that is neither zip nor package.
    void lay_out_broken_archives()
    {
        std::string image;
        // Steps through the alphabet by 7919 mod 26 = 15 letters: a, p, e, t and so on. The
        // content is varied yet the same at each run.
        for (int i = 0; i < 20000; ++i)
            image += static_cast<char>('a' + (i * 7919) % 26);
        ASSERT_TRUE(write_zip(root.path("/whole.zip"), {{"update/update.swu", image}}));
        std::string whole = root.read_file("/whole.zip");
        // A zip entry starts with 30 fixed bytes followed by its name, here 17 characters, up to
        // byte 47. Forty bytes keep the fixed part and some of the name, with no data and no
        // directory at the end.
        root.write_file("/truncated.zip", whole.substr(0, 40));
        // The damage starts at byte 60, behind the 47 bytes of header and name, so the file still
        // opens like a zip. XOR with a non-zero value changes each byte it touches, and the size
        // check keeps short files within bounds.
        for (size_t at = 60; at < 160 && at < whole.size(); ++at)
            whole[at] = static_cast<char>(whole[at] ^ 0x5a);
        root.write_file("/corrupt.zip", whole);
        root.write_file("/garbage.bin", std::string(4096, 'g'));
    }

    // Declared before the server, so the server is destroyed first and the folder outlives it.
    TempDeviceRoot root;
    HttpsTestServer server;
};

// In G-code M104 sets the nozzle's target and M140 the bed's. The tests expect this pair once, in
// this order, as soon as a download has started, whether the update succeeds or not.
const std::vector<std::string> HEATERS_OFF = {"M104 S0", "M140 S0"};

TEST_F(Fwupdate, CloudPackagesRunThroughTheirStagesOrStopWithTheirCode)
{
    lay_out_broken_archives();
    // Each case of this test downloads its file to the end, so these four reports open all of
    // them. The MD5 mismatch is no exception: the sum is checked after 100 %.
    const std::vector<std::string> head = {"status 0", "start", "downloading 0", "downloading 100"};
    struct Case {
        const char* name;
        const char* served;
        const char* script;
        bool right_md5;
        std::string stage;
        // Zero is not proof of success: the case whose verification fails also leaves the code at
        // 0, and there the cloud hears "status 1" without a failure code.
        int code;
        // Text ids in the order they were shown, which tells how far the flow came. 212 is there
        // for the damaged zip but not for the truncated one, 217 once the installation begins, and
        // 233 just for the encrypted package.
        std::vector<int> texts;
        // The failing installation expects "updating 6 1 0" although its script holds no RUN step,
        // so that report does not depend on the simulated progress.
        std::vector<std::string> tail;
        int notice;
    } cases[] = {
        {"zip package", "/firmware.zip", "RUN 4 1 0;RUN 4 3 50;DONE", true, "rebooting", 0, {216, 212, 217, 218},
         {"updating 6 1 0", "updating done", "success"}, 0},
        {"encrypted package", "/package.bin", "RUN 4 1 0;RUN 4 3 50;DONE", true, "rebooting", 0,
         {216, 233, 212, 217, 218}, {"updating 6 1 0", "updating done", "success"}, 0},
        {"MD5 mismatch", "/firmware.zip", "DONE", false, "failed", 10805, {216}, {"status 1", "download_fail 10805"},
         214},
        {"unpacking fails", "/corrupt.zip", "DONE", true, "failed", 10801, {216, 212},
         {"status 1", "download_fail 10801"}, 211},
        {"unpacking not started", "/truncated.zip", "DONE", true, "failed", 10801, {216},
         {"status 1", "download_fail 10801"}, 213},
        {"verification fails", "/garbage.bin", "DONE", true, "failed", 0, {216}, {"status 1"}, 232},
        {"installation fails", "/firmware.zip", "FAILURE", true, "failed", 10802, {216, 212, 217},
         {"updating 6 1 0", "status 1", "update_fail 10802"}, 210},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_fwupdate_reset();
        reports.clear();
        fwupdate_notices.clear();
        sim_installer().reset();
        // Commands pile up in this file. Left in place, the reboot of the first cases would be
        // found again in the failing ones, which expect none.
        std::remove(command_runner_record_path().c_str());
        ASSERT_TRUE(SimInstaller::set_script(c.script));
        serve_and_offer(c.served);
        // Replaces the offer just made but leaves the served file as it is. The size is wrong too:
        // 100000 is more than the zip holds, yet "downloading 100" is still expected before the
        // mismatch is found.
        if (!c.right_md5)
            offer("/fw/update.bin", "00112233445566778899aabbccddeeff", 100000);
        ui_fwupdate_request_ota();
        ASSERT_TRUE(run_cloud());
        UiFwupdateStatus status = ui_fwupdate_status();
        EXPECT_EQ(status.stage, c.stage);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.texts, c.texts);
        // After a failure the overlay must be gone, whatever texts it showed on the way.
        EXPECT_EQ(status.overlay, c.stage == "rebooting");
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(reports, expected);
        EXPECT_EQ(fwupdate_notices, c.notice == 0 ? std::vector<int>{} : std::vector<int>{c.notice});
        EXPECT_EQ(recorded("reboot -d3 &"), c.stage == "rebooting");
        EXPECT_EQ(heater_lines(), HEATERS_OFF);
        EXPECT_TRUE(update_files_gone());
    }
}

TEST_F(Fwupdate, ADownloadHoldingItsLastByteReportsOneHundredOnce)
{
    // Every byte has come but the transfer has not ended: the page sees it at
    // 100 % pass after pass (as a loaded machine does for a moment at the end
    // of any download), and the cloud hears 100 once.
    const std::string body = root.read_file("/firmware.zip");
    // The last argument is the number of bytes after which the transfer hangs. With the full size
    // the whole body goes out and the connection stays open.
    HttpsRoute held(200, 0, body, false, -1, body.size());
    held.head_announced = static_cast<long long>(body.size());
    server.route("/fw/held.bin", held);
    offer("/fw/held.bin", md5_text("/firmware.zip"), static_cast<int32_t>(body.size()));
    ui_fwupdate_request_ota();
    auto hundreds = [] { return std::count(reports.begin(), reports.end(), std::string("downloading 100")); };
    ASSERT_TRUE(wait_until(
        [&] {
            ui_fwupdate_ota_update();
            return hundreds() > 0;
        },
        30));
    // The page steps its tasks a few times a second: pass over it for a
    // second more, with nothing else to wait for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Up to about a hundred more passes, each of which sees the finished but open transfer. The
    // steady clock keeps the second true even if the system time is changed.
    while (std::chrono::steady_clock::now() < until) {
        ui_fwupdate_ota_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Shows that the transfer was still being held. Had the download ended, a single report of 100
    // would prove nothing.
    EXPECT_EQ(ui_fwupdate_status().stage, "downloading");
    EXPECT_EQ(hundreds(), 1) << ::testing::PrintToString(reports);
    ui_fwupdate_reset();
}

// A server that goes on past the package's announced size: the download is
// cut there and fails, and the cloud never hears a percentage above 100.
TEST_F(Fwupdate, AnAnswerPastItsAnnouncedSizeFailsTheDownload)
{
    const std::string body = root.read_file("/firmware.zip");
    HttpsRoute endless{200, 0, body, false};
    endless.head_announced = static_cast<long long>(body.size());
    // Up to 64 MiB of filler may follow the body, while both the answer's head and the offer
    // announce only the body's size.
    endless.endless = 64LL << 20;
    server.route("/fw/endless.bin", endless);
    offer("/fw/endless.bin", md5_text("/firmware.zip"), static_cast<int32_t>(body.size()));
    // SetUp does not touch this maximum, so it has to start again here or it would carry values
    // from earlier tests.
    most_percent = 0;
    ui_fwupdate_request_ota();
    ASSERT_TRUE(run_cloud());
    UiFwupdateStatus status = ui_fwupdate_status();
    EXPECT_EQ(status.stage, "failed");
    EXPECT_EQ(status.code, 10801);
    EXPECT_LE(most_percent, 100);
    EXPECT_LE(status.percent, 100u);
    // Only the last report is compared, since the percentages heard before the cut are not fixed
    // here.
    EXPECT_EQ(reports.back(), "download_fail 10801");
    EXPECT_EQ(fwupdate_notices, std::vector<int>{215});
    // Less than 16 of the 64 MiB may have left the server. The margin allows for data already on
    // its way when the client stops, and still shows that the client did not read to the end.
    EXPECT_LT(server.filler_sent("/fw/endless.bin"), 16LL << 20);
    EXPECT_TRUE(update_files_gone());
}

TEST_F(Fwupdate, RefusalsBeforeTheDownloadLeaveTheHeatersOnAndTheOverlayHidden)
{
    struct Case {
        const char* name;
        bool store;
        const char* path;
        std::vector<std::string> reports;
        // The status and the cloud can differ: when the download does not start, the cloud hears
        // 10801 while the status keeps code 0. Without the store both say 10804.
        int code;
    } cases[] = {
        {"store missing", false, "/fw/update.bin", {"download_fail 10804"}, 10804},
        {"download not started", true, "/missing", {"download_fail 10801"}, 0},
    };
    // The route is good in itself, so in the first case the missing folder is the only obstacle.
    // Nothing is routed at "/missing".
    server.route("/fw/update.bin", HttpsRoute{200, 0, root.read_file("/firmware.zip")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_fwupdate_reset();
        reports.clear();
        fwupdate_notices.clear();
        // The first case deletes the folder, so the second has to make it again. The assertion
        // macros of GoogleTest are built to stand in an if/else without braces.
        if (!c.store)
            ASSERT_EQ(std::system(("rm -rf " + root.path("/mnt/UDISK")).c_str()), 0);
        else
            ASSERT_TRUE(device_make_dirs("/mnt/UDISK"));
        offer(c.path, md5_text("/firmware.zip"), 1000);
        ui_fwupdate_request_ota();
        ASSERT_TRUE(run_cloud());
        UiFwupdateStatus status = ui_fwupdate_status();
        EXPECT_EQ(status.code, c.code);
        EXPECT_TRUE(status.texts.empty());
        EXPECT_FALSE(status.overlay);
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(fwupdate_notices, std::vector<int>{215});
        // A refused update must not cool the machine: the heaters are switched off only for a
        // download that has started.
        EXPECT_TRUE(heater_lines().empty());
    }
}

TEST_F(Fwupdate, ASecondStartDuringTheDownloadIsDropped)
{
    const std::string body = root.read_file("/firmware.zip");
    // The transfer hangs halfway until the server stops: the flow stays in
    // its download while the second request comes.
    server.route("/fw/update.bin", HttpsRoute{200, 0, body, true, -1, body.size() / 2});
    offer("/fw/update.bin", md5_text("/firmware.zip"), static_cast<int32_t>(body.size()));
    ui_fwupdate_request_ota();
    // The second request has to arrive during the download. Sent earlier, it would merge with the
    // first and test nothing.
    ASSERT_TRUE(wait_until([] {
        ui_fwupdate_ota_update();
        return ui_fwupdate_status().stage == "downloading";
    }));
    ui_fwupdate_request_ota();
    // Two passes give a request that was wrongly accepted the chance to show itself as a second
    // "start" or a second pair of heater lines.
    ui_fwupdate_ota_update();
    ui_fwupdate_ota_update();
    // Dropped also means not kept for later: a held request would start another update once this
    // one ends.
    EXPECT_FALSE(ui_fwupdate_status().held);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), "start"), 1);
    EXPECT_EQ(heater_lines(), HEATERS_OFF);
}

TEST_F(Fwupdate, AForcedStartWaitsForThePrintToEnd)
{
    ASSERT_TRUE(SimInstaller::set_script("DONE"));
    serve_and_offer("/firmware.zip");
    printing = true;
    ui_fwupdate_request_ota();
    // Several passes, so that a flow which waits on the first one and starts on a later one is
    // caught too.
    for (int pass = 0; pass < 5; ++pass)
        ui_fwupdate_ota_update();
    UiFwupdateStatus status = ui_fwupdate_status();
    EXPECT_TRUE(status.held);
    EXPECT_EQ(status.stage, "idle");
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(heater_lines().empty());
    // No new request follows: the one being held has to start by itself once the print is over.
    printing = false;
    ASSERT_TRUE(run_cloud());
    EXPECT_EQ(ui_fwupdate_status().stage, "rebooting");
    EXPECT_EQ(heater_lines(), HEATERS_OFF);
}

TEST_F(Fwupdate, TheUsbDiskGivesOnlyAVerifiedPackage)
{
    lay_out_broken_archives();
    // A proper package around a damaged zip. It passes the verification and fails only while
    // unpacking, which gives notice 211 instead of 232.
    ASSERT_TRUE(make_firmware_package("/corrupt.zip", "/broken.bin"));
    struct Case {
        const char* name;
        const char* package;  // copied to /mnt/exUDISK/update.bin when set
        const char* image;    // an unpacked image laid on the disk when set
        const char* script;
        int step;
        std::vector<int> notices;
        bool installed;
        bool rebooted;
    } cases[] = {
        {"encrypted package", "/package.bin", nullptr, "DONE", 4, {}, true, true},
        {"installation fails", "/package.bin", nullptr, "FAILURE", 5, {210}, true, false},
        {"unpacking fails", "/broken.bin", nullptr, "DONE", 5, {211}, false, false},
        {"plain zip as update.bin", "/firmware.zip", nullptr, "DONE", 5, {232}, false, false},
        {"bare image", nullptr, "/mnt/exUDISK/update/update.swu", "DONE", 5, {232}, false, false},
        {"bare named image", nullptr, "/mnt/exUDISK/update/update_Pelk.swu", "DONE", 5, {232}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_fwupdate_reset();
        fwupdate_notices.clear();
        reports.clear();
        sim_installer().reset();
        std::remove(command_runner_record_path().c_str());
        // Removes the whole disk folder, or a case with a bare image would still find the
        // `update.bin` of the case before it.
        ASSERT_EQ(std::system(("rm -rf " + root.path("/mnt/exUDISK")).c_str()), 0);
        ASSERT_TRUE(SimInstaller::set_script(c.script));
        if (c.package != nullptr)
            root.write_file("/mnt/exUDISK/update.bin", root.read_file(c.package));
        if (c.image != nullptr)
            root.write_file(c.image, "image");
        ui_fwupdate_udisk_start();
        ASSERT_TRUE(run_udisk());
        EXPECT_EQ(ui_fwupdate_status().udisk_step, c.step);
        EXPECT_EQ(fwupdate_notices, c.notices);
        // Tells a failed installation from a package stopped earlier. Both end at step 5, but only
        // the first may have started the installer.
        EXPECT_EQ(!sim_installer().started().empty(), c.installed);
        EXPECT_EQ(recorded("reboot -d3 &"), c.rebooted);
        EXPECT_FALSE(ui_fwupdate_status().overlay);
        // The wait box stays up into the reboot; a failure closes it.
        EXPECT_EQ(ui_fwupdate_status().wait_box, c.rebooted);
        EXPECT_TRUE(update_files_gone());
        // The emptiness is checked first because `front()` needs at least one element.
        EXPECT_TRUE(reports.empty() || reports.front() == "status 0");
    }
}

TEST_F(Fwupdate, CleanupRemovesLinksWithoutFollowingThem)
{
    root.write_file("/keep/firmware.txt", "kept");
    ASSERT_TRUE(device_make_dirs("/mnt/UDISK/update"));
    // One link lies inside the folder to be removed and one stands in place of a file, so both
    // ways of deleting are tried. Each points at something outside that must survive.
    ASSERT_EQ(::symlink(root.path("/keep").c_str(), root.path("/mnt/UDISK/update/outside").c_str()), 0);
    ASSERT_EQ(::symlink(root.path("/keep/firmware.txt").c_str(), root.path("/mnt/UDISK/update.bin").c_str()), 0);
    ui_fwupdate_clean();
    EXPECT_TRUE(update_files_gone());
    // Needed beside the check above: if the cleanup had deleted the target, a link left behind
    // would dangle and `exists` would call it gone.
    EXPECT_EQ(root.read_file("/keep/firmware.txt"), "kept");
    // The cleanup has to remove the files itself, so no recorded command may contain an `rm` call.
    for (const std::string& line : command_runner_recorded())
        EXPECT_EQ(line.find("rm "), std::string::npos) << line;
}

} // namespace
