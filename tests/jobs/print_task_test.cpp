// The print-task handler on a settable clock, with a download the test
// drives and the cloud's reports recorded: the progress-report rule, the MD5
// check, the path checks and refusals, free space, cancels, settings, the
// copy from the USB disk and a second "start" posted at once.
#include "jobs/print_task.h"

#include "host/command_queues.h"
#include "jobs/print_stats.h"
#include "platform/json.h"
#include "platform/qm_curl.h"
#include "platform/qm_file_transforms.h"
#include "tests/support/case_name.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Report {
    std::string action, state;
    int code;
    std::string taskid;
    int progress;  // -1 without
    std::string msgid;
};

std::vector<Report> reports;
std::vector<int> statuses;
int settings_reports = 0;
// The call table's speed and Z-offset slots and the screen's speed-mode
// selection, as the handler used them.
std::vector<std::string> slot_calls;
// The print's state the handler reads.
int print_state = PRINT_STATE_STANDBY;

// The download the test drives.
struct FakeDownload {
    int create_result = 0;
    int state = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    std::string url;
    std::string path;
    int created = 0;
    int destroyed = 0;
    uint64_t free_bytes = 8ULL << 30;
    uint64_t limit = 0;  // the size the server's was held to
} download;

void record(const char* action, const char* state, int32_t code, const char* data, const char* msgid)
{
    json_item_t* tree = json_parse(data);
    json_item_t* taskid = json_get_object_item(tree, "taskid");
    json_item_t* progress = json_get_object_item(tree, "progress");
    reports.push_back({action, state, code, json_is_string(taskid) ? json_get_string(taskid) : "?",
                       json_is_number(progress) ? static_cast<int>(json_get_number(progress)) : -1, msgid});
    json_delete(tree);
}

const PrintTaskDownloader FAKE_DOWNLOADER = {
    [](void** handle, const char* url, const char* path, uint64_t limit) {
        download.url = url;
        download.path = path;
        download.limit = limit;
        if (download.create_result != 0)
            return download.create_result;
        download.created++;
        *handle = &download;
        return 0;
    },
    [](void*, uint64_t* done, uint64_t* total) {
        *done = download.done;
        *total = download.total;
        return download.state;
    },
    [](void** handle) {
        download.destroyed++;
        *handle = nullptr;
    },
    [](const char*, uint64_t size) { return download.free_bytes >= 2 * size ? 0 : -1; },
};

const char* const MD5_OF_ABC = "900150983cd24fb0d6963f7d28e17f72";

struct PrintTaskTest : ::testing::Test {
    TempDeviceRoot root;
    SettableClock clock;

    PrintTaskTest()
    {
        reports.clear();
        statuses.clear();
        settings_reports = 0;
        download = FakeDownload{};
        root.write_file("/mnt/UDISK/.keep", "");
        root.write_file("/mnt/exUDISK/.keep", "");
        print_task_set_cloud({record, [](int32_t status) { statuses.push_back(status); },
                              [] { settings_reports++; }});
        print_task_set_downloader(FAKE_DOWNLOADER);
        print_task_set_limits(260, 100);
        slot_calls.clear();
        print_state = PRINT_STATE_STANDBY;
        print_task_set_print_state_source([] { return print_state; });
        print_task_set_speed_mode_hook([](int index) { slot_calls.push_back("mode " + std::to_string(index)); });
        ui_printer_api.set_speed_factor = [](const int* percent) {
            slot_calls.push_back("speed " + std::to_string(*percent));
        };
        ui_printer_api.set_nozzle_target = [](const int* degrees) {
            slot_calls.push_back("nozzle " + std::to_string(*degrees));
        };
        ui_printer_api.set_bed_target = [](const int* degrees) {
            slot_calls.push_back("bed " + std::to_string(*degrees));
        };
        ui_printer_api.set_z_offset = [](const double* offset) {
            char text[64];
            std::snprintf(text, sizeof text, "z %.3f", *offset);
            slot_calls.push_back(text);
        };
        print_task_init();
        lines();
    }
    ~PrintTaskTest() override
    {
        print_task_shutdown();
        print_task_set_downloader({});
        print_task_set_cloud({});
        print_task_set_print_state_source(nullptr);
        print_task_set_speed_mode_hook(nullptr);
        ui_printer_api.set_speed_factor = nullptr;
        ui_printer_api.set_z_offset = nullptr;
        ui_printer_api.set_nozzle_target = nullptr;
        ui_printer_api.set_bed_target = nullptr;
        lines();
        fan_speed_queue.drain([](int) {});
    }

