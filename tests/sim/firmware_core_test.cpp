// The simulated firmware's protocol core: its clock and the extension of the
// host's 32-bit clocks, duplicates of clock queries, the configuration state,
// the shutdown state, its reports and statistics, the injected faults, and
// modules added to it.
#include "sim/firmware_handler.h"
#include "sim/shutdown_request.h"
#include "sim/sim_clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using CoreBytes = std::vector<uint8_t>;
// With this rate and start a host time t stands for (t - 10) * 200000000 ticks, so expected clocks
// can be worked out by hand: 13.0 gives 600000000, which still fits in 32 bits.
constexpr double CORE_FREQ = 200000000.0;
constexpr double CORE_START = 10.0;

// Tests talk to the handler in command texts at host times they choose: send() and tick() run it,
// and texts_of() turns its messages back into texts. No real time passes, so the clocks in the
// answers are exact. A test that needs options calls make() before its first message.
class FirmwareCoreTest : public testing::Test {
protected:
    // Replaces the handler the fixture began with, and all its state with it, so anything sent or
    // added before this call is lost.
    void make(const FirmwareOptions& options)
    {
        handler = std::make_unique<FirmwareHandler>("ring", CORE_FREQ, CORE_START, nullptr, options);
    }

    // The texts sent back for one block of host texts at `now`.
    std::vector<std::string> send(const std::vector<std::string>& texts, double now)
    {
        // The texts are joined into one payload for a single on_payload call, so they share one
        // arrival time and are handled in the order given.
        CoreBytes payload;
        for (const std::string& text : texts) {
            CoreBytes message = dictionary.encode_command(text);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and would
            // not compile in a method that returns one. A text that fails to encode adds no bytes,
            // and the others are still sent.
            EXPECT_FALSE(message.empty()) << text;
            payload.insert(payload.end(), message.begin(), message.end());
        }
        std::vector<SimMessage> out;
        handler->on_payload(payload.data(), payload.size(), now, &out);
        return texts_of(out);
    }
    std::vector<std::string> tick(double now)
    {
        std::vector<SimMessage> out;
        handler->on_tick(now, &out);
        return texts_of(out);
    }
    std::vector<std::string> texts_of(const std::vector<SimMessage>& messages)
    {
        std::vector<std::string> texts;
        for (const SimMessage& message : messages) {
            ParseResult decoded;
            size_t position = 0;
            EXPECT_EQ(dictionary.decode_next(message.data(), message.size(), position, decoded), DecodeStatus::Ok);
            texts.push_back(dictionary.format_command_text(decoded));
        }
        return texts;
    }

    MessageDictionary dictionary;
    std::unique_ptr<FirmwareHandler> handler =
        std::make_unique<FirmwareHandler>("ring", CORE_FREQ, CORE_START, nullptr);
};

TEST(SimClockTest, CountsFromItsStartAndExtendsHostClocksAroundNow)
{
    SimClock clock(CORE_FREQ, CORE_START, (1ull << 32) - 100000000);  // 0.5 s below 2^32
    EXPECT_EQ(clock.ticks_at(CORE_START - 1.0), (1ull << 32) - 100000000) << "never below the start";
    EXPECT_EQ(clock.ticks_at(CORE_START + 1.0), (1ull << 32) + 100000000);
    EXPECT_DOUBLE_EQ(clock.time_at(1ull << 32), CORE_START + 0.5);
    struct Case {
        double now;
        uint32_t clock32;
        uint64_t expected;
    };
    // The nearest clock with the given low 32 bits wins. At +0.4 s the clock is 2^32 - 20000000,
    // so 0x10 means 2^32 + 0x10, some 20 million ticks ahead, and not 0x10, almost a whole turn
    // back. At +0.5 s it is exactly 2^32, and 0x80000000 is equally far both ways: the later one
    // is taken.
    const Case cases[] = {
        {CORE_START + 0.4, 0x00000010u, (1ull << 32) + 0x10},               // just after the wrap, seen before it
        {CORE_START + 0.6, 0xFFFFFFF0u, (1ull << 32) - 0x10},               // just before, seen after
        {CORE_START + 0.5, 0x80000000u, (1ull << 32) + 0x80000000ull},      // half a turn counts ahead
        {CORE_START + 0.5 + (1ull << 32) / CORE_FREQ, 5, (1ull << 33) + 5},      // across 2^33
    };
    for (const Case& c : cases)
        EXPECT_EQ(clock.extend_clock32(c.clock32, c.now), c.expected) << c.now << " " << c.clock32;
}

