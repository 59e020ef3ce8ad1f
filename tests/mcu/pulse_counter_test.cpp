// The pulse counter and the frequency meter on an MCU without a link: the
// counter's configuration and poll ticks, its reports turned into print
// times, and the frequency from successive reports, with a wrapping count.
#include "mcu/objects/dsp_counter.h"
#include "mcu/objects/frequency_counter.h"

#include "host/config_error.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using Strings = std::vector<std::string>;

// Builds a counter report as the link would hand it over once decoded. The parameters are held as
// int32_t, so the casts carry a value's 32 bits and not its size: a count of 4294967290 would be
// stored as -6, and the reader has to turn it back into uint32_t.
ParseResult counter_state(int oid, uint32_t next_clock, uint32_t count, uint32_t count_clock)
{
    ParseResult report;
    report.name = "counter_state";
    report.int_params = {{"id", oid},
                         {"next_clock", static_cast<int32_t>(next_clock)},
                         {"count", static_cast<int32_t>(count)},
                         {"count_clock", static_cast<int32_t>(count_clock)}};
    return report;
}

TEST(PulseCounter, ConfigurationOfATachometer)
{
    // The prefix of the pin name chooses the pull: none gives pull_up=0, "^" gives 1 and "~" gives
    // -1. The prefix itself must not appear in the pin= value.
    const struct {
        const char* pin;
        const char* config;
    } cases[] = {
        {"PA1", "config_counter id=0 pin=PA1 pull_up=0"},
        {"^PA1", "config_counter id=0 pin=PA1 pull_up=1"},
        {"~PB7", "config_counter id=0 pin=PB7 pull_up=-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        OfflineMcu bench;
        bench.start("[mcu]\n");
        // The counter has to exist before configure(), which gathers its commands. The times are
        // seconds: at the 200 MHz the expected ticks imply, 1.0 s makes sample_ticks=200000000 and
        // 0.0015 s makes poll_ticks=300000.
        DSP_counter counter(bench.pins, c.pin, 1.0, 0.0015, "fan", "tachometer_pin");
        EXPECT_EQ(counter.oid(), 0) << "taken at construction";
        bench.configure();
        EXPECT_EQ(bench.config_texts(), Strings{c.config});
        Strings restart = bench.restart_texts();
        ASSERT_EQ(restart.size(), 1u) << "one query, which starts the counting";
        // The start clock is matched as digits alone, since its value is not what is tested.
        // regex_match must cover the whole text, so an extra or missing parameter fails too.
        EXPECT_TRUE(std::regex_match(restart[0], std::regex("query_counter id=0 clock=\\d+ poll_ticks=300000 "
                                                            "sample_ticks=200000000")))
            << restart[0];
        EXPECT_EQ(counter.poll_ticks(), 300000u);
        // A text can look right and still not fit the message format, so the command is also
        // encoded with the link's own dictionary.
        EncodedCommand encoded = encode_mcu_command(bench.mcu->link().dictionary(), bench.mcu->config_commands()[0]);
        EXPECT_TRUE(encoded.ok()) << encoded.error_text();
    }
}

TEST(PulseCounter, AnInvertedPinIsNoPin)
{
    OfflineMcu bench;
    bench.start("[mcu]\n");
    // The constructor itself throws, so a wrong pin is reported before there is a counter to
    // configure.
    EXPECT_THROW(DSP_counter(bench.pins, "!PA1", 1.0, 0.0015, "fan", "tachometer_pin"), ConfigError);
}

TEST(PulseCounter, ReportsCarryTheirPrintTimes)
{
    OfflineMcu bench;
    bench.start("[mcu]\n");
    DSP_counter counter(bench.pins, "PA1", 1.0, 0.0015, "fan", "tachometer_pin");
    std::vector<std::vector<double>> calls;
    counter.set_callback([&](double time, uint32_t count, double count_time) {
        calls.push_back({time, static_cast<double>(count), count_time});
    });
    bench.configure();
    // The report time is one poll (300000 ticks) before the next clock.
    counter.on_counter_state(counter_state(0, 200300000, 42, 190000000));
    ASSERT_EQ(calls.size(), 1u);
    // 200300000 - 300000 = 200000000 ticks is 1.0 s at 200 MHz, and the count clock 190000000 is
    // 0.95 s. The count is passed on unchanged between the two times.
    EXPECT_EQ(calls[0], (std::vector<double>{1.0, 42.0, 0.95}));
    EXPECT_EQ(counter.last_count(), 42u);

    // A report with a name and no parameters must still reach the callback. Its time is expected
    // as 0.0, not as the -0.0015 s that one poll before clock 0 would give.
    ParseResult empty;
    empty.name = "counter_state";
    counter.on_counter_state(empty);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::vector<double>{0.0, 0.0, 0.0})) << "missing parameters read as 0";
}