    static RemotePrintTask task(uint8_t type, const char* taskid, const char* filepath, const char* filename,
                                const char* md5 = MD5_OF_ABC, const char* url = "https://files.test/x?sig=1")
    {
        RemotePrintTask t = {};
        std::snprintf(t.taskid, sizeof t.taskid, "%s", taskid);
        std::snprintf(t.url, sizeof t.url, "%s", url);
        std::snprintf(t.filename, sizeof t.filename, "%s", filename);
        std::snprintf(t.md5, sizeof t.md5, "%s", md5);
        std::snprintf(t.filepath, sizeof t.filepath, "%s", filepath);
        std::snprintf(t.msgid, sizeof t.msgid, "msg-%s", taskid);
        t.filetype = type;
        t.filesize = 3;
        return t;
    }
    void post(const RemotePrintTask& t) { ASSERT_EQ(print_task_post(PRINT_TASK_START, &t), 1); }
    // One pass of the UI loop, the clock past the poll interval first.
    void pass()
    {
        clock.advance_ms(150);
        print_task_process();
    }
    // The G-code lines the handler handed to the host since the last look.
    static std::vector<std::string> lines()
    {
        std::vector<std::string> taken;
        ui_command_queue.drain([&](const std::string& line) { taken.push_back(line); });
        return taken;
    }
    static std::vector<int> progress_reports()
    {
        std::vector<int> values;
        for (const Report& r : reports)
            if (r.state == "downloading")
                values.push_back(r.progress);
        return values;
    }
    // What the running download wrote so far.
    void download_writes(const std::string& content) { root.write_file(download.path, content); }
    // The names in a store's folder that a half-done transfer would leave.
    std::vector<std::string> temporaries(const char* folder = "/mnt/UDISK")
    {
        std::vector<std::string> found;
        DIR* dir = ::opendir(root.path(folder).c_str());
        while (dir != nullptr) {
            struct dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                break;
            if (std::strstr(entry->d_name, ".tmp-") != nullptr || std::strstr(entry->d_name, ".part") != nullptr)
                found.push_back(entry->d_name);
        }
        if (dir != nullptr)
            ::closedir(dir);
        return found;
    }
    void running_at(uint64_t percent)
    {
        download.state = 0;
        download.total = 1000;
        download.done = percent * 10;
        pass();
    }
};

TEST_F(PrintTaskTest, DownloadProgressIsReportedPastFivePointsAndAtOnceForTheNextDownload)
{
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode"));
    pass();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].msgid, "msg-T1");  // the start carries the task's msgid
    EXPECT_EQ(print_task_overlay().presentation, "downloading");
    EXPECT_EQ(statuses, std::vector<int>{0});
    for (uint64_t percent : {3, 7, 12})
        running_at(percent);
    EXPECT_EQ(progress_reports(), (std::vector<int>{0, 7, 12}));
    EXPECT_EQ(print_task_overlay().percent, 12);

    download_writes("abc");
    running_at(100);
    download.state = 1;
    pass();
    EXPECT_EQ(print_task_activity(), "idle");

    reports.clear();
    download.state = 0;
    download.done = download.total = 0;
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T2", "", "b.gcode"));
    pass();
    running_at(1);  // 1 - 100 as an unsigned difference is huge
    EXPECT_EQ(progress_reports(), (std::vector<int>{0, 1}));
}

TEST_F(PrintTaskTest, ADownloadHoldingItsLastByteReportsOneHundredOnce)
{
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode"));
    pass();
    download_writes("abc");
    for (uint64_t percent : {50, 100, 100, 100})
        running_at(percent);
    download.state = 1;
    pass();
    EXPECT_EQ(print_task_activity(), "idle");
    EXPECT_EQ(progress_reports(), (std::vector<int>{0, 50, 100}));
}

TEST_F(PrintTaskTest, TheUrlMustBeHttpsAndAFailedStartIsReported)
{
    struct Case {
        const char* url;
        int create_result;
    };
    for (const Case& c : {Case{"http://files.test/a", 0}, Case{"file:///user/x", 0}, Case{"https://x.test/a", -1}}) {
        SCOPED_TRACE(c.url);
        reports.clear();
        download.create_result = c.create_result;
        post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode", MD5_OF_ABC, c.url));
        pass();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].state, "failed");
        EXPECT_EQ(reports[0].code, 10105);
        EXPECT_EQ(reports[0].msgid, "msg-T1");
        EXPECT_EQ(print_task_take_notices(), std::vector<std::string>{"File download failed"});
    }
    EXPECT_EQ(download.created, 0);
}

struct Md5Case {
    std::string name;
    std::string md5;
    bool write_file;
    int code;  // of the checking report, 0 none
    bool prints;
};

struct DownloadMd5Test : PrintTaskTest, ::testing::WithParamInterface<Md5Case> {};

