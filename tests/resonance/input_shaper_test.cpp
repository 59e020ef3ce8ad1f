// The input shaper module on a tool head with real kinematics over an MCU
// without a link: the options, the wrapping of the X/Y steppers when the
// printer connects (a Z stepper keeps its own solver, the MCU positions
// stay), the window reported to the tool head, SET_INPUT_SHAPER and M593,
// and switching shaping off and on.
#include "resonance/input_shaper.h"

#include "host/gcode_dispatch.h"
#include "host/reactor.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/kinematics.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "resonance/modules.h"
#include "steps/itersolve.h"
#include "steps/kin_shaper.h"
#include "tests/motion/kinematics_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds the configuration text for one machine. The [input_shaper] header comes last, so whatever
// is in shaper_options lands in that section; an empty string leaves the section present with its
// defaults.
std::string machine(const std::string& kinematics, const std::string& shaper_options)
{
    return "[printer]\nkinematics: " + kinematics +
           "\nmax_velocity: 300\nmax_accel: 3000\nmax_z_velocity: 5\nmax_z_accel: 100\n\n" +
           axis_section("stepper_x", 1, "position_endstop: 0\nposition_max: 200") +
           axis_section("stepper_y", 2, "position_endstop: 0\nposition_max: 200") +
           axis_section("stepper_z", 3, "position_endstop: 0\nposition_max: 100") + "[input_shaper]\n" +
           shaper_options + "\n";
}

// X is given a frequency but no type, so it runs on the default mzv, while Y is explicitly ei. The
// different types and frequencies let a test notice when the two axes are swapped.
const char* const SHAPED = "shaper_freq_x: 50\nshaper_freq_y: 40\nshaper_type_y: ei\n";

// A machine that a test can build from option text, either as the base of the fixture or as a
// local object, one per table row. Call build_with first: the other methods use the tool head,
// dispatcher and shaper it sets up.
struct ShaperMachine : KinematicsBench<Kinematics> {
    InputShaper* shaper = nullptr;

    // The tool head and kinematics of the sections, a ready dispatcher and
    // the module of "input_shaper"; connected unless asked otherwise.
    void build_with(const std::string& kinematics, const std::string& shaper_options, bool connect = true)
    {
        // The order matters here: the configuration and printer come first, then the reactor and
        // the dispatcher that run() sends its lines through, then the tool head with its
        // kinematics, whose rails supply the steppers the shaper wraps on connecting.
        start("[mcu]\n\n" + machine(kinematics, shaper_options));
        printer.set_reactor(printer.make<Reactor>());
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        toolhead = std::make_unique<ToolHead>(printer, "printer");
        printer.set_toolhead(toolhead.get());
        toolhead->create_kinematics("printer");
        ModuleRef made = load_input_shaper(printer, "input_shaper");
        // The cast relies on load_input_shaper having made the object as an InputShaper.
        // Registering it by hand under the section's name comes before the lookup on the next
        // line.
        printer.register_module("input_shaper", static_cast<InputShaper*>(made.object()));
        shaper = find_input_shaper(printer);
        ASSERT_NE(shaper, nullptr);
        printer.emit_event("start");
        // Connecting is what wraps the steppers. Passing connect = false leaves them with their
        // own solvers, so a test can record the state beforehand and call handle_connect itself.
        if (connect)
            shaper->handle_connect();
    }
    // Gives the first stepper of a rail, with axis 0, 1 and 2 standing for the X, Y and Z rails.
    // The index is not checked, and build_with must have created the kinematics.
    DSP_motor* stepper(int axis) { return toolhead->kinematics()->rails[static_cast<size_t>(axis)]->get_steppers()[0]; }
    void run(const std::string& line) { printer.gcode()->run_gcode_text(line); }

