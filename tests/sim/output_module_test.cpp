// The simulated firmware's outputs: values take effect at their clock (late
// ones at once, counted), software and hardware PWM and pins set once, the
// timeline, the maximum hold time and the shutdown values.
#include "sim/output_module.h"
#include "tests/sim/firmware_driver.h"

#include <gtest/gtest.h>

namespace {

// Feeds the output module text commands at chosen simulated times and checks the resulting pin
// changes. The fixture adds the module to the firmware's handler, and a test configures its
// objects first, then sends commands and runs the clock. Values sent for a later clock appear in
// the timeline when the simulated time reaches them, so a test must run or tick past that clock
// before reading it. Besides the timeline, the tests read the module's counters for late and
// unknown commands and the handler's shutdown state.
class OutputModuleTest : public testing::Test {
protected:
    OutputModuleTest()
    {
        auto module = std::make_unique<OutputModule>();
        // The raw pointer is taken before the move, because the handler owns the module from then
        // on; it stays usable for as long as the handler keeps the module.
        outputs = module.get();
        firmware.handler->add_module(std::move(module));
    }

    // Configures the objects at START + 0.1.
    void configure(const std::vector<std::string>& objects)
    {
        // The object count goes first and has to match the lines that follow, so it is taken from
        // the list. An empty list is a valid configuration of zero objects.
        std::vector<std::string> texts{"18 1=" + std::to_string(objects.size())};
        texts.insert(texts.end(), objects.begin(), objects.end());
        texts.push_back("02 1=1");
        EXPECT_TRUE(firmware.send(texts, START + 0.1).empty());
    }
    // Commands carry absolute clocks in ticks, 200000000 to the second, so a time in seconds is
    // converted before it goes into the text.
    static std::string at(double time) { return std::to_string(FirmwareDriver::clock_at(time)); }
    std::vector<std::pair<uint64_t, double>> values_of(const std::string& pin) const
    {
        std::vector<std::pair<uint64_t, double>> values;
        for (const OutputChange& change : outputs->timeline().of_pin(pin))
            values.emplace_back(change.clock, change.value);
        return values;
    }

    static constexpr double START = FirmwareDriver::START;
    FirmwareDriver firmware;
    OutputModule* outputs = nullptr;
};

TEST_F(OutputModuleTest, QueuedValuesTakeEffectAtTheirClockAndLateOnesAtOnce)
{
    // A software PWM output with a 0.01 s cycle (2000000 ticks).
    configure({"21 id=0 2=1 3=0 4=0 5=0", "43 id=0 2=2000000"});
    // 500000 on-ticks of the 2000000-tick cycle give the 0.25 expected below. The run stops at
    // 1.99, just short of the clock, to show that the value waits.
    firmware.send({"63 id=0 2=" + at(START + 2.0) + " 3=500000"}, START + 1.0);
    firmware.run(START + 1.0, START + 1.99);
    EXPECT_EQ(values_of("PA1").size(), 1u) << "only the start value so far";
    firmware.tick(START + 2.0);
    firmware.send({"63 id=0 2=" + at(START + 1.5) + " 3=2000000"}, START + 3.0);  // its clock has passed
    EXPECT_EQ(values_of("PA1"), (std::vector<std::pair<uint64_t, double>>{
                                    {FirmwareDriver::clock_at(START + 0.1), 0.0},
                                    {FirmwareDriver::clock_at(START + 2.0), 0.25},
                                    {FirmwareDriver::clock_at(START + 3.0), 1.0},
                                }));
    EXPECT_EQ(outputs->late_commands(), 1u);
    EXPECT_TRUE(outputs->timeline().changes().back().late);
    EXPECT_EQ(format_output_change("ring", outputs->timeline().changes().back()),
              "ring " + at(START + 3.0) + " oid=0 pin=PA1 value=1 late");
}

TEST_F(OutputModuleTest, EachKindOfOutputDrivesItsPinLevel)
{
    configure({"21 id=0 2=1 3=1 4=0 5=0", "90 id=1 2=2 3=20000 4=0 5=0 6=0", "21 id=2 2=3 3=0 4=0 5=0"});
    // "@" stands for a clock 0.05 s after the command is sent.
    const struct {
        std::string sent;
        std::string pin;
        double value;
    } cases[] = {
        {"62 id=0 2=0", "PA1", 0.0},          // a digital level now
        {"63 id=0 2=@ 3=1", "PA1", 1.0},      // queued, without a cycle: a level
        {"91 id=1 2=@ 3=500000", "PA2", 0.25},  // of the 2000000 full scale
        {"91 id=1 2=@ 3=65535", "PA2", 65535 / 2000000.0},
        {"63 id=2 2=@ 3=7", "PA3", 1.0},      // any on-time without a cycle is on
        {"06 1=4 2=1", "PA4", 1.0},           // pins set once, without an object
        {"89 1=5 2=20000 3=2000000", "PA5", 1.0},
    };
    // The first command goes out 0.1 s after the configuration. Each queued value is due 0.05 s
    // after sending and the run covers 0.1 s, so none is late and each has landed before its
    // check.
    double now = START + 0.2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        std::string text = c.sent;
        // Commands that act at once have no "@", and replacing at npos would throw.
        if (text.find('@') != std::string::npos)
            text.replace(text.find('@'), 1, at(now + 0.05));
        firmware.send({text}, now);
        firmware.run(now, now + 0.1);
        ASSERT_FALSE(values_of(c.pin).empty());
        EXPECT_DOUBLE_EQ(values_of(c.pin).back().second, c.value);
        now += 0.25;
    }
    EXPECT_EQ(outputs->timeline().of_pin("PA4").back().oid, -1);
    EXPECT_EQ(outputs->late_commands(), 0u);
}

