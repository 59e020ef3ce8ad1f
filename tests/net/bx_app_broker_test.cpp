// The cloud client against a real broker on loopback.
#include "host/part_fan.h"
#include "net/bx_app.h"
#include "jobs/print_stats.h"
#include "net/bx_app_internal.h"
#include "net/bx_app_testing.h"
#include "net/bx_report.h"
#include "platform/json.h"
#include "platform/qm_net.h"
#include "sim/operator/operator_cloud.h"
#include "tests/net/cloud_fixture.h"
#include "tests/support/host_core.h"
#include "tests/support/settable_clock.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

// Works out the digest apart from the client, so the login name is checked against a second
// calculation. The buffer holds 32 digits and a terminator: each snprintf writes two digits and a
// terminator that the next one overwrites, the last at index 32.
std::string md5_hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    char out[33];
    for (unsigned int i = 0; i < 16; i++)
        std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return out;
}

// Keeps the order of the payload, so comparing the result with a list checks the order of the
// members as well as their presence. The loop is skipped when the payload does not parse.
std::vector<std::string> member_names(const std::string& payload)
{
    std::vector<std::string> names;
    json_item_t* root = json_parse(payload.c_str());
    for (json_item_t* item = root != nullptr ? root->child : nullptr; item != nullptr; item = item->next)
        names.push_back(item->key);
    json_delete(root);
    return names;
}

// Gives a string member without its quotes and anything else as compact JSON, so the number 200
// comes back as "200" and an object without spaces. A missing member gives the same empty text as
// an empty string. The text is copied out before the tree that holds it is deleted.
std::string member_text(const std::string& payload, const char* key)
{
    json_item_t* root = json_parse(payload.c_str());
    json_item_t* item = json_get_object_item(root, key);
    std::string text;
    if (json_is_string(item))
        text = json_get_string(item);
    else if (item != nullptr) {
        char* printed = json_print_unformatted(item);
        text = printed;
        json_free(printed);
    }
    json_delete(root);
    return text;
}

using CloudBrokerTest = BrokerFixture;

TEST_F(CloudBrokerTest, LogsInWithItsCertificateAndTheEncryptedKeyThenRunsTheConnectedSequenceInOrder)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    // Set before the save, because the save sets off the connection that reads it. It accounts for
    // the update-failed report with code 10802 in the expected list.
    set_boot("BX_APP_OTA_STATE_DOWNLOADING");  // a reboot cut the download
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED)) << broker->log();
    // This report closes the connected sequence, so once it is here the earlier ones have been
    // recorded too.
    ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList"));

    std::string password = bx_app_testing_password();
    EXPECT_EQ(pki.decrypt_with_ca(password), DEVICE_KEY);
    // The digest covers the password as sent, which is the encrypted key, with the device id in
    // front and behind. Password and user name therefore have to come from the same login.
    std::string user = "dev|fdm|73604|" + md5_hex(std::string(DEVICE_ID) + password + DEVICE_ID);
    EXPECT_EQ(bx_app_testing_user(), user);
    EXPECT_TRUE(broker->wait_for_log("as " + std::string(DEVICE_ID) + " (p5, c1, k60, u'" + user + "')"))
        << broker->log();

    struct Step {
        const char* kind;
        const char* action;
        const char* state;
        const char* code;
    };
    // One row per message in the order of publishing. The size check below also catches an extra
    // message, not just a missing one.
    const Step expected[] = {
        {"lastWill/report", "onlineReport", "online", "200"},
        {"ota/report", "reportVersion", "report-success", "200"},
        {"tempature/report", "auto", "done", "200"},
        {"ota/report", "update", "update-failed", "10802"},
        {"status/report", "workReport", "free", "200"},
        {"file/report", "cloudRecommendList", "done", "200"},
    };
    std::vector<RecordedMessage> messages = cloud->messages();
    ASSERT_EQ(messages.size(), std::size(expected));
    const std::string prefix = std::string("brindlex/brindlexCloud/v1/printer/public/73604/") + DEVICE_ID + "/";
    // The order counts here too, since member_names() returns the members as they stand in the
    // payload.
    const std::vector<std::string> members = {"type", "action", "msgid", "state", "timestamp", "code", "msg", "data"};
    long long last_timestamp = 0;
    for (size_t i = 0; i < messages.size(); i++) {
        SCOPED_TRACE(expected[i].kind);
        EXPECT_EQ(messages[i].topic, prefix + expected[i].kind);
        EXPECT_EQ(member_names(messages[i].payload), members);
        EXPECT_EQ(member_text(messages[i].payload, "action"), expected[i].action);
        EXPECT_EQ(member_text(messages[i].payload, "state"), expected[i].state);
        EXPECT_EQ(member_text(messages[i].payload, "code"), expected[i].code);
        EXPECT_EQ(member_text(messages[i].payload, "msgid").size(), 36u);
        // The formatted layout: what the JSON printer makes of the same tree.
        json_item_t* tree = json_parse(messages[i].payload.c_str());
        char* again = json_print(tree);
        EXPECT_EQ(messages[i].payload, again);
        json_free(again);
        json_delete(tree);
        long long timestamp = std::atoll(member_text(messages[i].payload, "timestamp").c_str());
        // Strictly greater, so two reports made within the same millisecond must still differ.
        // Starting from 0 also fails a timestamp that is missing, because atoll turns empty text
        // into 0.
        EXPECT_GT(timestamp, last_timestamp);
        last_timestamp = timestamp;
    }
    // Compared as text, so the order of the four members matters as well as their values.
    EXPECT_EQ(member_text(messages[1].payload, "data"),
              std::string("{\"device_unionid\":\"") + DEVICE_ID +
                  "\",\"machine_version\":\"1.0.0\",\"peripheral_version\":\"1.0.0\",\"firmware_version\":\"3.0.3\"}");
    EXPECT_EQ(member_text(messages[0].payload, "msg"), "device online");
    // The interrupted update was reported once, and the variable set at the top is empty again.
    EXPECT_EQ(boot(), "");
}