    // One snapshot of both axes' shaping values. Equality is exact, also for the doubles, so a
    // value has to come through option or command parsing without any rounding of its own.
    struct Settings {
        int type_x, type_y;
        double freq_x, freq_y, damping_x, damping_y;
        bool operator==(const Settings& o) const
        {
            return type_x == o.type_x && type_y == o.type_y && freq_x == o.freq_x && freq_y == o.freq_y &&
                   damping_x == o.damping_x && damping_y == o.damping_y;
        }
    };
    Settings settings() const
    {
        // This is aggregate initialisation, so the order must match the fields of Settings: both
        // types, both frequencies, then both damping ratios. Several neighbours share a type, and
        // a swapped pair would still compile.
        return {shaper->shaper_type_x(),   shaper->shaper_type_y(),     shaper->shaper_freq_x(),
                shaper->shaper_freq_y(),   shaper->damping_ratio_x(),   shaper->damping_ratio_y()};
    }
    // Sets all six values directly, without going through G-code parsing, which makes it suitable
    // for putting a known state back between table rows.
    void update_shaping(const Settings& s)
    {
        shaper->update_shaping(s.type_x, s.type_y, s.freq_x, s.freq_y, s.damping_x, s.damping_y);
    }
    // Every wrapper's trains follow the settings.
    void expect_trains_follow_settings()
    {
        Settings s = settings();
        for (shaper_kin* sk : shaper->shaped_solvers()) {
            // The expected trains are computed on a copy, so the live wrapper is not altered by
            // the check. Both sides come from the same calculation with the same inputs, which is
            // why the pulse times can be compared exactly.
            shaper_kin expected = *sk;
            shaper_kin_set_params(&expected, s.type_x, s.type_y, s.freq_x, s.freq_y, s.damping_x, s.damping_y);
            EXPECT_EQ(sk->pulses_x.count, expected.pulses_x.count);
            EXPECT_EQ(sk->pulses_y.count, expected.pulses_y.count);
            for (int i = 0; i < expected.pulses_x.count; ++i)
                EXPECT_EQ(sk->pulses_x.pulses[i].time, expected.pulses_x.pulses[i].time);
            for (int i = 0; i < expected.pulses_y.count; ++i)
                EXPECT_EQ(sk->pulses_y.pulses[i].time, expected.pulses_y.pulses[i].time);
        }
    }
};

// Lets gtest print readable values when a comparison of Settings fails, for example "50/40 Hz
// 0.1/0.1" for the frequencies and damping ratios, after the two numeric types.
std::ostream& operator<<(std::ostream& out, const ShaperMachine::Settings& s)
{
    return out << s.type_x << "/" << s.type_y << " " << s.freq_x << "/" << s.freq_y << " Hz " << s.damping_x << "/"
               << s.damping_y;
}

// Tests on this fixture use the machine's members directly and build one machine each. Tests that
// need a new machine for each table row use TEST and a local ShaperMachine instead.
struct InputShaperTest : ::testing::Test, ShaperMachine {};

}  // namespace

TEST(InputShaperOptions, TheSectionSetsTypesFrequenciesAndDampingRatios)
{
    // The rows show the precedence of the options: shaper_type sets both axes and a per-axis type
    // then overrides it, so zvd with shaper_type_y 2hump_ei gives zvd on X and 2hump_ei on Y.
    // Without options both axes get mzv, 0 Hz and a ratio of 0.1.
    struct Case {
        const char* options;
        ShaperMachine::Settings expected;
        const char* report;  // on standard output, "" for none
    } cases[] = {
        {"", {SHAPER_MZV, SHAPER_MZV, 0, 0, 0.1, 0.1}, ""},
        {"shaper_type: ei\nshaper_freq_x: 41.5\ndamping_ratio_y: 0.2\n", {SHAPER_EI, SHAPER_EI, 41.5, 0, 0.1, 0.2}, ""},
        {"shaper_type: zvd\nshaper_type_y: 2hump_ei\n", {SHAPER_ZVD, SHAPER_2HUMP_EI, 0, 0, 0.1, 0.1}, ""},
        // Names are matched exactly; outside the table the axis gets zv.
        {"shaper_type: MZV\nshaper_type_y: 3hump_ei\n", {SHAPER_ZV, SHAPER_3HUMP_EI, 0, 0, 0.1, 0.1}, ""},
        // Outside its limits a value is reported and used all the same.
        {"shaper_freq_y: -3\n", {SHAPER_MZV, SHAPER_MZV, 0, -3, 0.1, 0.1},
         "error on input_shaper: shaper_freq_y must have minimum of 0"},
        {"damping_ratio_x: 1.5\nshaper_freq_x: 50\n", {SHAPER_MZV, SHAPER_MZV, 50, 0, 1.5, 0.1},
         "error on input_shaper: damping_ratio_x must have maximum of 1"},
        // A ratio of exactly 1 passes the limits but has no pulse train.
        {"damping_ratio_y: 1\n", {SHAPER_MZV, SHAPER_MZV, 0, 0, 0.1, 1.0},
         "input_shaper: damping ratio 1 of Y has no pulse train: Y is not shaped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Options are read while the module is built, so each row needs its own machine.
        ShaperMachine m;
        ::testing::internal::CaptureStdout();
        m.build_with("cartesian", c.options);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.settings(), c.expected);
        if (*c.report != '\0') {
            EXPECT_NE(out.find(c.report), std::string::npos) << out;
        } else {
            // A row without a report demands silence: the module's name may not appear anywhere in
            // the output, which catches unexpected warnings too.
            EXPECT_EQ(out.find("input_shaper"), std::string::npos) << out;
        }
        m.expect_trains_follow_settings();
    }
}