TEST_P(DownloadMd5Test, TheDigestDecidesThePrint)
{
    const Md5Case& c = GetParam();
    root.write_file("/mnt/UDISK/a.gcode", "mine");
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode", c.md5.c_str()));
    pass();
    if (c.write_file)
        download_writes("abc");
    else
        ::unlink(root.path(download.path).c_str());  // what the download wrote is gone
    download.state = 1;
    download.done = download.total = 3;
    pass();
    int checking = 0;
    for (const Report& r : reports)
        if (r.state == "checking")
            checking = r.code;
    EXPECT_EQ(checking, c.code);
    std::vector<std::string> sent = lines();
    if (c.prints) {
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), "SDCARD_PRINT_FILE src=1 taskid=T1 FILENAME=\"/mnt/UDISK/a.gcode\"");
    } else {
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(print_task_take_notices().empty());
    }
    // Only a download whose digest matched takes the place of the local file.
    EXPECT_EQ(root.read_file("/mnt/UDISK/a.gcode"), c.prints ? "abc" : "mine");
    EXPECT_TRUE(temporaries().empty());
    EXPECT_FALSE(print_task_overlay().visible);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadMd5Test,
    ::testing::Values(Md5Case{"matching", MD5_OF_ABC, true, 200, true},
                      Md5Case{"upper_case_matching", "900150983CD24FB0D6963F7D28E17F72", true, 200, true},
                      Md5Case{"different", "00000000000000000000000000000000", true, 10113, false},
                      Md5Case{"not_hexadecimal", "zz0150983cd24fb0d6963f7d28e17f72", true, 10113, false},
                      Md5Case{"short", "900150983cd24fb0d6963f7d28e17f7", true, 10113, false},
                      Md5Case{"empty", "", true, 10113, false},
                      Md5Case{"file_gone", MD5_OF_ABC, false, 0, false}),
    case_name<Md5Case>);

// A name up to the file system's 255 bytes downloads and prints: its
// temporary file leaves room for the suffix.
TEST_F(PrintTaskTest, TheLongestNamesDownloadAndPrint)
{
    for (size_t length : {244u, 245u, 254u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 6, 'n') + ".gcode";
        reports.clear();
        lines();
        download = FakeDownload{};
        post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", name.c_str()));
        pass();
        ASSERT_EQ(download.created, 1);
        download_writes("abc");
        download.state = 1;
        download.done = download.total = 3;
        pass();
        std::vector<std::string> sent = lines();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), "SDCARD_PRINT_FILE src=1 taskid=T1 FILENAME=\"/mnt/UDISK/" + name + "\"");
        EXPECT_EQ(root.read_file("/mnt/UDISK/" + name), "abc");
        EXPECT_TRUE(temporaries().empty());
        print_state = PRINT_STATE_STANDBY;
    }
}

TEST_F(PrintTaskTest, AFolderWithOrWithoutItsFinalSlashGivesOnePath)
{
    root.write_file("/mnt/UDISK/prints/p.gcode", "G28\n");
    for (const char* filepath : {"/prints", "/prints/"}) {
        SCOPED_TRACE(filepath);
        post(task(PRINT_TASK_FILE_LOCAL, "T1", filepath, "p.gcode"));
        pass();
        EXPECT_EQ(lines(), std::vector<std::string>{"SDCARD_PRINT_FILE src=1 taskid=T1 FILENAME=\"/mnt/UDISK/prints/p.gcode\""});
    }
    EXPECT_TRUE(reports.empty());
}

// With the detection on, the sensor's input decides (1: no filament).
TEST_F(PrintTaskTest, AMissingFilamentStopsThePrintStart)
{
    root.write_file("/mnt/UDISK/p.gcode", "G28\n");
    print_task_set_filament_detection(true);
    for (const char* level : {"1\n", "0\n"}) {
        SCOPED_TRACE(level);
        reports.clear();
        root.write_file("/sys/class/gpio/gpio135/value", level);
        post(task(PRINT_TASK_FILE_LOCAL, "T1", "/", "p.gcode"));
        pass();
        bool missing = level[0] == '1';
        EXPECT_EQ(lines().size(), missing ? 0u : 1u);
        ASSERT_EQ(reports.size(), missing ? 1u : 0u);
        if (missing) {
            EXPECT_EQ(reports[0].code, 10107);
            EXPECT_EQ(reports[0].msgid, "msg-T1");
            EXPECT_EQ(statuses.back(), 1);
        }
    }
    print_task_set_filament_detection(false);
}

struct PrintRefusalCase {
    std::string name;
    uint8_t type;
    std::string filepath;
    std::string filename;
};

struct RefusalTest : PrintTaskTest, ::testing::WithParamInterface<PrintRefusalCase> {};

