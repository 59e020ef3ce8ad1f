// The serial link: handler dispatch, sending, send-and-wait with its bounded
// resends, and opening and closing over a USB serial line.
#include "mcu/serial_link.h"

#include "host/printer.h"
#include "tests/mcu/tty_mcu_line.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for a link that is tested with hand-made records, without a port, or over a serial line
// held by the test. Members are destroyed in reverse order, so the link goes before the printer
// and hook_runs, which its callbacks use. Keep the link declared after them.
class SerialLinkTest : public testing::Test {
protected:
    // A pulled record holding a received block with one message.
    pull_queue_message record_of(const Bytes& payload, double sent_time = 0.0, double receive_time = 0.0)
    {
        Bytes block = frame_payload(payload, 1);
        pull_queue_message record;
        // Zeroes what is not set below, notify_token among it, so that dispatch() sees a plain
        // received block and no leftover stack bytes.
        std::memset(&record, 0, sizeof(record));
        std::memcpy(record.data, block.data(), block.size());
        record.len = static_cast<int>(block.size());
        record.sent_time = sent_time;
        record.receive_time = receive_time;
        return record;
    }
    pull_queue_message record_of(const std::string& text, double sent_time = 0.0, double receive_time = 0.0)
    {
        // Encodes with the link's own dictionary, the one that will decode the block again. An
        // empty result means the text could not be encoded, which is a mistake in the test and
        // fails it.
        Bytes payload = link.dictionary().encode_command(text);
        EXPECT_FALSE(payload.empty()) << text;
        return record_of(payload, sent_time, receive_time);
    }
    // Dispatches on a thread of its own, as the dispatch thread does.
    void dispatch_elsewhere(const pull_queue_message& record)
    {
        std::thread dispatcher([&] { link.dispatch(record); });
        // Joined before returning, so the handlers have run and the test can read what they wrote
        // without a lock.
        dispatcher.join();
    }
    // Opens the link over the test's serial line.
    void open_link()
    {
        // gtest's ASSERT macros leave the function with a plain return, so this helper has to stay
        // void.
        ASSERT_TRUE(line->published()) << line->error();
        ASSERT_TRUE(link.open("", 2));
    }

    TempDeviceRoot root;
    std::unique_ptr<TtyMcuLine> line = std::make_unique<TtyMcuLine>();
    Printer printer;
    int hook_runs = 0;  // runs of the close hook; the link closes once more when it goes
    SerialLink link{[this](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
    LogCapture log;
};

// Virtual time for send_and_wait: each sleep moves the clock on, and at a
// chosen time the reply is dispatched as if it had just arrived. With
// `acknowledge` the MCU acknowledges the latest copy's block at each sleep.
struct ScriptedReply {
    // Seconds of virtual time. 0.0 means that no reply ever comes, as the sleep below asks for a
    // value above 0.
    double reply_at = 0.0;
    pull_queue_message reply;
    // Set when the reply is dispatched, so that later sleeps do not deliver it again.
    bool sent = false;
    bool acknowledge = false;
    double now = 0.0;
};

// Both functions keep a reference to the script, so it must live for as long as the link may wait
// with this timing. A test with several cases calls this again for each new script.
void script_timing(SerialLink& link, ScriptedReply& script)
{
    SerialRetryTiming timing;
    timing.now = [&script] { return script.now; };
    // Runs inside send_and_wait, on the waiting thread. The reply is dispatched on another thread,
    // as a real one would be, and joined, so it has been handled by the time the sleep returns.
    timing.sleep = [&link, &script](double seconds) {
        script.now += seconds;
        if (!script.sent && script.reply_at > 0.0 && script.now >= script.reply_at) {
            script.sent = true;
            std::thread dispatcher([&] { link.dispatch(script.reply); });
            dispatcher.join();
        }
        if (script.acknowledge) {
            pull_queue_message done;
            std::memset(&done, 0, sizeof(done));
            // A record with length 0 and a token stands for a completed notification. The current
            // notification count is the token of the latest copy, so that copy's block is the one
            // acknowledged.
            done.notify_token = link.notification_count();
            link.dispatch(done);
        }
    };
    link.set_retry_timing(timing);
}

TEST_F(SerialLinkTest, AReplyWithoutIdReachesTheHandlerOfObjectZero)
{
    std::vector<ParseResult> seen;
    link.set_response_handler([&](const ParseResult& reply) { seen.push_back(reply); }, "71", 0);
    link.set_response_handler([&](const ParseResult&) { ADD_FAILURE() << "object 1 must not see it"; }, "71", 1);
    // 0x47 is message 71. The integer has seven bits to a byte, with the high bit set while more
    // follow: 0x81 0x80 0x00 is 1 * 128 * 128 = 16384. The message carries no id, so the link adds
    // id 0 and picks the handler of object 0.
    dispatch_elsewhere(record_of(Bytes{0x47, 0x81, 0x80, 0x00}, 1.25, 1.5));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "71");
    EXPECT_EQ(seen[0].int_params, (std::map<std::string, int32_t>{{"1", 16384}, {"id", 0}}));
    EXPECT_EQ(seen[0].sent_time, 1.25);
    EXPECT_EQ(seen[0].receive_time, 1.5);
}

TEST_F(SerialLinkTest, HandlersAreKeyedByNameAndObjectReplacedAndRemoved)
{
    std::vector<std::string> calls;
    link.set_response_handler([&](const ParseResult&) { calls.push_back("first"); }, "77", 12);
    // The same name and object as above: the second handler takes the first one's place and does
    // not run beside it, so "first" must not show up in the calls.
    link.set_response_handler([&](const ParseResult&) { calls.push_back("second"); }, "77", 12);
    link.set_response_handler([&](const ParseResult&) { calls.push_back("object 1"); }, "77", 1);
    link.set_response_handler([&](const ParseResult&) { calls.push_back("71 object 2"); }, "71", 2);
    link.dispatch(record_of("77 id=12 2=1 3=0 4=5"));
    link.dispatch(record_of("77 id=1 2=1 3=0 4=5"));
    // "77" + "12" and "771" + "2" would be one text key; they are not one handler.
    link.dispatch(record_of("77 id=2 2=1 3=0 4=5"));
    link.remove_response_handler("77", 12);
    // The same message that reached "second" before now finds no handler and is dropped without an
    // error.
    link.dispatch(record_of("77 id=12 2=1 3=0 4=5"));
    link.remove_response_handler("77", 99);  // nothing stored there
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "object 1"}));
}

