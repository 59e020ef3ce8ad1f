// Prints against the firmware simulator with the cloud client connected to a
// local broker: a print runs to its end while the client's routine is held
// and its queue is full (the printer host's listeners must not wait for the
// routine; the finished state is reported once it runs again); and a cloud
// "start" is downloaded from a local HTTPS server, checked and printed.
#include "jobs/modules.h"
#include "jobs/print_stats.h"
#include "jobs/print_task.h"
#include "net/bx_report.h"
#include "platform/qm_curl.h"
#include "platform/qm_file_transforms.h"
#include "tests/support/https_test_server.h"
#include "net/bx_app.h"
#include "net/bx_app_testing.h"
#include "net/bx_connect_info.h"
#include "platform/qm_tpool.h"
#include "tests/support/axes_sim_fixture.h"
#include "tests/support/cloud_broker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Handed to start() beside the printer config, as a separate text in the same section style. It
// describes the simulated machine, not the printer's settings, and both tests use it so they home
// and print from the same positions.
const char* const MACHINE = "[stepper_x]\nstart_position: 20\nswitch_offset: 0.3\n"
                            "[stepper_y]\nstart_position: 15\n"
                            "[stepper_z]\nstart_position: 4\nswitch_offset: 0.1\n"
                            "[extruder]\nmax_rise: 100\ntime_constant: 4\n";

// Total and current layers come from the file's own lines, and M400 holds the end of the file back
// until the queued moves are done. The text is also the source of the checksum, size and served
// body in the second test, so an edit here carries through. Adding extrusion would change the
// state sequence that test expects.
const char* const PRINT_FILE = "SET_PRINT_STATS_INFO TOTAL_LAYERS=2\n"
                               "G28\n"
                               "G1 X10 Y10 Z0.3 F3000\n"
                               ";AFTER_LAYER_CHANGE 1\n"
                               "G1 X14 Y10 F1200\n"
                               ";AFTER_LAYER_CHANGE 2\n"
                               "G1 X14 Y14\n"
                               "M400\n";

// Adds a broker, a cloud-side client and the device's client to the simulated printer. The three
// pointers stay null until connect_cloud() fills them. They are released in reverse order, so the
// cloud client goes before the broker it talks to, and the broker before the certificates it was
// given.
struct CloudPrintSimTest : AxesSimFixture {
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<TestBroker> broker;
    std::unique_ptr<TestCloudClient> cloud;

    CloudPrintSimTest() { qm_tpool_init(4); }
    ~CloudPrintSimTest() override
    {
        // The client stops first, while its thread pool, its hooks and the printer it watches
        // (held by the base fixture) still exist. This body also runs when a failed assertion
        // ended the test before connect_cloud() had started the client.
        bx_app_deinit();
        qm_tpool_deinit();
        bx_app_testing_set_wan_check(nullptr);
        bx_boot_variable_use({});
    }

    // Needs start() to have run, because it dereferences printer. A failed ASSERT here leaves just
    // this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void connect_cloud()
    {
        pki = std::make_unique<TestPki>();
        broker = std::make_unique<TestBroker>(*pki);
        ASSERT_TRUE(broker->ready()) << broker->log();
        cloud = std::make_unique<TestCloudClient>(*pki, *broker);
        // The cloud side subscribes before the device's client starts, so it is already listening
        // when the first reports are published.
        ASSERT_TRUE(cloud->wait_subscribed());
        // All four slots get the local broker, so whichever one the settings select leads there.
        for (int index = 0; index < 4; index++)
            bx_app_testing_set_broker_url(index, broker->url().c_str());
        bx_app_testing_set_wan_check([] { return 1; });
        bx_app_testing_set_timer_period_ms(100);
        bx_boot_variable_use({[] { return std::string(); }, [](const std::string&) {}});
        bx_app_set_settings(0, 0, 0);
        bx_app_start_client();
        bx_app_watch_printer(*printer);
        // The registration comes from the same test CA as the broker. It is saved with the client
        // already running, and the wait below shows that the client picks it up without a restart.
        ASSERT_EQ(bx_app_save_connect_info("dev-0001", "key", "MC-1", pki->text("ca.crt").c_str(),
                                           pki->text("client.crt").c_str(), pki->text("client.key").c_str()),
                  0);
        ASSERT_TRUE(wait_until([] { return bx_app_get_connect_state() == BX_APP_STATE_CONNECTED; }, 15.0));
        // Being connected does not yet prove that reports get through. This waits until one has
        // reached the cloud side, so a test starts with publishing known to work.
        ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList"));
    }
};