// A refused task is answered "download not started" and touches no file.
TEST_P(RefusalTest, IsReportedAndStartsNothing)
{
    const PrintRefusalCase& c = GetParam();
    root.write_file("/user/secret.gcode", "x");
    ASSERT_EQ(::symlink(root.path("/user").c_str(), root.path("/mnt/UDISK/out").c_str()), 0);
    post(task(c.type, "T9", c.filepath.c_str(), c.filename.c_str()));
    pass();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].action, "start");
    EXPECT_EQ(reports[0].state, "failed");
    EXPECT_EQ(reports[0].code, 10105);
    EXPECT_EQ(reports[0].taskid, "T9");
    EXPECT_EQ(reports[0].progress, 0);
    EXPECT_EQ(reports[0].msgid, "msg-T9");
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(download.created, 0);
    EXPECT_EQ(print_task_activity(), "idle");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(PrintRefusalCase{"local_empty_folder", PRINT_TASK_FILE_LOCAL, "", "a.gcode"},
                      PrintRefusalCase{"usb_empty_folder", PRINT_TASK_FILE_USB, "", "a.gcode"},
                      PrintRefusalCase{"folder_climbs_out", PRINT_TASK_FILE_LOCAL, "/../../user", "secret.gcode"},
                      PrintRefusalCase{"folder_without_slash", PRINT_TASK_FILE_LOCAL, "prints", "a.gcode"},
                      PrintRefusalCase{"link_out_of_the_store", PRINT_TASK_FILE_LOCAL, "/out", "secret.gcode"},
                      PrintRefusalCase{"name_with_slash", PRINT_TASK_FILE_LOCAL, "/", "../user/secret.gcode"},
                      PrintRefusalCase{"name_with_backslash", PRINT_TASK_FILE_DOWNLOAD, "", "a\\b.gcode"},
                      PrintRefusalCase{"name_dot_dot", PRINT_TASK_FILE_DOWNLOAD, "", ".."},
                      PrintRefusalCase{"name_dot", PRINT_TASK_FILE_DOWNLOAD, "", "."},
                      PrintRefusalCase{"name_empty", PRINT_TASK_FILE_DOWNLOAD, "", ""},
                      PrintRefusalCase{"name_control_byte", PRINT_TASK_FILE_DOWNLOAD, "", "a\nb.gcode"},
                      PrintRefusalCase{"join_too_long", PRINT_TASK_FILE_LOCAL, "/" + std::string(250, 'd'),
                                  std::string(250, 'n')}),
    case_name<PrintRefusalCase>);

TEST_F(PrintTaskTest, ATaskWhileAnotherDownloadsIsRefusedAndTheFirstGoesOn)
{
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode"));
    pass();
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T2", "", "b.gcode"));
    pass();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].taskid, "T2");
    EXPECT_EQ(reports[1].code, 10105);
    EXPECT_EQ(print_task_activity(), "downloading");
    EXPECT_EQ(download.path.rfind("/mnt/UDISK/a.gcode.tmp-", 0), 0u) << download.path;
}

// The queue owns a copy: the poster's record may change at once.
TEST_F(PrintTaskTest, ASecondStartPostedAtOnceLeavesTheFirstTaskIntact)
{
    RemotePrintTask shared = task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode");
    post(shared);
    shared = task(PRINT_TASK_FILE_DOWNLOAD, "T2", "", "b.gcode");
    post(shared);
    pass();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].taskid, "T1");
    EXPECT_EQ(reports[0].state, "downloading");
    EXPECT_EQ(download.path.rfind("/mnt/UDISK/a.gcode.tmp-", 0), 0u) << download.path;
    EXPECT_EQ(reports[1].taskid, "T2");
    EXPECT_EQ(reports[1].state, "failed");
}

TEST_F(PrintTaskTest, ASixHundredMegabyteFileOnAGigabyteFreeIsRefused)
{
    download.free_bytes = 1ULL << 30;
    for (uint8_t type : {PRINT_TASK_FILE_USB, PRINT_TASK_FILE_DOWNLOAD}) {
        SCOPED_TRACE(static_cast<int>(type));
        reports.clear();
        root.write_file("/mnt/exUDISK/big.gcode", "x");
        RemotePrintTask t = task(type, "T1", "/", "big.gcode");
        t.filesize = 600ULL << 20;
        post(t);
        pass();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, 10106);
        EXPECT_EQ(reports[0].msgid, "msg-T1");
        EXPECT_EQ(print_task_take_notices(),
                  std::vector<std::string>{"Insufficient local storage capacity, please delete the files"});
        EXPECT_EQ(print_task_activity(), "idle");
    }
}