TEST_F(SerialLinkTest, UndecodableBlocksAreDroppedAndCounted)
{
    int calls = 0;
    link.set_response_handler([&](const ParseResult&) { ++calls; }, "71", 0);
    // In the second case 0x81 and 0x80 both announce a further byte, so the integer never ends.
    // Each of the four blocks must add one to the rejected count and reach no handler.
    const struct {
        const char* what;
        Bytes payload;
    } cases[] = {
        {"id without a format", {0x00, 0x05}},
        {"message cut inside its integer", {0x47, 0x81, 0x80}},
        {"message without its parameter", {0x47}},
        {"no payload at all", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dispatch_elsewhere(record_of(c.payload));
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(link.dictionary().rejected_message_count(), 4u);
    dispatch_elsewhere(record_of("71 1=7"));
    EXPECT_EQ(calls, 1) << "dispatching goes on";
    EXPECT_FALSE(printer.shutdown_requested());
}

TEST_F(SerialLinkTest, ACompletedNotificationIsIgnored)
{
    int calls = 0;
    link.set_response_handler([&](const ParseResult&) { ++calls; }, "71", 0);
    pull_queue_message record = record_of("71 1=7");
    // The bytes of a good message stay in the record and a handler for it is set. If dispatch()
    // looked at the data in spite of length 0, calls would become 1.
    record.len = 0;
    record.notify_token = 3;
    link.dispatch(record);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(link.dictionary().rejected_message_count(), 0u);
}

TEST_F(SerialLinkTest, AThrowingHandlerIsLoggedAndShutsThePrinterDown)
{
    int later = 0;
    // at() throws std::out_of_range for a key that is not there, which is the exception the link
    // has to catch on the dispatching thread.
    link.set_response_handler([](const ParseResult& reply) { (void)reply.int_params.at("missing"); }, "70", 0);
    link.set_response_handler([&](const ParseResult&) { ++later; }, "71", 0);
    dispatch_elsewhere(record_of("70 1=1 2=2"));
    dispatch_elsewhere(record_of("71 1=7"));
    EXPECT_EQ(later, 1) << "the next message is still dispatched";
    EXPECT_TRUE(printer.shutdown_requested());
    EXPECT_FALSE(printer.is_shutdown()) << "the shutdown runs on the host thread";
    EXPECT_NE(printer.shutdown_reason().find("message 70 (object 0)"), std::string::npos)
        << printer.shutdown_reason();
    bool logged = false;
    for (const std::string& line : log.messages("mcu"))
        logged = logged || line.find("response handler of message 70 (object 0) failed") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(SerialLinkTest, AReplyAfterTwelveMillisecondsCostsThreeCopies)
{
    open_link();
    // Whether or not the MCU acknowledged the copies' blocks.
    for (bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "copies acknowledged" : "no copy acknowledged");
        ScriptedReply script;
        // Copies go out at 0, 5 and 10 ms and the next would be due at 15 ms, so a reply at 12 ms
        // comes after exactly three.
        script.reply_at = 0.012;
        script.reply = record_of("70 1=5 2=123456", 2.0, 2.5);
        script.acknowledge = acknowledged;
        script_timing(link, script);
        // The count runs on over both rounds on the same open link, so the copies of one wait are
        // the difference.
        const uint64_t before = link.notification_count();
        ParseResult reply = link.send_and_wait("12", "70");
        EXPECT_EQ(link.notification_count() - before, 3u) << "copies at about 0, 5 and 10 ms";
        EXPECT_EQ(reply.name, "70");
        EXPECT_EQ(reply.int_params.at("2"), 123456);
        EXPECT_EQ(reply.sent_time, 2.0);
        EXPECT_EQ(reply.receive_time, 2.5);
        // Replies to the later copies find no handler.
        dispatch_elsewhere(record_of("70 1=5 2=123457"));
        EXPECT_FALSE(printer.shutdown_requested());

        // Every copy is the whole command (a retransmission of the blocks
        // before, none of them acknowledged by this line, repeats the same).
        Bytes payloads = line->read_host_payloads(3, 5.0);
        ASSERT_GE(payloads.size(), 3u);
        EXPECT_EQ(Bytes(payloads.begin(), payloads.begin() + 3), (Bytes{12, 12, 12}));
        EXPECT_EQ(std::count(payloads.begin(), payloads.end(), 12), static_cast<long>(payloads.size()));
    }
}

TEST_F(SerialLinkTest, SendAndWaitGivesUpWithAClearReasonAfterACopyEveryFiveMilliseconds)
{
    // A copy every 5 ms whatever became of the copies before: an MCU whose
    // sequence stands elsewhere acknowledges nothing the host can count
    // until a copy arrives in its sequence.
    const struct {
        const char* what;
        bool acknowledged;
        // 5.0 s at one copy every 5 ms is 1000 copies. One more is allowed, because the virtual
        // clock is a sum of doubles and may fall just short of 5.0 when the last copy is decided.
        uint64_t min_copies;
        uint64_t max_copies;
    } cases[] = {
        {"blocks never acknowledged", false, 1000, 1001},
        {"every copy acknowledged, none answered", true, 1000, 1001},
    };
    open_link();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // reply_at stays at 0.0, which script_timing() takes as no reply.
        ScriptedReply script;  // never answers
        script.acknowledge = c.acknowledged;
        script_timing(link, script);
        uint64_t before = link.notification_count();
        try {
            link.send_and_wait("59", "72");
            ADD_FAILURE() << "no reply must not wait for ever";
        } catch (const SerialLinkError& error) {
            EXPECT_EQ(error.reason(), SerialLinkError::Reason::Timeout);
            EXPECT_NE(std::string(error.what()).find("\"59\" got no reply \"72\" within 5.0 s"), std::string::npos)
                << error.what();
        }
        // This is the virtual clock, so the test does not really wait five seconds. The upper
        // bound shows that the wait ends soon after its limit.
        EXPECT_GE(script.now, 5.0);
        EXPECT_LT(script.now, 5.1);
        EXPECT_GE(link.notification_count() - before, c.min_copies);
        EXPECT_LE(link.notification_count() - before, c.max_copies);
    }
    // The wait's handler is gone: a late reply reaches nothing.
    dispatch_elsewhere(record_of("72 1=0 2=0 3=0 4=0"));
    EXPECT_FALSE(printer.shutdown_requested());
}

TEST_F(SerialLinkTest, SendAndWaitEndsWhenTheLinkStops)
{
    open_link();
    line.reset();  // the MCU's end hangs up: the link queue reads an error and stops
    try {
        link.send_and_wait("59", "72");
        FAIL() << "a stopped link cannot answer";
    } catch (const SerialLinkError& error) {
        EXPECT_EQ(error.reason(), SerialLinkError::Reason::Stopped) << error.what();
        // The match stops at the opening bracket, as the detail that follows it is not part of
        // what is tested.
        EXPECT_NE(std::string(error.what()).find("the link stopped ("),
                  std::string::npos)
            << error.what();
    }
    link.close();
    EXPECT_FALSE(link.is_open());
}

TEST_F(SerialLinkTest, SendAndWaitFailsAtOnceWhenNothingCanArrive)
{
    // The closed link has to be the first case: the loop opens the link when a case needs it and
    // does not close it again.
    const struct {
        const char* text;
        bool open;
        SerialLinkError::Reason reason;
    } cases[] = {
        {"59", false, SerialLinkError::Reason::NotOpen},
        {"spi_flash id=1 data=ab", true, SerialLinkError::Reason::NotEncodable},
        {"59 1=2", true, SerialLinkError::Reason::NotEncodable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.open && !link.is_open())
            open_link();
        try {
            link.send_and_wait(c.text, "72");
            ADD_FAILURE() << "must fail";
        } catch (const SerialLinkError& error) {
            EXPECT_EQ(error.reason(), c.reason) << error.what();
        }
    }
    // Notifications count the copies sent, as in the tests above, so 0 shows that all three cases
    // failed before a copy was queued.
    EXPECT_EQ(link.notification_count(), 0u);
}

TEST_F(SerialLinkTest, AnUnencodableTextIsLoggedOncePerMessageName)
{
    open_link();
    link.send("spi_flash id=1 data=ab", 0, 0);
    link.send("spi_flash id=1 data=cd", 0, 0);
    link.send("config_buttons id=3 pin=PA1 pull_up=0", 0, 0);
    link.send("63 id=5 2=1", 0, 0);  // too few values
    std::vector<std::string> errors;
    for (const std::string& line : log.messages("mcu"))
        errors.push_back(line);
    // Four sends fail but three lines are logged: the second "spi_flash" has other data and the
    // same name, so it adds none.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("\"spi_flash\" has no id"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("\"config_buttons\" has no id"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("\"63\" has values that do not match"), std::string::npos) << errors[2];
    link.send("40", 0, 0);
    // The line is read after the four failed sends, so a byte from any of them would stand before
    // the 40.
    EXPECT_EQ(line->read_host_payloads(1, 5.0), Bytes{40}) << "only the encodable command went out";
}

TEST_F(SerialLinkTest, SendsGoOutFramedOnTheirQueues)
{
    open_link();
    commandqueue* own = link.create_command_queue();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, link.default_queue());
    // Sent on the link's second queue, while the raw byte below goes without a queue argument.
    // Both have to arrive on the one line.
    link.send("63 id=5 2=-1 3=1", 0, 0, own);
    const uint8_t raw[] = {36};
    link.send_raw(raw, 1, 0, 0);
    // 63 is 0x3F, and the small values take a byte each, with -1 as 0x7F. The raw 36 follows as
    // 0x24, unchanged, which makes the five bytes asked for.
    EXPECT_EQ(line->read_host_payloads(5, 5.0), (Bytes{0x3F, 0x05, 0x7F, 0x01, 0x24}));
}

