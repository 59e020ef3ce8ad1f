// The BLTouch probe endstop over a recording stand-in of its pins: the
// command windows and duties, the output-mode store, BLTOUCH_DEBUG, the
// series states, and the sensor checks, whose waits keep the reactor's
// timers running on a clock the test moves.
#include "dormant/bltouch.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/reactor.h"
#include "tests/support/host_core.h"
#include "tests/support/log_capture.h"
#include "tests/support/queue_end_toolhead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The MCU clock at 1 MHz from print time 0: whole microseconds.
class RecordingHardware : public BLTouchHardware {
public:
    // One change of the control pin. The tests rely on queue_command adding these in pairs, the
    // pulse first and then a zero duty that ends it, so even indexes hold starts and odd ones hold
    // ends.
    struct Duty {
        double time;
        double duty;
    };
    std::vector<Duty> duties;
    // Holds 0 where the check expected the sensor not triggered and 1 where it expected triggered,
    // so its size is also the number of checks made.
    std::vector<int> awaited;  // the state of each check
    // The sensor's answer to each check, in order; missing ones fail.
    std::vector<bool> answers;
    double now_print_time = 1.0;
    int attached = 0;

    void queue_duty(double print_time, double duty) override { duties.push_back({print_time, duty}); }
    uint64_t clock_at_print_time(double print_time) override
    {
        // Rounding instead of truncating matters here: a time such as 5.58 has no exact binary
        // form, and cutting it off could land one microsecond early.
        return static_cast<uint64_t>(std::llround(print_time * 1e6));
    }
    double print_time_at_clock(uint64_t clock) override { return static_cast<double>(clock) / 1e6; }
    uint64_t duration_to_ticks(double seconds) override { return static_cast<uint64_t>(std::llround(seconds * 1e6)); }
    double print_time_now() override { return now_print_time; }
    // Only the expected state is kept. No time passes and no move is made, so the outcome of a
    // check depends on the scripted answers alone.
    void start_homing(int, int triggered, double, double, double) override { awaited.push_back(triggered); }
    bool finish_homing(double) override
    {
        // Pairs the answer with the latest start_homing, so the nth check gets answers[n-1]. With
        // no check started the unsigned index wraps to a huge value, fails the bounds test and the
        // result is false.
        size_t index = awaited.size() - 1;
        return index < answers.size() && answers[index];
    }
    void attach_z_steppers() override { ++attached; }

    // The command pulses sent: the non-zero duties.
    std::vector<double> pulses() const
    {
        // Leaving out the closing zeros gives one entry per command, which can be compared
        // directly with a list of command names turned into duties.
        std::vector<double> out;
        for (const Duty& duty : duties)
            if (duty.duty != 0.0)
                out.push_back(duty.duty);
        return out;
    }
};

// A tool head whose queue end the test sets and whose dwells it records.
class DwellToolHead : public QueueEndToolHead {
public:
    std::vector<double> dwells;
    void dwell(double delay) override
    {
        dwells.push_back(delay);
        // The queue end moves with the dwell as it would on a real tool head. Tests that read
        // end_time after a command depend on this.
        end_time += delay;
    }
};

// Takes the expected duty from the probe's own table, so the sequence tests check which commands
// are sent and in what order. The numbers themselves are pinned by the duty test below.
double duty_of(const std::string& command)
{
    return BLTouchEndstopWrapper::commands().at(command) / BLTouchEndstopWrapper::SIGNAL_PERIOD;
}

struct BLTouchTest : ::testing::Test {
    HostCore core;
    ConfigFile config{""};
    RecordingHardware hardware;
    DwellToolHead toolhead;
    double clock = 100.0;  // the wait's clock, moved by each pass
    int passes = 0;
    int timer_runs = 0;
    // Declared last so that it is destroyed first, while the core, config, hardware and tool head
    // it was built from still exist.
    std::unique_ptr<BLTouchEndstopWrapper> probe;