// The download is held to the task's own size: a server announcing more, or
// more than the store has free, is refused before its first byte, and the
// cloud hears which.
TEST_F(PrintTaskTest, TheServersSizeIsHeldToTheTasks)
{
    const struct {
        const char* name;
        int create_result;
        const char* state;
        int code;
        std::vector<std::string> notices;
    } cases[] = {
        {"more than the task's size", QM_CURL_REFUSED_SIZE, "failed", 10105, {"File download failed"}},
        {"more than the free space", QM_CURL_REFUSED_SPACE, "failed", 10106,
         {"Insufficient local storage capacity, please delete the files"}},
        {"the task's size", 0, "downloading", 200, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        print_task_init();
        reports.clear();
        statuses.clear();
        download = FakeDownload{};
        download.create_result = c.create_result;
        RemotePrintTask t = task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode");
        t.filesize = 34;
        post(t);
        pass();
        EXPECT_EQ(download.limit, 34u);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].state, c.state);
        EXPECT_EQ(reports[0].code, c.code);
        EXPECT_EQ(reports[0].msgid, "msg-T1");
        EXPECT_EQ(print_task_take_notices(), c.notices);
        EXPECT_EQ(print_task_activity(), c.create_result == 0 ? "downloading" : "idle");
        EXPECT_EQ(statuses, c.create_result == 0 ? std::vector<int>{0} : std::vector<int>{});
        if (c.create_result != 0) {
            EXPECT_TRUE(temporaries().empty());
        }
    }
}

// The Cloud tab's download is a task in hand: a start is refused as during
// the cloud's own download, and once it ended a start goes on.
TEST_F(PrintTaskTest, TheScreensDownloadIsATaskInHand)
{
    print_task_set_screen_download(true);
    EXPECT_TRUE(print_task_busy());
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode"));
    pass();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].state, "failed");
    EXPECT_EQ(reports[0].code, 10105);
    EXPECT_EQ(download.created, 0);
    print_task_set_screen_download(false);
    EXPECT_FALSE(print_task_busy());
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T2", "", "a.gcode"));
    pass();
    EXPECT_EQ(download.created, 1);
    EXPECT_EQ(reports.back().state, "downloading");
}

TEST_F(PrintTaskTest, ACancelAfterTheDownloadEndedIsIgnoredAndThePollChecksTheFile)
{
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode"));
    pass();
    download_writes("abc");
    download.state = 1;
    download.done = download.total = 3;
    print_task_post(PRINT_TASK_CANCEL, nullptr);
    print_task_process();  // within the poll interval: the cancel alone
    EXPECT_EQ(reports.size(), 1u);
    pass();
    EXPECT_EQ(reports.back().state, "checking");
    EXPECT_EQ(reports.back().code, 200);
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(PrintTaskTest, ACancelWhileDownloadingReportsThePercentageAndRemovesThePart)
{
    root.write_file("/mnt/UDISK/a.gcode", "mine");
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "a.gcode"));
    pass();
    download_writes("ab");
    download.total = 300;
    download.done = 120;
    print_task_post(PRINT_TASK_CANCEL, nullptr);
    print_task_process();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].state, "failed");
    EXPECT_EQ(reports[1].code, 10105);
    EXPECT_EQ(reports[1].progress, 40);
    EXPECT_EQ(download.destroyed, 1);
    EXPECT_EQ(::access(root.path(download.path).c_str(), F_OK), -1);
    EXPECT_EQ(root.read_file("/mnt/UDISK/a.gcode"), "mine");
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(statuses.back(), 1);
    EXPECT_EQ(print_task_activity(), "idle");
}

// Whatever becomes of a download, a local file of the same name stays as it
// was unless the download's digest matched; nothing half-done stays beside it.
struct KeepCase {
    std::string name;
    int create_result;  // of the download's start
    int end_state;      // 1 done, 2 failed, -1 cancelled while running
    const char* md5;
    std::string state;  // of the last report
    int code;
};

struct LocalFileKeptTest : PrintTaskTest, ::testing::WithParamInterface<KeepCase> {};

