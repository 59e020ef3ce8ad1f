// Analog inputs on an MCU without a link: the sampling configuration with the
// MCU's range check, readings turned into values and print times, the
// callback, and the QUERY_ADC command that reports the last reading.
#include "app/module_table.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_adc.h"
#include "mcu/objects/query_adc.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// A bench with an empty [mcu] section, by default at the 200 MHz clock that the tick counts in
// these tests assume. It owns the inputs it makes, so tests work with plain pointers that stay
// valid as long as the bench does.
struct AdcBench : OfflineMcu {
    explicit AdcBench(double freq = DSP_FREQ) { start("[mcu]\n", freq); }

    // The cast is unchecked and relies on the pin type "adc" yielding a DSP_adc. Later calls may
    // move the vector's elements, but not the inputs they point to.
    DSP_adc* adc(const std::string& description)
    {
        made.emplace_back(static_cast<DSP_adc*>(pins.create_pin("adc", description, "sensor", "sensor_pin")));
        return made.back().get();
    }

    // Builds the message "78" by hand, with the clock under "2" and the sum under "3". Parameters
    // are signed 32-bit, so a clock from 2^31 up is stored as a negative number and only reads
    // correctly after a cast back to uint32_t.
    ParseResult report(int oid, uint32_t clock, uint32_t sum)
    {
        ParseResult result;
        result.name = "78";
        result.int_params = {{"id", oid}, {"2", static_cast<int32_t>(clock)}, {"3", static_cast<int32_t>(sum)}};
        return result;
    }

    // Destroyed before the OfflineMcu base, so the inputs go while the MCU and the pin registry
    // still exist.
    std::vector<std::unique_ptr<DSP_adc>> made;
};

TEST(AdcInput, RangeSumsAreTruncatedRoundedUpAndClamped)
{
    // Each limit is multiplied by the full scale, here 8 * 4095 = 32760. The minimum is truncated
    // and the maximum rounded up, so rounding never narrows the range: with 4095, 0.0001 gives
    // 0.41 and becomes 0, while 0.99999 gives 4094.96 and becomes 4095. Results outside 0 to 65535
    // are clamped, as with 3.0 (98280) and -0.5.
    const struct {
        double full_scale, min_value, max_value;
        uint32_t min_sum, max_sum;
    } cases[] = {
        {32760, 0.1, 0.9, 3276, 29484},  // 8 samples
        {32760, 0.0, 3.0, 0, 65535},
        {32760, -0.5, 0.5, 0, 16380},
        {4095, 0.0001, 0.99999, 0, 4095},
        {32760, 2.5, 4.0, 65535, 65535},
    };
    for (const auto& c : cases) {
        std::pair<uint32_t, uint32_t> sums = DSP_adc::range_sums(c.full_scale, c.min_value, c.max_value);
        EXPECT_EQ(sums.first, c.min_sum) << c.min_value;
        EXPECT_EQ(sums.second, c.max_sum) << c.max_value;
    }
}

TEST(AdcInput, ConfigurationOfATemperatureSensor)
{
    AdcBench bench;
    DSP_adc* sensor = bench.adc("PC1");
    sensor->set_sampling(0.001, 8, 0.1, 0.9, 4);
    sensor->set_callback(0.8, [](double, double, double) {});
    bench.configure();
    EXPECT_EQ(bench.config_texts(), std::vector<std::string>{"51 id=0 2=65"});
    EXPECT_TRUE(bench.initial_texts().empty());
    std::vector<std::string> restart = bench.restart_texts();
    ASSERT_EQ(restart.size(), 1u);
    // At 200 MHz the sample time of 0.001 s is 200000 ticks and the report time of 0.8 s is
    // 160000000. The limits 0.1 and 0.9 of 32760 become 3276 and 29484. Parameter 2 is matched
    // only as a number, since the test does not fix its value.
    EXPECT_TRUE(std::regex_match(restart[0], std::regex("24 id=0 2=\\d+ 3=200000 4=8 5=160000000 6=3276 7=29484 8=4")))
        << restart[0];
    EXPECT_EQ(sensor->report_ticks(), 160000000u);
    EXPECT_EQ(bench.mcu->reserved_move_slots(), 0) << "an input queues no timed commands";
}

TEST(AdcInput, AnInputWithoutSamplesIsNotConfigured)
{
    AdcBench bench;
    // A sample count of zero marks the input as unused. It then sends no command and takes no
    // object id, even though the pin itself was created.
    bench.adc("PC1")->set_sampling(0.001, 0, 0.0, 1.0, 0);
    bench.configure();
    EXPECT_TRUE(bench.config_texts().empty());
    EXPECT_TRUE(bench.restart_texts().empty());
    EXPECT_EQ(bench.mcu->object_count(), 0);
}

TEST(AdcInput, ReportsBecomeValuesAtTheirReadingTime)
{
    AdcBench bench;
    DSP_adc* sensor = bench.adc("PC1");
    sensor->set_sampling(0.001, 8, 0.0, 1.0, 0);
    std::vector<std::vector<double>> calls;
    sensor->set_callback(0.8, [&](double time, double value, double sum) { calls.push_back({time, value, sum}); });
    bench.configure();
    // The value is the sum over 32760, and the time is the report clock in seconds less the report
    // time: 400000000 ticks are 2.0 s, less 0.8 s gives 1.2 s.
    const struct {
        uint32_t clock, sum;
        double time, value;
    } cases[] = {
        {400000000, 16380, 1.2, 0.5},   // read 0.8 s (160000000 ticks) before the report clock
        {560000000, 32760, 2.0, 1.0},
        {720000000, 0, 2.8, 0.0},
    };
    for (const auto& c : cases) {
        sensor->on_reading(bench.report(0, c.clock, c.sum));
        EXPECT_DOUBLE_EQ(sensor->last_reading().first, c.value) << c.sum;
        EXPECT_DOUBLE_EQ(sensor->last_reading().second, c.time) << c.clock;
        // Stops the test here if no callback ran, because back() on an empty vector is undefined.
        // The comparison that follows is exact, unlike the two checks above, which allow a few
        // units of rounding.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), (std::vector<double>{c.time, c.value, static_cast<double>(c.sum)}));
    }
    EXPECT_EQ(calls.size(), 3u);
}

