// The cloud's commands as the routine handles them, with what it publishes
// recorded instead of sent to a broker and the print's snapshot set by the
// test: the pause, resume and stop matrices, acknowledgements and answers,
// "getSliceParam", "start" and "update" as they reach the print-task handler,
// the file commands on both stores, the recommended list and the firmware
// offers.
#include "host/command_queues.h"
#include "jobs/print_stats.h"
#include "jobs/print_task.h"
#include "net/bx_app_internal.h"
#include "net/bx_report.h"
#include "platform/json.h"
#include "sim/operator/operator_cloud.h"
#include "ui/ui_printer_api.h"
#include "tests/net/recorded_cloud.h"
#include "tests/support/case_name.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_print_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace recorded_cloud;

// One row of the matrix: a command with the print's state, the pause flag and the task it names
// goes in, and either one request to the printing page or one reply comes out. The rows below fill
// exactly one of request and reply_state, never both.
struct MatrixCase {
    std::string name;
    std::string action;  // pause, resume, stop
    // The state numbers in use can be read from the case names: 0 standby, 1 printing, 2 paused, 3
    // complete, 6 pausing, 7 resuming, 8 cancelling.
    int state;
    // A flag kept apart from the state, and the two can disagree: pause_printing_flag_set has
    // state 1 with the flag set and is refused with 10103, although the state alone would let the
    // pause through.
    bool paused;
    // True sends T1, the current print's task; false sends T7, which gets 10102 for each of the
    // three actions.
    bool same_task;
    std::string request;  // what the printing page is asked to do, or ""
    std::string reply_state;  // "" no reply
    // Compared only when reply_state is set; rows that expect a page request carry 0 here.
    int code;
};

struct PrintCommandMatrix : CommandFixture, ::testing::WithParamInterface<MatrixCase> {};

TEST_P(PrintCommandMatrix, ActsOrAnswers)
{
    const MatrixCase& c = GetParam();
    set_state(c.state);
    // Set directly through the testing entry point, so a row can pair the flag with a state it
    // disagrees with.
    bx_app_testing_set_paused(c.paused ? 1 : 0);
    handle(R"({"type":"print","action":")" + c.action + R"(","msgid":"m1","data":{"taskid":")" +
           (c.same_task ? "T1" : "T7") + "\"}}");
    // Through the printing page, never past it to the host.
    EXPECT_TRUE(gcode().empty());
    std::vector<std::string> requests = page();
    if (c.request.empty())
        EXPECT_TRUE(requests.empty());
    else
        EXPECT_EQ(requests, std::vector<std::string>{c.request});
    std::vector<Published> replies = on("print/report");
    // A command handed to the page is silent on print/report, so an extra success reply would fail
    // the row.
    if (c.reply_state.empty()) {
        EXPECT_TRUE(replies.empty());
    } else {
        // An ASSERT, not an EXPECT, because replies[0] is read next and would be out of bounds on
        // an empty vector.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(member(replies[0].text, "action"), c.action);
        EXPECT_EQ(member(replies[0].text, "state"), c.reply_state);
        // member() hands numbers back as text, so the expected code is turned into text as well.
        EXPECT_EQ(member(replies[0].text, "code"), std::to_string(c.code));
        // The reply names the print's own task even when the command asked for T7: the id comes
        // from the running print, not from the message.
        EXPECT_EQ(member(replies[0].text, "data"), R"({"taskid":"T1"})");
    }
}

// For pause and resume the flag can outrank the state: a pause in state 6 is answered 10401 with
// the flag clear but 10103 with it set, and a resume in state 7 is answered 10501 with the flag
// set but 10125 with it clear. For stop the flag does not decide: stop_printing and stop_paused
// both reach the page.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintCommandMatrix,
    ::testing::Values(
        MatrixCase{"pause_printing", "pause", 1, false, true, "pause", "", 0},
        MatrixCase{"pause_printing_flag_set", "pause", 1, true, true, "", "failed", 10103},
        MatrixCase{"pause_paused", "pause", 2, false, true, "", "failed", 10103},
        MatrixCase{"pause_pausing", "pause", 6, false, true, "", "pauseing", 10401},
        MatrixCase{"pause_pausing_flag_set", "pause", 6, true, true, "", "failed", 10103},
        MatrixCase{"pause_resuming", "pause", 7, false, true, "", "failed", 10111},
        MatrixCase{"pause_cancelling", "pause", 8, false, true, "", "failed", 10111},
        MatrixCase{"pause_standby", "pause", 0, false, true, "", "failed", 10102},
        MatrixCase{"pause_other_task", "pause", 1, false, false, "", "failed", 10102},
        MatrixCase{"resume_paused", "resume", 2, true, true, "resume", "", 0},
        MatrixCase{"resume_printing_flag_set", "resume", 1, true, true, "resume", "", 0},
        MatrixCase{"resume_not_paused", "resume", 2, false, true, "", "failed", 10125},
        MatrixCase{"resume_resuming", "resume", 7, true, true, "", "resuming", 10501},
        MatrixCase{"resume_resuming_flag_clear", "resume", 7, false, true, "", "failed", 10125},
        MatrixCase{"resume_pausing", "resume", 6, true, true, "", "failed", 10111},
        MatrixCase{"resume_cancelling", "resume", 8, true, true, "", "failed", 10111},
        MatrixCase{"resume_complete", "resume", 3, true, true, "", "failed", 10102},
        MatrixCase{"resume_other_task", "resume", 2, true, false, "", "failed", 10102},
        MatrixCase{"stop_printing", "stop", 1, false, true, "stop", "", 0},
        MatrixCase{"stop_paused", "stop", 2, true, true, "stop", "", 0},
        MatrixCase{"stop_cancelling", "stop", 8, false, true, "", "stopping", 10601},
        MatrixCase{"stop_pausing", "stop", 6, false, true, "", "failed", 10111},
        MatrixCase{"stop_resuming", "stop", 7, false, true, "", "failed", 10111},
        MatrixCase{"stop_other_task", "stop", 1, false, false, "", "failed", 10102},
        MatrixCase{"stop_standby_unknown_task", "stop", 0, false, true, "", "failed", 10102}),
    case_name<MatrixCase>);

