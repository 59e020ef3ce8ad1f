// The Cloud list: its paging, and downloads from a local HTTPS server into
// the internal store, with the name and MD5 checks and the cleanups; and the
// page as the user meets it in the Print tab.
#include "jobs/file_explorer.h"
#include "jobs/print_task.h"
#include "platform/device_io.h"
#include "platform/device_path.h"
#include "platform/qm_curl.h"
#include "platform/qm_file_transforms.h"
#include "platform/qm_tpool.h"
#include "screens/print/ui_cloud_files.h"
#include "screens/print/ui_files.h"
#include "screens/ui_main_screen.h"
#include "screens/ui_texts.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Drives the cloud list through its calls and judges it by what the hooks record: notice numbers,
// status values and opened paths, kept in three vectors that are emptied before each test. A
// typical test routes a body on the local HTTPS server, sets a list, clicks a row and then polls
// the update until the status reports no download. Afterwards it looks at the notices, the store
// and the temporary files. The later tests build the whole interface over the same fixture and
// reach the same list by taps and passes.
std::vector<int> cloud_notices;
std::vector<int> statuses;
std::vector<std::string> opened;

// The entries are positional: notice, status, opener. The notice's second argument is dropped, so
// the tests compare text numbers only.
const UiCloudFilesHooks CLOUD_FILES_RECORDER = {
    [](int text, bool) { cloud_notices.push_back(text); },
    [](int32_t value) {
        statuses.push_back(value);
        return 0;
    },
    [](const char* path) { opened.emplace_back(path); },
};

// The digest function takes a device path, so the body goes through a probe file under the device
// root. A temporary root must therefore be in place when this is called. The probe is removed
// again before the digest is returned as 32 lowercase hex digits.
std::string md5_of(const std::string& body)
{
    const std::string path = "/md5-probe";
    {
        // The stream lives in its own block so that it is flushed and closed before the digest
        // reads the file.
        std::ofstream out(device_path(path), std::ios::binary);
        out << body;
    }
    unsigned char digest[16];
    qm_md5(path.c_str(), digest);
    std::remove(device_path(path).c_str());
    std::string text;
    // Two hex digits and the terminator. The leading zero is kept, so a byte of 10 becomes "0a".
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The defaults are enough for tests that only page through names. Downloads also need the URL, the
// MD5 and a size that suits the case, because the size is checked against the free space and the
// server's answer.
bx_recommend_entry_t entry(const std::string& name, const std::string& url = "", const std::string& md5 = "",
                           int64_t size = 100)
{
    bx_recommend_entry_t made{};
    std::snprintf(made.file_name, sizeof made.file_name, "%s", name.c_str());
    std::snprintf(made.url, sizeof made.url, "%s", url.c_str());
    std::snprintf(made.md5, sizeof made.md5, "%s", md5.c_str());
    made.size = size;
    return made;
}

bx_recommend_list_t list_of(const std::vector<bx_recommend_entry_t>& entries)
{
    // The braces set the count to 0, and it then serves as the index of the next free entry. The
    // entries given must fit the list's array; the longest list built in these tests has twelve.
    bx_recommend_list_t list{};
    for (const bx_recommend_entry_t& one : entries)
        list.entries[list.count++] = one;
    return list;
}

// Names count from 1 while rows count from 0, so with five rows to a page file6.gcode is row 0 of
// page 2.
bx_recommend_list_t numbered(int count)
{
    std::vector<bx_recommend_entry_t> entries;
    for (int i = 1; i <= count; ++i)
        entries.push_back(entry("file" + std::to_string(i) + ".gcode"));
    return list_of(entries);
}

class CloudFiles : public ::testing::Test {
protected:
    // Prepares what a download touches: the worker pool, the store directory and the certificate.
    // The list's state is reset before the recorder is attached, and the vectors are cleared last,
    // so whatever was recorded up to then is not counted in the test.
    void SetUp() override
    {
        qm_tpool_init(4);
        ASSERT_TRUE(device_make_dirs("/mnt/UDISK"));
        // The certificate lies outside the device root, while the client is given a device path.
        // It is therefore copied into the root first; without it the local server's certificate
        // would not verify.
        std::ifstream in(test_certificates().ca);
        root.write_file("/etc/ssl/test-ca.pem",
                        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        qm_curl_set_ca_bundle("/etc/ssl/test-ca.pem");
        // Replaces the network check with one that reports a connection, so the tests do not
        // depend on the machine's own network.
        qm_curl_set_wan_check([] { return 1; });
        ui_cloud_files_reset();
        ui_cloud_files_set_hooks(&CLOUD_FILES_RECORDER);
        cloud_notices.clear();
        statuses.clear();
        opened.clear();
    }
    // Undoes the setup while the pool still exists: the list lets go of its download first, then
    // the hooks and the network check are taken back, and the pool ends last.
    void TearDown() override
    {
        ui_cloud_files_reset();
        ui_cloud_files_set_hooks(nullptr);
        qm_curl_set_wan_check(nullptr);
        qm_tpool_deinit();
    }

    // Returns false when the download has not ended within the limit, so callers assert on it.
    // Each poll runs the update before it reads the status, which gives a click just made one
    // update before the list can count as idle.
    bool run_until_idle()
    {
        return wait_until(
            [] {
                ui_cloud_files_update();
                return !ui_cloud_files_status().downloading;
            },
            30);
    }
    bool exists(const std::string& device)
    {
        return ::access(root.path(device).c_str(), F_OK) == 0;
    }
    // The temporary files of downloads in the store.
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> found;
        bool ok = false;
        for (const std::string& name : device_io().list_dir("/mnt/UDISK", &ok))
            if (name.find(".tmp-") != std::string::npos)
                found.push_back(name);
        return found;
    }

    // Declared before the server, so it is destroyed after it and the device root is still there
    // while the server shuts down.
    TempDeviceRoot root;
    HttpsTestServer server;
};

// Two dots are refused as a whole name or as a path step, but not inside a name: "name..gcode" is
// accepted. A leading dot, either kind of slash, control characters, an empty name and null are
// refused; spaces and brackets are fine.
TEST(CloudFileNames, OnlyPlainBaseNamesBecomeStoreFiles)
{
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"cube.gcode", true},          {"my model (2).gcode", true}, {"../evil.gcode", false},
        {"..", false},                 {".", false},                 {".hidden.gcode", false},
        {"dir/file.gcode", false},     {"/etc/passwd", false},       {"a\\b.gcode", false},
        {"line\nbreak.gcode", false},  {"tab\tname.gcode", false},   {"", false},
        {"name..gcode", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui_cloud_file_name_ok(c.name), c.ok) << c.name;
    EXPECT_FALSE(ui_cloud_file_name_ok(nullptr));
}

