// The print's reports to the cloud with a snapshot the test sets: the
// outcome of a cloud print kept in the report record for the next connection,
// the pause and resume listener's reports, the printing report's rule on the
// print's clock and the layer of a file from an unknown slicer.
#include "host/config_file.h"
#include "host/printer.h"
#include "jobs/modules.h"
#include "jobs/pause_resume.h"
#include "tests/support/host_core.h"
#include "tests/net/recorded_cloud.h"
#include "tests/support/settable_clock.h"

#include <gtest/gtest.h>

namespace {

using namespace recorded_cloud;

struct ProgressTest : CommandFixture {
    // The connected sequence's print parts, with nothing between them.
    static void on_connected()
    {
        bx_progress_report_unfinished();
        bx_progress_report_running();
    }
    // Runs a routine-side step while the routine is held.
    void on_routine(const std::function<void()>& step)
    {
        bx_app_testing_hold_routine(true);
        ASSERT_TRUE(wait_until([] { return bx_app_testing_routine_held(); }));
        step();
        bx_app_testing_hold_routine(false);
    }
    std::vector<std::string> states(const std::string& suffix = "print/report")
    {
        std::vector<std::string> found;
        for (const Published& p : on(suffix))
            found.push_back(member(p.text, "action") + "/" + member(p.text, "state") + "/" + member(p.text, "code"));
        return found;
    }
    void set_info(const std::function<void(PrintStatsInfo&)>& change)
    {
        std::lock_guard<std::mutex> guard(info_lock);
        change(info);
    }
};

TEST_F(ProgressTest, APrintFinishedOfflineIsReportedOnceOnTheNextConnection)
{
    set_info([](PrintStatsInfo& i) {
        i.progress = 100;
        i.print_duration = 600;
        i.curr_layer = 40;
        i.total_layers = 40;
    });
    bx_progress_record_accept("T1");
    bx_app_write_print_record_final(info);
    set_state(PRINT_STATE_COMPLETE);
    on_routine(on_connected);
    ASSERT_EQ(states(), std::vector<std::string>{"start/finished/200"});
    std::string report = on("print/report")[0].text;
    std::string data = member(report, "data");
    EXPECT_EQ(member(data, "taskid"), "T1");
    EXPECT_EQ(member(data, "progress"), "100");
    EXPECT_EQ(member(data, "print_time"), "10");
    EXPECT_EQ(member(data, "remain_time"), "0");

    clear();
    handle(R"({"type":"status","action":"none","msgid":")" + member(report, "msgid") + "\"}", "response");
    EXPECT_EQ(bx_progress_record().progress, 999);
    on_routine(on_connected);
    EXPECT_TRUE(states().empty());
}

// The same through the print statistics' listener: the print ends while no
// connection exists, the listener writes the final record.
TEST_F(ProgressTest, TheListenerKeepsAnOfflineCompletionForTheNextConnection)
{
    bx_app_testing_set_snapshot(nullptr);
    HostCore core{true};
    ConfigFile config{ConfigFile::USER_CONFIG};
    core.printer.set_configfile(&config);
    load_print_stats(core.printer);
    PrintStats* stats = find_print_stats(core.printer);
    bx_app_watch_printer(core.printer);
    root.write_file("/mnt/UDISK/part.gcode", "G28\n");
    stats->set_file("/mnt/UDISK/part.gcode", 1, "T1");
    bx_progress_record_accept("T1");
    stats->mark_printing();
    stats->mark_complete();
    EXPECT_EQ(bx_progress_record().progress, 100);
    EXPECT_STREQ(bx_progress_record().filename, "part.gcode");
    on_routine(on_connected);
    EXPECT_EQ(states(), std::vector<std::string>{"start/finished/200"});
    bx_module().printer.store(nullptr);
    PrintStats::clear_callbacks();
}

// A print that ended in error (a file the machine could not do) is a failure
// for the cloud, with the print's reason, and the printer is free again.
TEST_F(ProgressTest, APrintEndedInErrorIsReportedAsAFailureWithItsReason)
{
    set_info([](PrintStatsInfo& i) {
        i.progress = 40;
        i.filament_used = 5;
        i.message = "Must home axis first: 12 10 0 0";
    });
    bx_progress_record_accept("T1");
    set_state(PRINT_STATE_ERROR);
    bx_app_testing_set_state(BX_APP_STATE_CONNECTED);
    on_routine([] { bx_progress_on_print_state(PRINT_STATE_ERROR); });
    bx_app_testing_set_state(BX_APP_STATE_IDLE);
    ASSERT_EQ(states(), std::vector<std::string>{"start/failed/10105"});
    const std::string report = on("print/report")[0].text;
    EXPECT_EQ(member(report, "msg"), "Must home axis first: 12 10 0 0");
    EXPECT_EQ(member(member(report, "data"), "progress"), "40");
    EXPECT_EQ(bx_module().work_status.load(), 1) << "free again";
}

TEST_F(ProgressTest, UnfinishedRecordsAreReportedByTheirProgress)
{
    struct Case {
        int32_t progress;
        const char* expected;
    };
    for (const Case& c : {Case{-999, "start/failed/10105"}, Case{40, "stop/stoped/10601"},
                          Case{998, "start/finished/200"}}) {
        SCOPED_TRACE(c.progress);
        clear();
        set_info([&](PrintStatsInfo& i) { i.progress = c.progress; });
        bx_progress_record_accept("T1");
        if (c.progress != -999)
            bx_app_write_print_record(info);
        set_state(PRINT_STATE_STANDBY);
        on_routine(on_connected);
        ASSERT_EQ(states(), std::vector<std::string>{c.expected});
        if (c.progress == -999) {
            EXPECT_EQ(member(on("print/report")[0].text, "data"), R"({"taskid":"T1","progress":0})");
        }
    }
}