    // Builds the probe from the given option lines. A failed ASSERT here returns from this helper
    // only and not from the calling test, which would then go on with no probe or with the
    // previous one.
    void make(const std::string& options = "")
    {
        ASSERT_TRUE(config.parse_text("[bltouch]\n" + options));
        // The wait reads and advances the fixture's clock instead of real time. Each pass first
        // lets the reactor run what is due at the current clock and then moves it 0.25 s, so two
        // seconds take eight passes and no real delay.
        BLTouchWait wait{[this] { return clock; },
                         [this] {
                             ++passes;
                             core.printer.reactor()->yield_until(clock);
                             clock += 0.25;
                         }};
        // The new probe is fully built before the assignment destroys the old one, so in tests
        // that call make() in a loop both exist for a moment.
        probe = std::make_unique<BLTouchEndstopWrapper>(core.printer, config, "bltouch", hardware, toolhead, wait);
    }
    std::vector<double> pulses_of(const std::vector<std::string>& commands) const
    {
        std::vector<double> out;
        for (const std::string& command : commands)
            out.push_back(duty_of(command));
        return out;
    }
    GCodeCommand command(const std::string& name, const GCodeCommand::Parameters& parameters)
    {
        return core.gcode->make_command(name, name, parameters);
    }
};

TEST(BLTouchWindows, CommandsPulseForWholeCyclesOfAtLeastATenthOfASecond)
{
    // The window is the duration less 0.1 s, cut down to whole 0.02 s cycles, but never under 0.1
    // s. For 0.25 that leaves 0.15, or seven whole cycles, 0.14. For 0.21 it leaves 0.11, or five
    // cycles, 0.1. For 0.001 the lower limit applies.
    struct Case {
        double duration;
        double window;
    };
    for (const Case& c : {Case{0.1, 0.1}, Case{0.68, 0.58}, Case{1.0, 0.9}, Case{0.001, 0.1}, Case{0.21, 0.1},
                          Case{0.25, 0.14}})
        EXPECT_NEAR(BLTouchEndstopWrapper::command_window(c.duration), c.window, 1e-9) << c.duration;
}

TEST(BLTouchWindows, DutiesAreTheWidthsShareOfTheTwentyMillisecondCycle)
{
    struct Case {
        const char* command;
        double duty;
    };
    // The duty is the pulse width divided by the 20 ms period: pin_up at 0.07375 is a 1.475 ms
    // pulse and pin_down at 0.0325 is 0.65 ms.
    for (const Case& c : {Case{"pin_down", 0.0325}, Case{"touch_mode", 0.05825}, Case{"pin_up", 0.07375},
                          Case{"self_test", 0.089}, Case{"reset", 0.1095}, Case{"set_5V_output_mode", 0.0994},
                          Case{"set_OD_output_mode", 0.10455}, Case{"output_mode_store", 0.0942}})
        EXPECT_NEAR(duty_of(c.command), c.duty, 1e-12) << c.command;
}

TEST_F(BLTouchTest, ACommandPulsesFromTheNextCommandTimeAndPushesItOn)
{
    make();
    toolhead.end_time = 5.0;
    // Without this the command would start from the probe's own next command time, which begins at
    // 0, and not from the tool head's queue end.
    probe->align_to_toolhead();
    probe->queue_command("pin_up", probe->pin_move_time());
    ASSERT_EQ(hardware.duties.size(), 2u);
    EXPECT_DOUBLE_EQ(hardware.duties[0].time, 5.0);
    EXPECT_DOUBLE_EQ(hardware.duties[0].duty, duty_of("pin_up"));
    // The 0.58 s window, then the pin off.
    EXPECT_NEAR(hardware.duties[1].time, 5.58, 1e-9);
    EXPECT_EQ(hardware.duties[1].duty, 0.0);
    // The default move time of 0.68 s counts from the start at 5.0, so the action ends 0.1 s after
    // the pin goes off at 5.58. That gap separates one command from the next.
    EXPECT_NEAR(probe->action_end_time(), 5.68, 1e-9);
    EXPECT_NEAR(probe->next_command_time(), 5.68, 1e-9);

    // A short command: the next one waits 0.1 s beyond its window.
    probe->queue_command("reset", 0.001);
    EXPECT_NEAR(probe->next_command_time(), 5.68 + 0.2, 1e-9);
}

