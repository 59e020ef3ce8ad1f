// The manual stepper's move phases and targets, the step dumps of the
// motion report (batches, the dump text, the reports) and the message store,
// and the shell-driven GPIO lines with their exact commands.
#include "dormant/manual_stepper.h"
#include "dormant/motion_report.h"
#include "dormant/shell_gpio.h"

#include "platform/command_runner.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Checks manual stepper moves, the reading and reporting of step history, the dump message store
// and the shell commands for two GPIO lines. The move tests compare plain functions with results
// worked out by hand. The motion report tests put a History in place of the step compression:
// DumpStepper asks it for records through callbacks, gathers them in batches, and turns them into
// dump text or a report. The GPIO test compares the commands that the command runner recorded.
TEST(ManualStepperMoves, PhaseTimesFollowSpeedAndAcceleration)
{
    struct Case {
        double from, to, speed, accel;
        ManualStepperPhases phases;
    };
    const double root10 = std::sqrt(10.0);
    // For 10 units at speed 5 and acceleration 25, speeding up takes 5 / 25 = 0.2 s; both ramps
    // together cover 5 * 0.2 = 1, leaving 9 / 5 = 1.8 s of cruise. With acceleration 1 the ramps
    // would need 25 units, so the peak drops to sqrt(10 * 1) and no cruise is left. Acceleration 0
    // means full speed throughout, and a move of no length has direction 1.
    for (const Case& c : {Case{0, 10, 5, 0, {1, 0.0, 2.0, 5}}, Case{0, 10, 5, 25, {1, 0.2, 1.8, 5}},
                          Case{0, 10, 5, 1, {1, root10, 0.0, root10}}, Case{10, 0, 5, 25, {-1, 0.2, 1.8, 5}},
                          Case{3, 3, 5, 25, {1, 0.0, 0.0, 5}}, Case{0, -4, 2, 0, {-1, 0.0, 2.0, 2}}}) {
        ManualStepperPhases got = manual_stepper_phases(c.from, c.to, c.speed, c.accel);
        EXPECT_EQ(got.direction, c.phases.direction) << c.from << "->" << c.to;
        EXPECT_NEAR(got.accel_time, c.phases.accel_time, 1e-12) << c.from << "->" << c.to << " a=" << c.accel;
        EXPECT_NEAR(got.cruise_time, c.phases.cruise_time, 1e-12) << c.from << "->" << c.to << " a=" << c.accel;
        EXPECT_NEAR(got.cruise_speed, c.phases.cruise_speed, 1e-12) << c.from << "->" << c.to;
        // The move covers the whole distance.
        double distance = got.cruise_speed * (got.accel_time + got.cruise_time);
        // Each ramp covers half of speed * accel_time, so the two together count as one accel_time
        // in the product.
        EXPECT_NEAR(distance, std::fabs(c.to - c.from), 1e-9) << c.from << "->" << c.to;
    }
}

TEST(ManualStepperMoves, TargetsAreTakenInSinglePrecision)
{
    struct Case {
        double move, target;
    };
    // The expected values are the floats nearest to the input, written out in full. A double holds
    // them exactly, so the comparison needs no tolerance.
    for (const Case& c : {Case{123.456789, 123.456787109375}, Case{0.0, 0.0}, Case{10.0, 10.0},
                          Case{-0.1, -0.100000001490116119384765625}})
        EXPECT_EQ(manual_stepper_target(c.move), c.target) << c.move;
}

// A step history of `count` records, each 100 ticks long and 1000 apart.
struct History {
    std::vector<step_history_entry> records;  // oldest first
    std::vector<int> asked;                   // the count of each request