TEST(InputShaperOptions, AnAxisWhoseDampingHasNoTrainIsLeftUnshapedNotNaN)
{
    ShaperMachine m;
    ::testing::internal::CaptureStdout();
    m.build_with("cartesian", "shaper_freq_x: 50\nshaper_freq_y: 50\ndamping_ratio_x: 1.5\n");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("damping_ratio_x must have maximum of 1"), std::string::npos) << out;
    EXPECT_NE(out.find("X is not shaped"), std::string::npos) << out;
    // An axis without a train is still wrapped. Being unshaped shows in its pulse count of 0, not
    // in a missing wrapper, while Y keeps the three pulses of mzv.
    ASSERT_EQ(m.shaper->shaped_solvers().size(), 2u);
    EXPECT_EQ(m.shaper->shaped_solvers()[0]->pulses_x.count, 0);
    EXPECT_EQ(m.shaper->shaped_solvers()[1]->pulses_y.count, 3);
    // The window is Y's alone, and an X position stays a number.
    EXPECT_DOUBLE_EQ(m.shaper->scan_window(), shaper_kin_calc_window(SHAPER_MZV, 50, 0.1));
    // With no pulses the X wrapper passes the position through, so X = 12.5 comes back as 12.5
    // whatever Y is.
    EXPECT_DOUBLE_EQ(m.stepper(0)->position_for(12.5, 3, 0), 12.5);
}

TEST(InputShaperConnect, TheXAndYSteppersAreWrappedAndZKeepsItsOwnSolver)
{
    // On a cartesian machine each stepper depends on one axis and gets that axis's function. On
    // corexy both steppers depend on X and Y together, so both need the function that shapes the
    // two axes.
    struct Case {
        const char* kinematics;
        step_position_fn x, y;
    } cases[] = {
        {"cartesian", shaper_kin_calc_x, shaper_kin_calc_y},
        {"corexy", shaper_kin_calc_xy, shaper_kin_calc_xy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinematics);
        ShaperMachine m;
        // Built unconnected so that the step counts and original solvers can be recorded before
        // the wrapping. The position set next is away from zero, so a count lost or recomputed by
        // the wrapping would show.
        m.build_with(c.kinematics, SHAPED, false);
        m.kin().set_position({10, 20, 5, 0}, {});
        std::vector<int64_t> before;
        std::vector<step_solver*> own;
        for (int axis = 0; axis < 3; ++axis) {
            before.push_back(m.stepper(axis)->step_count());
            own.push_back(m.stepper(axis)->solver());
        }
        m.shaper->handle_connect();
        ASSERT_EQ(m.shaper->shaped_solvers().size(), 2u);
        // The wrappers and the inner solvers are listed in the same order, X then Y. Each stepper
        // must now point at its wrapper, and the wrapper at the solver the stepper had before.
        EXPECT_EQ(m.shaper->inner_solvers(), (std::vector<step_solver*>{own[0], own[1]}));
        EXPECT_EQ(m.stepper(0)->solver(), &m.shaper->shaped_solvers()[0]->solver);
        EXPECT_EQ(m.stepper(1)->solver(), &m.shaper->shaped_solvers()[1]->solver);
        EXPECT_EQ(m.stepper(0)->solver()->position_fn, c.x);
        EXPECT_EQ(m.stepper(1)->solver()->position_fn, c.y);
        EXPECT_EQ(m.stepper(2)->solver(), own[2]);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(m.stepper(axis)->step_count(), before[static_cast<size_t>(axis)]) << axis;
        // A new position goes through the wrappers to the inner solvers.
        m.kin().set_position({30, 7, 2, 0}, {});
        // The first corexy stepper follows X + Y, so 30 and 7 give 37; the cartesian one follows X
        // alone and gives 30.
        EXPECT_NEAR(m.stepper(0)->commanded_position(), std::string(c.kinematics) == "corexy" ? 37 : 30, 1e-9);
        EXPECT_NEAR(m.stepper(2)->commanded_position(), 2, 1e-9);
        m.expect_trains_follow_settings();
        // Connected again, the steppers keep their one wrapper each.
        m.shaper->handle_connect();
        ASSERT_EQ(m.shaper->shaped_solvers().size(), 2u);
        EXPECT_EQ(m.stepper(0)->solver(), &m.shaper->shaped_solvers()[0]->solver);
        // The inner solver must still be the original one. Were the wrapper itself wrapped on a
        // second connect, this pointer would lead to a wrapper and the axis would be shaped twice.
        EXPECT_EQ(m.shaper->shaped_solvers()[0]->inner, own[0]);
    }
}

