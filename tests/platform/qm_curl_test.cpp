/*
 * Runs downloads, size queries and posts against a local HTTPS server and checks the final state,
 * the file written, the log and a kernel memory reserve that is doubled while transfers run. A
 * download test sets a route, creates a task, polls its state until it is no longer running and
 * then destroys it. The create asks for the size first, so a bad certificate, scheme, status or
 * size fails there and leaves no task. The CA path, stall limit and WAN check belong to the module
 * as a whole, and the fixture sets them before it starts the thread pool.
 */
#include "platform/qm_curl.h"

#include "platform/qm_tpool.h"
#include "tests/support/https_test_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// Nonzero means the WAN is up. It is atomic because a test clears it while a transfer is running,
// and file-level because the check is a plain function without a user argument.
std::atomic<int> wan_up{1};
int test_wan()
{
    return wan_up.load();
}

// Fills a body whose bytes show shifted or repeated blocks. The term i * 13 alone would repeat
// every 256 bytes; i / 97 breaks that, so byte 0 is 0 but byte 256 is (3328 + 2) & 0xff = 2.
std::string curl_pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 13 + i / 97) & 0xff);
    return text;
}

class CurlTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream ca(test_certificates().ca);
        std::stringstream text;
        text << ca.rdbuf();
        // The server's CA is copied under the device root, and the module is given its device
        // path, just as it is for the download target.
        root.write_file("/etc/ssl/test-ca.pem", text.str());
        root.write_file("/proc/sys/vm/min_free_kbytes", "2048\n");
        root.write_file("/mnt/UDISK/.keep", "");
        qm_curl_set_ca_bundle("/etc/ssl/test-ca.pem");
        // A short limit lets the stall case fail quickly. Tests that need a transfer to hang raise
        // the second value to 60.
        qm_curl_set_stall_limit(1, 1);
        wan_up = 1;
        qm_curl_set_wan_check(test_wan);
        qm_tpool_init(4);
    }
    void TearDown() override
    {
        qm_tpool_deinit();
        // These settings are not tied to the fixture, so they are put back for whatever test runs
        // next.
        qm_curl_set_wan_check(nullptr);
        qm_curl_set_stall_limit(1, 30);
    }

    // Returns the raw text, which also tells whether a transfer touched the setting: it is laid
    // out as "2048\n", and once the module has restored it, it reads "2048" without the newline.
    std::string reserve() { return root.read_file("/proc/sys/vm/min_free_kbytes"); }

    // Runs a download to its end: the final state, or -1 when create failed.
    int download(const std::string& url, const std::string& schemes = "https")
    {
        qm_curl_download_task_t* task = nullptr;
        if (qm_curl_download_task_create(&task, url.c_str(), "/mnt/UDISK/update.bin", schemes.c_str()) != 0)
            return -1;
        // State 0 means still running. Any other value is final, so reading it again below gives
        // the same outcome.
        EXPECT_TRUE(wait_until([&] { return qm_curl_download_task_get_state(task, nullptr, nullptr) != 0; }, 30));
        int state = qm_curl_download_task_get_state(task, nullptr, nullptr);
        qm_curl_download_task_destory(&task);
        EXPECT_EQ(task, nullptr);
        return state;
    }

    TempDeviceRoot root;
    HttpsTestServer server;
};

TEST_F(CurlTransfer, DownloadsTheServedFileAndRestoresTheReserve)
{
    const std::string body = curl_pattern(300000);
    server.route("/fw/update.bin", HttpsRoute{200, 0, body});
    uint64_t size = 0;
    // The size query stands alone and needs no task.
    ASSERT_EQ(qm_curl_get_download_file_size(server.url("/fw/update.bin").c_str(), &size), 0);
    EXPECT_EQ(size, body.size());

    qm_curl_download_task_t* task = nullptr;
    ASSERT_EQ(qm_curl_download_task_create(&task, server.url("/fw/update.bin").c_str(), "/mnt/UDISK/update.bin"), 0);
    ASSERT_TRUE(wait_until([&] { return qm_curl_download_task_get_state(task, nullptr, nullptr) != 0; }, 30));
    uint64_t written = 0, total = 0;
    EXPECT_EQ(qm_curl_download_task_get_state(task, &written, &total), QM_CURL_DOWNLOAD_DONE);
    EXPECT_EQ(written, body.size());
    EXPECT_EQ(total, body.size());
    qm_curl_download_task_destory(&task);
    EXPECT_EQ(root.read_file("/mnt/UDISK/update.bin"), body);
    EXPECT_EQ(reserve(), "2048");
}

