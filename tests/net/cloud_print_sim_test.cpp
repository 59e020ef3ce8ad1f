// A print against the firmware simulator while the cloud client's routine is
// held and its queue is full: the printer host's listeners must not wait for
// the routine, so the print runs to its end; the routine reports the finished
// state once it runs again.
#include "jobs/modules.h"
#include "jobs/print_stats.h"
#include "net/bx_app.h"
#include "net/bx_app_testing.h"
#include "net/bx_connect_info.h"
#include "platform/qm_tpool.h"
#include "tests/support/axes_sim_fixture.h"
#include "tests/support/cloud_broker.h"

#include <gtest/gtest.h>

namespace {

const char* const MACHINE = "[stepper_x]\nstart_position: 20\nswitch_offset: 0.3\n"
                            "[stepper_y]\nstart_position: 15\n"
                            "[stepper_z]\nstart_position: 4\nswitch_offset: 0.1\n"
                            "[extruder]\nmax_rise: 100\ntime_constant: 4\n";

const char* const PRINT_FILE = "SET_PRINT_STATS_INFO TOTAL_LAYERS=2\n"
                               "G28\n"
                               "G1 X10 Y10 Z0.3 F3000\n"
                               ";AFTER_LAYER_CHANGE 1\n"
                               "G1 X14 Y10 F1200\n"
                               ";AFTER_LAYER_CHANGE 2\n"
                               "G1 X14 Y14\n"
                               "M400\n";

struct CloudPrintSimTest : AxesSimFixture {
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<TestBroker> broker;
    std::unique_ptr<TestCloudClient> cloud;

    CloudPrintSimTest() { qm_tpool_init(4); }
    ~CloudPrintSimTest() override
    {
        bx_app_deinit();
        qm_tpool_deinit();
        bx_app_testing_set_wan_check(nullptr);
        bx_boot_variable_use({});
    }

    void connect_cloud()
    {
        pki = std::make_unique<TestPki>();
        broker = std::make_unique<TestBroker>(*pki);
        ASSERT_TRUE(broker->ready()) << broker->log();
        cloud = std::make_unique<TestCloudClient>(*pki, *broker);
        ASSERT_TRUE(cloud->wait_subscribed());
        for (int index = 0; index < 4; index++)
            bx_app_testing_set_broker_url(index, broker->url().c_str());
        bx_app_testing_set_wan_check([] { return 1; });
        bx_app_testing_set_timer_period_ms(100);
        bx_boot_variable_use({[] { return std::string(); }, [](const std::string&) {}});
        bx_app_set_settings(0, 0, 0);
        bx_app_start_client();
        bx_app_watch_printer(*printer);
        ASSERT_EQ(bx_app_save_connect_info("dev-0001", "key", "MC-1", pki->text("ca.crt").c_str(),
                                           pki->text("client.crt").c_str(), pki->text("client.key").c_str()),
                  0);
        ASSERT_TRUE(wait_until([] { return bx_app_get_connect_state() == BX_APP_STATE_CONNECTED; }, 15.0));
        ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList"));
    }
};

TEST_F(CloudPrintSimTest, APrintRunsToItsEndWhileTheRoutineIsHeldWithAFullQueue)
{
    std::string config = factory_config_with({{"[extruder]\n", "[extruder]\nmin_extrude_temp: 0\n"}});
    config += "\n[virtual_sdcard]\npath: /mnt/UDISK\n\n[save_variables]\n";
    start(config, MACHINE);
    sim.root.write_file("/mnt/UDISK/part.gcode", PRINT_FILE);
    ASSERT_NO_FATAL_FAILURE(connect_cloud());

    bx_app_testing_hold_routine(true);
    ASSERT_TRUE(wait_until([] { return bx_app_testing_routine_held(); }));
    // Work statuses other than busy and free publish nothing: filler.
    int32_t filler = 9;
    int queued = 0;
    while (bx_app_try_post_event(BX_EVENT_STATUS, &filler, sizeof filler) == 0)
        queued++;
    ASSERT_EQ(queued, 1024);

    ASSERT_EQ(operator_request("gcode SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode"), "ok");
    PrintStats* stats = find_print_stats(*printer);
    ASSERT_TRUE(run_until([&] { return stats->get_state() == PRINT_STATE_COMPLETE; }, 120.0))
        << "state " << stats->get_state();
    EXPECT_TRUE(cloud->on("print/report").empty());

    bx_app_testing_hold_routine(false);
    ASSERT_TRUE(cloud->wait_for("print/report", "\"finished\"", 30.0));
    std::string finished = cloud->on("print/report").back().payload;
    EXPECT_NE(finished.find("\"progress\":\t100"), std::string::npos) << finished;
    EXPECT_NE(finished.find("\"filename\":\t\"part.gcode\""), std::string::npos) << finished;
}

} // namespace