TEST_F(InputShaperTest, TheToolHeadLooksAsFarAsTheLargerAxisWindow)
{
    build_with("cartesian", SHAPED);
    const double x = shaper_kin_calc_window(SHAPER_MZV, 50, 0.1);
    const double y = shaper_kin_calc_window(SHAPER_EI, 40, 0.1);
    // Makes sure Y's window really is the larger one; otherwise the checks below could not tell
    // the maximum from X's window.
    ASSERT_GT(y, x);
    EXPECT_DOUBLE_EQ(shaper->scan_window(), y);
    // The tool head holds a single entry for the shaper, the larger window, and adds its own
    // margin to get the delay.
    EXPECT_EQ(toolhead->scan_times(), std::vector<double>{y});
    EXPECT_DOUBLE_EQ(toolhead->scan_delay(), y + ToolHead::SCAN_MARGIN);
    // The new window replaces the old one, and none is reported unshaped.
    run("SET_INPUT_SHAPER SHAPER_FREQ_Y=20");
    // Lowering Y to 20 Hz must leave one entry, not the old and new windows side by side, as a
    // stale entry would keep influencing the delay.
    EXPECT_EQ(toolhead->scan_times(), std::vector<double>{shaper_kin_calc_window(SHAPER_EI, 20, 0.1)});
    run("SET_INPUT_SHAPER SHAPER_FREQ_X=0 SHAPER_FREQ_Y=0");
    EXPECT_EQ(shaper->scan_window(), 0.0);
    // With both frequencies at 0 the entry is removed rather than kept as a window of zero length.
    EXPECT_TRUE(toolhead->scan_times().empty());
}