TEST_F(BLTouchTest, AligningToTheToolHeadDwellsOnlyWhileCommandsRunAhead)
{
    make();
    toolhead.end_time = 2.0;
    probe->queue_command("pin_down");  // from 0: ends at 0.2
    probe->align_to_toolhead();
    EXPECT_TRUE(toolhead.dwells.empty());
    EXPECT_DOUBLE_EQ(probe->next_command_time(), 2.0);
    // Starts at 2.0 and ends at 2.68 while the tool head's queue still ends at 2.0, so the
    // alignment that follows has to dwell for the 0.68 s difference.
    probe->queue_command("pin_down", 0.68);
    probe->align_to_toolhead();
    ASSERT_EQ(toolhead.dwells.size(), 1u);
    EXPECT_NEAR(toolhead.dwells[0], 0.68, 1e-9);
}

TEST_F(BLTouchTest, AligningToTheMcuClockStartsAtLeastATenthAheadOfNow)
{
    make();
    hardware.now_print_time = 7.0;
    testing::internal::CaptureStdout();
    probe->align_to_mcu_clock();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(probe->next_command_time(), 7.1, 1e-9);
    EXPECT_NE(out.find("est_time = 7.000000\n"), std::string::npos) << out;
    // The printed value is the one from before the alignment, still 0, although
    // next_command_time() already gives 7.1 by now.
    EXPECT_NE(out.find("m_next_cmd_time = 0.000000\n"), std::string::npos) << out;
}

TEST_F(BLTouchTest, StoreQueuesTheModeSequenceAndIgnoresOtherModes)
{
    make();
    struct Case {
        const char* mode;
        std::vector<std::string> commands;
    };
    // The mode is matched exactly, case included: "od", an empty mode and an unknown one must send
    // nothing at all, not even the pin_down that opens the sequence.
    for (const Case& c :
         {Case{"OD", {"pin_down", "set_OD_output_mode", "output_mode_store", "set_OD_output_mode", "pin_up"}},
          Case{"5V", {"pin_down", "set_5V_output_mode", "output_mode_store", "set_5V_output_mode", "pin_up"}},
          Case{"3V", {}}, Case{"", {}}, Case{"od", {}}}) {
        hardware.duties.clear();
        GCodeCommand store = command("BLTOUCH_STORE", {{"MODE", c.mode}});
        probe->cmd_BLTOUCH_STORE(store);
        EXPECT_EQ(hardware.pulses(), pulses_of(c.commands)) << c.mode;
        // Every command of the sequence keeps the shortest window.
        for (size_t i = 0; i + 1 < hardware.duties.size(); i += 2)
            EXPECT_NEAR(hardware.duties[i + 1].time - hardware.duties[i].time, 0.1, 1e-9) << c.mode;
    }
}