TEST_F(FirmwareCoreTest, ClockQueriesAreAnsweredEachDuplicateTooFromTheStartOffset)
{
    FirmwareOptions options;
    options.clock_start = (1ull << 32) - 195312;  // 2^-10 s of ticks below the wrap
    make(options);
    EXPECT_EQ(send({"12"}, CORE_START), std::vector<std::string>{"70 1=0 2=4294771984"});
    // 2^-10 s is 195312.5 ticks; the half tick is dropped, so the clock stands at exactly 2^32 and
    // its low 32 bits are 0.
    EXPECT_EQ(send({"40", "40"}, CORE_START + 0.0009765625), (std::vector<std::string>{"71 1=0", "71 1=0"}))
        << "both copies answered; the clock wrapped";
    EXPECT_EQ(handler->clock(), 1ull << 32) << "the firmware keeps all 64 bits";
}

TEST_F(FirmwareCoreTest, TheConfigurationQueryTellsWhetherAConfigurationWasFinished)
{
    EXPECT_EQ(send({"59"}, 11.0), std::vector<std::string>{"72 1=0 2=0 3=0 4=0"});
    // "18" gives the number of objects, which object_count() returns at once. Neither command is
    // answered, and the one not simulated is counted instead of refused.
    EXPECT_TRUE(send({"18 1=3", "06 1=1 2=0"}, 11.0).empty());
    EXPECT_EQ(handler->object_count(), 3u);
    EXPECT_EQ(send({"59"}, 11.0), std::vector<std::string>{"72 1=0 2=0 3=0 4=0"}) << "begun, not finished";
    // The value sent with "02" comes back in the answer to "59". Both are in one payload, so the
    // first must have taken effect before the second is handled.
    EXPECT_EQ(send({"02 1=1464193749", "59"}, 11.0), std::vector<std::string>{"72 1=1 2=1464193749 3=0 4=0"});
    EXPECT_EQ(handler->not_simulated(), 1u) << "\"06\" is not played yet";
}

TEST_F(FirmwareCoreTest, AClaimedConfigurationHoldsUntilTheHostSendsOne)
{
    FirmwareOptions options;
    options.claim_configured = true;
    make(options);
    // A retried query gets the same answer.
    EXPECT_EQ(send({"59"}, 11.0), std::vector<std::string>{"72 1=1 2=0 3=0 4=0"});
    EXPECT_EQ(send({"59"}, 11.0), std::vector<std::string>{"72 1=1 2=0 3=0 4=0"});
    // A configuration begun by the host replaces the claim.
    EXPECT_EQ(send({"18 1=0", "59"}, 11.0), std::vector<std::string>{"72 1=0 2=0 3=0 4=0"});
}

// Records what the core tells a module.
class RecordingModule : public FirmwareModule {
public:
    // The vector belongs to the test and is destroyed before the fixture's handler, which owns
    // this module. The module must therefore not touch it in a destructor.
    explicit RecordingModule(std::vector<std::string>* events) : events_(events) {}
    void add_commands(FirmwareCommandTable& table) override
    {
        // The function captures this, so the module has to live as long as the table that holds
        // the entry.
        table["63"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                           // The message carries 32 bits of the clock; the context widens them
                           // around the firmware's present clock.
                           uint64_t clock = firmware.extend_clock32(static_cast<uint32_t>(message.int_params.at("2")));
                           events_->push_back("63 at " + std::to_string(clock));
                       },
                       false};
    }
    void on_new_configuration(FirmwareContext&) override { events_->push_back("new configuration"); }
    void on_shutdown(FirmwareContext& firmware) override
    {
        events_->push_back("shutdown " + std::to_string(firmware.shutdown_reason()));
    }

private:
    std::vector<std::string>* events_;
};

TEST_F(FirmwareCoreTest, AnEmergencyStopShutsDownModulesAndRefusesCommandsButNotQueries)
{
    std::vector<std::string> events;
    // Added before "18" is sent, or the module would miss the new configuration that the list of
    // events begins with.
    handler->add_module(std::make_unique<RecordingModule>(&events));
    send({"18 1=1"}, CORE_START + 1.0);
    // The clock is 200000000 here, so 200000100 lies 100 ticks ahead and extends to itself.
    EXPECT_TRUE(send({"63 id=0 2=200000100 3=1"}, CORE_START + 1.0).empty());
    EXPECT_TRUE(send({"36"}, CORE_START + 2.0).empty()) << "no report: the host asked for it";
    EXPECT_TRUE(handler->is_shutdown());
    // The refusal names the shutdown reason, 1 for the host's own stop, and the refused command.
    // The module is not called: the events below hold a single "63".
    EXPECT_EQ(send({"63 id=0 2=1 3=0"}, CORE_START + 3.0), std::vector<std::string>{"67 sid=1 args=63"});
    EXPECT_EQ(send({"40"}, CORE_START + 3.0), std::vector<std::string>{"71 1=600000000"});
    EXPECT_EQ(send({"59"}, CORE_START + 3.0), std::vector<std::string>{"72 1=0 2=0 3=0 4=0"});
    // A second stop neither tells the modules again nor counts as refused, so refused() stays at
    // 1.
    send({"36"}, CORE_START + 4.0);
    EXPECT_EQ(events, (std::vector<std::string>{"new configuration", "63 at 200000100", "shutdown 1"}))
        << "told once";
    EXPECT_EQ(handler->refused(), 1u);
}