    // Record i runs from 1000 * (i + 1) for 100 ticks and starts at position 10 * i, so the third
    // covers 3000 to 3100 and starts at 20. Clocks must rise with i, because read() relies on that
    // order.
    explicit History(int count)
    {
        for (int i = 0; i < count; ++i)
            records.push_back({static_cast<uint64_t>(1000 * (i + 1)), static_cast<uint64_t>(1000 * (i + 1) + 100),
                               static_cast<int64_t>(10 * i), i % 2 == 0 ? 10 : -10, 10, i - 1});
    }
    // As the step compression answers: newest first, within the clocks.
    std::vector<step_history_entry> read(int count, uint64_t start, uint64_t end)
    {
        // Requests that find nothing are noted too, which lets a test see how a collection ended.
        asked.push_back(count);
        std::vector<step_history_entry> out;
        for (auto r = records.rbegin(); r != records.rend() && static_cast<int>(out.size()) < count; ++r) {
            // A record that ends exactly at `start` is already covered. Going from the newest
            // back, all remaining records end earlier still, so the search can stop.
            if (r->end_clock <= start)
                break;
            // `end` is exclusive, so passing the begin_clock of the oldest record received
            // continues without a repeat or a gap.
            if (r->begin_clock < end)
                out.push_back(*r);
        }
        return out;
    }
    DumpStepperSource source()
    {
        // The history callback captures this, so the History has to outlive the DumpStepper that
        // uses it.
        DumpStepperSource s;
        s.name = "stepper_x";
        s.mcu_name = "mcu";
        s.step_distance = 0.0125;
        s.history = [this](int count, uint64_t start, uint64_t end) { return read(count, start, end); };
        s.print_time_at_clock = [](uint64_t clock) { return static_cast<double>(clock) / 1000.0; };
        s.steps_to_position = [](int64_t steps) { return static_cast<double>(steps) * 0.0125 - 1.0; };
        return s;
    }
};

TEST(MotionReport, StepsAreCollectedInBatchesOldestFirst)
{
    struct Case {
        int records;
        std::vector<int> asked;
    };
    // Collection stops at an empty answer, not at a short one. 300 records come as 128, 128 and
    // 44, and a fourth request finds nothing; a single record takes two requests.
    for (const Case& c : {Case{0, {128}}, Case{1, {128, 128}}, Case{128, {128, 128}}, Case{300, {128, 128, 128, 128}}}) {
        History history(c.records);
        DumpStepper dumper(history.source());
        std::vector<step_history_entry> got = dumper.collect_steps(0, DumpStepper::CLOCK_END);
        ASSERT_EQ(got.size(), static_cast<size_t>(c.records));
        // The source answers newest first, so matching the stored order shows that the collected
        // records were turned round.
        for (int i = 0; i < c.records; ++i)
            EXPECT_EQ(got[static_cast<size_t>(i)].begin_clock, history.records[static_cast<size_t>(i)].begin_clock);
        EXPECT_EQ(history.asked, c.asked) << c.records;
    }
}

TEST(MotionReport, TheDumpNamesStepperAndMcuThenOneLinePerRecord)
{
    History history(2);
    DumpStepper dumper(history.source());
    std::string text = dumper.dump_text(dumper.collect_steps(0, DumpStepper::CLOCK_END));
    EXPECT_EQ(text,
              "Dumping stepper 'stepper_x' (mcu) 217:\n"
              "17 0: t=1000 p=0 i=10 c=10 a=-1\n"
              "17 1: t=2000 p=10 i=10 c=-10 a=0");
    // With no steps even the heading is left out.
    EXPECT_EQ(dumper.dump_text({}), "");
}