// T5 is the task being fetched, not the print's T1. The stop has to find it by its id, and the
// outcome is published later as a failure of the start rather than as an answer to the stop.
TEST_F(CommandFixture, AStopOfTheTaskStillDownloadingCancelsItWithoutAReply)
{
    handle(R"({"type":"print","action":"start","msgid":"m1","data":{"taskid":"T5","url":"https://f.test/a",
              "filename":"a.gcode","md5":"x","filesize":3,"filetype":0}})");
    // handle() only queues the start; this call takes it up and begins the download.
    print_task_process();
    ASSERT_EQ(print_task_activity(), "downloading");
    // What the screen would show, through the operator channel.
    EXPECT_EQ(operator_cloud_request("task"),
              "activity=downloading overlay=downloading percent=0 confirm=0 notices=");
    // The downloading report comes from another thread. It is waited for before clear(), or it
    // could arrive afterwards and be mistaken for a reply to the stop.
    ASSERT_TRUE(wait_until([] { return !on("print/report").empty(); }));
    // With no print running, a stop that missed the download would be refused with 10102, as the
    // stop of T4 is in a later test, and so would show up as a reply.
    set_state(0);
    clear();
    handle(R"({"type":"print","action":"stop","msgid":"m2","data":{"taskid":"T5"}})");
    // Checked before the handler runs again, so anything published here could only be a direct
    // answer to the stop.
    EXPECT_TRUE(on("print/report").empty());
    print_task_process();
    EXPECT_EQ(operator_cloud_request("task"),
              "activity=idle overlay=hidden percent=0 confirm=0 notices=File download failed");
    // The cancelled download is reported from the other thread too, as failed with 10105, the same
    // code a refused start gets.
    ASSERT_TRUE(wait_until([] { return !on("print/report").empty(); }));
    EXPECT_EQ(member(on("print/report")[0].text, "state"), "failed");
    EXPECT_EQ(member(on("print/report")[0].text, "code"), "10105");
}

// While a print runs a "start" is answered failed and changes nothing: no
// task reaches the handler and the report record keeps the running print.
TEST_F(CommandFixture, AStartWhileAPrintRunsIsRefusedAndChangesNothing)
{
    // Puts T1 in the report record beforehand, so that a start which overwrote it would show as
    // T-new in the check below.
    bx_progress_record_accept("T1");
    // The states in which a print is under way: printing, paused, pausing, resuming and
    // cancelling. The second loop takes the remaining numbers from 0 to 8, where a start is
    // accepted.
    for (int state : {1, 2, 6, 7, 8}) {
        SCOPED_TRACE(state);
        clear();
        set_state(state);
        handle(R"({"type":"print","action":"start","msgid":"m-new","data":{"taskid":"T-new","url":"https://f.test/a",
                  "filename":"a.gcode","md5":"x","filesize":3,"filetype":0}})");
        // Run although the start was refused: a task queued by mistake would be taken up here and
        // show as a space query or as an activity other than idle.
        print_task_process();
        std::vector<Published> replies = on("print/report");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(member(replies[0].text, "state"), "failed");
        EXPECT_EQ(member(replies[0].text, "code"), "10105");
        EXPECT_EQ(member(replies[0].text, "msgid"), "m-new");
        // A refused start names the task it was sent with, unlike a refused pause, resume or stop,
        // which names the current print's task.
        EXPECT_EQ(member(replies[0].text, "data"), R"({"taskid":"T-new","progress":0})");
        EXPECT_STREQ(bx_progress_record().taskid, "T1");
        // The handler asks for room for the file before it downloads, so an empty list shows that
        // it never began on the task.
        EXPECT_TRUE(space_queries.empty());
        EXPECT_EQ(print_task_activity(), "idle");
    }
    for (int state : {0, 3, 4, 5}) {
        SCOPED_TRACE(state);
        set_state(state);
        // Each state gets an id of its own, such as T-ok-3, so a record left over from the round
        // before cannot satisfy the check.
        const std::string taskid = "T-ok-" + std::to_string(state);
        handle(R"({"type":"print","action":"start","msgid":"m-ok","data":{"taskid":")" + taskid +
               R"(","url":"https://f.test/a","filename":"a.gcode","md5":"x","filesize":3,"filetype":0}})");
        // The record changes as soon as the start is accepted, before print_task_process() has
        // run.
        EXPECT_STREQ(bx_progress_record().taskid, taskid.c_str());
        // Left in the queue, the task would get the next round's start refused because another one
        // is in hand, whatever the state.
        print_task_init();  // the accepted task is no longer in hand
    }
}