TEST_F(CurlTransfer, RedirectWithinTheSchemesIsFollowed)
{
    // The redirect target is another route of the same server and so stays within https, the one
    // scheme download() allows by default.
    server.route("/moved", HttpsRoute{302, 0, "", true, -1, std::string::npos, server.url("/real")});
    server.route("/real", HttpsRoute{200, 0, "firmware"});
    EXPECT_EQ(download(server.url("/moved")), QM_CURL_DOWNLOAD_DONE);
    EXPECT_EQ(root.read_file("/mnt/UDISK/update.bin"), "firmware");
}

// Transfers that start but must not count as done.
TEST_F(CurlTransfer, BadTransfersEndFailed)
{
    const std::string body = curl_pattern(5000);
    // Each route passes the size query, so the create succeeds and the failure must come from the
    // transfer. The first sends 3000 of 5000 announced bytes, the second answers the GET with 404
    // though the length is right, and the third falls silent after 1000 bytes.
    struct Case {
        const char* name;
        HttpsRoute route;
    } cases[] = {
        {"short body", HttpsRoute{200, 0, body.substr(0, 3000), true, 5000}},
        {"error page of the announced length", HttpsRoute{200, 404, body}},
        {"stall", HttpsRoute{200, 0, body, true, -1, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/bad", c.route);
        EXPECT_EQ(download(server.url("/bad")), QM_CURL_DOWNLOAD_FAILED);
        EXPECT_EQ(reserve(), "2048");
    }
}

// A server that goes on past the size it announced (an endless answer would
// fill the store): the transfer is cut before a byte too many is written,
// fails with its reason, and its progress never passes the total.
TEST_F(CurlTransfer, AnAnswerPastItsAnnouncedSizeIsCutThere)
{
    // 64 MiB is far more than the connection's buffers hold, so the amount really sent shows
    // whether the client hung up early.
    constexpr long long FILLER = 64LL << 20;
    const std::string body = curl_pattern(34);
    HttpsRoute no_length{200, 0, body, false};
    // The size query must announce 34 bytes, or the create would be refused and the GET never
    // reached.
    no_length.head_announced = 34;
    no_length.endless = FILLER;
    HttpsRoute longer{200, 0, body, true, 34 + FILLER};
    longer.head_announced = 34;
    longer.endless = FILLER;
    const struct {
        const char* name;
        const char* path;
        HttpsRoute route;
    } cases[] = {
        {"GET without a length", "/endless", no_length},
        {"GET announcing more than the HEAD", "/longer", longer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(c.path, c.route);
        // A fresh capture for each case keeps the first case's message from satisfying the second.
        LogCapture log;
        qm_curl_download_task_t* task = nullptr;
        ASSERT_EQ(qm_curl_download_task_create(&task, server.url(c.path).c_str(), "/mnt/UDISK/update.bin"), 0);
        // Keeps the highest progress seen in any poll, since a passing overshoot would not show in
        // the final state.
        uint64_t most = 0;
        uint64_t total = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                uint64_t written = 0;
                int state = qm_curl_download_task_get_state(task, &written, &total);
                most = std::max(most, written);
                return state != QM_CURL_DOWNLOAD_RUNNING;
            },
            60));
        EXPECT_EQ(qm_curl_download_task_get_state(task, nullptr, nullptr), QM_CURL_DOWNLOAD_FAILED);
        qm_curl_download_task_destory(&task);
        EXPECT_EQ(total, 34u);
        EXPECT_LE(most, total);
        EXPECT_LE(root.read_file("/mnt/UDISK/update.bin").size(), 34u);
        // Cut at once: the server got no more into the connection than its buffers hold.
        EXPECT_LT(server.filler_sent(c.path), FILLER / 4);
        const std::vector<std::string> messages = log.messages("qm_net_tool");
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            "Error:download failed: the server sent more than the 34 bytes it announced\n"),
                  messages.end());
        EXPECT_EQ(reserve(), "2048");
    }
}