TEST_F(CloudPrintSimTest, APrintRunsToItsEndWhileTheRoutineIsHeldWithAFullQueue)
{
    // With a minimum extrusion temperature of 0, a cold extruder is no reason to refuse a move.
    std::string config = factory_config_with({{"[extruder]\n", "[extruder]\nmin_extrude_temp: 0\n"}});
    config += "\n[virtual_sdcard]\npath: /mnt/UDISK\n\n[save_variables]\n";
    start(config, MACHINE);
    sim.root.write_file("/mnt/UDISK/part.gcode", PRINT_FILE);
    ASSERT_NO_FATAL_FAILURE(connect_cloud());

    // This asks for the hold, and the wait below confirms it. Without that wait the routine could
    // still take events out while the loop fills the queue, and the count would be wrong.
    bx_app_testing_hold_routine(true);
    ASSERT_TRUE(wait_until([] { return bx_app_testing_routine_held(); }));
    // Work statuses other than busy and free publish nothing: filler.
    int32_t filler = 9;
    int queued = 0;
    // The try variant returns nonzero on a full queue instead of waiting, which ends the loop.
    // Exactly 1024 accepted events also show that the queue was empty at the start.
    while (bx_app_try_post_event(BX_EVENT_STATUS, &filler, sizeof filler) == 0)
        queued++;
    ASSERT_EQ(queued, 1024);

    ASSERT_EQ(operator_request("gcode SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode"), "ok");
    PrintStats* stats = find_print_stats(*printer);
    // Host code that waited for queue space during the print would never get it, since the routine
    // is held, and this would run into the 120 second limit.
    ASSERT_TRUE(run_until([&] { return stats->get_state() == PRINT_STATE_COMPLETE; }, 120.0))
        << "state " << stats->get_state();
    // Nothing may have been published yet: a report here would mean the routine was not really
    // held.
    EXPECT_TRUE(cloud->on("print/report").empty());

    bx_app_testing_hold_routine(false);
    ASSERT_TRUE(cloud->wait_for("print/report", "\"finished\"", 30.0));
    // Takes the newest print report, so the finished state has to be the last one sent as well as
    // present.
    std::string finished = cloud->on("print/report").back().payload;
    // The JSON text has a tab after each colon, and the patterns must contain it too.
    EXPECT_NE(finished.find("\"progress\":\t100"), std::string::npos) << finished;
    EXPECT_NE(finished.find("\"filename\":\t\"part.gcode\""), std::string::npos) << finished;
}

TEST_F(CloudPrintSimTest, ACloudStartIsDownloadedCheckedAndPrinted)
{
    std::string config = factory_config_with({{"[extruder]\n", "[extruder]\nmin_extrude_temp: 0\n"}});
    config += "\n[virtual_sdcard]\npath: /mnt/UDISK\n\n[save_variables]\n";
    start(config, MACHINE);
    std::ifstream ca(test_certificates().ca);
    std::stringstream ca_text;
    ca_text << ca.rdbuf();
    // The HTTPS server's CA is copied into the temporary device root, and the download code is
    // then pointed at it by its device path.
    sim.root.write_file("/etc/ssl/test-ca.pem", ca_text.str());
    sim.root.write_file("/proc/sys/vm/min_free_kbytes", "2048\n");
    qm_curl_set_ca_bundle("/etc/ssl/test-ca.pem");
    qm_curl_set_wan_check([] { return 1; });
    sim.root.write_file("/mnt/UDISK/.keep", "");
    // qm_md5() reads a file, so the expected text is written to a scratch path to be hashed.
    sim.root.write_file("/tmp/expected.gcode", PRINT_FILE);
    unsigned char digest[16];
    ASSERT_EQ(qm_md5("/tmp/expected.gcode", digest), 0);
    char md5[33];
    // Each pass writes two hex digits and a terminator that the next pass overwrites: byte 0x0a
    // gives "0a". The last pass writes at 30 and 31 and leaves the terminator at 32, hence 33
    // chars.
    for (int i = 0; i < 16; i++)
        std::snprintf(md5 + 2 * i, 3, "%02x", digest[i]);
    HttpsTestServer server;
    server.route("/files/part.gcode", HttpsRoute{200, 0, PRINT_FILE});
    print_task_init();
    ASSERT_NO_FATAL_FAILURE(connect_cloud());

    std::string command = std::string(R"({"type":"print","action":"start","msgid":"m-1","data":{"taskid":"T-cloud",)") +
                          R"("url":")" + server.url("/files/part.gcode") + R"(","filename":"part.gcode","md5":")" + md5 +
                          R"(","filepath":"","filetype":0,"filesize":)" + std::to_string(std::strlen(PRINT_FILE)) + "}}";
    // The topic ends in the device id that connect_cloud() registered. The two must match, or the
    // command goes to a topic of another device.
    cloud->publish(std::string(BX_SUBSCRIBE_PREFIX) + "/server/printer/" + BX_MODEL_CODE + "/dev-0001/print", command);
    PrintStats* stats = find_print_stats(*printer);
    // The UI loop's part: the handler runs between host passes.
    ASSERT_TRUE(run_until(
        [&] {
            print_task_process();
            return stats->get_state() == PRINT_STATE_COMPLETE;
        },
        120.0))
        << "state " << stats->get_state() << " activity " << print_task_activity();
    EXPECT_EQ(stats->get_taskid(), "T-cloud");
    // The stored file must equal the served text byte for byte, which checks the download apart
    // from the md5 in the command.
    EXPECT_EQ(sim.root.read_file("/mnt/UDISK/part.gcode"), PRINT_FILE);
    ASSERT_TRUE(cloud->wait_for("print/report", "\"finished\"", 30.0));
    // Collects the states in order of first appearance: reports of downloading, downloading,
    // checking give "downloading,checking". The quotes make a state match as a whole JSON string,
    // and "failed" is in the list so that a failure shows up in the comparison.
    std::string sequence;
    for (const RecordedMessage& message : cloud->on("print/report"))
        for (const char* state : {"downloading", "checking", "preheating", "printing", "finished", "failed"})
            if (message.payload.find(std::string("\"") + state + "\"") != std::string::npos &&
                sequence.find(state) == std::string::npos)
                sequence += std::string(sequence.empty() ? "" : ",") + state;
    // The file extrudes nothing: the print stays "preheating" to its end.
    EXPECT_EQ(sequence, "downloading,checking,preheating,finished");
    // The print task is shut down before the download settings it used are put back. Those
    // settings outlive the fixture, so they are restored for later tests.
    print_task_shutdown();
    qm_curl_set_wan_check(nullptr);
    qm_curl_set_ca_bundle("/etc/ssl/certs/ca-certificates.crt");
}

} // namespace