// Printing at connect: the cloud learns the printer is busy, then with what.
TEST_F(CloudBrokerTest, BusyAtConnectTheWorkStatusComesBeforeThePrintReport)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    PrintStatsInfo info{};
    std::strcpy(info.taskid, "T1");
    info.filament_used = 5;
    info.progress = 40;
    // The lambda holds its own copy of info, so it does not depend on the local variable when
    // another thread calls it.
    bx_app_testing_set_snapshot([info](PrintStatsInfo* out) {
        *out = info;
        return true;
    });
    // Stored before the save, so the printer already counts as printing when the connection comes
    // up.
    bx_module().last_print_state.store(PRINT_STATE_PRINTING);
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED)) << broker->log();
    ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList"));
    std::vector<std::string> order;
    for (const RecordedMessage& message : cloud->messages()) {
        // Picks out the two states under test and passes over the other messages of the connected
        // sequence.
        std::string state = member_text(message.payload, "state");
        if (state == "busy" || state == "printing")
            order.push_back(state);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "printing"}));
    // The hook is not tied to this test's locals or fixture object, so it is taken out by hand
    // before the next test.
    bx_app_testing_set_snapshot(nullptr);
}

// Fills the routine's queue from its own thread just as the connection
// starts: the connected sequence then runs with the queue full.
void fill_queue_when_connecting(void* event, void* user)
{
    auto* filled = static_cast<std::atomic<int>*>(user);
    // Acts on the first change to connecting and not again: once something was posted, the counter
    // is above zero and later events return here.
    if (static_cast<bx_app_event_t*>(event)->id != BX_APP_EVENT_STATUS_CHANGED ||
        bx_app_get_connect_state() != BX_APP_STATE_CONNECTING || filled->load() > 0)
        return;
    int32_t filler = 9;  // a work status that publishes nothing
    // The non-blocking post is needed because this runs on the thread that empties the queue: a
    // post that waited for room would wait for itself. The loop ends at the first refusal.
    while (bx_app_try_post_event(BX_EVENT_STATUS, &filler, sizeof filler) == 0)
        filled->fetch_add(1);
}