// The size the server announces is held to the size the caller expects and
// to the space free in the file's folder before any byte is asked for: a
// server announcing more (then sending without end) is refused with its
// reason, its GET never made; one announcing just the expected size is
// fetched.
TEST_F(CurlTransfer, AnAnnouncedSizeAboveTheLimitOrTheFreeSpaceIsRefusedBeforeTheFirstByte)
{
    const std::string body = curl_pattern(34);
    // Announces 10^12 bytes but has only 64 MiB of filler to send, so even a client that wrongly
    // fetched it would come to an end.
    const HttpsRoute huge = overstating_route(body, 1000000000000LL, 64LL << 20);
    // No store of this machine holds a pebibyte.
    const HttpsRoute past_the_store = overstating_route(body, 1LL << 50, 64LL << 20);
    const struct {
        const char* name;
        HttpsRoute route;
        // The largest size the caller accepts. UINT64_MAX rules this limit out, so that only the
        // free space can refuse the download.
        uint64_t limit;
        int created;
        const char* reason;  // the start of the refusal's log message
    } cases[] = {
        {"above the limit", huge, 34, QM_CURL_REFUSED_SIZE,
         "Error:download refused: the server announces 1000000000000 bytes, more than the 34 expected\n"},
        {"above the free space", past_the_store, UINT64_MAX, QM_CURL_REFUSED_SPACE,
         "Error:download refused: the server announces 1125899906842624 bytes, more than the "},
        {"the limit itself", HttpsRoute{200, 0, body}, 34, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index gives each one its own path, such as /sized-0, so requests and filler
        // are counted per case.
        const std::string path = std::string("/sized-") + std::to_string(&c - cases);
        server.route(path, c.route);
        // Old content shows that even a refused create empties the target file.
        root.write_file("/mnt/UDISK/update.bin", "old");
        LogCapture log;
        qm_curl_download_task_t* task = nullptr;
        ASSERT_EQ(qm_curl_download_task_create(&task, server.url(path).c_str(), "/mnt/UDISK/update.bin", "https",
                                               c.limit),
                  c.created);
        const std::vector<std::string> requests = server.requests();
        if (c.created != 0) {
            EXPECT_EQ(task, nullptr);
            EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET " + path), 0);
            EXPECT_EQ(server.filler_sent(path), 0);
            EXPECT_EQ(root.read_file("/mnt/UDISK/update.bin"), "");
            const std::vector<std::string> messages = log.messages("qm_net_tool");
            const bool reasoned = std::any_of(messages.begin(), messages.end(),
                                              [&](const std::string& m) { return m.rfind(c.reason, 0) == 0; });
            EXPECT_TRUE(reasoned) << ::testing::PrintToString(messages);
            EXPECT_EQ(reserve(), "2048\n");  // no transfer ran
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return qm_curl_download_task_get_state(task, nullptr, nullptr) != 0; }, 30));
        EXPECT_EQ(qm_curl_download_task_get_state(task, nullptr, nullptr), QM_CURL_DOWNLOAD_DONE);
        qm_curl_download_task_destory(&task);
        EXPECT_EQ(root.read_file("/mnt/UDISK/update.bin"), body);
    }
}

// Downloads that never start: the create fails and the file stays empty.
TEST_F(CurlTransfer, RefusedDownloadsNeverStart)
{
    HttpsTestServer self_signed(true);
    // Both servers offer the same plain route, so the certificate, the host name or the scheme is
    // the sole reason for those refusals.
    self_signed.route("/f", HttpsRoute{200, 0, "data"});
    server.route("/f", HttpsRoute{200, 0, "data"});
    server.route("/no-length", HttpsRoute{200, 0, "data", false});
    server.route("/missing-head", HttpsRoute{404, 0, "data"});
    // The redirect itself comes over https and is allowed; its target is plain http, which is not
    // in the allowed list.
    server.route("/to-http", HttpsRoute{302, 0, "", true, -1, std::string::npos,
                                        "http://localhost:" + std::to_string(server.port()) + "/f"});
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"no announced length", server.url("/no-length")},
        {"size query answered 404", server.url("/missing-head")},
        {"self-signed certificate", self_signed.url("/f")},
        {"another host name", server.url("/f", "127.0.0.1")},
        {"scheme not allowed", "http://localhost:" + std::to_string(server.port()) + "/f"},
        {"redirect to a scheme not allowed", server.url("/to-http")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.write_file("/mnt/UDISK/update.bin", "old");
        EXPECT_EQ(download(c.url), -1);
        EXPECT_EQ(root.read_file("/mnt/UDISK/update.bin"), "");
    }
    EXPECT_EQ(reserve(), "2048\n");  // never touched
}