// A start while another task is in hand (queued, or downloading) is refused
// before anything of it is recorded: the running task keeps the report
// record, a stop with its id cancels it, a stop with the refused id is
// answered 10102 and cancels nothing.
TEST_F(CommandFixture, AStartWhileAnotherTaskIsInHandIsRefusedAndTakesNothingOver)
{
    // The id also goes into the message id and the file name: T3 is sent as "m-T3" with
    // "T3.gcode".
    auto start = [this](const std::string& taskid) {
        handle(R"({"type":"print","action":"start","msgid":"m-)" + taskid + R"(","data":{"taskid":")" + taskid +
               R"(","url":"https://f.test/a","filename":")" + taskid + R"(.gcode","md5":"x","filesize":3,"filetype":0}})");
    };
    // The reports of one action naming the task (the handler's reports of
    // the running task come from its own thread, at any time).
    auto reports = [](const std::string& action, const std::string& taskid) {
        // The id is looked for together with its quotes, so T1 would not match a report about T10.
        std::vector<Published> found;
        for (const Published& p : on("print/report"))
            if (member(p.text, "action") == action && member(p.text, "data").find('"' + taskid + '"') != std::string::npos)
                found.push_back(p);
        return found;
    };
    // The first round leaves T3 in the queue when T4 arrives; the second has already started its
    // download. The refusal has to hold in both, since the two are different stages of the
    // handler.
    for (bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "the first task still queued" : "the first task downloading");
        print_task_init();
        clear();
        // Counted across the whole test, so without the reset the second round would find 2 where
        // it expects 1.
        downloads_started = 0;
        // No print is running, so the refusal of T4 can come only from the task in hand.
        set_state(0);
        start("T3");
        if (!queued)
            print_task_process();
        start("T4");
        std::vector<Published> replies = reports("start", "T4");
        // Exactly one report about T4, read right after handle() with no wait: the refusal is
        // published by the command itself, not by the handler's thread.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(member(replies[0].text, "state"), "failed");
        EXPECT_EQ(member(replies[0].text, "code"), "10105");
        EXPECT_EQ(member(replies[0].text, "msgid"), "m-T4");
        EXPECT_EQ(member(replies[0].text, "data"), R"({"taskid":"T4","progress":0})");
        EXPECT_STREQ(bx_progress_record().taskid, "T3");
        // In the queued round this call starts T3; in the other it is one more step of a download
        // already running. Either way the count must stay at 1.
        print_task_process();
        ASSERT_EQ(print_task_activity(), "downloading");
        EXPECT_EQ(downloads_started, 1) << "the refused task never reaches the handler";

        // Must not act on whatever is in hand: a stop that skipped comparing the ids would leave
        // the activity idle in the check below.
        handle(R"({"type":"print","action":"stop","msgid":"s-T4","data":{"taskid":"T4"}})");
        print_task_process();
        replies = reports("stop", "T1");  // a refusal names the current print's task
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(member(replies[0].text, "state"), "failed");
        EXPECT_EQ(member(replies[0].text, "code"), "10102");
        EXPECT_EQ(print_task_activity(), "downloading");

        handle(R"({"type":"print","action":"stop","msgid":"s-T3","data":{"taskid":"T3"}})");
        print_task_process();
        EXPECT_EQ(print_task_activity(), "idle");
        // T3 may already have a downloading report, so the wait looks for the failed one with its
        // code instead of any report about the task.
        ASSERT_TRUE(wait_until([&] {
            for (const Published& p : reports("start", "T3"))
                if (member(p.text, "state") == "failed" && member(p.text, "code") == "10105")
                    return true;
            return false;
        }));
        // The one stop report is still the refusal of T4. A second would mean that the stop of T3,
        // besides cancelling the download, had also been answered as an unknown task.
        EXPECT_EQ(reports("stop", "T1").size(), 1u) << "the stop of the running task is no refusal";
        EXPECT_EQ(reports("start", "T4").size(), 1u);
    }
}

// Numbers no integer of their member can hold: a refused message with its
// code where the command has one, never a conversion.
struct NumberCase {
    std::string name;
    // The kind of topic the message arrives on, passed to handle(); in these cases it equals the
    // message's "type".
    std::string kind;
    std::string json;
    // Looked for inside the full topic, so "ota/report" is enough. When it is empty, state and
    // code are not compared.
    std::string reply_topic;  // "" none
    std::string reply_state;
    int code;
};

struct OutOfRangeNumbers : CommandFixture, ::testing::WithParamInterface<NumberCase> {};

TEST_P(OutOfRangeNumbers, AreRefusedAndChangeNothing)
{
    const NumberCase& c = GetParam();
    // Gives the record a known content: T1 with progress -999, the value the later start test also
    // finds right after a start is accepted. A start that got through would change the task id.
    bx_progress_record_accept("T1");
    // Notes a started firmware update in the same list as the page requests, so the single check
    // that page() is empty covers both.
    bx_app_set_ota_start_hook([](const bx_ota_info_t&) { page_request("ota"); });
    std::vector<std::string> slots;
    // The slot's lambda captures nothing, so it reaches the local vector through this static
    // pointer, which is aimed anew in each case because the vector dies with the test.
    static std::vector<std::string>* recorded;
    recorded = &slots;
    ui_printer_api.set_speed_factor = [](const int* p) { recorded->push_back("speed " + std::to_string(*p)); };
    handle(c.json, c.kind);
    // Starts and updates take effect here and not in handle(), so the slot has to stay in place
    // until this call has returned.
    print_task_process();
    // ui_printer_api outlives the test; a slot left set would write through a pointer to a
    // destroyed vector.
    ui_printer_api.set_speed_factor = nullptr;
    // Gathered from all three report topics, so a reply on the wrong one counts too, and a single
    // reply means one in total.
    std::vector<Published> replies;
    for (const char* topic : {"print/report", "ota/report", "file/report"})
        for (const Published& p : on(topic))
            replies.push_back(p);
    if (c.reply_topic.empty()) {
        // The text after << is evaluated only when the check fails, that is, when there is a first
        // reply to show.
        EXPECT_TRUE(replies.empty()) << replies.front().text;
    } else {
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_NE(replies[0].topic.find(c.reply_topic), std::string::npos) << replies[0].topic;
        EXPECT_EQ(member(replies[0].text, "state"), c.reply_state);
        EXPECT_EQ(member(replies[0].text, "code"), std::to_string(c.code));
    }
    EXPECT_STREQ(bx_progress_record().taskid, "T1");
    EXPECT_EQ(bx_progress_record().progress, -999);
    EXPECT_TRUE(space_queries.empty());
    EXPECT_TRUE(slots.empty());
    EXPECT_TRUE(page().empty());
    // Reads the stored offer back: size and state still 0 mean that a refused offer left nothing
    // of either behind.
    bx_ota_info_t offer;
    ASSERT_EQ(bx_app_get_ota_info(&offer), 0);
    EXPECT_EQ(offer.size, 0);
    EXPECT_EQ(offer.state, 0);
    // Only the size of the first entry is looked at, so the check holds whether the record is left
    // out or kept with a size of 0.
    bx_recommend_list_t list;
    ASSERT_EQ(bx_app_get_print_info(&list), 0);
    EXPECT_EQ(list.entries[0].size, 0);
}

