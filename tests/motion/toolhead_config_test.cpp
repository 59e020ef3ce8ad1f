// The tool head's options and limits, and the clock check it runs.
#include "host/config_error.h"
#include "tests/motion/toolhead_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A row takes one of two paths: an empty error means the section must build, and other text means
// build() must throw a ConfigError with exactly that text.
struct ToolheadConfigCase {
    const char* name;
    const char* options;  // of the section "printer"
    const char* error;    // the ConfigError's text, "" for none
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure report shows the row's
// name instead of its raw bytes.
void PrintTo(const ToolheadConfigCase& c, std::ostream* out)
{
    *out << c.name;
}

const ToolheadConfigCase TOOLHEAD_CONFIG_CASES[] = {
    {"both limits given", "max_velocity: 300\nmax_accel: 3000\n", ""},
    {"max_velocity missing", "max_accel: 3000\n", "error on printer: max_velocity must be given"},
    {"max_accel missing", "max_velocity: 300\n", "error on printer: max_accel must be given"},
    {"max_accel empty", "max_velocity: 300\nmax_accel:\n", "error on printer: max_accel must be given"},
    {"max_velocity 0", "max_velocity: 0\nmax_accel: 3000\n", "error on printer: max_velocity must be above 0"},
    {"max_accel negative", "max_velocity: 300\nmax_accel: -5\n", "error on printer: max_accel must be above 0"},
};

class ConfigCases : public ToolHeadFixture, public ::testing::WithParamInterface<ToolheadConfigCase> {};

TEST_P(ConfigCases, MaxVelocityAndMaxAccelMustBeUsable)
{
    const ToolheadConfigCase& c = GetParam();
    std::string text = std::string("[printer]\n") + c.options;
    if (c.error[0] == '\0') {
        build(text);
        // The expected speed is fixed, so a new row that should succeed must also give
        // max_velocity 300.
        EXPECT_DOUBLE_EQ(toolhead->max_velocity(), 300.0);
        return;
    }
    try {
        build(text);
        // FAIL records the failure and returns without throwing, so the handler below does not see
        // it. An exception of another type passes the handler and GoogleTest reports it.
        FAIL() << "no configuration error";
    } catch (const ConfigError& error) {
        EXPECT_EQ(std::string(error.what()), c.error);
        EXPECT_EQ(error.section(), "printer");
    }
}

INSTANTIATE_TEST_SUITE_P(ToolHeadOptions, ConfigCases, ::testing::ValuesIn(TOOLHEAD_CONFIG_CASES), case_name<ToolheadConfigCase>);

TEST_F(ToolHeadFixture, OptionDefaultsAndDerivedLimits)
{
    build("[printer]\nmax_velocity: 300\nmax_accel: 3000\n");
    EXPECT_DOUBLE_EQ(toolhead->max_accel_to_decel(), 1500.0);
    EXPECT_DOUBLE_EQ(toolhead->accel_to_decel(), 1500.0);
    // The factor is the square root of 2 less 1, which puts the expected value at about 0.00345.
    EXPECT_NEAR(toolhead->corner_deviation(), 25 * 0.41421356237309515 / 3000, 1e-15);
    EXPECT_DOUBLE_EQ(toolhead->max_accel_limit(), 3000.0);
    EXPECT_DOUBLE_EQ(toolhead->buffer_time_low(), 1.0);
    EXPECT_DOUBLE_EQ(toolhead->buffer_time_high(), 2.0);
    EXPECT_DOUBLE_EQ(toolhead->buffer_time_start(), 0.25);
    EXPECT_DOUBLE_EQ(toolhead->move_flush_time(), 0.05);
    EXPECT_DOUBLE_EQ(toolhead->plan_queue().release_countdown(), 2.0);
    EXPECT_EQ(toolhead->queue_state(), ToolHead::QueueState::Drained);
    EXPECT_EQ(toolhead->kinematics_name(), "");
}

TEST_F(ToolHeadFixture, AClockThatStopsAnsweringShutsThePrinterDownOnce)
{
    build();
    int shutdowns = 0;
    printer.on_event("shutdown:99", [&] { ++shutdowns; });
    // The timers are run with times counted from this one, so the test covers five seconds without
    // sleeping.
    double now = monotonic_seconds();
    // The check runs about once a second, also long after start-up.
    reactor().run_due_timers(true, now + 1.5);
    EXPECT_FALSE(printer.is_shutdown());
    // The bound is inclusive, so MAX_UNANSWERED + 1 queries go out without a reply.
    for (int i = 0; i <= ClockSync::MAX_UNANSWERED; ++i)
        clock.query_clock_timer(now);
    ASSERT_FALSE(clock.is_responsive());
    reactor().run_due_timers(true, now + 3.0);
    EXPECT_TRUE(printer.is_shutdown());
    EXPECT_EQ(printer.shutdown_reason(), "Lost communication with MCU 'mcu'");
    // The clock is still unresponsive here, so this pass would count a second shutdown if the
    // check fired again.
    reactor().run_due_timers(true, now + 5.0);
    EXPECT_EQ(shutdowns, 1);
}

} // namespace