TEST_F(CurlTransfer, CancelAndLostWanEndFailedWithTheReserveRestored)
{
    // The server sends 100 of 5000 bytes and then nothing. With the stall limit at 60 the transfer
    // hangs until the cancel or the lost WAN ends it.
    server.route("/slow", HttpsRoute{200, 0, curl_pattern(5000), true, -1, 100});
    qm_curl_set_stall_limit(1, 60);
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "WAN lost");
        wan_up = 1;
        qm_curl_download_task_t* task = nullptr;
        ASSERT_EQ(qm_curl_download_task_create(&task, server.url("/slow").c_str(), "/mnt/UDISK/update.bin"), 0);
        // The doubled reserve shows that the transfer is under way. Cancelling earlier could test
        // a task that had not begun.
        ASSERT_TRUE(wait_until([&] { return reserve() == "4096"; }));
        if (cancel)
            qm_curl_download_task_cancel(task);
        else
            wan_up = 0;
        ASSERT_TRUE(wait_until([&] { return qm_curl_download_task_get_state(task, nullptr, nullptr) != 0; }));
        EXPECT_EQ(qm_curl_download_task_get_state(task, nullptr, nullptr), QM_CURL_DOWNLOAD_FAILED);
        EXPECT_EQ(reserve(), "2048");
        qm_curl_download_task_destory(&task);
    }
}

TEST_F(CurlTransfer, OverlappingDownloadsDoubleTheReserveOnce)
{
    qm_curl_set_stall_limit(1, 60);
    server.route("/slow", HttpsRoute{200, 0, curl_pattern(5000), true, -1, 100});
    server.route("/quick", HttpsRoute{200, 0, curl_pattern(2000)});
    qm_curl_download_task_t* slow = nullptr;
    qm_curl_download_task_t* quick = nullptr;
    ASSERT_EQ(qm_curl_download_task_create(&slow, server.url("/slow").c_str(), "/mnt/UDISK/a.bin"), 0);
    // The slow transfer must hold the reserve before the quick one is created, or the two might
    // not overlap.
    ASSERT_TRUE(wait_until([&] { return reserve() == "4096"; }));
    ASSERT_EQ(qm_curl_download_task_create(&quick, server.url("/quick").c_str(), "/mnt/UDISK/b.bin"), 0);
    ASSERT_TRUE(wait_until([&] { return qm_curl_download_task_get_state(quick, nullptr, nullptr) != 0; }));
    EXPECT_EQ(qm_curl_download_task_get_state(quick, nullptr, nullptr), QM_CURL_DOWNLOAD_DONE);
    qm_curl_download_task_destory(&quick);
    // Doubling per transfer would have given 8192, and restoring at the first end would give 2048
    // here.
    EXPECT_EQ(reserve(), "4096");  // the slow one still runs
    // The task is destroyed while it still runs. The next line does not wait, so the destroy must
    // end the transfer and restore the reserve before it returns.
    qm_curl_download_task_destory(&slow);
    EXPECT_EQ(reserve(), "2048");
}

TEST_F(CurlTransfer, PostAnswerMustFitTheBuffer)
{
    char buffer[64];
    server.route("/register", HttpsRoute{200, 0, std::string(sizeof buffer, 'a')});
    ASSERT_EQ(qm_curl_post(server.url("/register").c_str(), "{\"id\":1}", 8, buffer, sizeof buffer, 10), 0);
    // An answer of exactly 64 bytes fills the buffer and leaves no room for a terminator, so the
    // string is built from an explicit length.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'a'));
    EXPECT_EQ(server.last_post_body(), "{\"id\":1}");

    // One byte more than the buffer holds makes the whole post fail; the answer is not cut to fit.
    server.route("/register", HttpsRoute{200, 0, std::string(sizeof buffer + 1, 'b')});
    EXPECT_EQ(qm_curl_post(server.url("/register").c_str(), "{}", 2, buffer, sizeof buffer, 10), -1);
}

} // namespace