TEST(AdcInput, CallbacksAreReplacedAndOptional)
{
    AdcBench bench;
    DSP_adc* sensor = bench.adc("PC1");
    EXPECT_EQ(sensor->last_reading(), std::make_pair(0.0, 0.0)) << "before the first report";
    int first = 0;
    int second = 0;
    // No set_sampling call is made in this test, yet a sum of 16380 reads as 0.5 below, so the
    // default full scale matches that of eight samples.
    sensor->set_callback(0.0, [&](double, double, double) { ++first; });
    sensor->set_callback(0.0, [&](double, double, double) { ++second; });
    bench.configure();
    sensor->on_reading(bench.report(0, 1000, 8190));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // An empty callback must be tested for before the call, since invoking an empty std::function
    // throws.
    sensor->set_callback(0.0, nullptr);
    sensor->on_reading(bench.report(0, 2000, 16380));
    EXPECT_DOUBLE_EQ(sensor->last_reading().first, 0.5) << "no callback, still a reading";
}

TEST(AdcInput, AReportWithoutClockOrSumChangesNothing)
{
    AdcBench bench;
    DSP_adc* sensor = bench.adc("PC1");
    int calls = 0;
    sensor->set_callback(0.0, [&](double, double, double) { ++calls; });
    bench.configure();
    sensor->on_reading(bench.report(0, 1000, 16380));
    // Drops the clock first and then the sum. Either gap must leave both the callback count and
    // the stored value alone; the sum of 100 would otherwise show as about 0.003 instead of 0.5.
    for (const char* missing : {"2", "3"}) {
        ParseResult partial = bench.report(0, 5000, 100);
        partial.int_params.erase(missing);
        EXPECT_NO_THROW(sensor->on_reading(partial)) << "the link's dispatching goes on";
    }
    EXPECT_EQ(calls, 1);
    EXPECT_DOUBLE_EQ(sensor->last_reading().first, 0.5);
}

// Runs at the 84 MHz clock. The bench is declared first and so destroyed last, which keeps its
// printer alive while the command object and the dispatcher are torn down.
struct QueryAdcTest : ::testing::Test {
    QueryAdcTest() : bench(OfflineMcu::USB_FREQ)
    {
        dispatch = std::make_unique<GCodeDispatch>(bench.printer);
        bench.printer.set_gcode(dispatch.get());
        query = std::make_unique<QueryADC>(bench.printer, "query_adc");
    }

    // The command's reply, or "(none)".
    std::string run(const GCodeCommand::Parameters& parameters)
    {
        // Calls the handler directly, without going through the dispatcher. Only the last reply is
        // kept, and "(none)" survives when the handler never responds.
        GCodeCommand command(nullptr, "QUERY_ADC", "QUERY_ADC", parameters, false);
        std::string reply = "(none)";
        command.respond_info = [&](const std::string& text, bool) { reply = text; };
        query->cmd_QUERY_ADC(command);
        return reply;
    }

    AdcBench bench;
    std::unique_ptr<GCodeDispatch> dispatch;
    std::unique_ptr<QueryADC> query;
};

TEST_F(QueryAdcTest, AnswersWithTheLastReadingOfANamedInput)
{
    DSP_adc* chamber = bench.adc("PC1");
    DSP_adc* other = bench.adc("PC2");
    bench.configure();
    // 0.5 at print time 12.25 s (84 MHz clock; no report time).
    chamber->on_reading(bench.report(chamber->oid(), 1029000000, 16380));
    query->add_input("chamber", chamber);
    // Names must match exactly, including case. A missing or unknown name gives no reply, but must
    // not throw either, since that would fail the test.
    const struct {
        GCodeCommand::Parameters parameters;
        const char* reply;
    } cases[] = {
        {{{"NAME", "chamber"}}, "ADC object chamber has value 0.500000 timestamp 12.250000"},
        {{}, "(none)"},
        {{{"NAME", "Chamber"}}, "(none)"},
        {{{"NAME", "nothing"}}, "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.parameters), c.reply);

    // The second input has had no report, so zeros in the reply prove that the name now leads to
    // it.
    query->add_input("chamber", other);
    EXPECT_EQ(run({{"NAME", "chamber"}}), "ADC object chamber has value 0.000000 timestamp 0.000000")
        << "the second registration replaces the first";
}

TEST_F(QueryAdcTest, TheSectionQueryAdcMakesTheModule)
{
    use_printer_modules(bench.printer);
    void* module = bench.printer.create_module("query_adc").object();
    ASSERT_NE(module, nullptr);
    // The module handle is an untyped pointer, so these checks tie it to the same object that the
    // typed lookups return.
    EXPECT_EQ(module, find_query_adc(bench.printer));
    EXPECT_EQ(bench.printer.lookup_module<QueryADC>("query_adc"), module);
}

} // namespace