TEST_F(CloudBrokerTest, TheConnectedSequenceRunsWithTheQueueFull)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    std::atomic<int> filled{0};
    ASSERT_EQ(bx_app_register_callback(fill_queue_when_connecting, &filled), 0);
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED));
    // Counts the events accepted before the first refusal, which shows that the queue really was
    // full when the sequence began.
    EXPECT_EQ(filled.load(), 1024);
    EXPECT_TRUE(cloud->wait_for("file/report", "cloudRecommendList"));
    // The callback holds a pointer to the local counter, so it must be unregistered before the
    // function returns.
    bx_app_unregister_callback(fill_queue_when_connecting, &filled);
}

TEST_F(CloudBrokerTest, NoAttemptWhileTheClockReads1970)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    // The second value is the wall time in microseconds, so 0 is the start of 1970. The first sets
    // the other clock, which can run on while the date stays unset.
    SettableClock clock(1000, 0);
    ASSERT_EQ(save_registration(), 0);
    uint64_t ticks = bx_app_testing_ticks();
    // Each turn moves the clock by 200 ms, wakes the routine and waits until its tick count has
    // grown. Five passes have thus really run, without which zero attempts would prove nothing.
    for (int i = 0; i < 5; i++) {
        clock.advance_ms(200);
        bx_app_testing_wake();
        ASSERT_TRUE(wait_until([&] { return bx_app_testing_ticks() > ticks; }));
        ticks = bx_app_testing_ticks();
    }
    EXPECT_EQ(bx_app_testing_attempts(), 0u);
    // Seconds times a million gives microseconds. With a plausible date the very next pass makes
    // the first attempt.
    clock.set_wall_us(1765000000LL * 1000000LL);
    clock.advance_ms(200);
    bx_app_testing_wake();
    ASSERT_TRUE(wait_until([] { return bx_app_testing_attempts() == 1; }));
    EXPECT_TRUE(wait_state(BX_APP_STATE_CONNECTED));
    bx_app_deinit();  // the client reads the clock until it stops
}

// One way for the TLS handshake to fail. A null remove or garble leaves the device files as the
// save wrote them.
struct TlsRefusal {
    const char* name;
    const char* server_cert;
    const char* remove;  // a device file taken away after the save
    const char* garble;  // a device file overwritten with junk
};

TEST_F(CloudBrokerTest, BrokersOrMaterialThatDoNotVerifyAreRefusedAndCounted)
{
    const TlsRefusal cases[] = {
        {"broker certificate for another host", "other", nullptr, nullptr},
        {"no CA file", "server", BX_CA_PATH, nullptr},
        {"no client key", "server", BX_CLIENT_KEY_PATH, nullptr},
        {"CA file that does not parse", "server", nullptr, BX_CA_PATH},
    };
    for (const TlsRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The WAN stays down during the save and while files are removed or garbled, so no attempt
        // can start with intact material.
        wan.store(0);
        ASSERT_NO_FATAL_FAILURE(start_broker(c.server_cert));
        ASSERT_EQ(save_registration(), 0);
        if (c.remove != nullptr)
            std::remove(root.path(c.remove).c_str());
        if (c.garble != nullptr)
            root.write_file(c.garble, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
        wan.store(1);
        // Two TLS handshakes under the sanitizers: seconds each on a loaded
        // machine.
        EXPECT_TRUE(wait_until([] { return bx_app_testing_tls_failures() >= 2; }, 60.0)) << broker->log();
        EXPECT_NE(bx_app_get_connect_state(), BX_APP_STATE_CONNECTED);
        EXPECT_TRUE(cloud->on("lastWill/report").empty());
        // The broker logs a login with "as" and the client id, so the missing text shows that the
        // handshake failed before any login.
        EXPECT_EQ(broker->log().find("as dev-0001"), std::string::npos);
        // The WAN goes down and two passes of the connect timer go by before
        // the next case: a pass that found the WAN up goes on to connect,
        // and on a loaded machine could read the broker table only once the
        // next case's broker was in it, and log in with the material that
        // case takes away after its save.
        wan.store(0);
        const uint64_t ticks = bx_app_testing_ticks();
        ASSERT_TRUE(wait_until([&] { return bx_app_testing_ticks() >= ticks + 2; }, 60.0));
    }
}

TEST_F(CloudBrokerTest, TenTlsFailuresStopReconnectingUntilTheLinkIsLost)
{
    // This broker presents the certificate for another host, so each handshake fails and is
    // counted.
    ASSERT_NO_FATAL_FAILURE(start_broker("other"));
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_until([] { return bx_app_testing_tls_failures() == 10; }, 30.0));
    uint64_t attempts = bx_app_testing_attempts();
    uint64_t ticks = bx_app_testing_ticks();
    // Five more passes of the timer go by with the attempt count unchanged, so the client has
    // stopped trying and is not just between two tries.
    ASSERT_TRUE(wait_until([&] { return bx_app_testing_ticks() >= ticks + 5; }));
    EXPECT_EQ(bx_app_testing_attempts(), attempts);
    EXPECT_EQ(bx_app_testing_tls_failures(), 10);

    // Losing the link lifts the stop. The certificate is still wrong, so the test asks for a new
    // attempt and not for a connection.
    ASSERT_EQ(bx_app_post_event(BX_EVENT_LINK_LOST, nullptr, 0), 0);
    EXPECT_TRUE(wait_until([&] { return bx_app_testing_attempts() > attempts; }));
}