TEST_F(InputShaperTest, SetInputShaperAndM593)
{
    build_with("cartesian", SHAPED);
    const Settings configured{SHAPER_MZV, SHAPER_EI, 50, 40, 0.1, 0.1};
    ASSERT_EQ(settings(), configured);
    // A recognised SHAPER_TYPE wins over the per-axis types. An unknown one is ignored, so MZV
    // with SHAPER_TYPE_X=zvd changes X alone, whereas the configuration turns an unknown name into
    // zv. Numbers outside their limits also differ: the command reports them and keeps the old
    // settings, the configuration uses them.
    struct Case {
        const char* line;
        Settings expected;
        const char* report;
    } cases[] = {
        {"SET_INPUT_SHAPER SHAPER_TYPE=ei", {SHAPER_EI, SHAPER_EI, 50, 40, 0.1, 0.1}, ""},
        {"SET_INPUT_SHAPER SHAPER_TYPE_X=zv SHAPER_TYPE_Y=3hump_ei",
         {SHAPER_ZV, SHAPER_3HUMP_EI, 50, 40, 0.1, 0.1},
         ""},
        {"SET_INPUT_SHAPER SHAPER_TYPE_X=zv SHAPER_TYPE_Y=3hump_ei SHAPER_TYPE=mzv",
         {SHAPER_MZV, SHAPER_MZV, 50, 40, 0.1, 0.1}, ""},
        {"SET_INPUT_SHAPER SHAPER_TYPE=abc", configured, ""},
        {"SET_INPUT_SHAPER SHAPER_TYPE=MZV SHAPER_TYPE_X=zvd", {SHAPER_ZVD, SHAPER_EI, 50, 40, 0.1, 0.1}, ""},
        {"SET_INPUT_SHAPER SHAPER_FREQ_X=33.5 SHAPER_FREQ_Y=0 DAMPING_RATIO_Y=0.25",
         {SHAPER_MZV, SHAPER_EI, 33.5, 0, 0.1, 0.25}, ""},
        {"SET_INPUT_SHAPER DAMPING_RATIO_X=1.5", configured, "DAMPING_RATIO_Xmust have maximum of 1"},
        {"SET_INPUT_SHAPER SHAPER_FREQ_X=-1", configured, "SHAPER_FREQ_Xmust have minimum of 0"},
        // Within the limits, but no train: kept, and X is not shaped.
        {"SET_INPUT_SHAPER DAMPING_RATIO_X=1", {SHAPER_MZV, SHAPER_EI, 50, 40, 1.0, 0.1}, "X is not shaped"},
        // A malformed number fails the command before anything changes.
        {"SET_INPUT_SHAPER SHAPER_TYPE=zv SHAPER_FREQ_X=fast", configured, ""},
        // Its line is split into letters: the named parameters never arrive.
        {"M593 SHAPER_FREQ_X=40", configured, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Every row starts from the same settings, so rows do not depend on each other. The reset
        // happens before the capture, which keeps its output out of the text searched below.
        update_shaping(configured);
        ::testing::internal::CaptureStdout();
        run(c.line);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(settings(), c.expected);
        if (*c.report != '\0') {
            EXPECT_NE(out.find(c.report), std::string::npos) << out;
        }
        expect_trains_follow_settings();
    }
    run("SET_INPUT_SHAPER DAMPING_RATIO_X=1");
    EXPECT_EQ(shaper->shaped_solvers()[0]->pulses_x.count, 0);
    EXPECT_DOUBLE_EQ(shaper->scan_window(), shaper_kin_calc_window(SHAPER_EI, 40, 0.1));
}

TEST_F(InputShaperTest, ShapingOffAndOn)
{
    build_with("cartesian", SHAPED);
    // Switching off parks the frequencies and sets them to 0. The types and damping ratios stay,
    // and the wrappers remain in place with empty trains.
    shaper->shaping_off();
    EXPECT_EQ(shaper->shaper_freq_x(), 0.0);
    EXPECT_EQ(shaper->shaper_freq_y(), 0.0);
    EXPECT_EQ(shaper->scan_window(), 0.0);
    EXPECT_EQ(shaper->shaped_solvers()[0]->pulses_x.count, 0);
    // A second off keeps what the first parked; a change in between works
    // on the zeroed settings and is overridden by the restore.
    shaper->shaping_off();
    run("SET_INPUT_SHAPER SHAPER_TYPE=zvd");
    // Returns true because there were frequencies to put back. Only those are restored: 50 and 40
    // Hz return, while the zvd chosen in between stays.
    EXPECT_TRUE(shaper->shaping_on());
    EXPECT_EQ(settings(), (Settings{SHAPER_ZVD, SHAPER_ZVD, 50, 40, 0.1, 0.1}));
    EXPECT_EQ(shaper->shaped_solvers()[0]->pulses_x.count, 3);
    EXPECT_DOUBLE_EQ(shaper->scan_window(), shaper_kin_calc_window(SHAPER_ZVD, 40, 0.1));
    // The first call used up what was parked, so a repeated one returns false and changes nothing.
    EXPECT_FALSE(shaper->shaping_on());
    EXPECT_EQ(settings(), (Settings{SHAPER_ZVD, SHAPER_ZVD, 50, 40, 0.1, 0.1}));
}

TEST_F(InputShaperTest, WithoutFrequenciesOffStoresZerosAndOnRestoresNothing)
{
    build_with("cartesian", "");
    // The steppers are wrapped all the same, shaping nothing.
    EXPECT_EQ(shaper->shaped_solvers().size(), 2u);
    EXPECT_EQ(shaper->scan_window(), 0.0);
    shaper->shaping_off();
    // Parked zeros count as nothing to restore, so the result is false even though shaping_off was
    // called before.
    EXPECT_FALSE(shaper->shaping_on());
    EXPECT_EQ(settings(), (Settings{SHAPER_MZV, SHAPER_MZV, 0, 0, 0.1, 0.1}));
}