TEST_F(BLTouchTest, DebugSendsAnyTableCommandForThePinMoveTime)
{
    make("pin_move_time: 0.5\n");
    struct Case {
        const char* command;
        bool sent;
    };
    for (const Case& c : {Case{"self_test", true}, Case{"reset", true}, Case{"output_mode_store", true},
                          Case{"", false}, Case{"SELF_TEST", false}, Case{"explode", false}}) {
        hardware.duties.clear();
        // The queue end is set back to 10 for each case, but the probe's next command time keeps
        // growing: after the first command it is 10.5. That is why the last check is relative to
        // the recorded start and not to 10.
        toolhead.end_time = 10.0;
        GCodeCommand debug = command("BLTOUCH_DEBUG", {{"COMMAND", c.command}});
        probe->cmd_BLTOUCH_DEBUG(debug);
        if (!c.sent) {
            EXPECT_TRUE(hardware.duties.empty()) << c.command;
            continue;
        }
        ASSERT_EQ(hardware.duties.size(), 2u) << c.command;
        EXPECT_DOUBLE_EQ(hardware.duties[0].duty, duty_of(c.command));
        // The configured 0.5 s less the 0.1 s gap leaves 0.4 s, exactly twenty cycles.
        EXPECT_NEAR(hardware.duties[1].time - hardware.duties[0].time, 0.4, 1e-9) << c.command;
        // The tool head waits for the command before its next move.
        EXPECT_NEAR(toolhead.end_time, hardware.duties[0].time + 0.5, 1e-9) << c.command;
    }
}

// When every sample stows, the state stays OFF and each probe deploys and raises the pin itself.
// Otherwise begin_series sets FIRST, the first probe deploys and turns it to ON, later probes
// leave the pin down, and end_series raises it.
TEST_F(BLTouchTest, SeriesStatesDecideWhenThePinDeploysAndStows)
{
    struct Case {
        bool stow_each;
        std::vector<std::string> states;  // after begin, probe 1, probe 2, end
        std::vector<std::string> commands;
    };
    for (const Case& c :
         {Case{true, {"OFF", "OFF", "OFF", "OFF"}, {"pin_down", "pin_up", "pin_down", "pin_up"}},
          Case{false, {"FIRST", "ON", "ON", "OFF"}, {"pin_down", "pin_up"}}}) {
        hardware = RecordingHardware{};
        // More answers than either case uses, so no check fails and no retry adds reset and pin_up
        // pulses to the expected lists.
        hardware.answers.assign(8, true);
        config = ConfigFile("");
        // Turning this option off skips the touch mode check on deployment, which would otherwise
        // add its own pulses and an awaited 1 to the records compared below.
        make(std::string("pin_up_touch_mode_reports_triggered: false\nstow_on_each_sample: ") +
             (c.stow_each ? "true" : "false") + "\n");
        std::vector<std::string> states;
        probe->begin_series();
        states.push_back(probe->series_state);
        for (int i = 0; i < 2; ++i) {
            probe->before_probe(nullptr);
            probe->after_probe(nullptr);
            states.push_back(probe->series_state);
        }
        probe->end_series();
        states.push_back(probe->series_state);
        EXPECT_EQ(states, c.states) << c.stow_each;
        EXPECT_EQ(hardware.pulses(), pulses_of(c.commands)) << c.stow_each;
        // Each stow is checked: the sensor must read not triggered.
        EXPECT_EQ(hardware.awaited, std::vector<int>(c.commands.size() / 2, 0)) << c.stow_each;
    }
}

TEST_F(BLTouchTest, TouchModeDeploysIntoTouchMode)
{
    // The second option keeps the touch mode check out of the way, so the touch_mode pulse seen
    // here comes from the deployment itself.
    make("probe_with_touch_mode: true\npin_up_touch_mode_reports_triggered: false\n");
    probe->lower_probe();
    EXPECT_EQ(hardware.pulses(), pulses_of({"pin_down", "touch_mode"}));
}