// Splices the given text in front of the closing braces, so it can carry one member or several.
// The parameter hides the member() helper inside this function.
std::string start_with(const std::string& member)
{
    return R"({"type":"print","action":"start","msgid":"m1","data":{"taskid":"T5","url":"https://f.test/a",)"
           R"("filename":"a.gcode","md5":"x",)" + member + "}}";
}

// The size is passed as text so that "1e300" reaches the parser exactly as written. The offer is
// forced and of version 3.1.0, which the last test sees accepted, so only the size can get it
// refused.
std::string offer_of_size(const std::string& size)
{
    return R"({"type":"ota","action":"update","msgid":"o1","data":{"force_update":true,"firmware_md5":"abc",)"
           R"("firmware_version":"3.1.0","firmware_name":"fw","firmware_url":"https://fw.test/u.bin",)"
           R"("firmware_size":)" + size + "}}";
}

// Several values would look harmless after a plain conversion: 258 cut to a byte is 2, and
// 4294967297, which is 2^32 + 1, cut to 32 bits is 1. 2147483648 is one more than a signed 32-bit
// integer holds, and 18446744073709551616 one more than an unsigned 64-bit one. In fan_huge the
// valid print_speed_mode beside the bad number must not be applied either: the update is dropped
// as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfRangeNumbers,
    ::testing::Values(
        NumberCase{"filesize_huge", "print", start_with(R"("filesize":1e300,"filetype":0)"), "print/report", "failed",
                   10105},
        NumberCase{"filesize_negative", "print", start_with(R"("filesize":-1,"filetype":0)"), "print/report",
                   "failed", 10105},
        NumberCase{"filesize_past_64_bits", "print", start_with(R"("filesize":18446744073709551616)"),
                   "print/report", "failed", 10105},
        NumberCase{"filetype_huge", "print", start_with(R"("filesize":3,"filetype":-1e300)"), "print/report",
                   "failed", 10105},
        NumberCase{"filetype_past_a_byte", "print", start_with(R"("filesize":3,"filetype":258)"), "print/report",
                   "failed", 10105},
        NumberCase{"project_type_huge", "print", start_with(R"("filesize":3,"project_type":1e300)"), "print/report",
                   "failed", 10105},
        NumberCase{"fan_huge", "print",
                   R"({"type":"print","action":"update","data":{"taskid":"T1","settings":{"fan_speed_pct":1e300,"print_speed_mode":1}}})",
                   "", "", 0},
        NumberCase{"speed_mode_past_32_bits", "print",
                   R"({"type":"print","action":"update","data":{"taskid":"T1","settings":{"print_speed_mode":4294967297}}})",
                   "", "", 0},
        NumberCase{"firmware_size_huge", "ota", offer_of_size("1e300"), "ota/report", "update-failed", 10802},
        NumberCase{"firmware_size_past_32_bits", "ota", offer_of_size("2147483648"), "ota/report", "update-failed",
                   10802},
        NumberCase{"recommended_size_huge", "file",
                   R"({"type":"file","action":"cloudRecommendList","data":{"records":[{"file_name":"f","md5":"m",)"
                   R"("url":"https://u","img_url":"https://i","size":1e300,"est_time":-1e300}]}})",
                   "", "", 0}),
    case_name<NumberCase>);

TEST_F(CommandFixture, CommandsAreAcknowledgedAndAnswersDispatchedWithoutAcknowledgement)
{
    // A command gets two messages: the acknowledgement on the response topic, which repeats its
    // msgid, and its answer on print/report.
    handle(R"({"type":"print","action":"getSliceParam","msgid":"m1","data":{"taskid":"T1"}})");
    ASSERT_EQ(on("/response").size(), 1u);
    EXPECT_EQ(member(on("/response")[0].text, "msgid"), "m1");
    EXPECT_EQ(on("print/report").size(), 1u);

    clear();
    // The same action, but arriving as a "response". It is still carried out, while an
    // acknowledgement would be an answer to an answer.
    handle(R"({"type":"print","action":"getSliceParam","msgid":"m2","data":{"taskid":"T1"}})", "response");
    EXPECT_TRUE(on("/response").empty());
    EXPECT_EQ(on("print/report").size(), 1u);
}