TEST_F(SerialLinkTest, WithoutAPortTheLinkStaysClosed)
{
    TempDeviceRoot empty_root;  // no /dev/ttyACM0 here
    link.set_close_hook([this] { ++hook_runs; });
    EXPECT_FALSE(link.open("", 2));
    EXPECT_FALSE(link.is_open());
    EXPECT_EQ(link.link_queue(), nullptr);
    link.send("40", 0, 0);  // dropped, no crash
    link.close();
    // The close hook runs on close() even though the open before it failed, so a hook must not
    // count on the link having been open.
    EXPECT_EQ(hook_runs, 1);
}

TEST_F(SerialLinkTest, CloseStopsTheThreadsAndTheLinkOpensAgain)
{
    link.set_close_hook([this] { ++hook_runs; });
    open_link();
    EXPECT_NE(link.link_queue(), nullptr);
    ASSERT_NE(link.transport(), nullptr);
    EXPECT_EQ(link.transport()->kind, 'u');
    // The shared transport object stays unused by this link, which is why its descriptor is still
    // expected to be -1 after the close below.
    EXPECT_NE(link.transport(), get_usb_serial_transport()) << "each USB serial link has its own descriptor";
    EXPECT_TRUE(link.open("", 2)) << "opening an open link does nothing";
    // Queued behind an estimate that never comes: never sent, dropped at close.
    link.send("63 id=5 2=1000 3=1", 1000, 2000);
    link.close();
    EXPECT_FALSE(link.is_open());
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(get_usb_serial_transport()->fd, -1);
    EXPECT_EQ(link.transport()->fd, -1);

    ASSERT_TRUE(link.open("", 2));
    link.send("40", 0, 0);
    // Only the 40 arrives: the command left waiting before the close was dropped with its queue
    // and is not sent on the reopened link.
    EXPECT_EQ(line->read_host_payloads(1, 5.0), Bytes{40});
    link.close();
    // The hook was set once, before the first open, and stays in place when the link is opened
    // again.
    EXPECT_EQ(hook_runs, 2);
}

}  // namespace