TEST_F(BLTouchTest, ARaisedCheckThatFailsRetriesThreeTimesWhileTheHostRuns)
{
    make();
    // Stands for any periodic host timer. If the check blocked instead of yielding to the reactor,
    // this one would not run during the wait.
    ReactorTimer* heater_check = core.printer.reactor()->add_timer(
        [this](double eventtime) {
            ++timer_runs;
            return eventtime + 0.5;
        },
        "heater_check", 0.0);
    ASSERT_NE(heater_check, nullptr);
    LogCapture log;
    testing::internal::CaptureStdout();
    probe->check_raised();
    std::string out = testing::internal::GetCapturedStdout();

    // The answers are empty, so every check fails and the attempts stop at three. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(hardware.awaited, (std::vector<int>{0, 0, 0}));
    // Each round waits two seconds of the clock, running the timers meanwhile.
    EXPECT_NEAR(clock, 106.0, 1e-9);
    EXPECT_EQ(passes, 24);
    // Six seconds at a period of 0.5 s give about twelve runs; the bound leaves room for one fewer
    // at the edges.
    EXPECT_GE(timer_runs, 11);
    // Equal first and last positions mean the message appears at most once. Both are npos when it
    // is missing, so the next check is needed to prove that it was printed.
    EXPECT_EQ(out.find("BLTouch failed to raise probe"), out.rfind("BLTouch failed to raise probe")) << out;
    EXPECT_NE(out.find("BLTouch failed to raise probe\n"), std::string::npos) << out;
    int notices = 0;
    for (const std::string& message : log.messages("gcode"))
        if (message.find("Failed to verify BLTouch probe is raised; retrying.") != std::string::npos)
            ++notices;
    // The third failure logs the retry notice too, even though no fourth check follows it.
    EXPECT_EQ(notices, 3);
    // Each round resets and raises the pin again.
    EXPECT_EQ(hardware.pulses(), pulses_of({"reset", "pin_up", "reset", "pin_up", "reset", "pin_up"}));
}

TEST_F(BLTouchTest, SensorChecksStopAtTheFirstSuccess)
{
    struct Case {
        std::vector<bool> answers;
        size_t checks;
    };
    // The last case succeeds on the final attempt allowed, which must still count as a success and
    // print no failure message.
    for (const Case& c : {Case{{true}, 1}, Case{{false, true}, 2}, Case{{false, false, true}, 3}}) {
        hardware = RecordingHardware{};
        hardware.answers = c.answers;
        config = ConfigFile("");
        make();
        testing::internal::CaptureStdout();
        probe->check_raised();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(hardware.awaited.size(), c.checks);
        EXPECT_EQ(out.find("failed to raise"), std::string::npos) << out;
    }
}

TEST_F(BLTouchTest, ChecksAreSkippedWhenThePinReportsNothing)
{
    make("pin_up_reports_not_triggered: false\npin_up_touch_mode_reports_triggered: false\n");
    // No answers are set, so a check that did reach the hardware would fail, retry and show up in
    // the awaited list.
    probe->check_raised();
    probe->check_touch_mode();
    EXPECT_TRUE(hardware.awaited.empty());
    // A probe that reports triggered while up is reset before it is raised.
    hardware.now_print_time = 0.0;
    probe->raise_probe();
    EXPECT_EQ(hardware.pulses(), pulses_of({"reset", "pin_up"}));
}

TEST_F(BLTouchTest, TheTouchModeCheckRunsOncePerFiveMinutesOfPrintTime)
{
    make();
    hardware.answers.assign(4, true);
    toolhead.end_time = 10.0;
    probe->check_touch_mode();
    EXPECT_EQ(hardware.awaited, (std::vector<int>{1}));
    // The queue end of 10 plus 300 s. The mark is taken from print time, not from the clock that
    // the wait uses.
    EXPECT_NEAR(probe->next_test_time(), 310.0, 1e-9);
    EXPECT_EQ(hardware.pulses(), pulses_of({"pin_up", "touch_mode"}));
    // A deployment before the next test time skips the check and puts the
    // next one five minutes after itself: probes in a row are checked once.
    toolhead.end_time = 200.0;
    probe->check_touch_mode();
    EXPECT_EQ(hardware.awaited.size(), 1u);
    EXPECT_NEAR(probe->next_test_time(), 500.0, 1e-9);
    // Past the first mark of 310 but before 500, so the check is skipped again and the mark moves
    // on to 620. Only the 700 used next lies beyond it.
    toolhead.end_time = 320.0;
    probe->check_touch_mode();
    EXPECT_EQ(hardware.awaited.size(), 1u);
    toolhead.end_time = 700.0;
    probe->check_touch_mode();
    EXPECT_EQ(hardware.awaited.size(), 2u);
}