TEST_P(LocalFileKeptTest, ByADownloadThatDidNotMatch)
{
    const KeepCase& c = GetParam();
    root.write_file("/mnt/UDISK/benchy.gcode", "the user's own benchy");
    download.create_result = c.create_result;
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", "benchy.gcode", c.md5));
    pass();
    if (c.create_result == 0) {
        download_writes("abc");
        download.total = 3;
        download.done = c.end_state == -1 ? 1 : 3;
        if (c.end_state == -1)
            print_task_post(PRINT_TASK_CANCEL, nullptr);
        else
            download.state = c.end_state;
        pass();
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().state, c.state);
    EXPECT_EQ(reports.back().code, c.code);
    EXPECT_EQ(root.read_file("/mnt/UDISK/benchy.gcode"), "the user's own benchy");
    EXPECT_TRUE(temporaries().empty()) << temporaries().front();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(print_task_activity(), "idle");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalFileKeptTest,
    ::testing::Values(KeepCase{"not_started", -1, 0, MD5_OF_ABC, "failed", 10105},
                      KeepCase{"failed", 0, 2, MD5_OF_ABC, "failed", 10105},
                      KeepCase{"cancelled", 0, -1, MD5_OF_ABC, "failed", 10105},
                      KeepCase{"digest_differs", 0, 1, "00000000000000000000000000000000", "checking", 10113}),
    case_name<KeepCase>);