TEST_F(CloudBrokerTest, FiveRefusedLoginsStopReconnectingUntilTheWanIsLost)
{
    // The certificate is good here and the true makes the broker refuse the login, so the failure
    // comes after the handshake.
    ASSERT_NO_FATAL_FAILURE(start_broker("server", true));
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_until([] { return bx_app_testing_attempts() == 5; }, 30.0)) << broker->log();
    uint64_t ticks = bx_app_testing_ticks();
    ASSERT_TRUE(wait_until([&] { return bx_app_testing_ticks() >= ticks + 5; }));
    EXPECT_EQ(bx_app_testing_attempts(), 5u);
    // Refused logins are counted apart from TLS failures, with a limit of five instead of ten.
    EXPECT_EQ(bx_app_testing_tls_failures(), 0);
    EXPECT_NE(bx_app_get_connect_state(), BX_APP_STATE_CONNECTED);

    // The network status reports the WAN gone (its module is not running
    // here, so it reads as down): the counters start again.
    qm_net_event_t lost{QM_NET_EVENT_WAN_CHANGED, 0};
    // Called directly in place of the network module, with the event on the stack for the length
    // of the call.
    bx_app_net_callback(&lost, nullptr);
    EXPECT_TRUE(wait_until([] { return bx_app_testing_attempts() > 5; }));
}

// One call of the update interface with the report and the boot variable it must leave behind. The
// steps are lambdas without captures, which convert to plain function pointers.
struct OtaStep {
    int (*post)();
    const char* state;
    const char* code;
    const char* data;
    const char* boot_variable;
};

TEST_F(CloudBrokerTest, TheFirmwareUpdateStepsAreReportedAndKeptInTheBootVariable)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED));
    ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList"));
    const OtaStep steps[] = {
        {[] { return bx_app_ota_state_start(); }, "start", "200", "", "BX_APP_OTA_STATE_START"},
        {[] { return bx_app_ota_state_downloading(42); }, "downloading", "200", "{\"progress\":42}",
         "BX_APP_OTA_STATE_DOWNLOADING"},
        {[] { return bx_app_ota_state_download_fail(10803); }, "download-failed", "10803", "",
         "BX_APP_OTA_STATE_DOWNLOAD_FAIL"},
        {[] { return bx_app_ota_state_updating(3, 2, 50); }, "updating", "200",
         "{\"total_step\":3,\"current_step\":2,\"current_progress\":50}", "BX_APP_OTA_STATE_UPDATING"},
        {[] { return bx_app_ota_state_update_fail(10802); }, "update-failed", "10802", "",
         "BX_APP_OTA_STATE_UPDATE_FAIL"},
        {[] { return bx_app_ota_state_update_success(); }, "update-success", "200", "",
         "BX_APP_OTA_STATE_UPDATE_SUCCESS"},
    };
    for (const OtaStep& step : steps) {
        SCOPED_TRACE(step.state);
        // Emptied before each step, so the wait below can match just this step's report and not
        // one from the connected sequence or an earlier step.
        cloud->clear();
        EXPECT_EQ(step.post(), 0);
        // Read straight after the call and before the report is awaited, so the variable must be
        // written by the time the call returns.
        EXPECT_EQ(boot(), step.boot_variable);
        // The quotes make the search match the whole state value and not a part of a longer word.
        ASSERT_TRUE(cloud->wait_for("ota/report", std::string("\"") + step.state + "\""));
        std::string report = cloud->on("ota/report").back().payload;
        EXPECT_EQ(member_text(report, "action"), "update");
        EXPECT_EQ(member_text(report, "code"), step.code);
        EXPECT_EQ(member_text(report, "data"), step.data);
    }
}