TEST_F(BLTouchTest, ATouchModeCheckThatNeverSucceedsLeavesTheNextDeploymentToCheckAgain)
{
    make();
    LogCapture log;
    testing::internal::CaptureStdout();
    probe->check_touch_mode();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(hardware.awaited, (std::vector<int>{1, 1, 1}));
    EXPECT_NE(out.find("BLTouch failed to verify sensor state\n"), std::string::npos) << out;
    // Failure must leave the mark at its initial 0. Setting it as a success does would let the
    // next five minutes of deployments go unchecked.
    EXPECT_EQ(probe->next_test_time(), 0.0);
    int notices = 0;
    for (const std::string& message : log.messages("gcode"))
        if (message.find("BLTouch failed to verify sensor state; retrying.") != std::string::npos)
            ++notices;
    EXPECT_EQ(notices, 3);
}

TEST_F(BLTouchTest, OpeningSetsTheOutputModeRaisesAndChecks)
{
    struct Case {
        const char* mode;
        std::vector<std::string> commands;
    };
    // An empty or unknown mode sends no mode command, but the pin is still raised and the raise is
    // still checked.
    for (const Case& c : {Case{"5V", {"set_5V_output_mode", "pin_up"}}, Case{"OD", {"set_OD_output_mode", "pin_up"}},
                          Case{"", {"pin_up"}}, Case{"12V", {"pin_up"}}}) {
        hardware = RecordingHardware{};
        hardware.answers = {true};
        hardware.now_print_time = 3.0;
        config = ConfigFile("");
        make(std::string("set_output_mode: ") + c.mode + "\n");
        testing::internal::CaptureStdout();
        probe->on_open();
        // The text is not needed, but the capture has to be ended before the next round starts
        // another, since GoogleTest allows only one at a time.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(hardware.pulses(), pulses_of(c.commands)) << c.mode;
        // The first command starts after the start-up delay.
        ASSERT_FALSE(hardware.duties.empty());
        // This is 0.3 s past the clock's 3.0, more than the 0.1 s lead that align_to_mcu_clock
        // gives on its own.
        EXPECT_NEAR(hardware.duties[0].time, 3.3, 1e-9) << c.mode;
        EXPECT_EQ(hardware.awaited, (std::vector<int>{0})) << c.mode;
    }
}

TEST_F(BLTouchTest, OptionsKeepTheirDefaults)
{
    make("z_offset: 1.25\n");
    // 1.25 is exact in binary, so it passes through float unchanged and the double comparison on
    // the next line can be just as strict.
    EXPECT_FLOAT_EQ(probe->z_offset, 1.25f);
    EXPECT_DOUBLE_EQ(probe->trigger_z(), 1.25);
    EXPECT_TRUE(probe->stow_on_each_sample);
    EXPECT_DOUBLE_EQ(probe->pin_move_time(), 0.68);
    EXPECT_EQ(probe->series_state, "OFF");
    // Destroys the first probe before its config is replaced, so the second starts from an empty
    // section and shows the default offset.
    probe.reset();
    config = ConfigFile("");
    make();
    EXPECT_EQ(probe->z_offset, 0.0f);
}

} // namespace

namespace {

TEST_F(BLTouchTest, AShutdownEndsTheWaitOfACheck)
{
    make();
    core.printer.bind_host_thread();
    core.printer.enter_shutdown_with_reason("test");
    ASSERT_TRUE(core.printer.shutdown_pending_or_entered());
    // A failing answer would normally lead into the timed wait. With the shutdown already entered
    // the call must return false without a single pass, leaving the clock at its starting value.
    hardware.answers = {false};
    EXPECT_FALSE(probe->await_endstop_state(false));
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(clock, 100.0);
}

} // namespace