struct Report {
    double time;
    uint32_t count;
    double count_time;
    double frequency;  // after the report
};

TEST(FrequencyMeter, FrequencyFromSuccessiveReports)
{
    // The frequency is the count difference over the time since the last mark. The first report
    // sets the mark to its report time, later ones to their count time: in the third case 100 /
    // (5.5 - 5.0) = 200, then 150 / (6.0 - 5.5) = 300. The wrapped count gives 10 - 4294967290 =
    // 16 modulo 2^32. In the last case no time has passed at 5.0, so the mark moves to the report
    // time 6.0, and 30 / (7.0 - 6.0) = 30.
    const struct {
        const char* what;
        std::vector<Report> reports;
    } cases[] = {
        {"the first report only starts the measurement", {{5.0, 100, 4.9, 0.0}}},
        {"30 pulses in one second", {{5.0, 100, 5.0, 0.0}, {6.0, 130, 6.0, 30.0}, {7.0, 190, 7.0, 60.0}}},
        {"each interval runs from one count time to the next",
         {{5.0, 0, 4.5, 0.0}, {6.0, 100, 5.5, 200.0}, {7.0, 250, 6.0, 300.0}}},
        {"a count that wraps past 2^32 - 1", {{1.0, 4294967290u, 1.0, 0.0}, {2.0, 10, 2.0, 16.0}}},
        {"a count time not after the last time gives 0 and restarts from that report",
         {{5.0, 100, 5.0, 0.0}, {6.0, 130, 5.0, 0.0}, {6.5, 160, 7.0, 30.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineMcu bench;
        bench.start("[mcu]\n");
        // A new meter for each case, because it keeps the last count and time from report to
        // report.
        FrequencyCounter meter(bench.pins, "PA1", 1.0, 0.0015, "fan", "tachometer_pin");
        std::vector<double> told;
        meter.set_callback([&](double, double frequency) { told.push_back(frequency); });
        for (const Report& report : c.reports) {
            meter.on_count_report(report.time, report.count, report.count_time);
            // Checked after each report and not just at the end, so the 0.0 after the first report
            // is covered as well.
            EXPECT_DOUBLE_EQ(meter.frequency(), report.frequency) << report.count;
        }
        EXPECT_EQ(told.size(), c.reports.size() - 1) << "told from the second report on";
    }
}

TEST(FrequencyMeter, TheCounterFeedsTheMeter)
{
    OfflineMcu bench;
    bench.start("[mcu]\n");
    FrequencyCounter meter(bench.pins, "PA1", 1.0, 0.0015, "fan", "tachometer_pin");
    bench.configure();
    meter.counter().on_counter_state(counter_state(0, 200300000, 1000, 200000000));
    meter.counter().on_counter_state(counter_state(0, 400300000, 1050, 400000000));
    // The count clocks are 1.0 s and 2.0 s at 200 MHz, so 1050 - 1000 = 50 pulses in one second
    // give 50. The reports go in through the meter's own counter, which shows that the two are
    // connected.
    EXPECT_DOUBLE_EQ(meter.frequency(), 50.0);
}

} // namespace