TEST_F(CloudBrokerTest, ASaveWhileConnectedReconnectsWithTheNewIdentity)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED));
    // The same save with another device id, made while the first session is still up.
    ASSERT_EQ(save_registration("dev-0002"), 0);
    // The device id is part of the topic, so this online report can only belong to the new
    // identity.
    ASSERT_TRUE(cloud->wait_for("dev-0002/lastWill/report", "\"online\"")) << broker->log();
    EXPECT_EQ(bx_app_testing_client_id(), "dev-0002");
    EXPECT_TRUE(broker->wait_for_log("Client dev-0001 disconnected."));
    // The old session said goodbye: no last will for it.
    EXPECT_FALSE(cloud->wait_for("dev-0001/lastWill/report", "offline", 0.5));
}

// The broker gone for a while (refused connections meanwhile) and back on
// its port: the client connects again on its own and runs the sequence.
TEST_F(CloudBrokerTest, ABrokerBackAfterAnOutageIsConnectedAgain)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED));
    // Kept because the client goes on trying the same address, so the new broker has to listen on
    // this port.
    const int port = broker->port();
    // The recording client was built on the broker, so it goes first.
    cloud.reset();
    broker.reset();
    ASSERT_TRUE(wait_until([] { return bx_app_get_connect_state() != BX_APP_STATE_CONNECTED; }, 15.0));
    // An attempt is made against the closed port meanwhile.
    const uint64_t attempts = bx_app_testing_attempts();
    ASSERT_TRUE(wait_until([attempts] { return bx_app_testing_attempts() > attempts; }, 15.0));

    // The routine waits while the recording client subscribes, or the
    // printer may be back and report online before anyone listens.
    bx_app_testing_hold_routine(true);
    // Asking for the hold is not enough: the routine may be in the middle of a pass, so the test
    // waits until it has stopped before the broker returns.
    ASSERT_TRUE(wait_until([] { return bx_app_testing_routine_held(); }, 15.0));
    broker = std::make_unique<TestBroker>(pki, "server", false, port);
    ASSERT_TRUE(broker->ready()) << broker->log();
    cloud = std::make_unique<TestCloudClient>(pki, *broker);
    ASSERT_TRUE(cloud->wait_subscribed());
    bx_app_testing_hold_routine(false);
    EXPECT_TRUE(wait_state(BX_APP_STATE_CONNECTED, 40.0)) << broker->log();
    EXPECT_TRUE(cloud->wait_for("lastWill/report", "\"online\""));
}

TEST_F(CloudBrokerTest, TheOperatorChannelSavesAndLoadsTheRegistrationAndShowsTheState)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    EXPECT_EQ(operator_cloud_request("state"), "state=0 registered=0");
    EXPECT_EQ(operator_cloud_request("load"), "error no registration loaded (see the log)");
    // A file that cannot be read is named in the error, and the complete save that follows still
    // works.
    EXPECT_EQ(operator_cloud_request("save dev-0001 key MC-1 " + pki.path("ca.crt") + " " + pki.path("client.crt") +
                                     " /no/such.key"),
              "error cannot read /no/such.key");
    EXPECT_EQ(operator_cloud_request("save dev-0001 key MC-1 " + pki.path("ca.crt") + " " + pki.path("client.crt") +
                                     " " + pki.path("client.key")),
              "ok");
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED));
    // The channel shows 4 once the client is connected, against 0 before the save.
    EXPECT_EQ(operator_cloud_request("state"), "state=4 registered=1");
    EXPECT_EQ(operator_cloud_request("load"), "ok");
    EXPECT_TRUE(cloud->wait_for("dev-0001/lastWill/report", "\"online\""));
    // rfind with position 0 looks at the start of the text alone, so this checks that the reply
    // begins with "error".
    EXPECT_EQ(operator_cloud_request("frobnicate").rfind("error", 0), 0u);
}