TEST_F(CommandFixture, SliceParametersAreSentWithMinusOneForWhatIsUnknown)
{
    std::strcpy(info.file_info.filament_type, "PLA");
    // Sent as remain_time 50: the stored time is divided by 60.
    info.file_info.estimated_time = 3000;
    info.file_info.layer_height = 0.2;
    info.file_info.fill_density = 15;
    info.file_info.temperature = 210;
    // Fractional values count as unknown when they are below a small threshold, not only when they
    // are exactly zero, so this goes out as -1.
    info.file_info.size_x = 0.000001;  // below the threshold
    info.file_info.total_layers = 0;
    handle(R"({"type":"print","action":"getSliceParam","msgid":"m1","data":{"taskid":"T1"}})");
    ASSERT_EQ(on("print/report").size(), 1u);
    std::string text = on("print/report")[0].text;
    EXPECT_EQ(member(text, "action"), "getSliceParam");
    EXPECT_EQ(member(text, "code"), "200");
    std::string data = member(text, "data");
    EXPECT_EQ(member(data, "taskid"), "T1");
    std::string slice = member(data, "slice_param");
    struct Expected {
        const char* name;
        const char* value;
    };
    // brim_type, support_material_auto and est_filament are not filled in by this test, and
    // total_layers is set to 0; they all go out as -1, so a receiver cannot tell a true zero from
    // a missing value.
    for (const Expected& e : {Expected{"remain_time", "50"}, Expected{"filament_type", "PLA"},
                              Expected{"fill_density", "15"}, Expected{"brim_type", "-1"},
                              Expected{"support_material_auto", "-1"}, Expected{"temperature", "210"},
                              Expected{"size_x", "-1"}, Expected{"est_filament", "-1"},
                              Expected{"total_layers", "-1"}}) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(member(slice, e.name), e.value);
    }
    // Searched as text, which also accepts 0.2 followed by further digits.
    EXPECT_NE(slice.find("\"layer_height\":0.2"), std::string::npos) << slice;
    // The order of the members is part of what is checked. Both names are known to be present from
    // the loop above, so neither position is npos.
    EXPECT_LT(slice.find("remain_time"), slice.find("total_layers"));

    clear();
    // A wrongly spelled action and another task's id are both dropped in silence, unlike a pause,
    // resume or stop for another task, which is answered 10102.
    for (const char* message : {R"({"type":"print","action":"getsliceparam","data":{"taskid":"T1"}})",
                                R"({"type":"print","action":"getSliceParam","data":{"taskid":"T2"}})"})
        handle(message);
    EXPECT_TRUE(on("print/report").empty());
}

TEST_F(CommandFixture, AStartReachesTheHandlerOnceSpelledRightAndKeepsThePreviousSize)
{
    // Complete apart from the action's spelling, so the missing space query shows that actions are
    // compared with their case.
    handle(R"({"type":"print","action":"START","msgid":"m0","data":{"taskid":"T9","url":"https://f.test/a",
              "filename":"a.gcode","filesize":7,"filetype":0}})");
    print_task_process();
    EXPECT_TRUE(space_queries.empty());

    handle(R"({"type":"print","action":"start","msgid":"m1","data":{"taskid":"T5","url":"http://f.test/a",
              "filename":"a.gcode","filesize":1234,"filetype":0}})");
    // Both members are already set before the handler runs: accepting the start resets the
    // progress and takes over the id.
    EXPECT_EQ(bx_progress_record().progress, -999);
    EXPECT_STREQ(bx_progress_record().taskid, "T5");
    print_task_process();
    // Carries no filesize, so the 1234 of the previous start is used again for its space query. It
    // is accepted because the plain http task before it is no longer in hand once the handler has
    // run.
    handle(R"({"type":"print","action":"start","msgid":"m2","data":{"taskid":"T6","url":"http://f.test/b",
              "filename":"b.gcode","filetype":0}})");
    print_task_process();
    EXPECT_EQ(space_queries, (std::vector<uint64_t>{1234, 1234}));
    EXPECT_EQ(downloads_started, 0);  // plain http is not followed
}

// A name the task's record cannot hold whole (255 bytes and more) would be
// cut short and lose its ".gcode": it is refused with its reason, and
// nothing of the task is kept. 254 bytes go through whole.
TEST_F(CommandFixture, ANameTooLongToKeepWholeIsRefusedNotCut)
{
    // 254 is the longest name that is kept, 255 the first that is refused, and 300 lies well past
    // the limit.
    for (size_t length : {254u, 255u, 300u}) {
        SCOPED_TRACE(length);
        print_task_init();
        clear();
        downloads_started = 0;
        // ".gcode" takes 6 bytes, so for 254 the name is 248 letters and the ending, 254 bytes in
        // all.
        const std::string name = std::string(length - 6, 'c') + ".gcode";
        const std::string taskid = "T-long-" + std::to_string(length);
        // Created anew in each round, so the count of refusal lines below covers this length
        // alone.
        LogCapture log;
        handle(R"({"type":"print","action":"start","msgid":"m-long","data":{"taskid":")" + taskid +
               R"(","url":"https://f.test/a","filename":")" + name + R"(","md5":"x","filesize":3,"filetype":0}})");
        print_task_process();
        const bool kept = length <= 254;
        EXPECT_EQ(downloads_started, kept ? 1 : 0);
        // Compares two truth values, so it checks both ways: a kept task must be in the record and
        // a refused one must not.
        EXPECT_EQ(std::string(bx_progress_record().taskid) == taskid, kept);
        // The handler's report comes from the routine's thread.
        ASSERT_TRUE(wait_until([] { return !on("print/report").empty(); }));
        std::vector<Published> replies = on("print/report");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(member(replies[0].text, "state"), kept ? "downloading" : "failed");
        EXPECT_EQ(member(replies[0].text, "code"), kept ? "200" : "10105");
        EXPECT_NE(member(replies[0].text, "data").find(taskid), std::string::npos);
        const std::vector<std::string> messages = log.messages("bx_app");
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Error:start refused: the file name is longer than 254 bytes\n"),
                  kept ? 0 : 1);
    }
}