// A task named as the log's link (or a folder) is refused before anything
// is written: the link and the log it names stay.
TEST_F(PrintTaskTest, ATaskNamedAsALinkOrAFolderIsRefusedAndTouchesNothing)
{
    root.write_file("/mnt/UDISK/log1", "the running log\n");
    ASSERT_EQ(::symlink("log1", root.path("/mnt/UDISK/log").c_str()), 0);
    root.write_file("/mnt/UDISK/jobs/keep.gcode", "x");
    for (const char* name : {"log", "jobs"}) {
        SCOPED_TRACE(name);
        reports.clear();
        post(task(PRINT_TASK_FILE_DOWNLOAD, "T1", "", name));
        pass();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].state, "failed");
        EXPECT_EQ(reports[0].code, 10105);
        EXPECT_EQ(download.created, 0);
    }
    struct stat info;
    ASSERT_EQ(::lstat(root.path("/mnt/UDISK/log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(root.read_file("/mnt/UDISK/log1"), "the running log\n");
    EXPECT_EQ(root.read_file("/mnt/UDISK/jobs/keep.gcode"), "x");
    EXPECT_TRUE(temporaries().empty());
}

// While a print runs, a task changes nothing: neither the print nor a file.
TEST_F(PrintTaskTest, WhileAPrintRunsATaskIsRefusedAndChangesNothing)
{
    root.write_file("/mnt/UDISK/p.gcode", "G28\n");
    for (int state : {PRINT_STATE_PRINTING, PRINT_STATE_PAUSED, PRINT_STATE_PAUSING, PRINT_STATE_RESUMING,
                      PRINT_STATE_CANCELLING}) {
        SCOPED_TRACE(state);
        reports.clear();
        print_state = state;
        post(task(PRINT_TASK_FILE_LOCAL, "T2", "/", "p.gcode"));
        post(task(PRINT_TASK_FILE_DOWNLOAD, "T3", "", "p.gcode"));
        pass();
        ASSERT_EQ(reports.size(), 2u);
        for (const Report& r : reports) {
            EXPECT_EQ(r.state, "failed");
            EXPECT_EQ(r.code, 10105);
        }
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(download.created, 0);
    }
    // A print that began while the download ran: the download is refused
    // once done, and the local file stays.
    print_state = PRINT_STATE_STANDBY;
    reports.clear();
    post(task(PRINT_TASK_FILE_DOWNLOAD, "T4", "", "p.gcode"));
    pass();
    ASSERT_EQ(download.created, 1);
    download_writes("abc");
    print_state = PRINT_STATE_PRINTING;
    download.state = 1;
    download.done = download.total = 3;
    pass();
    EXPECT_EQ(reports.back().state, "failed");
    EXPECT_EQ(reports.back().code, 10105);
    EXPECT_EQ(root.read_file("/mnt/UDISK/p.gcode"), "G28\n");
    EXPECT_TRUE(temporaries().empty());
    EXPECT_TRUE(lines().empty());
}

struct SettingsCase {
    std::string name;
    PrintSettingsRequest request;
    std::vector<std::string> lines;
    int fan;  // -1 none
    std::vector<std::string> slots;  // speed, Z offset, speed-mode selection and targets
};

struct SettingsTest : PrintTaskTest, ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, ApplyTheirValues)
{
    const SettingsCase& c = GetParam();
    ASSERT_EQ(print_task_post(PRINT_TASK_SETTINGS, &c.request), 1);
    pass();
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(slot_calls, c.slots);
    int fan = -1;
    fan_speed_queue.drain([&](int value) { fan = value; });
    EXPECT_EQ(fan, c.fan);
    EXPECT_EQ(settings_reports, 1);
}

PrintSettingsRequest settings_request(double nozzle, double bed, int fan, int mode, double z, bool z_present)
{
    PrintSettingsRequest r;
    r.target_nozzle_temp = nozzle;
    r.target_hotbed_temp = bed;
    r.fan_speed_pct = fan;
    r.print_speed_mode = mode;
    r.z_comp = z;
    r.z_comp_present = z_present;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTest,
    ::testing::Values(SettingsCase{"all_absent", PrintSettingsRequest{}, {}, -1, {}},
                      SettingsCase{"speed_mode_1", settings_request(-1, -1, -1, 1, -1, false), {}, -1,
                                   {"mode 0", "speed 50"}},
                      SettingsCase{"speed_mode_3", settings_request(-1, -1, -1, 3, -1, false), {}, -1,
                                   {"mode 2", "speed 130"}},
                      SettingsCase{"speed_mode_4", settings_request(-1, -1, -1, 4, -1, false), {}, -1, {"speed 100"}},
                      SettingsCase{"nozzle_300_limited", settings_request(300, -1, -1, -1, -1, false), {}, -1,
                                   {"nozzle 260"}},
                      SettingsCase{"nozzle_beyond_any_int", settings_request(1e300, 1e300, -1, -1, -1, false), {}, -1,
                                   {"nozzle 260", "bed 100"}},
                      SettingsCase{"bed_and_fan", settings_request(-1, 60.7, 40, -1, -1, false), {}, 40, {"bed 60"}},
                      SettingsCase{"negative_z_offset", settings_request(-1, -1, -1, -1, -0.2, true), {}, -1,
                                   {"z -0.200"}},
                      SettingsCase{"z_offset_beyond_the_box", settings_request(-1, -1, -1, -1, 1e300, true), {}, -1,
                                   {"z 5.000"}},
                      SettingsCase{"z_offset_below_the_box", settings_request(-1, -1, -1, -1, -7, true), {}, -1,
                                   {"z -5.000"}},
                      SettingsCase{"zero_nozzle_unchanged", settings_request(0, 0, 0, 0, 0, false), {}, -1, {}}),
    case_name<SettingsCase>);

TEST_F(PrintTaskTest, ASlicingNoticeShowsTheOverlayWithItsButton)
{
    print_task_post(PRINT_TASK_SLICING, nullptr);
    pass();
    PrintTaskOverlay overlay = print_task_overlay();
    EXPECT_TRUE(overlay.visible);
    EXPECT_EQ(overlay.presentation, "slicing");
    EXPECT_TRUE(overlay.confirm_shown);
}

// The copy runs on its own thread: the test runs UI passes until it reported.
struct UsbCopyTest : PrintTaskTest {
    bool run_until_reported(size_t count)
    {
        return wait_until([&] {
            print_task_process();
            return reports.size() >= count && print_task_activity() == "idle";
        });
    }
};

TEST_F(UsbCopyTest, AVerifiedCopyIsPrintedFromTheInternalStore)
{
    root.write_file("/mnt/exUDISK/jobs/c.gcode", "G28\n");
    root.write_file("/mnt/UDISK/c.gcode", "old");
    post(task(PRINT_TASK_FILE_USB, "T1", "/jobs", "c.gcode"));
    std::vector<std::string> sent;
    ASSERT_TRUE(wait_until([&] {
        print_task_process();
        for (const std::string& line : lines())
            sent.push_back(line);
        return !sent.empty() || !reports.empty();
    })) << print_task_activity();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(sent, std::vector<std::string>{"SDCARD_PRINT_FILE src=1 taskid=T1 FILENAME=\"/mnt/UDISK/c.gcode\""});
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_EQ(root.read_file("/mnt/UDISK/c.gcode"), "G28\n");
    EXPECT_EQ(::access(root.path("/mnt/UDISK/c.gcode.part").c_str(), F_OK), -1);
}

TEST_F(UsbCopyTest, AFailedCopyKeepsTheLocalFileOfTheSameName)
{
    root.write_file("/mnt/UDISK/c.gcode", "old");
    ASSERT_EQ(::mkdir(root.path("/mnt/exUDISK/jobs").c_str(), 0755), 0);
    post(task(PRINT_TASK_FILE_USB, "T1", "/jobs", "c.gcode"));  // no such file on the disk
    ASSERT_TRUE(run_until_reported(1));
    EXPECT_EQ(reports[0].state, "failed");
    EXPECT_EQ(reports[0].code, 10106);
    EXPECT_EQ(root.read_file("/mnt/UDISK/c.gcode"), "old");
    EXPECT_TRUE(lines().empty());
}

TEST_F(UsbCopyTest, ACancelDuringTheCopyReportsStoppedAndKeepsTheLocalFile)
{
    // A sparse source of 64 MiB: 128 steps, far longer than the cancel takes.
    root.write_file("/mnt/exUDISK/big.gcode", "");
    ASSERT_EQ(::truncate(root.path("/mnt/exUDISK/big.gcode").c_str(), 64 << 20), 0);
    root.write_file("/mnt/UDISK/big.gcode", "old");
    post(task(PRINT_TASK_FILE_USB, "T1", "/", "big.gcode"));
    print_task_post(PRINT_TASK_CANCEL, nullptr);
    print_task_process();  // starts the copy, then cancels it and waits for its thread
    EXPECT_EQ(print_task_activity(), "idle");
    ASSERT_TRUE(run_until_reported(1));
    EXPECT_EQ(reports[0].action, "stop");
    EXPECT_EQ(reports[0].state, "stoped");
    EXPECT_EQ(reports[0].code, 10601);
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(root.read_file("/mnt/UDISK/big.gcode"), "old");
    EXPECT_EQ(::access(root.path("/mnt/UDISK/big.gcode.part").c_str(), F_OK), -1);
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(print_task_overlay().visible);
}

// Only a file of the disk itself is copied: a link on the disk naming the
// printer's private key (or any file) is refused, and nothing is written.
TEST_F(UsbCopyTest, ALinkOnTheDiskIsNeverCopied)
{
    root.write_file("/user/client.key", "-----BEGIN PRIVATE KEY-----\n");
    ASSERT_EQ(::symlink("/user/client.key", root.path("/mnt/exUDISK/key.gcode").c_str()), 0);
    ASSERT_EQ(::symlink(root.path("/user/client.key").c_str(), root.path("/mnt/exUDISK/host.gcode").c_str()), 0);
    for (const char* name : {"key.gcode", "host.gcode"}) {
        SCOPED_TRACE(name);
        reports.clear();
        post(task(PRINT_TASK_FILE_USB, "T1", "/", name));
        ASSERT_TRUE(run_until_reported(1));
        EXPECT_EQ(reports[0].state, "failed");
        EXPECT_EQ(reports[0].code, 10105);
        EXPECT_EQ(::access(root.path(std::string("/mnt/UDISK/") + name).c_str(), F_OK), -1);
    }
    EXPECT_TRUE(temporaries().empty());
    EXPECT_TRUE(lines().empty());
}

// The files the printer writes in the store for itself (the log's files, the
// firmware update's, the power-loss snapshots) are never a task's target,
// downloaded or copied from the USB disk.
TEST_F(UsbCopyTest, TheStoresOwnFilesAreNeverATasksTarget)
{
    root.write_file("/mnt/UDISK/log1", "the running log\n");
    root.write_file("/mnt/UDISK/log2", "the log before\n");
    for (uint8_t type : {PRINT_TASK_FILE_DOWNLOAD, PRINT_TASK_FILE_USB}) {
        for (const char* name : {"log1", "log2", "Log1", "update.bin", "break_save3.gcode", "variables.cfg"}) {
            SCOPED_TRACE(std::string(type == PRINT_TASK_FILE_USB ? "USB " : "download ") + name);
            root.write_file(std::string("/mnt/exUDISK/") + name, "G28\n");
            reports.clear();
            post(task(type, "T1", type == PRINT_TASK_FILE_USB ? "/" : "", name));
            ASSERT_TRUE(run_until_reported(1));
            EXPECT_EQ(reports[0].state, "failed");
            EXPECT_EQ(reports[0].code, 10105);
        }
    }
    EXPECT_EQ(download.created, 0);
    EXPECT_EQ(root.read_file("/mnt/UDISK/log1"), "the running log\n");
    EXPECT_EQ(root.read_file("/mnt/UDISK/log2"), "the log before\n");
    EXPECT_EQ(::access(root.path("/mnt/UDISK/update.bin").c_str(), F_OK), -1);
    EXPECT_TRUE(temporaries().empty());
    EXPECT_TRUE(lines().empty());
}

// The cancel flag belongs to one copy: a cancel that came after a copy ended
// must not cancel the next.
TEST_F(UsbCopyTest, ACancelAfterACopyEndedLeavesTheNextCopyAlone)
{
    root.write_file("/mnt/exUDISK/c.gcode", "G28\n");
    post(task(PRINT_TASK_FILE_USB, "T1", "/", "c.gcode"));
    ASSERT_TRUE(wait_until([&] {
        print_task_process();
        return print_task_activity() == "idle" && !lines().empty();
    }));
    print_task_post(PRINT_TASK_CANCEL, nullptr);
    print_task_process();
    root.write_file("/mnt/exUDISK/d.gcode", "G28\n");
    post(task(PRINT_TASK_FILE_USB, "T2", "/", "d.gcode"));
    ASSERT_TRUE(wait_until([&] {
        print_task_process();
        return print_task_activity() == "idle" && !lines().empty();
    }));
    EXPECT_TRUE(reports.empty());
}

} // namespace