TEST_F(ProgressTest, ARunningCloudPrintIsNotReportedAsEnded)
{
    bx_progress_record_accept("T1");
    set_info([](PrintStatsInfo& i) { i.filament_used = 5; });
    bx_app_write_print_record(info);
    set_state(PRINT_STATE_PRINTING);
    on_routine(on_connected);
    EXPECT_EQ(states(), std::vector<std::string>{"start/printing/200"});
}

TEST_F(ProgressTest, AResumeReportsResumingAtItsStartAndResumedWhenDone)
{
    set_info([](PrintStatsInfo& i) { i.filament_used = 5; });
    bx_app_testing_set_state(BX_APP_STATE_CONNECTED);
    bx_app_print_task_callback(PAUSE_CODE_RESUME_ACCEPTED);
    ASSERT_TRUE(wait_until([&] { return !on("print/report").empty(); }));
    EXPECT_EQ(states(), std::vector<std::string>{"resume/resuming/10501"});
    clear();
    bx_app_print_task_callback(PAUSE_CODE_RESUMED);
    ASSERT_TRUE(wait_until([&] { return on("print/report").size() >= 2; }));
    EXPECT_EQ(states(), (std::vector<std::string>{"resume/resumed/10501", "start/printing/200"}));
    bx_app_testing_set_state(BX_APP_STATE_IDLE);
}

// The cancel's reports come from the printer host's listener, which never
// waits for the routine: with the routine's queue full they still all reach
// the cloud, in order, once it runs again.
TEST_F(ProgressTest, ACancelsReportsOutliveAFullQueueInTheirOrder)
{
    set_info([](PrintStatsInfo& i) { i.filament_used = 5; });
    bx_app_testing_set_state(BX_APP_STATE_CONNECTED);
    bx_app_testing_hold_routine(true);
    ASSERT_TRUE(wait_until([] { return bx_app_testing_routine_held(); }));
    int32_t filler = 9;  // a work status that publishes nothing
    int queued = 0;
    while (bx_app_try_post_event(BX_EVENT_STATUS, &filler, sizeof filler) == 0)
        queued++;
    ASSERT_EQ(queued, 1024);
    bx_app_print_task_callback(PAUSE_CODE_PAUSE_ACCEPTED);
    bx_app_print_task_callback(PAUSE_CODE_CANCEL_STARTED);
    bx_app_print_task_callback(PAUSE_CODE_CANCELLED);
    bx_app_testing_hold_routine(false);
    ASSERT_TRUE(wait_until([&] { return on("print/report").size() >= 3 && !on("status/report").empty(); }, 30.0));
    EXPECT_EQ(states(), (std::vector<std::string>{"pause/pausing/10401", "stop/stopping/10601", "stop/stoped/10601"}));
    EXPECT_EQ(states("status/report"), std::vector<std::string>{"workReport/free/200"});
    // The free status came after the last of them.
    std::vector<Published> all;
    {
        std::lock_guard<std::mutex> guard(published_lock);
        all = published;
    }
    size_t stoped = 0, free_at = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].text.find("\"stoped\"") != std::string::npos)
            stoped = i;
        if (all[i].text.find("\"free\"") != std::string::npos)
            free_at = i;
    }
    EXPECT_GT(free_at, stoped);
    bx_app_testing_set_state(BX_APP_STATE_IDLE);
}

// The printing report on the print's clock: in the first minute only a change
// of progress or layer reports, afterwards at least one a minute.
TEST_F(ProgressTest, PrintingReportsFollowProgressLayersAndMinutesOfPrintTime)
{
    SettableClock clock;
    set_state(PRINT_STATE_PRINTING);
    struct Step {
        double print_time;
        int progress;
        int layer;
        size_t reports;  // printing reports this step sends
    };
    const Step steps[] = {{5, 0, 0, 0},   // preheating: nothing
                          {10, 10, 2, 2},  // the first: a change, then the phase's first report
                          {30, 10, 2, 0}, {45, 11, 2, 1}, {59, 11, 3, 1}, {60, 11, 3, 1},
                          {90, 11, 3, 0}, {119, 11, 3, 0}, {120, 11, 3, 1}, {150, 12, 3, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.print_time);
        clear();
        set_info([&](PrintStatsInfo& i) {
            i.print_duration = step.print_time;
            i.progress = step.progress;
            i.curr_layer = step.layer;
            i.filament_used = step.print_time > 5 ? 10 : 0;
        });
        clock.advance_ms(200);
        on_routine(bx_progress_check);
        size_t printing = 0;
        for (const std::string& s : states())
            printing += s == "start/printing/200";
        EXPECT_EQ(printing, step.reports);
    }
}

TEST_F(ProgressTest, TheCurrentLayerOfAnUnknownSlicersFileIsMinusOneWhileZero)
{
    SettableClock clock;
    set_state(PRINT_STATE_PRINTING);
    struct Case {
        int32_t slicer;
        int32_t layer;
        const char* expected;
    };
    for (const Case& c : {Case{SLICER_NOT_SUPPORTED, 0, "-1"}, Case{SLICER_PRUSA, 0, "0"},
                          Case{SLICER_NOT_SUPPORTED, 3, "3"}}) {
        SCOPED_TRACE(c.slicer * 10 + c.layer);
        clear();
        set_info([&](PrintStatsInfo& i) {
            i.file_info.slicer_type = c.slicer;
            i.curr_layer = c.layer;
            i.filament_used = 10;
            i.progress += 1;
        });
        clock.advance_ms(200);
        on_routine(bx_progress_check);
        ASSERT_FALSE(on("print/report").empty());
        EXPECT_EQ(member(member(on("print/report")[0].text, "data"), "curr_layer"), c.expected);
    }
}

} // namespace