// The download address's query is the storage's signature: no log line of
// the command or of its task carries it.
TEST_F(CommandFixture, TheSignedQueryOfADownloadAddressIsNeverLogged)
{
    // Opened before the command is handled, so that the lines of both the command and the handler
    // are captured.
    LogCapture log;
    handle(R"({"type":"print","action":"start","msgid":"m1","data":{"taskid":"T5",
              "url":"https://files.test/bucket/a.gcode?Signature=s3cr3t","filename":"a.gcode","filesize":3}})");
    print_task_process();
    // Without a started download the address might not be logged at all, and the checks below
    // would pass for the wrong reason.
    ASSERT_EQ(downloads_started, 1);
    bool host_logged = false;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        // "bucket" belongs to the path, not to the query: log lines must leave out everything
        // after the host.
        EXPECT_EQ(line.find("bucket"), std::string::npos) << line;
        host_logged = host_logged || line.find("https://files.test") != std::string::npos;
    }
    // Requires at least one line with the scheme and host, so the test cannot pass merely because
    // the address is missing from the log.
    EXPECT_TRUE(host_logged);
}

TEST_F(CommandFixture, AnUpdateForTheCurrentTaskAppliesWhatItCarries)
{
    // Three updates: one with two settings, one without a settings object and one for another
    // task. Only the first may leave a trace.
    handle(R"({"type":"print","action":"update","data":{"taskid":"T1",
              "settings":{"z_comp":-0.15,"print_speed_mode":3}}})");
    handle(R"({"type":"print","action":"update","data":{"taskid":"T1"}})");
    handle(R"({"type":"print","action":"update","data":{"taskid":"T2","settings":{"target_nozzle_temp":200}}})");
    std::vector<std::string> slots;
    static std::vector<std::string>* recorded;
    recorded = &slots;
    // The slots are put in place after the updates were handled and still see them, because the
    // settings are applied in print_task_process().
    ui_printer_api.set_speed_factor = [](const int* p) { recorded->push_back("speed " + std::to_string(*p)); };
    ui_printer_api.set_z_offset = [](const double* z) { recorded->push_back("z " + std::to_string(*z)); };
    print_task_process();
    ui_printer_api.set_speed_factor = nullptr;
    ui_printer_api.set_z_offset = nullptr;
    EXPECT_TRUE(gcode().empty());
    // Mode 3 becomes a speed factor of 130. The speed is applied before the offset although z_comp
    // comes first in the message, and std::to_string prints six decimals, hence -0.150000.
    EXPECT_EQ(slots, (std::vector<std::string>{"speed 130", "z -0.150000"}));
}

// --- file commands ---

struct FileCommandTest : CommandFixture {
    // Clears first, so only this command's reports count, and gives "" unless there is exactly
    // one: a missing reply and a doubled one both fail the caller's checks.
    std::string reply(const std::string& json)
    {
        clear();
        handle(json, "file");
        std::vector<Published> replies = on("file/report");
        return replies.size() == 1 ? replies[0].text : "";
    }
    // Returns the file names in the order of the records, so comparing the result also checks that
    // nothing else was listed.
    static std::vector<std::string> names(const std::string& text)
    {
        std::vector<std::string> found;
        json_item_t* tree = json_parse(text.c_str());
        json_item_t* records = json_get_object_item(json_get_object_item(tree, "data"), "records");
        for (int i = 0; i < json_get_array_size(records); i++)
            found.push_back(json_get_string(json_get_object_item(json_get_array_item(records, i), "filename")));
        // The names have been copied into std::string by now; the strings inside the tree go away
        // with it.
        json_delete(tree);
        return found;
    }
};

TEST_F(FileCommandTest, ListingsShowTheirFolderAndTheLocalOneLeavesFoldersOut)
{
    root.write_file("/mnt/UDISK/only/a/.keep", "");
    root.write_file("/mnt/UDISK/only/b/.keep", "");
    root.write_file("/mnt/UDISK/top.gcode", "G28\n");
    root.write_file("/mnt/exUDISK/sub/u.gcode", "G28\n");
    // /only holds nothing but two folders, so the local listing is empty, yet it is still a
    // success with code 200.
    std::string local = reply(R"({"type":"file","action":"listLocal","data":{"path":"/only"}})");
    EXPECT_EQ(member(local, "code"), "200");
    EXPECT_EQ(member(local, "data"), R"({"list_mode":0,"records":[]})");
    // A path that climbs out of the store is answered with the listing of its top folder rather
    // than with an error. The folder "only" is left out there as well.
    EXPECT_EQ(names(reply(R"({"type":"file","action":"listLocal","data":{"path":"/../../user"}})")),
              std::vector<std::string>{"top.gcode"});
    // Without a path the top of the USB disk is listed, and here folders do appear.
    EXPECT_EQ(names(reply(R"({"type":"file","action":"listUdisk","data":{}})")), std::vector<std::string>{"sub"});
    std::string usb = reply(R"({"type":"file","action":"listUdisk","data":{"path":"/sub"}})");
    EXPECT_EQ(names(usb), std::vector<std::string>{"u.gcode"});
    std::string records = member(member(usb, "data"), "records");
    // Checks the order of the members too: is_dir, filename, then timestamp.
    EXPECT_NE(records.find("\"is_dir\":false,\"filename\":\"u.gcode\",\"timestamp\":"), std::string::npos) << records;
    // Without a data object the last listing is sent again.
    EXPECT_EQ(names(reply(R"({"type":"file","action":"listUdisk"})")), std::vector<std::string>{"u.gcode"});
}