TEST_F(CloudBrokerTest, ReportsHandedInFromOtherThreadsArePublishedOnTheirTopics)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED));
    ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList"));
    // Clears the reports of the connected sequence, so the counts below cover just what this test
    // posts.
    cloud->clear();

    // A signalling offer far beyond a report request's 512 bytes of data.
    std::string sdp(3000, 'v');
    ASSERT_EQ(bx_app_post_report("print/report", "print", "start", "downloading", 200, "", "{\"taskid\":\"t1\"}",
                                 "server-id"),
              0);
    // Data that does not parse does not hold the report back: it goes out with its state and empty
    // data, as checked below.
    ASSERT_EQ(bx_app_post_report("print/report", "print", "start", "broken", 200, "", "{not json", ""), 0);
    ASSERT_EQ(bx_app_post_video_message("webrtc", "offer", 200, ("{\"sdp\":\"" + sdp + "\"}").c_str(), ""), 0);
    // Posted last, so waiting for its report serves as the end mark for the three posts before it.
    ASSERT_EQ(bx_app_set_status(0), 0);
    ASSERT_TRUE(cloud->wait_for("status/report", "\"busy\""));

    std::vector<RecordedMessage> prints = cloud->on("print/report");
    ASSERT_EQ(prints.size(), 2u);
    // The id handed in is used as the msgid, so a reply can be matched to its request.
    EXPECT_EQ(member_text(prints[0].payload, "msgid"), "server-id");
    EXPECT_EQ(member_text(prints[0].payload, "data"), "{\"taskid\":\"t1\"}");
    EXPECT_EQ(member_text(prints[1].payload, "state"), "broken");
    EXPECT_EQ(member_text(prints[1].payload, "data"), "");
    std::vector<RecordedMessage> videos = cloud->on("video/report");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(member_text(videos[0].payload, "type"), "video");
    EXPECT_EQ(member_text(videos[0].payload, "action"), "webrtc");
    EXPECT_EQ(member_text(videos[0].payload, "data"), "{\"sdp\":\"" + sdp + "\"}");
}

// The value is atomic because the test thread sets it while another thread may read it. Setting it
// tells nobody; the test calls the listeners itself.
struct FakePartFan : PartFan {
    std::atomic<double> value{0.0};
    void set_speed_now(double speed) override { value = speed; }
    double speed() const override { return value; }
};

TEST_F(CloudBrokerTest, FanReportsOnlyChangesOfFivePercentOrMore)
{
    HostCore host;
    FakePartFan fan;
    host.printer.set_part_fan(&fan);
    bx_app_watch_printer(host.printer);
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_EQ(save_registration(), 0);
    ASSERT_TRUE(wait_state(BX_APP_STATE_CONNECTED));
    // Each speed is compared with the last one reported, not the last one seen. 40 is reported, 44
    // is 4 away and skipped, 45 is 5 away and reported, 41 is 4 away from 45 and skipped, and 39.9
    // is far enough from 45 and goes out as 40.
    for (double speed : {0.40, 0.44, 0.45, 0.41, 0.399})
    {
        fan.value = speed;
        fan_notify_speed_listeners();
    }
    ASSERT_TRUE(wait_until([&] { return cloud->on("fan/report").size() >= 3; })) << cloud->on("fan/report").size();
    std::vector<RecordedMessage> reports = cloud->on("fan/report");
    std::vector<std::string> percents;
    for (const RecordedMessage& report : reports)
        percents.push_back(member_text(report.payload, "data"));
    // The wait above ends at three reports or more; the exact list then fails if a skipped speed
    // was reported as well.
    EXPECT_EQ(percents, (std::vector<std::string>{"{\"fan_speed_pct\":40}", "{\"fan_speed_pct\":45}",
                                                  "{\"fan_speed_pct\":40}"}));
}