TEST_F(OutputModuleTest, AValueHeldPastItsMaximumHoldTimeShutsTheFirmwareDown)
{
    // Held for 1 s at most (200000000 ticks); the shutdown value is 0.
    configure({"21 id=0 2=1 3=0 4=0 5=200000000", "21 id=1 2=2 3=0 4=0 5=200000000"});
    firmware.send({"63 id=0 2=" + at(START + 1.0) + " 3=1", "63 id=1 2=" + at(START + 1.0) + " 3=1"}, START + 0.5);
    // Output 1 is refreshed at 1.5, before its limit at 2.0, and drops at 1.9 to 0, its shutdown
    // value, where no limit applies. Output 0 gets no refresh, so its 1 from 1.0 runs out at 2.0.
    firmware.send({"63 id=1 2=" + at(START + 1.5) + " 3=1", "63 id=1 2=" + at(START + 1.9) + " 3=0"}, START + 0.6);
    EXPECT_TRUE(firmware.run(START + 0.6, START + 1.99).empty()) << "the refreshed output keeps going";
    testing::internal::CaptureStderr();
    std::vector<std::string> sent = firmware.run(START + 2.0, START + 2.05);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("mcu-sim: shutdown (reason 3): output "), std::string::npos) << said;
    EXPECT_NE(said.find("held 1.000 longer than its maximum hold time (1.00 s)"), std::string::npos) << said;
    // Fatal, because the lines below index the first message.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("68 tick=", 0), 0u) << sent[0];
    EXPECT_EQ(sent[0].substr(sent[0].find(" sid=")), " sid=" + std::to_string(SIM_SHUTDOWN_MAX_HOLD));
    EXPECT_TRUE(firmware.handler->is_shutdown());
    EXPECT_EQ(values_of("PA1").back().second, 0.0) << "dropped to its shutdown value";
}

TEST_F(OutputModuleTest, ValuesAtTheShutdownValueOrWithoutAHoldTimeMayStay)
{
    // An inverted pin held at its shutdown level 1, and an output without a hold time.
    configure({"21 id=0 2=1 3=1 4=1 5=200000000", "21 id=1 2=2 3=0 4=0 5=0"});
    firmware.send({"62 id=1 2=1"}, START + 0.2);
    // The run goes on to 3.0, well past the 1 s limit that output 0 would have reached at 1.1 if
    // its shutdown level counted as held.
    EXPECT_TRUE(firmware.run(START + 0.2, START + 3.0).empty());
    EXPECT_FALSE(firmware.handler->is_shutdown());
}

TEST_F(OutputModuleTest, AnEmergencyStopPutsEveryOutputAtItsShutdownValueAndDropsWhatWasQueued)
{
    configure({"21 id=0 2=1 3=0 4=1 5=0", "90 id=1 2=2 3=20000 4=0 5=1000000 6=0", "21 id=2 2=3 3=0 4=1 5=0"});
    firmware.send({"63 id=2 2=" + at(START + 0.5) + " 3=1", "63 id=2 2=" + at(START + 2.0) + " 3=0"}, START + 0.2);
    firmware.run(START + 0.2, START + 0.6);
    firmware.send({"36"}, START + 1.0);
    // Running to 2.5 passes the clock of the 0 queued for 2.0, so a value that survived the stop
    // would show up. PA2 ends at 0.5, its shutdown value of 1000000 out of 2000000.
    firmware.run(START + 1.0, START + 2.5);
    EXPECT_EQ(values_of("PA1").back(), std::make_pair(FirmwareDriver::clock_at(START + 1.0), 1.0));
    EXPECT_EQ(values_of("PA2").back().second, 0.5);
    EXPECT_EQ(values_of("PA3").back(), std::make_pair(FirmwareDriver::clock_at(START + 0.5), 1.0))
        << "already at its shutdown value; the queued 0 never comes";
}

TEST_F(OutputModuleTest, CommandsForObjectsNeverConfiguredAreCountedAndIgnored)
{
    configure({});
    EXPECT_TRUE(firmware.send({"63 id=5 2=1000 3=1", "43 id=5 2=100", "91 id=6 2=1 3=1"}, START + 0.2).empty());
    EXPECT_FALSE(firmware.handler->is_shutdown());
    // Commands are counted, not distinct objects: id 5 is addressed twice and id 6 once.
    EXPECT_EQ(outputs->unknown_objects(), 3u);
    EXPECT_TRUE(outputs->timeline().changes().empty());
}

TEST_F(OutputModuleTest, ANewConfigurationForgetsTheOutputs)
{
    configure({"21 id=0 2=1 3=0 4=0 5=0"});
    // The second configuration replaces the first instead of adding to it, so id 0 is unknown to
    // the command that follows.
    configure({});
    firmware.send({"62 id=0 2=1"}, START + 0.2);
    EXPECT_EQ(outputs->unknown_objects(), 1u);
}

}  // namespace