TEST_F(FileCommandTest, ALinkOutOfTheUsbDiskIsNotFollowed)
{
    root.write_file("/user/secret.gcode", "x");
    root.write_file("/mnt/exUDISK/mine.gcode", "G28\n");
    // The link sits on the disk but points to a folder outside it, so a check of the path's text
    // alone would find nothing wrong with "/out".
    ASSERT_EQ(::symlink(root.path("/user").c_str(), root.path("/mnt/exUDISK/out").c_str()), 0);
    // Falls back to the top of the disk, as a climbing path does, and the link itself is missing
    // from that listing.
    EXPECT_EQ(names(reply(R"({"type":"file","action":"listUdisk","data":{"path":"/out"}})")),
              std::vector<std::string>{"mine.gcode"});
    std::string refused = reply(R"({"type":"file","action":"deleteUdisk","data":{"path":"/out","filename":"secret.gcode"}})");
    EXPECT_EQ(member(refused, "code"), "11001");
    // The refusal code alone would not show that the target was left alone, so the file behind the
    // link is read back.
    EXPECT_EQ(root.read_file("/user/secret.gcode"), "x");
}

struct DeleteCase {
    std::string name;
    std::string action;
    // Relative to the store the action works on: /mnt/UDISK for deleteLocal, /mnt/exUDISK for
    // deleteUdisk.
    std::string path;
    std::string filename;
    std::string state;
    int code;
};

struct DeleteTest : FileCommandTest, ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, DeletesOnlyUnderItsRoot)
{
    const DeleteCase& c = GetParam();
    // The printer's own files in the store.
    const char* const own[] = {"/mnt/UDISK/log1", "/mnt/UDISK/log2", "/mnt/UDISK/update.bin",
                               "/mnt/UDISK/break_save0.gcode", "/mnt/UDISK/variables.cfg"};
    // Written anew for each case and compared at the end, so the rows that delete something must
    // leave these files whole too.
    for (const char* file : own)
        root.write_file(file, "own");
    root.write_file("/mnt/UDISK/test model/cube.gcode", "x");
    root.write_file("/mnt/UDISK/jobs/a.gcode", "x");
    root.write_file("/mnt/UDISK/jobs/inner/b.gcode", "x");
    root.write_file("/mnt/exUDISK/u.gcode", "x");
    // These two only begin like the protected folder "test model". A comparison by prefix would
    // refuse to delete them.
    root.write_file("/mnt/UDISK/test model copy.gcode", "x");
    root.write_file("/mnt/UDISK/test models.gcode", "x");
    root.write_file("/user/keep.gcode", "x");
    std::string text = reply(R"({"type":"file","action":")" + c.action + R"(","data":{"path":")" + c.path +
                             R"(","filename":")" + c.filename + "\"}}");
    EXPECT_EQ(member(text, "state"), c.state);
    EXPECT_EQ(member(text, "code"), std::to_string(c.code));
    EXPECT_EQ(root.read_file("/user/keep.gcode"), "x");
    EXPECT_EQ(root.read_file("/mnt/UDISK/test model/cube.gcode"), "x");
    for (const char* file : own)
        EXPECT_EQ(root.read_file(file), "own") << file;
}

// Protected names are matched after the path is resolved: "/./", "//" and "/jobs/../" all lead to
// the top of the store, where log1, update.bin and log2 are refused. Letter case does not help
// either, as LOG2 shows. local_folder removes "inner" together with the file in it, and
// usb_climbing aims from the USB disk at its neighbour, the local store.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteTest,
    ::testing::Values(DeleteCase{"local_file", "deleteLocal", "/jobs", "a.gcode", "success", 200},
                      DeleteCase{"local_folder", "deleteLocal", "/jobs/", "inner", "success", 200},
                      DeleteCase{"local_missing", "deleteLocal", "/jobs", "none.gcode", "failed", 11001},
                      DeleteCase{"local_climbing_path", "deleteLocal", "/../../user", "keep.gcode", "failed", 11001},
                      DeleteCase{"local_climbing_name", "deleteLocal", "/", "..", "failed", 11001},
                      DeleteCase{"local_test_model", "deleteLocal", "/", "test model", "failed", 11001},
                      DeleteCase{"local_inside_test_model", "deleteLocal", "/test model", "cube.gcode", "failed",
                                 11001},
                      DeleteCase{"local_named_like_test_model", "deleteLocal", "/", "test model copy.gcode", "success",
                                 200},
                      DeleteCase{"local_test_models", "deleteLocal", "/", "test models.gcode", "success", 200},
                      DeleteCase{"local_log", "deleteLocal", "/", "log1", "failed", 11001},
                      DeleteCase{"local_log_in_capitals", "deleteLocal", "/", "LOG2", "failed", 11001},
                      DeleteCase{"local_log_through_dot", "deleteLocal", "/./", "log1", "failed", 11001},
                      DeleteCase{"local_log_through_a_folder_and_back", "deleteLocal", "/jobs/../", "log2", "failed",
                                 11001},
                      DeleteCase{"local_update_package", "deleteLocal", "//", "update.bin", "failed", 11001},
                      DeleteCase{"local_snapshot", "deleteLocal", "/", "break_save0.gcode", "failed", 11001},
                      DeleteCase{"local_variables", "deleteLocal", "/", "variables.cfg", "failed", 11001},
                      DeleteCase{"usb_empty_path", "deleteUdisk", "", "u.gcode", "success", 200},
                      DeleteCase{"usb_climbing", "deleteUdisk", "/..", "UDISK", "failed", 11001}),
    case_name<DeleteCase>);