// Bytes per millisecond equal thousands of bytes per second, so 8000000 bytes in 4000 ms give
// 2000. The division drops the remainder: 1999 bytes in 1000 ms give 1, and 500 give 0. A duration
// of zero gives -1 instead of a division by zero.
TEST(CloudFileSpeed, BytesPerMillisecondAreKilobytesPerSecond)
{
    struct Case {
        uint64_t bytes;
        uint64_t ms;
        const char* text;
    } cases[] = {
        {8000000, 4000, "speed:2000KB/s"},
        {1999, 1000, "speed:1KB/s"},
        {500, 1000, "speed:0KB/s"},
        {1000, 0, "speed:-1KB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui_cloud_files_speed_text(c.bytes, c.ms), c.text);
}

// Seven entries make two pages, the second with two rows. Further steps forward stay on the last
// page, as the case with three shows. An empty list has no pages but still reports page 1.
TEST_F(CloudFiles, PagesHoldFiveRowsAndANewListReturnsToTheFirst)
{
    struct Case {
        int count;
        int nexts;
        int page;
        int pages;
        std::vector<std::string> rows;
    } cases[] = {
        {0, 0, 1, 0, {}},
        {5, 1, 1, 1, {"file1.gcode", "file2.gcode", "file3.gcode", "file4.gcode", "file5.gcode"}},
        {7, 1, 2, 2, {"file6.gcode", "file7.gcode"}},
        {7, 3, 2, 2, {"file6.gcode", "file7.gcode"}},
        {12, 2, 3, 3, {"file11.gcode", "file12.gcode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Setting a list goes back to page 1, so the steps of one case do not add to those of the
        // case before it.
        ui_cloud_files_set_list(numbered(c.count));
        for (int i = 0; i < c.nexts; ++i)
            ui_cloud_files_next_page();
        UiCloudFilesStatus status = ui_cloud_files_status();
        EXPECT_EQ(status.page, c.page);
        EXPECT_EQ(status.pages, c.pages);
        EXPECT_EQ(status.rows, c.rows);
    }
    // The list delivered again while page 3 is shown: back to page 1.
    ui_cloud_files_set_list(numbered(12));
    EXPECT_EQ(ui_cloud_files_status().page, 1);
    ui_cloud_files_prev_page();
    EXPECT_EQ(ui_cloud_files_status().page, 1);
    // An entry without a name leaves its row empty.
    ui_cloud_files_set_list(list_of({entry("a.gcode"), entry(""), entry("c.gcode")}));
    // The status lists only the rows that have a name, so three entries give two.
    EXPECT_EQ(ui_cloud_files_status().rows, (std::vector<std::string>{"a.gcode", "c.gcode"}));
}

// One case for each way a download can end. Whatever the end, the overlay must be gone and the bar
// back at 0; only the matching MD5 may leave a file and open it.
TEST_F(CloudFiles, DownloadsEndWithTheFileOpenedOrRemoved)
{
    const std::string body(300000, 'G');
    server.route("/files/model", HttpsRoute{200, 0, body});
    // This route fails later than an unknown path does. The statuses expected below show that the
    // printer was already taken when the transfer failed.
    server.route("/files/broken", HttpsRoute{200, 500, body});
    const std::string right = md5_of(body);
    struct Case {
        const char* name;
        const char* path;
        const char* md5;  // null: the body's own
        std::vector<int> notices;
        bool kept;
    } cases[] = {
        {"matching", "/files/model", nullptr, {}, true},
        {"MD5 mismatch", "/files/model", "00112233445566778899aabbccddeeff", {214}, false},
        {"transfer fails", "/files/broken", nullptr, {225}, false},
        {"no network", "/files/missing", nullptr, {228}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_notices.clear();
        statuses.clear();
        opened.clear();
        // The case's index goes into the name, model-0.gcode for the first, so a file kept by one
        // case cannot be mistaken for the result of another.
        const std::string name = std::string("model-") + std::to_string(&c - cases) + ".gcode";
        // The seventh file: the second row of page 2.
        bx_recommend_list_t list = numbered(6);
        list.entries[list.count++] = entry(name, server.url(c.path), c.md5 != nullptr ? c.md5 : right,
                                           static_cast<int64_t>(body.size()));
        ui_cloud_files_set_list(list);
        ui_cloud_files_next_page();
        // The row counts within the page shown: page 2 starts at index 5, so row 1 is index 6, the
        // entry just added.
        ui_cloud_files_click_row(1);
        ASSERT_TRUE(run_until_idle());
        const std::string stored = "/mnt/UDISK/" + name;
        UiCloudFilesStatus status = ui_cloud_files_status();
        // Checked for the failed cases as well: the destination stays readable in the status after
        // the download has ended.
        EXPECT_EQ(status.destination, stored);
        EXPECT_EQ(cloud_notices, c.notices);
        EXPECT_EQ(exists(stored), c.kept);
        EXPECT_EQ(opened, c.kept ? std::vector<std::string>{stored} : std::vector<std::string>{});
        EXPECT_FALSE(status.overlay);
        EXPECT_EQ(status.bar, 0u);
        // Status 0 takes the printer and 1 frees it. A download that fails before its transfer
        // must send neither, and one that got further must send both, in that order, even when it
        // fails.
        if (std::string(c.name) != "no network")
            EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
        else
            EXPECT_TRUE(statuses.empty());
    }
}

// The entries carry a working URL and the right MD5, so only the name can be the reason for the
// refusal. The empty request list shows that it comes before the network is used.
TEST_F(CloudFiles, NamesLeavingTheStoreAreNeverDownloaded)
{
    server.route("/files/model", HttpsRoute{200, 0, "G1 X1\n"});
    for (const char* name : {"../outside.gcode", "../../etc/profile", ".hidden"}) {
        SCOPED_TRACE(name);
        cloud_notices.clear();
        ui_cloud_files_set_list(list_of({entry(name, server.url("/files/model"), md5_of("G1 X1\n"), 6)}));
        ui_cloud_files_click_row(0);
        // A single update is enough because the refusal needs no worker; a download that had
        // started would show in the status here.
        ui_cloud_files_update();
        EXPECT_FALSE(ui_cloud_files_status().downloading);
        EXPECT_EQ(cloud_notices, std::vector<int>{225});
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(exists("/mnt/outside.gcode"));
    EXPECT_TRUE(statuses.empty());
}

// Both refusals happen on the device alone, and the notice tells them apart: 225 for the name, 163
// for the room. The second size is 2 to the power of 52 bytes, more than a test machine's disk has
// free.
TEST_F(CloudFiles, RefusalsBeforeTheTransferSendNothing)
{
    server.route("/files/model", HttpsRoute{200, 0, "G1 X1\n"});
    struct Case {
        const char* name;
        int64_t size;
        int notice;
    } cases[] = {
        {"../up.gcode", 6, 225},
        // Twice the size is never free: the store keeps room to spare.
        {"huge.gcode", int64_t(1) << 52, 163},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_notices.clear();
        ui_cloud_files_set_list(list_of({entry(c.name, server.url("/files/model"), md5_of("G1 X1\n"), c.size)}));
        ui_cloud_files_click_row(0);
        ui_cloud_files_update();
        EXPECT_FALSE(ui_cloud_files_status().overlay);
        EXPECT_EQ(cloud_notices, std::vector<int>{c.notice});
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(exists("/mnt/UDISK/huge.gcode"));
}

TEST_F(CloudFiles, CancelRemovesThePartialFileAndFreesThePrinter)
{
    const std::string body(400000, 'G');
    // The transfer hangs halfway: Cancel comes while it runs.
    server.route("/files/slow", HttpsRoute{200, 0, body, true, -1, body.size() / 2});
    ui_cloud_files_set_list(list_of({entry("slow.gcode", server.url("/files/slow"), md5_of(body), 400000)}));
    ui_cloud_files_click_row(0);
    // A bar above 0 means that part of the body has arrived, so Cancel meets a transfer that is
    // really running. The server holds back the second half, 200000 of the 400000 bytes, so the
    // download cannot finish first.
    ASSERT_TRUE(wait_until([] {
        ui_cloud_files_update();
        return ui_cloud_files_status().bar > 0;
    }));
    EXPECT_TRUE(ui_cloud_files_status().overlay);
    // The transfer fills a temporary file beside the destination.
    EXPECT_FALSE(exists("/mnt/UDISK/slow.gcode"));
    EXPECT_EQ(temporaries().size(), 1u);
    ui_cloud_files_cancel();
    // One update after Cancel, without waiting, must be enough for the whole cleanup. Everything
    // checked below relies on that.
    ui_cloud_files_update();
    UiCloudFilesStatus status = ui_cloud_files_status();
    EXPECT_FALSE(status.downloading);
    EXPECT_FALSE(status.overlay);
    EXPECT_EQ(status.bar, 0u);
    EXPECT_FALSE(exists("/mnt/UDISK/slow.gcode"));
    EXPECT_TRUE(temporaries().empty());
    // Cancel frees the printer just as a normal end does, but it shows no notice because the user
    // asked for it.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_TRUE(cloud_notices.empty());
    EXPECT_TRUE(opened.empty());
}

// The server's size is held to the list's: one announcing more (then sending
// without end) is refused before its first byte with the failed notice; a
// list size the store has no room for is refused before any request; the
// list's own size downloads.
TEST_F(CloudFiles, TheServersSizeIsHeldToTheLists)
{
    // The two lines are 4 and 17 bytes long; with 13 semicolons that makes the 34 bytes the list
    // announces.
    const std::string body = "G28\nG1 X10 Y10 F3000\n" + std::string(13, ';');
    ASSERT_EQ(body.size(), 34u);
    // The route announces 1000000000000 bytes where the list says 34, and has 300 MiB of filler
    // ready to send. The filler counter checked below would show whether the client had begun to
    // take it.
    server.route("/files/huge", overstating_route(body, 1000000000000LL, 300LL << 20));
    server.route("/files/model", HttpsRoute{200, 0, body});
    const struct {
        const char* name;
        const char* path;
        int64_t size;
        std::vector<int> notices;
        bool requested;
        bool opened;
    } cases[] = {
        {"server's size above the list's", "/files/huge", 34, {225}, true, false},
        {"list's size above the free space", "/files/huge", 1000000000000000LL, {163}, false, false},
        {"the list's size", "/files/model", 34, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_notices.clear();
        opened.clear();
        statuses.clear();
        // The server's record grows over the whole test, so each case compares it with the count
        // from before its own click.
        const size_t requests_before = server.requests().size();
        ui_cloud_files_set_list(list_of({entry("sized.gcode", server.url(c.path), md5_of(body), c.size)}));
        ui_cloud_files_click_row(0);
        ASSERT_TRUE(run_until_idle());
        EXPECT_EQ(cloud_notices, c.notices);
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
        // A refusal over the size comes before the printer is taken, so those cases expect no
        // status at all, not a 0 followed by a 1.
        const std::vector<int> busy_then_free = {0, 1};
        EXPECT_EQ(statuses, c.opened ? busy_then_free : std::vector<int>{});
        const std::vector<std::string> requests = server.requests();
        EXPECT_EQ(requests.size() > requests_before, c.requested);
        // The first case does send a request, but not a GET: the size is learnt and refused before
        // the body is asked for.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /files/huge"), 0);
        EXPECT_EQ(server.filler_sent("/files/huge"), 0);
        EXPECT_TRUE(temporaries().empty());
        EXPECT_FALSE(print_task_busy());
    }
    // The three cases share one file name and only the last may store it, so this content comes
    // from the download whose size was right.
    EXPECT_EQ(root.read_file("/mnt/UDISK/sized.gcode"), body);
}

// While the Cloud tab downloads, a task is in hand (a cloud start is
// refused meanwhile); every end of it hands the printer back.
TEST_F(CloudFiles, TheDownloadIsATaskInHandUntilItEnds)
{
    const std::string body(400000, 'G');
    server.route("/files/slow", HttpsRoute{200, 0, body, true, -1, body.size() / 2});
    server.route("/files/model", HttpsRoute{200, 0, body});
    // The cancelled round comes first and uses the same file name, so the second round also shows
    // that a cancelled download does not stand in the way of a new one.
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "verified");
        ui_cloud_files_set_list(list_of({entry("held.gcode", server.url(cancel ? "/files/slow" : "/files/model"),
                                               md5_of(body), 400000)}));
        // Checked after the list is set and before the click: a list alone is not a task, and the
        // round before has handed its task back.
        EXPECT_FALSE(print_task_busy());
        ui_cloud_files_click_row(0);
        ui_cloud_files_update();
        EXPECT_TRUE(print_task_busy());
        if (cancel) {
            ASSERT_TRUE(wait_until([] {
                ui_cloud_files_update();
                return ui_cloud_files_status().bar > 0;
            }));
            // The task must still be in hand in the middle of the transfer, not only at its start.
            EXPECT_TRUE(print_task_busy());
            ui_cloud_files_cancel();
        }
        ASSERT_TRUE(run_until_idle());
        EXPECT_FALSE(print_task_busy());
    }
}

// Cancel after a transfer ended removes nothing: a failed transfer left no
// temporary file, and what stands at the destination (a verified file, or a
// user's file of that name) is the store's and stays.
TEST_F(CloudFiles, CancelWithoutATransferRemovesNothing)
{
    const std::string body(300000, 'G');
    server.route("/files/model", HttpsRoute{200, 0, body});
    server.route("/files/broken", HttpsRoute{200, 500, body});
    struct Case {
        const char* name;
        const char* path;
        std::vector<int> notices;
        bool kept;
    } cases[] = {
        {"left.gcode", "/files/broken", {225}, false},
        {"verified.gcode", "/files/model", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_notices.clear();
        ui_cloud_files_set_list(list_of({entry(c.name, server.url(c.path), md5_of(body), 300000)}));
        ui_cloud_files_click_row(0);
        // The download has to be over before Cancel is called; otherwise the case would test the
        // cancelling of a running transfer.
        ASSERT_TRUE(run_until_idle());
        EXPECT_EQ(cloud_notices, c.notices);
        const std::string stored = std::string("/mnt/UDISK/") + c.name;
        EXPECT_EQ(exists(stored), c.kept);
        EXPECT_TRUE(temporaries().empty());
        // After a failed download the destination is empty, so a file is put there to give a
        // mistaken removal something to remove. The verified case already has its own file in that
        // place.
        if (!c.kept)
            root.write_file(stored, "G1 X1\n");  // a user's file of that name
        ui_cloud_files_cancel();
        // Cancel and the update after it both get the chance to delete, so a removal put off to
        // the update would be noticed too.
        ui_cloud_files_update();
        EXPECT_TRUE(exists(stored));
    }
}

// A recommended file named like a user's file: only a verified download
// takes its place; every other end (a wrong MD5, a failed transfer, an
// answer past its announced size, Cancel) leaves the user's file as it was
// and no temporary file.
TEST_F(CloudFiles, AUsersFileOfTheNameIsReplacedOnlyByAVerifiedDownload)
{
    const std::string mine = "; the user's own part\nG28\n";
    const std::string body(300000, 'G');
    server.route("/files/model", HttpsRoute{200, 0, body});
    server.route("/files/broken", HttpsRoute{200, 500, body});
    // Announces 34 bytes, well within the list's 300000, so the size check lets it through, and
    // then goes on for up to 64 MiB. The case uses the MD5 of those first 34 bytes. The expected
    // notice is therefore 225, the failed transfer, and not 214, the wrong MD5.
    HttpsRoute endless{200, 0, body.substr(0, 34), false};
    endless.head_announced = 34;
    endless.endless = 64LL << 20;
    server.route("/files/endless", endless);
    server.route("/files/stalled", HttpsRoute{200, 0, body, true, -1, body.size() / 2});
    const std::string right = md5_of(body);
    struct Case {
        const char* name;
        const char* path;
        std::string md5;
        bool cancel;
        std::vector<int> notices;
        bool replaced;
    } cases[] = {
        {"MD5 mismatch", "/files/model", "00112233445566778899aabbccddeeff", false, {214}, false},
        {"transfer fails", "/files/broken", right, false, {225}, false},
        {"answer past its announced size", "/files/endless", md5_of(body.substr(0, 34)), false, {225}, false},
        {"cancelled", "/files/stalled", right, true, {}, false},
        {"verified", "/files/model", right, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so every round starts with the user's content whatever the
        // round before did to the file.
        root.write_file("/mnt/UDISK/small_part.gcode", mine);
        cloud_notices.clear();
        opened.clear();
        ui_cloud_files_set_list(list_of({entry("small_part.gcode", server.url(c.path), c.md5, 300000)}));
        ui_cloud_files_click_row(0);
        unsigned most = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                ui_cloud_files_update();
                UiCloudFilesStatus status = ui_cloud_files_status();
                // The highest bar seen is kept because it is back at 0 once the download ends. The
                // check after the loop needs it to show that bytes past the announced size do not
                // push the bar over 100.
                most = std::max(most, status.bar);
                // The status is a copy taken before Cancel, so this poll still reports a download.
                // The next poll runs the update that ends it.
                if (c.cancel && status.bar > 0)
                    ui_cloud_files_cancel();
                return !status.downloading;
            },
            60));
        EXPECT_LE(most, 100u);
        EXPECT_EQ(cloud_notices, c.notices);
        // The content is compared, not just the presence of the file: a partial or wrong body over
        // the user's file would pass a test for existence.
        EXPECT_EQ(root.read_file("/mnt/UDISK/small_part.gcode"), c.replaced ? body : mine);
        EXPECT_EQ(opened, c.replaced ? std::vector<std::string>{"/mnt/UDISK/small_part.gcode"}
                                     : std::vector<std::string>{});
        // The streamed name is evaluated only when the check fails, and then the list has a first
        // element.
        EXPECT_TRUE(temporaries().empty()) << temporaries().front();
    }
}

// The printer's own files in the store (its log and the files the log takes
// turns on, the firmware update's, the power-loss snapshots, a temporary
// file) are never a download's target, whatever the case of the name.
TEST_F(CloudFiles, TheStoresOwnFilesAreNeverATarget)
{
    const std::string body = "G1 X1\n";
    server.route("/files/model", HttpsRoute{200, 0, body});
    // One of the names in the list really exists, so its content can show afterwards that nothing
    // was written over it.
    root.write_file("/mnt/UDISK/log1", "the running log\n");
    // "LOG2" covers the case of the letters, and the last name has the form of a download's own
    // temporary file. The URL, MD5 and size are valid for each, which leaves the name as the
    // reason for notice 225.
    for (const char* name : {"log", "log1", "LOG2", "update.bin", "update_firmware.zip", "update",
                             "download_test.gcode", "test model", "break_save0.gcode", "variables.cfg",
                             "part.gcode.tmp-Ab12Cd"}) {
        SCOPED_TRACE(name);
        cloud_notices.clear();
        ui_cloud_files_set_list(list_of({entry(name, server.url("/files/model"), md5_of(body), 6)}));
        ui_cloud_files_click_row(0);
        ui_cloud_files_update();
        EXPECT_FALSE(ui_cloud_files_status().downloading);
        EXPECT_EQ(cloud_notices, std::vector<int>{225});
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(root.read_file("/mnt/UDISK/log1"), "the running log\n");
    EXPECT_TRUE(temporaries().empty());
    EXPECT_TRUE(statuses.empty());
}

// A name of up to 255 bytes, the file system's limit, downloads: its
// temporary file leaves room for its suffix.
TEST_F(CloudFiles, TheLongestNamesDownload)
{
    const std::string body = "G1 X1\n";
    server.route("/files/model", HttpsRoute{200, 0, body});
    // The lengths lie around the point where a suffix such as ".tmp-Ab12Cd", 11 bytes, stops
    // fitting: 244 and 11 make exactly 255, while 245 would make 256. From there on the temporary
    // name cannot simply be the full name with the suffix added.
    for (size_t length : {244u, 245u, 250u, 254u}) {
        SCOPED_TRACE(length);
        // The ending ".gcode" takes 6 bytes, so the whole name has exactly the length of the case:
        // 238 letters and the ending for 244.
        const std::string name = std::string(length - 6, 'n') + ".gcode";
        cloud_notices.clear();
        opened.clear();
        ui_cloud_files_set_list(list_of({entry(name, server.url("/files/model"), md5_of(body), 6)}));
        ui_cloud_files_click_row(0);
        ASSERT_TRUE(run_until_idle());
        EXPECT_TRUE(cloud_notices.empty());
        EXPECT_EQ(root.read_file("/mnt/UDISK/" + name), body);
        EXPECT_EQ(opened, std::vector<std::string>{"/mnt/UDISK/" + name});
        EXPECT_TRUE(temporaries().empty());
    }
}

// ---- the page in the Print tab ----------------------------------------------

// The whole interface built, the notices and the cloud status recorded, a
// verified file opened by the page's own hook; the browser shows the Cloud
// tab.
class CloudPage : public CloudFiles {
protected:
    // The base comes first because the interface needs the device root and the pool. Its hooks are
    // then replaced, and the Cloud tab is opened last, followed by a pass so that the tests find
    // the page built.
    void SetUp() override
    {
        CloudFiles::SetUp();
        screens.emplace();
        // With no opener here the recorded paths stay empty in these tests; the opened path is
        // read from the list's status instead.
        const UiCloudFilesHooks recorded = {CLOUD_FILES_RECORDER.notice, CLOUD_FILES_RECORDER.set_status, nullptr};
        ui_cloud_files_set_hooks(&recorded);
        ui_files_show_browser();
        // Without animation the tab is in place at once, so taps land on the Cloud page and not on
        // one still sliding.
        lv_tabview_set_act(ui_files.browser, UI_FILES_TAB_CLOUD, LV_ANIM_OFF);
        screens->pass();
    }
    // The download is let go while its page still exists, and the interface is destroyed before
    // the base ends the pool. The language is shared by the whole program, so it goes back to
    // English for the tests that follow.
    void TearDown() override
    {
        ui_cloud_files_reset();
        ui_language_set(UI_LANGUAGE_ENGLISH);
        screens.reset();
        CloudFiles::TearDown();
    }

    // The first object under the Cloud page (or the top layer) that matches.
    static lv_obj_t* find(lv_obj_t* obj, const std::function<bool(lv_obj_t*)>& match)
    {
        // A parent is tried before its children and the children in order, so the outermost match
        // wins. Null means that nothing under the object matched.
        if (match(obj))
            return obj;
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i)
            if (lv_obj_t* found = find(lv_obj_get_child(obj, static_cast<int32_t>(i)), match))
                return found;
        return nullptr;
    }
    static lv_obj_t* cloud_text(const char* text)
    {
        return find(ui_files.cloud_page, [&](lv_obj_t* obj) {
            // The class is checked first because the label's text may only be read from a label.
            return lv_obj_check_type(obj, &lv_label_class) && std::strcmp(lv_label_get_text(obj), text) == 0;
        });
    }
    static std::string src(lv_obj_t* img)
    {
        // The source is read as text, which holds for pictures given by file path, as on this
        // page. An image without a source gives an empty string.
        const void* shown = lv_img_get_src(img);
        return shown != nullptr ? static_cast<const char*>(shown) : "";
    }
    // The paging column: its back, previous-page and next-page buttons.
    static lv_obj_t* column_button(int index)
    {
        // The column has no handle of its own, so its back button is found by picture and the
        // others by their place beside it: 0 is back, 1 previous, 2 next. If the picture is not
        // there the result is null.
        lv_obj_t* back = find(ui_files.cloud_page, [](lv_obj_t* obj) {
            return lv_obj_check_type(obj, &lv_img_class) && src(obj) == "S:/app/resources/images/215.png";
        });
        return back != nullptr ? lv_obj_get_child(lv_obj_get_parent(back), index) : nullptr;
    }
    // Row 0..4 of the page (the hint comes first).
    static lv_obj_t* row(int index) { return lv_obj_get_child(ui_files.cloud_page, 1 + index); }
    static bool hidden(lv_obj_t* obj) { return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); }
    static bool clickable(lv_obj_t* obj) { return lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE); }

    // Optional, so that the interface is built after the base setup and destroyed before the base
    // teardown, rather than together with the fixture.
    std::optional<UiScreens> screens;
};

TEST_F(CloudPage, AVerifiedDownloadOpensThePreviewInThePrintTab)
{
    const std::string body = "G28\nG1 X10 Y10\n" + std::string(2000, ';');
    server.route("/files/cube", HttpsRoute{200, 0, body});
    ui_cloud_files_set_list(
        list_of({entry("cube.gcode", server.url("/files/cube"), md5_of(body), static_cast<int64_t>(body.size()))}));
    screens->pass();
    screens->ui.tap(row(0));
    ASSERT_TRUE(wait_until([&] {
        // The update is not called here: the passes alone must carry the download to its end, as
        // they do on the device.
        screens->pass();
        // A notice ends the wait too, so a failed download shows up at the next check instead of
        // running into the time limit.
        return !ui_cloud_files_status().opened.empty() || !cloud_notices.empty();
    }, 30));
    EXPECT_TRUE(cloud_notices.empty());
    EXPECT_STREQ(screens->shown(), "main");
    EXPECT_EQ(lv_tabview_get_tab_act(ui_main_screen), static_cast<uint32_t>(UI_MAIN_TAB_PRINT));
    // The preview must have replaced the browser, with its print button offered, and the file
    // explorer must hold the same stored path that the preview names.
    EXPECT_TRUE(hidden(ui_files.browser));
    EXPECT_FALSE(hidden(ui_preview.page));
    EXPECT_FALSE(hidden(ui_preview.print_button));
    EXPECT_STREQ(lv_label_get_text(ui_preview.name), "cube.gcode");
    EXPECT_STREQ(explorer_get_file_path(), "/mnt/UDISK/cube.gcode");
    EXPECT_EQ(ui_print_source, 0);
}

TEST_F(CloudPage, BackReturnsToTheStartPanel)
{
    ui_cloud_files_set_list(numbered(2));
    screens->pass();
    lv_obj_t* back = column_button(0);
    ASSERT_NE(back, nullptr);
    // The column has to be visible first, otherwise the tap would not reach the button.
    ASSERT_FALSE(hidden(lv_obj_get_parent(back)));
    screens->ui.tap(back);
    EXPECT_FALSE(hidden(ui_files.start_panel));
    EXPECT_TRUE(hidden(ui_files.browser));
}

// The page buttons do as the Local list's: unusable at the ends (their
// pictures and clicks), their pressed pictures while held.
TEST_F(CloudPage, PageButtonsStopAtTheEnds)
{
    const std::string IMG = "S:/app/resources/images/";
    ui_cloud_files_set_list(numbered(7));
    screens->pass();
    // The buttons are fetched once and used through all the cases: paging changes their pictures
    // and flags, not the objects.
    lv_obj_t* prev = column_button(1);
    lv_obj_t* next = column_button(2);
    ASSERT_NE(prev, nullptr);
    struct Case {
        const char* what;
        lv_obj_t* tapped;  // null: none
        int page;
        std::string prev_src;
        bool prev_usable;
        std::string next_src;
        bool next_usable;
    };
    // The cases build on each other, since each tap starts from the page the one before it left.
    // Taps on an unusable button must leave everything as it was, which is why two neighbouring
    // rows expect the same state.
    const Case cases[] = {
        {"first page", nullptr, 1, IMG + "44.png", false, IMG + "36.png", true},
        {"previous on the first page", prev, 1, IMG + "44.png", false, IMG + "36.png", true},
        {"next", next, 2, IMG + "35.png", true, IMG + "45.png", false},
        {"next on the last page", next, 2, IMG + "35.png", true, IMG + "45.png", false},
        {"previous", prev, 1, IMG + "44.png", false, IMG + "36.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tapped != nullptr)
            screens->ui.tap(c.tapped);
        EXPECT_EQ(ui_cloud_files_status().page, c.page);
        EXPECT_EQ(src(prev), c.prev_src);
        EXPECT_EQ(clickable(prev), c.prev_usable);
        EXPECT_EQ(src(next), c.next_src);
        EXPECT_EQ(clickable(next), c.next_usable);
    }
    // The last case ended on page 1, where next is usable. Releasing completes the click and leads
    // to page 2, and only there can previous be pressed for its own picture.
    screens->ui.press(UiHarness::centre(next));
    EXPECT_EQ(src(next), IMG + "42.png");
    screens->ui.release();
    EXPECT_EQ(ui_cloud_files_status().page, 2);
    screens->ui.press(UiHarness::centre(prev));
    EXPECT_EQ(src(prev), IMG + "41.png");
    screens->ui.release();
}

// A Cloud row is laid out as a Local row: the same box, icon and name.
TEST_F(CloudPage, RowsAreTheLocalRows)
{
    ui_cloud_files_set_list(numbered(1));
    screens->pass();
    lv_obj_t* cloud = row(0);
    lv_obj_t* local = ui_files.local.rows[0];
    // Positions are taken relative to the container, so it does not matter where the two pages
    // themselves lie. Area corners are inclusive, so the last two values are one less than the
    // width and height; both sides are measured the same way.
    auto place = [](lv_obj_t* obj, lv_obj_t* in) {
        lv_area_t a, r;
        lv_obj_get_coords(obj, &a);
        lv_obj_get_coords(in, &r);
        return std::vector<int>{a.x1 - r.x1, a.y1 - r.y1, a.x2 - a.x1, a.y2 - a.y1};
    };
    EXPECT_EQ(place(cloud, ui_files.cloud_page), place(local, ui_files.local.page));
    // Child 0 is the icon and child 1 the name. Comparing the class as well keeps an object of
    // another kind with the same box from passing.
    for (int child : {0, 1}) {
        SCOPED_TRACE(child);
        lv_obj_t* mine = lv_obj_get_child(cloud, child);
        lv_obj_t* theirs = lv_obj_get_child(local, child);
        EXPECT_EQ(place(mine, cloud), place(theirs, local));
        EXPECT_EQ(mine->class_p, theirs->class_p);
        EXPECT_EQ(lv_obj_get_style_text_font(mine, 0), lv_obj_get_style_text_font(theirs, 0));
    }
    EXPECT_EQ(src(lv_obj_get_child(cloud, 0)), src(ui_files.local.icons[0]));
    EXPECT_EQ(lv_label_get_long_mode(lv_obj_get_child(cloud, 1)), LV_LABEL_LONG_DOT);
}

// The page's hint and the download overlay's texts follow the language.
TEST_F(CloudPage, TextsFollowTheLanguage)
{
    const std::string body(400000, 'G');
    // The transfer stalls halfway, so the overlay stays open until Cancel is tapped and its texts
    // can be read.
    server.route("/files/slow", HttpsRoute{200, 0, body, true, -1, body.size() / 2});
    ui_cloud_files_set_list(list_of({entry("slow.gcode", server.url("/files/slow"), md5_of(body), 400000)}));
    screens->pass();
    // English is the language the page starts in, so Chinese comes first: each round is then a
    // real change, one away from English and one back.
    for (int language : {UI_LANGUAGE_CHINESE, UI_LANGUAGE_ENGLISH}) {
        SCOPED_TRACE(language);
        ui_language_set(language);
        screens->pass();
        EXPECT_NE(cloud_text(ui_text_table[language][155]), nullptr);
        // The same row is tapped in both rounds, so a cancelled download must leave the list in
        // place and ready to start again.
        screens->ui.tap(row(0));
        ASSERT_TRUE(wait_until([&] {
            screens->pass();
            return ui_cloud_files_status().overlay;
        }));
        EXPECT_NE(UiHarness::find_by_text(ui_text_table[language][226]), nullptr);
        // The button is looked up by its caption in the current language, so finding it also
        // checks that text; tapping it ends the transfer before the language changes again.
        lv_obj_t* cancel = UiHarness::find_by_text(ui_text_table[language][38]);
        ASSERT_NE(cancel, nullptr);
        screens->ui.tap(cancel);
        screens->pass();
        EXPECT_FALSE(ui_cloud_files_status().overlay);
    }
}

} // namespace