TEST(MotionReport, ReportsCoverTheStepsSinceThePreviousOne)
{
    History history(3);
    DumpStepper dumper(history.source());
    // The report spans all three records, from 1000 to 3000 + 100 = 3100. Times are clock / 1000,
    // and step position 0 becomes 0 * 0.0125 - 1 = -1.
    API_data_tag first = dumper.next_report();
    EXPECT_EQ(first.first_clock, 1000u);
    EXPECT_DOUBLE_EQ(first.first_step_time, 1.0);
    EXPECT_EQ(first.last_clock, 3100u);
    EXPECT_EQ(first.start_mcu_position, 0);
    EXPECT_DOUBLE_EQ(first.start_position, -1.0);
    EXPECT_DOUBLE_EQ(first.step_distance, 0.0125);
    EXPECT_EQ(dumper.report_clock(), 3100u);

    // The last record ends at 3100, the clock reached so far, so it is not reported twice. An
    // empty report is all zeros and leaves the clock where it was.
    API_data_tag none = dumper.next_report();
    EXPECT_EQ(none.first_clock, 0u);
    EXPECT_EQ(none.last_clock, 0u);
    EXPECT_EQ(none.step_distance, 0.0);
    EXPECT_EQ(dumper.report_clock(), 3100u);

    // The new record starts at position 20, which gives 20 * 0.0125 - 1 = -0.75.
    history.records.push_back({4000, 4200, 20, 5, 40, 0});
    API_data_tag next = dumper.next_report();
    EXPECT_EQ(next.first_clock, 4000u);
    EXPECT_EQ(next.start_mcu_position, 20);
    EXPECT_DOUBLE_EQ(next.start_position, -0.75);
    EXPECT_EQ(dumper.report_clock(), 4200u);
}

TEST(MotionReport, TheMessageStoreFinishesOnALargeMessage)
{
    struct Case {
        size_t size;
        bool finished;
    };
    // The mark is reached at 10000 characters, and 9999 is still below it. The large message is
    // itself kept, and a finished store goes on accepting messages.
    for (const Case& c : {Case{0, false}, Case{9999, false}, Case{10000, true}, Case{20000, true}}) {
        DumpMessageStore store;
        store.send(std::string(c.size, 'x'));
        EXPECT_EQ(store.is_finished(), c.finished) << c.size;
        store.send("after");
        EXPECT_EQ(store.messages().size(), 2u);
        EXPECT_EQ(store.messages().back(), "after");
    }
    DumpMessageStore store;
    store.finish();
    EXPECT_TRUE(store.is_finished());
}

TEST(ShellGpio, EachFunctionRunsItsExactCommandsInOrder)
{
    TempDeviceRoot root;
    struct Case {
        int (*function)();
        std::vector<std::string> commands;
    };
    // Order matters in the setup functions: the directory gpio33 appears only once the line is
    // exported, so its direction cannot be written earlier. The comparison is on exact text, down
    // to the two spaces after echo.
    for (const Case& c : {
             Case{gpio33_192_setup,
                  {"echo  33 > /sys/class/gpio/export", "echo  out > /sys/class/gpio/gpio33/direction",
                   "echo  192 > /sys/class/gpio/export", "echo  out > /sys/class/gpio/gpio192/direction"}},
             Case{gpio33_setup, {"echo  33 > /sys/class/gpio/export", "echo  out > /sys/class/gpio/gpio33/direction"}},
             Case{gpio192_setup,
                  {"echo  192 > /sys/class/gpio/export", "echo  out > /sys/class/gpio/gpio192/direction"}},
             Case{gpio33_high, {"echo  1 > /sys/class/gpio/gpio33/value"}},
             Case{gpio33_low, {"echo  0 > /sys/class/gpio/gpio33/value"}},
             Case{gpio192_high, {"echo  1 > /sys/class/gpio/gpio192/value"}},
             Case{gpio192_low, {"echo  0 > /sys/class/gpio/gpio192/value"}},
         }) {
        // The runner's record keeps growing, so only the commands added after this point belong to
        // the case.
        size_t before = command_runner_recorded().size();
        EXPECT_EQ(c.function(), 0);
        std::vector<std::string> recorded = command_runner_recorded();
        // Stops here if the record shrank, since begin() + before would then point past the end.
        ASSERT_GE(recorded.size(), before);
        EXPECT_EQ(std::vector<std::string>(recorded.begin() + static_cast<long>(before), recorded.end()), c.commands);
    }
}

} // namespace