// The client as a process of its own, for the test below: it connects and
// runs until it is killed.
TEST(CloudChildProcess, RunsUntilKilled)
{
    // Without the variable this is an ordinary run of the whole test program, where waiting for a
    // kill would hang it, so the test skips itself.
    const char* url = std::getenv("CLOUD_CHILD_BROKER");
    if (url == nullptr)
        GTEST_SKIP() << "runs only as the child of LastWillSaysOfflineWhenThePrinterIsKilled";
    qm_tpool_init(4);
    bx_app_testing_set_wan_check([] { return 1; });
    bx_app_testing_set_timer_period_ms(100);
    // The boot variable reads as empty and writes to it are dropped, so the child leaves no trace
    // in it.
    bx_boot_variable_use({[] { return std::string(); }, [](const std::string&) {}});
    // Each of the four entries of the broker table points to the parent's broker, so it does not
    // matter which one the client picks.
    for (int index = 0; index < 4; index++)
        bx_app_testing_set_broker_url(index, url);
    bx_app_start_client();
    // Reads the registration that the parent saved before it started this process.
    ASSERT_EQ(bx_app_load_connect_info(), 0);
    ASSERT_TRUE(wait_until([] { return bx_app_get_connect_state() == BX_APP_STATE_CONNECTED; }, 30.0));
    // The parent waits for this very line. The flush is needed because output to a pipe is
    // buffered and the process never ends normally.
    std::printf("cloud child connected\n");
    std::fflush(stdout);
    // pause() returns after a handled signal, so it is called in a loop.
    for (;;)
        pause();
}

TEST_F(CloudBrokerTest, LastWillSaysOfflineWhenThePrinterIsKilled)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    // With the WAN down the parent's own client does not connect, so the online report can only
    // come from the child.
    wan.store(0);
    ASSERT_EQ(save_registration(), 0);
    // Set before the child is started so that it inherits the address, and removed afterwards so
    // that later tests do not see it.
    setenv("CLOUD_CHILD_BROKER", broker->url().c_str(), 1);
    char self[4096] = {};
    // readlink adds no terminator. The zeroed buffer and the size less one leave room for it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Runs this same test program again, narrowed to the one test that acts as the printer, and
    // takes its printed line as the sign that it is ready.
    SimProcess child(self, {"--gtest_filter=CloudChildProcess.RunsUntilKilled"}, "cloud child connected");
    unsetenv("CLOUD_CHILD_BROKER");
    ASSERT_TRUE(child.ready()) << child.output();
    ASSERT_TRUE(cloud->wait_for("lastWill/report", "\"online\""));
    EXPECT_TRUE(cloud->on("lastWill/report").size() == 1);
    // SIGKILL cannot be caught, so the child sends no goodbye and the offline message has to come
    // from the broker, as the will left at login.
    child.send_signal(SIGKILL);
    ASSERT_TRUE(cloud->wait_for("lastWill/report", "\"offline\""));
    std::string will = cloud->on("lastWill/report").back().payload;
    EXPECT_EQ(member_text(will, "action"), "onlineReport");
    EXPECT_EQ(member_text(will, "msg"), "device offline");
    EXPECT_EQ(member_text(will, "code"), "200");
}

TEST(EnvelopeTest, TwoReportsInOneMillisecondDifferByOne)
{
    // The clock stands still, so both envelopes are made at the same instant, and the second has
    // to move its timestamp on by one to stay distinct.
    SettableClock clock(1000, 1765000000123456LL);
    char* first = bx_envelope_print("status", "workReport", nullptr, "free", 200, "", nullptr);
    char* second = bx_envelope_print("status", "workReport", "given-id", "free", 200, "", nullptr);
    long long a = std::atoll(member_text(first, "timestamp").c_str());
    long long b = std::atoll(member_text(second, "timestamp").c_str());
    EXPECT_EQ(b - a, 1);
    // The first call passes no id and the second passes one, which must be kept as given.
    EXPECT_EQ(member_text(second, "msgid"), "given-id");
    EXPECT_EQ(member_text(first, "data"), "");
    json_free(first);
    json_free(second);
}

} // namespace