// What a running print reads stays: its file and the folders holding it
// are refused, printing or paused; a link to the file goes (the file
// stays); once the print is over the file may go.
TEST_F(FileCommandTest, TheFileARunningPrintReadsIsNotDeleted)
{
    // This test leaves the snapshot's state alone; what counts as a running print comes from these
    // statistics.
    ProcessPrintStats print;
    root.write_file("/mnt/UDISK/jobs/part.gcode", "G28\n");
    // The link's target is relative, so it leads to the file beside it in /jobs.
    ASSERT_EQ(::symlink("part.gcode", root.path("/mnt/UDISK/jobs/alias.gcode").c_str()), 0);
    auto deleting = [&](const std::string& path, const std::string& name) {
        return member(reply(R"({"type":"file","action":"deleteLocal","data":{"path":")" + path +
                            R"(","filename":")" + name + "\"}}"),
                      "code");
    };
    // The full path as the printer knows it, without the test's root in front. The delete command
    // has to bring its own path and name to the same file.
    print.stats->set_file("/mnt/UDISK/jobs/part.gcode", 1, "T1");
    // A paused print will read on from the same file, so the second round expects the same
    // refusals.
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "printing");
        print.stats->mark_printing();
        if (paused)
            print.stats->mark_paused();
        EXPECT_EQ(deleting("/jobs", "part.gcode"), "11001");
        // The same file by a detour: comparing the request's text with the print's path would miss
        // it.
        EXPECT_EQ(deleting("/jobs/../jobs/", "part.gcode"), "11001");
        // Deleting the folder would take the file with it, so a folder above the file is refused
        // as well.
        EXPECT_EQ(deleting("/", "jobs"), "11001");
        EXPECT_EQ(root.read_file("/mnt/UDISK/jobs/part.gcode"), "G28\n");
    }
    // The print is still paused here, after the second round. Only the link is removed, so it is
    // not treated as the file it leads to.
    EXPECT_EQ(deleting("/jobs", "alias.gcode"), "200");
    EXPECT_EQ(root.read_file("/mnt/UDISK/jobs/part.gcode"), "G28\n");
    print.stats->mark_complete();
    // The same request that was refused above; only the print's end has changed, which shows that
    // the refusal depended on nothing else.
    EXPECT_EQ(deleting("/jobs", "part.gcode"), "200");
    EXPECT_NE(::access(root.path("/mnt/UDISK/jobs/part.gcode").c_str(), F_OK), 0);
}

TEST_F(FileCommandTest, TwentyFiveRecommendationsAreStoredAsTwenty)
{
    std::string records;
    // Record i is named f<i> and has the size 100 + i, so an entry's place in the stored list can
    // be told from its content.
    for (int i = 0; i < 25; i++)
        records += std::string(i ? "," : "") + R"({"file_name":"f)" + std::to_string(i) +
                   R"(","md5":"m","url":"https://u","img_url":"https://i","size":)" + std::to_string(100 + i) +
                   R"(,"est_time":60})";
    handle(R"({"type":"file","action":"cloudRecommendList","data":{"records":[)" + records + "]}}", "file");
    bx_recommend_list_t list;
    ASSERT_EQ(bx_app_get_print_info(&list), 0);
    // The first twenty are kept in their order and the other five dropped: the last entry is f19
    // with the size 119.
    EXPECT_EQ(list.count, 20);
    EXPECT_STREQ(list.entries[19].file_name, "f19");
    EXPECT_EQ(list.entries[19].size, 119);
    // The list is taken without a reply, even though part of it was left out.
    EXPECT_TRUE(on("file/report").empty());
}

// --- firmware offers ---

const bx_ota_info_t* last_offer = nullptr;
// The hook's lambda captures nothing, so the offer is kept at namespace scope: a copy here, with
// last_offer pointing to it once the hook has run.
bx_ota_info_t offered = {};

TEST_F(CommandFixture, AnUpdateOfTheRunningVersionIsAnsweredFailedAndStartsNothing)
{
    bx_app_set_ota_start_hook([](const bx_ota_info_t& offer) {
        offered = offer;
        last_offer = &offered;
    });
    // Kept outside the test, so it is reset in case an earlier run in the same process has set it.
    last_offer = nullptr;
    // force is passed as text and placed without quotes, because the message needs a JSON true or
    // false there.
    auto offer = [](const char* version, const char* force) {
        return std::string(R"({"type":"ota","action":"update","msgid":"m1","data":{"force_update":)") + force +
               R"(,"firmware_md5":"abc","firmware_version":")" + version +
               R"(","firmware_name":"fw","firmware_url":"https://fw.test/u.bin","firmware_size":1024}})";
    };
    // Forced, so that the version alone can be the reason for the refusal: 3.0.3 is the one the
    // printer is running.
    handle(offer("3.0.3", "true"), "ota");
    ASSERT_TRUE(wait_until([] { return !on("ota/report").empty(); }));
    EXPECT_EQ(member(on("ota/report")[0].text, "state"), "update-failed");
    EXPECT_EQ(member(on("ota/report")[0].text, "code"), "10802");
    EXPECT_EQ(last_offer, nullptr);

    handle(offer("3.1.0", "false"), "ota");  // not forced: ignored
    // Still null from the reset above, since the first offer was refused before it reached the
    // hook.
    EXPECT_EQ(last_offer, nullptr);
    handle(offer("3.1.0", "true"), "ota");
    // Checked without a wait, because the hook is called before handle() returns.
    ASSERT_NE(last_offer, nullptr);
    EXPECT_STREQ(offered.version, "3.1.0");
    EXPECT_STREQ(offered.url, "https://fw.test/u.bin");
    EXPECT_EQ(offered.size, 1024);
}

} // namespace