TEST_F(FirmwareCoreTest, AnInjectedShutdownIsReportedWithItsClock)
{
    FirmwareOptions options;
    options.shutdown_after = 2.0;
    make(options);
    // Five seconds after the start is already more than shutdown_after, but no session has begun
    // to time it from.
    EXPECT_TRUE(tick(CORE_START + 5.0).empty()) << "timed from the first \"12\"";
    send({"12"}, CORE_START + 10.0);
    EXPECT_TRUE(tick(CORE_START + 11.0).empty());
    // Due 2 s after the "12" at +10 s, so at 12 * 200000000 = 2400000000 ticks.
    EXPECT_EQ(tick(CORE_START + 12.0), std::vector<std::string>{"68 tick=2400000000 sid=2"});
    EXPECT_TRUE(tick(CORE_START + 13.0).empty()) << "once";
    EXPECT_EQ(send({"18 1=1"}, CORE_START + 13.0), std::vector<std::string>{"67 sid=2 args=18"});
}

TEST_F(FirmwareCoreTest, AShutdownAskedForFromOutsideReportsTheGivenTickAndReasonOnce)
{
    // The report must give these two values and not the real clock, which is about 202000000 at
    // +1.01 s.
    FirmwareOptions options;
    options.shutdown_tick = 100;
    options.shutdown_reason = 5;
    sim_request_shutdown();  // before the firmware existed: not its request
    make(options);
    EXPECT_TRUE(tick(CORE_START + 1.0).empty());
    sim_request_shutdown();
    EXPECT_EQ(tick(CORE_START + 1.01), std::vector<std::string>{"68 tick=100 sid=5"});
    EXPECT_TRUE(handler->is_shutdown());
    EXPECT_EQ(handler->shutdown_reason(), 5);
    sim_request_shutdown();
    EXPECT_TRUE(tick(CORE_START + 1.02).empty()) << "once";
}

TEST_F(FirmwareCoreTest, AMutedClockAnswersNoQueryAfterItsTime)
{
    FirmwareOptions options;
    options.mute_clock_after = 1.0;
    make(options);
    send({"12"}, CORE_START);
    EXPECT_EQ(send({"40"}, CORE_START + 0.5).size(), 1u);
    // The limit itself is already muted: a query exactly 1.0 s in gets no answer.
    EXPECT_TRUE(send({"40"}, CORE_START + 1.0).empty());
    EXPECT_TRUE(send({"40"}, CORE_START + 30.0).empty());
    EXPECT_EQ(send({"12"}, CORE_START + 30.0).size(), 1u) << "only \"40\" is muted";
}

TEST_F(FirmwareCoreTest, HeldAnswersCarryTheClockOfTheirArrival)
{
    FirmwareOptions options;
    options.answer_delay = 0.05;
    // Of the three answers in this test the second is held, and the first and third go out at
    // once.
    options.answer_delay_every = FaultEvery{2, 2};
    make(options);
    EXPECT_EQ(send({"40"}, CORE_START + 1.0), std::vector<std::string>{"71 1=200000000"});
    EXPECT_TRUE(send({"40"}, CORE_START + 2.0).empty()) << "the second answer is held";
    EXPECT_EQ(send({"40"}, CORE_START + 2.015625), std::vector<std::string>{"71 1=403125000"}) << "later ones pass it";
    EXPECT_TRUE(tick(CORE_START + 2.04).empty());
    // Released by the first tick at or after 2.0 + 0.05 s, still with the 400000000 ticks of the
    // moment its query came.
    EXPECT_EQ(tick(CORE_START + 2.05), std::vector<std::string>{"71 1=400000000"});
    EXPECT_EQ(handler->answers_held(), 1u);
}

TEST_F(FirmwareCoreTest, LoadStatisticsAreReportedEachPeriod)
{
    FirmwareOptions options;
    options.stats_period = 5.0;
    make(options);
    EXPECT_TRUE(tick(CORE_START + 1.0).empty()) << "nothing before the session";
    send({"12"}, CORE_START + 1.0);
    send({"40"}, CORE_START + 2.0);
    EXPECT_TRUE(tick(CORE_START + 2.0).empty());
    // The period runs from the "12" at +1 s, so the tick at +2 s was too early and this one is
    // past +6 s.
    std::vector<std::string> report = tick(CORE_START + 7.0);
    ASSERT_EQ(report.size(), 1u);
    // rfind with position 0 tests for a prefix. The report begins with the two messages sent, "12"
    // and "40"; what follows "2=" is left open. The next report starts again from 0.
    EXPECT_EQ(report[0].rfind("69 1=2 2=", 0), 0u) << report[0];
    EXPECT_EQ(tick(CORE_START + 12.0)[0].rfind("69 1=0 2=0 3=0", 0), 0u);
}

}  // namespace
