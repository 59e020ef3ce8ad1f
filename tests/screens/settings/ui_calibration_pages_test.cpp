// The auto-levelling, vibration compensation, PID and module calibration
// pages on the fake clock: what each sends, how it follows the host's
// progress, and the faults it owns.
#include "screens/settings/ui_autolevel.h"
#include "screens/settings/ui_calib.h"
#include "screens/settings/ui_pid.h"
#include "screens/ui_settings.h"
#include "screens/settings/ui_vibration.h"

#include "probing/auto_leveling.h"
#include "probing/probe_listeners.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/screens/ui_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// Each test puts a page on a fake clock, feeds it host state or event codes, runs a few UI passes,
// then reads back widgets, popups and queued G-code. The levelling state and the target spot live
// in two static records that replacement hooks read and write, so a test steers a page by
// assigning to a record. Reading the sent G-code also empties it, which is why many tests read it
// once and drop the result before the step they check. The shared fixture installs the hooks and
// puts the real ones back, and the PID and module fixtures build on it by opening their page
// first.
constexpr const char* INCOMPLETE = "S:/app/resources/images/common_incomplete.png";
constexpr const char* AFOOT = "S:/app/resources/images/common_afoot.png";
constexpr const char* COMPLETE = "S:/app/resources/images/common_complete.png";

// The levelling machine's state names as the test sets them.
struct FakeMachine {
    // Both names point at string literals and are not owned. A null previous name stands for a
    // machine that has not changed state yet.
    const char* now = nullptr;
    const char* before = nullptr;
};
// The hooks are plain function pointers, so their lambdas cannot capture the fixture; a static
// behind a function gives them something to reach. It outlives a test, so the fixture resets it.
FakeMachine& machine()
{
    static FakeMachine m;
    return m;
}

// What the page asked of the call table's target-spot slots.
struct FakeSpot {
    // X starts 4.5 above the base of 66 that the fixture sets, so one 1 mm step right runs into
    // the limit of 71. Y starts exactly on its base of 250.
    double x = 70.5, y = 250.0;
    Lines calls;
};
FakeSpot& spot()
{
    static FakeSpot s;
    return s;
}

// Two decimals make recorded calls comparable as text: 70.9 gives "set_x 70.90", and the tiny
// binary error left by repeated steps disappears.
std::string number(const char* what, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %.2f", what, value);
    return text;
}

// Empties the inbox, oldest line first, so a second call returns just what arrived in between. An
// empty inbox gives an empty list.
Lines take(HostInbox<std::string>& inbox)
{
    Lines lines;
    std::string line;
    while (inbox.pop_front(&line))
        lines.push_back(line);
    return lines;
}

struct CalibrationPages : UiPopupFixture {
    CalibrationPages()
    {
        // These resets come before the hooks are installed, so no hook can hand out a state or
        // spot left by the previous test.
        machine() = FakeMachine{};
        spot() = FakeSpot{};
        // The name is looked up at every call, so assigning to the record is enough for the page
        // to see a new state on its next pass.
        ui_autolevel_state_name = [] { return machine().now; };
        ui_autolevel_prev_state_name = [] { return machine().before; };
        ui_printer_api.get_target_spot_x = [](double* x) { *x = spot().x; };
        ui_printer_api.get_target_spot_y = [](double* y) { *y = spot().y; };
        // The setters log the value but leave the record's x and y alone. What the getters return
        // therefore changes only when a test assigns it, which keeps "saved spot" and "spot sent
        // by the page" apart.
        ui_printer_api.set_target_spot_x = [](const double* x) { spot().calls.push_back(number("set_x", *x)); };
        ui_printer_api.set_target_spot_y = [](const double* y) { spot().calls.push_back(number("set_y", *y)); };
        ui_printer_api.save_target_spot = [] { spot().calls.push_back("save"); };
        ui_printer_api.load_target_spot = [] { spot().calls.push_back("load"); };
        ui_printer_api.probe_target_spot = [] { spot().calls.push_back("probe"); };
        ui_printer_api.abort_motion = [] {};
        // The bases are the centre of the allowed range. With 5 mm either way the tests expect x
        // to stop at 71 and y at 245.
        ui_settings.ui_target_spot_x_base = 66;
        ui_settings.ui_target_spot_y_base = 250;
        highest_priority_command_queue.clear();
    }
    ~CalibrationPages() override
    {
        highest_priority_command_queue.clear();
        // The hooks are globals, so without this the next test would still be running on this
        // fixture's lambdas.
        ui_autolevel_state_name = auto_leveling_get_state_name;
        ui_autolevel_prev_state_name = auto_leveling_get_prev_state_name;
        register_ui_callbacks();
    }
    // Moves the clock on after the press but runs no screen pass. A test that expects a host event
    // or a popup to be handled must call passes() as well.
    void tap(lv_obj_t* obj)
    {
        screens.ui.tap(obj);
        screens.ui.advance(10);
    }
    void passes(int n = 2)
    {
        for (int i = 0; i < n; ++i)
            screens.pass();
    }
    // A running total, not a count since the last call: compare a value taken before the action
    // with one taken after.
    int beeps() { return buzzer_record().requests; }
};

// ---- auto-levelling ---------------------------------------------------------

struct Markers {
    // One picture per step in page order: heating, cleaning, probing. Use the three constants
    // above, because expect_markers compares these pointers and not just the text.
    const char* pictures[3];
    bool finish;
};

void expect_markers(const Markers& m, const std::string& where)
{
    UiAutolevelWidgets w = ui_autolevel_widgets();
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(w.markers[i])), m.pictures[i]) << where << " step " << i;
        // The step in progress sits 5 pixels further left than the other two pictures, at 30
        // instead of 35. The step's number shows only under the incomplete picture, so it goes as
        // soon as the step starts.
        EXPECT_EQ(lv_obj_get_x(w.markers[i]), m.pictures[i] == AFOOT ? 30 : 35) << where << " step " << i;
        EXPECT_EQ(lv_obj_has_flag(w.numbers[i], LV_OBJ_FLAG_HIDDEN), m.pictures[i] != INCOMPLETE) << where;
    }
    EXPECT_EQ(lv_obj_has_flag(w.finish, LV_OBJ_FLAG_CLICKABLE), m.finish) << where;
    // The packed colour carries alpha in its top byte, so these values assume 32-bit colour.
    // Finish has to look enabled exactly when it can be clicked.
    EXPECT_EQ(lv_obj_get_style_bg_color(w.finish, LV_PART_MAIN).full, m.finish ? 0xFF438DFFu : 0xFF424242u) << where;
    EXPECT_EQ(lv_obj_get_style_text_color(w.finish_label, LV_PART_MAIN).full, m.finish ? 0xFFFFFFFFu : 0xFF8F8F8Fu)
        << where;
}

TEST_F(CalibrationPages, AutoLevelMarkersFollowTheMachineByStateName)
{
    screens.show("autolevel");
    EXPECT_EQ(ui_sent_gcode(), Lines{"G29"});
    expect_markers({{INCOMPLETE, INCOMPLETE, INCOMPLETE}, false}, "loaded");

    struct Case {
        const char* now;
        const char* before;
        Markers markers;
        uint32_t row_colours[3];
    };
    constexpr uint32_t G = 0xFF999999, W = 0xFFFFFFFF;
    // The rows run in order on one page load, and each builds on the markers left by the row
    // before. IDLE after PROBE_CALIBRA, for instance, expects the third step still afoot because
    // BED_MESH left it so. Reordering or removing rows changes what the later ones prove.
    const Case cases[] = {
        {"IDLE", nullptr, {{INCOMPLETE, INCOMPLETE, INCOMPLETE}, false}, {G, G, G}},  // no previous state yet
        {"RUN_HEAT", "IDLE", {{AFOOT, INCOMPLETE, INCOMPLETE}, false}, {W, G, G}},
        {"RUN_CLEAN", "RUN_HEAT", {{COMPLETE, AFOOT, INCOMPLETE}, false}, {W, W, G}},
        {"PROBE_CALIBRA", "RUN_CLEAN", {{COMPLETE, COMPLETE, AFOOT}, false}, {W, W, W}},
        {"HOME_Z", "PROBE_CALIBRA", {{COMPLETE, COMPLETE, AFOOT}, false}, {W, W, W}},  // other states change nothing
        {"BED_MESH", "HOME_Z", {{COMPLETE, COMPLETE, AFOOT}, false}, {W, W, W}},
        {"IDLE", "PROBE_CALIBRA", {{COMPLETE, COMPLETE, AFOOT}, false}, {W, W, W}},  // IDLE not after BED_MESH
        {"IDLE", "BED_MESH", {{COMPLETE, COMPLETE, COMPLETE}, true}, {W, W, W}},
    };
    for (const Case& c : cases) {
        machine() = FakeMachine{c.now, c.before};
        passes();
        std::string where = std::string(c.now) + " after " + (c.before ? c.before : "none");
        expect_markers(c.markers, where);
        // A row's labels turn white when its step starts and stay white once it is done, so the
        // colour tells reached from not reached, not running from finished.
        for (int i = 0; i < 3; ++i)
            for (lv_obj_t* label : ui_autolevel_widgets().labels[i])
                EXPECT_EQ(lv_obj_get_style_text_color(label, LV_PART_MAIN).full, c.row_colours[i]) << where;
    }
    EXPECT_EQ(ui_autolevel_free_reported, 1);

    // Finish leaves; loading the page again starts a new run from scratch.
    tap(ui_autolevel_widgets().finish);
    EXPECT_STREQ(screens.shown(), "main");
    // The finished state is in place before the page loads, so this also checks that the old run's
    // end does not fill in the new page's markers.
    machine() = FakeMachine{"IDLE", "BED_MESH"};
    screens.show("autolevel");
    EXPECT_EQ(ui_sent_gcode(), Lines{"G29"});
    expect_markers({{INCOMPLETE, INCOMPLETE, INCOMPLETE}, false}, "loaded again");
    // A state missed in between: probing shows the first two steps done.
    machine() = FakeMachine{"BED_MESH", "RUN_HEAT"};
    passes();
    expect_markers({{COMPLETE, COMPLETE, AFOOT}, false}, "probing after a missed state");
    machine() = FakeMachine{"RUN_HEAT", "IDLE"};
    passes();
    // The finished run left this at 1. It has to be back at 0 once the new run is heating, or the
    // end of that run could not be told from the last one.
    EXPECT_EQ(ui_autolevel_free_reported, 0) << "a new run reports free again";
}

// The host keeps the end of its last run until the next one starts: a page
// opened then shows nothing done until its own run is under way, and a run
// the printer's shutdown ends is not done.
TEST_F(CalibrationPages, AutoLevelShowsOnlyTheRunItStarted)
{
    machine() = FakeMachine{"IDLE", "BED_MESH"};
    screens.show("autolevel");
    passes(4);
    expect_markers({{INCOMPLETE, INCOMPLETE, INCOMPLETE}, false}, "an earlier run's end");
    machine() = FakeMachine{"RUN_HEAT", "IDLE"};
    passes();
    expect_markers({{AFOOT, INCOMPLETE, INCOMPLETE}, false}, "its own run");
    // The same pair of names that showed nothing done above now completes all three steps. The
    // difference is the RUN_HEAT seen in between, which marks the run as the page's own.
    machine() = FakeMachine{"IDLE", "BED_MESH"};
    passes();
    expect_markers({{COMPLETE, COMPLETE, COMPLETE}, true}, "its own run's end");
}

// The title's blue bar hangs 84 pixels below the title's top, centred.
TEST_F(CalibrationPages, AutoLevelTitleBarStandsUnderTheTitle)
{
    screens.show("autolevel");
    UiAutolevelWidgets w = ui_autolevel_widgets();
    // LVGL works out positions lazily, so coordinates read before this call could be stale.
    lv_obj_update_layout(w.root);
    lv_area_t bar, root;
    lv_obj_get_coords(w.title_bar, &bar);
    lv_obj_get_coords(w.root, &root);
    // The title's top is at 54, which puts the bar at 138. A 30 pixel bar centred on a 272 pixel
    // page starts at 121.
    EXPECT_EQ(bar.y1 - root.y1, 54 + 84);
    EXPECT_EQ(bar.x1 - root.x1, (272 - 30) / 2);
    EXPECT_EQ(lv_obj_get_height(w.title_bar), 4);
}

TEST_F(CalibrationPages, AutoLevelFinishCannotBePressedBeforeTheEnd)
{
    screens.show("autolevel");
    machine() = FakeMachine{"BED_MESH", "PROBE_CALIBRA"};
    passes();
    tap(ui_autolevel_widgets().finish);
    EXPECT_STREQ(screens.shown(), "autolevel");
}

TEST_F(CalibrationPages, ProbeFaultsLoadTheMainScreenWithTheirBox)
{
    struct Case {
        unsigned code;
        const char* message;  // null: ignored
    };
    const Case cases[] = {
        {1, "Auto leveling abnormal，please check leveling sensor and wiring"},
        {3, "The module is abnormal. Please calibrate the position of the nozzle and module"},
        {0, nullptr},
        {2, nullptr},
    };
    for (const Case& c : cases) {
        // Starting from a page other than main makes both outcomes visible: a fault moves to main,
        // an ignored code stays on move.
        screens.show("move");
        probe_notify_listeners(c.code);
        passes(3);
        if (c.message == nullptr) {
            EXPECT_STREQ(screens.shown(), "move") << c.code;
            EXPECT_EQ(ui_popup_ring_state().box, nullptr) << c.code;
            continue;
        }
        EXPECT_STREQ(screens.shown(), "main") << c.code;
        EXPECT_TRUE(box_shows(c.message)) << c.code;
        EXPECT_TRUE(box_shows(SWITCH_OFF_HINT)) << c.code;
        // The box must be gone before the next row, since the ignored codes expect no box at all.
        ui_popup_dismiss_all();
        passes();
    }
}

TEST_F(CalibrationPages, ProbeFaultWaitsWhileTheVibrationPageIsShown)
{
    screens.show("vibration");
    ui_sent_gcode();
    probe_notify_listeners(1);
    passes(3);
    EXPECT_STREQ(screens.shown(), "vibration");
    EXPECT_EQ(ui_popup_ring_state().box, nullptr);
    // No second notification is sent here: the fault raised on the vibration page was held, and it
    // acts once another page is shown.
    screens.show("move");
    passes(3);
    EXPECT_STREQ(screens.shown(), "main");
    EXPECT_TRUE(box_shows("Auto leveling abnormal，please check leveling sensor and wiring"));
}

// ---- vibration compensation -------------------------------------------------

TEST_F(CalibrationPages, VibrationPageFollowsTheResonanceCodes)
{
    struct Case {
        const char* what;
        std::vector<int> codes;
        const char* picture;   // null: the run ended on a fault
        bool hint_shown;
        lv_coord_t message_y;
        bool finish;
        const char* fault;
    };
    // Read as steps, code 5 changes the picture, shows the hint and moves the message from 272 to
    // 281, and code 7 enables Finish. Codes 4 and 6 alone change nothing visible. Codes 0 and 1
    // end the run with the X or Y fault, so those rows leave the picture null and their layout
    // values unused.
    const Case cases[] = {
        {"started", {2, 3}, "S:/app/resources/images/94.png", false, 272, false, nullptr},
        {"X done, first code only", {2, 3, 4}, "S:/app/resources/images/94.png", false, 272, false, nullptr},
        {"X done", {2, 3, 4, 5}, "S:/app/resources/images/214.png", true, 281, false, nullptr},
        {"Y first code", {2, 3, 4, 5, 6}, "S:/app/resources/images/214.png", true, 281, false, nullptr},
        {"complete", {2, 3, 4, 5, 6, 7}, "S:/app/resources/images/214.png", true, 281, true, nullptr},
        {"unknown codes are ignored", {2, 8, -1}, "S:/app/resources/images/94.png", false, 272, false, nullptr},
        {"X accelerometer failed", {2, 3, 0}, nullptr, false, 0, false,
         "The vibration compensation process abnormal. Please check the X-axis Accelerometer gyroscope module and "
         "wiring"},
        {"Y accelerometer failed", {2, 3, 4, 5, 1}, nullptr, false, 0, false,
         "The vibration compensation process abnormal. Please check the Y-axis Accelerometer gyroscope module and "
         "wiring"},
    };
    for (const Case& c : cases) {
        screens.show("vibration");
        // Showing the page starts the script, even when the row before left the same page open, so
        // every row begins with a fresh run.
        EXPECT_EQ(ui_sent_gcode(), Lines{"SHAPER_CALIBRATE_SCRIPT"}) << c.what;
        UiVibrationWidgets w = ui_vibration_widgets();
        // All of a row's codes are queued before the page runs, so the three passes have to work
        // through as many as six of them in order.
        for (int code : c.codes)
            ui_vibration_on_shaper_event(code);
        passes(3);
        if (c.fault != nullptr) {
            EXPECT_STREQ(screens.shown(), "main") << c.what;
            EXPECT_TRUE(box_shows(c.fault)) << c.what;
            EXPECT_TRUE(box_shows(SWITCH_OFF_HINT)) << c.what;
            ui_popup_dismiss_all();
            passes();
            continue;
        }
        EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(w.picture)), c.picture) << c.what;
        EXPECT_EQ(lv_obj_has_flag(w.hint, LV_OBJ_FLAG_HIDDEN), !c.hint_shown) << c.what;
        EXPECT_EQ(lv_obj_get_y(w.message), c.message_y) << c.what;
        EXPECT_EQ(lv_obj_has_flag(w.finish, LV_OBJ_FLAG_CLICKABLE), c.finish) << c.what;
        // Finish is tapped in the unfinished rows too, to show that the press is refused and not
        // merely that the flag is clear.
        tap(w.finish);
        EXPECT_STREQ(screens.shown(), c.finish ? "main" : "vibration") << c.what << ": Finish";
    }
}

TEST_F(CalibrationPages, VibrationEventsWaitForThePage)
{
    screens.show("main");
    for (int code : {2, 3, 4, 5, 6, 7})
        ui_vibration_on_shaper_event(code);
    passes(3);
    // Opening the page must not discard the waiting codes. They are replayed after the load, and
    // the last one, 7, enables Finish.
    screens.show("vibration");
    passes(2);
    EXPECT_TRUE(lv_obj_has_flag(ui_vibration_widgets().finish, LV_OBJ_FLAG_CLICKABLE));
}

// ---- PID calibration --------------------------------------------------------

struct PidPage : CalibrationPages {
    PidPage()
    {
        screens.show("pid");
        ui_sent_gcode();
    }
    bool bar_hidden() { return lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN); }
    // Button 0 cancels and button 1 starts the calibration. The ASSERT keeps the tap from reaching
    // for buttons of a box that never opened, but it returns from this helper only, so the calling
    // test carries on.
    void confirm(int button)
    {
        tap(ui_pid_widgets().nozzle);
        passes();
        ASSERT_TRUE(box_shows("PID calibration is about to take a long time. Do you want to perform it?"));
        tap(ui_popup_ring_state().widgets->buttons[button]);
        passes();
    }
};

TEST_F(PidPage, CancelLeavesThePageAndSendsNothing)
{
    confirm(0);
    EXPECT_EQ(ui_sent_gcode(), Lines{});
    EXPECT_STREQ(screens.shown(), "pid");
    EXPECT_FALSE(bar_hidden());
}

TEST_F(PidPage, CompletionClosesTheWaitBoxAndTells)
{
    confirm(1);
    EXPECT_EQ(ui_sent_gcode(), Lines{"PID_CALIBRATE_NOZZLE"});
    EXPECT_TRUE(bar_hidden());
    EXPECT_TRUE(box_shows("Calibrating PID, please wait."));
    ui_pid_on_calibrate_event(1);
    passes();
    EXPECT_TRUE(box_shows("Calibrating PID, please wait.")) << "the start changes nothing";
    ui_pid_on_calibrate_event(2);
    passes(3);
    ASSERT_TRUE(box_shows("PID calibration completed"));
    // The bar stays hidden through the completion box as well, and comes back when that box is
    // closed, not when the calibration ends.
    EXPECT_TRUE(bar_hidden());
    tap(ui_popup_ring_state().widgets->buttons[0]);
    passes();
    EXPECT_FALSE(bar_hidden());
    EXPECT_EQ(ui_popup_ring_state().box, nullptr);
}

TEST_F(PidPage, CompletionWithoutAWaitBoxPostsNothing)
{
    // Completion is announced by replacing the wait box, so a code 2 with no calibration started
    // from this page has nothing to replace.
    ui_pid_on_calibrate_event(2);
    passes(3);
    EXPECT_EQ(ui_popup_ring_state().box, nullptr);
}

TEST_F(PidPage, EventsWaitForThePageAndAHomingStopShowsTheBar)
{
    confirm(1);
    // A homing failure takes the user to the main screen (the move page's
    // feedback); the code queued meanwhile waits for the PID page.
    ui_popup_close_waiting();
    screens.show("main");
    ui_pid_on_calibrate_event(0);
    passes(2);
    // The bar hidden by confirm(1) is still hidden on the main screen, which shows that code 0 has
    // not been handled yet. Opening the PID page handles it.
    EXPECT_TRUE(bar_hidden());
    screens.show("pid");
    passes(2);
    EXPECT_FALSE(bar_hidden());
}

// ---- module position calibration ------------------------------------------

struct CalibPage : CalibrationPages {
    // Member initialisers run before the constructor body, so these handles are taken before the
    // page is shown, and one test uses them again after a second visit. They depend on the page's
    // widgets existing from the start and not being rebuilt on each load.
    UiCalibWidgets w = ui_calib_widgets();
    CalibPage()
    {
        screens.show("calibration");
        ui_sent_gcode();
    }
    // Unlocks the arrows and then forgets the recorded probe, so a test sees just the target-spot
    // calls that follow.
    void probe()
    {
        tap(w.probe);
        spot().calls.clear();
    }
};

TEST_F(CalibPage, ArrowsBeforeTheFirstProbeOnlyBeep)
{
    for (lv_obj_t* arrow : {w.right, w.left, w.up, w.down}) {
        int before = beeps();
        tap(arrow);
        EXPECT_GT(beeps(), before);
    }
    EXPECT_EQ(ui_sent_gcode(), Lines{});
    EXPECT_DOUBLE_EQ(ui_calib_x, 70.5);
}

TEST_F(CalibPage, ArrowsMoveWithinFiveMillimetresOfTheFactorySpot)
{
    tap(w.probe);
    EXPECT_EQ(spot().calls, Lines{"probe"}) << "the first probe keeps the spot it has";
    spot().calls.clear();
    struct Case {
        lv_obj_t* step;
        lv_obj_t* arrow;
        const char* line;
        double x, y;
    };
    // Rows accumulate. From 70.5 a 1 mm step right would reach 71.5, so it is cut to 0.50, and the
    // next one to 0.00. Then 71 - 0.1 gives 70.9, and y goes to 249 and back. The line sent
    // carries the distance really moved, not the step chosen.
    const Case cases[] = {
        {w.step1, w.right, "G0 X0.50", 71.0, 250.0},    // up to the limit: 66 + 5
        {w.step1, w.right, "G0 X0.00", 71.0, 250.0},    // at the limit the line still goes
        {w.step01, w.left, "G0 X-0.10", 70.9, 250.0},
        {w.step1, w.down, "G0 Y-1.00", 70.9, 249.0},
        {w.step1, w.up, "G0 Y1.00", 70.9, 250.0},
    };
    for (const Case& c : cases) {
        tap(c.step);
        tap(c.arrow);
        EXPECT_EQ(ui_sent_gcode(), Lines{c.line});
        // A tolerance is needed because 0.1 has no exact binary form.
        EXPECT_NEAR(ui_calib_x, c.x, 1e-9) << c.line;
        EXPECT_NEAR(ui_calib_y, c.y, 1e-9) << c.line;
    }
    EXPECT_EQ(lv_obj_get_style_bg_opa(w.step1, LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_bg_opa(w.step01, LV_PART_MAIN), LV_OPA_TRANSP);
    // Five steps reach 245 and the sixth has nowhere to go.
    for (int i = 0; i < 6; ++i)
        tap(w.down);
    ui_sent_gcode();
    EXPECT_NEAR(ui_calib_y, 245.0, 1e-9) << "down to 250 - 5";

    // Probing again goes to the shifted spot; Save writes it.
    tap(w.probe);
    // The shifted spot has to be set before the probe, or the probe would go to the old one.
    EXPECT_EQ(spot().calls, (Lines{"set_x 70.90", "set_y 245.00", "probe"}));
    spot().calls.clear();
    tap(w.save);
    EXPECT_EQ(spot().calls, (Lines{"set_x 70.90", "set_y 245.00", "save"}));
}

TEST_F(CalibPage, SaveWithoutAdjustmentWritesTheSpotReadAtLoad)
{
    // Unlike the arrows, Save needs no probe first.
    tap(w.save);
    EXPECT_EQ(spot().calls, (Lines{"set_x 70.50", "set_y 250.00", "save"}));
}

TEST_F(CalibPage, BackAfterAProbeRestoresLimitsAndTheSavedSpot)
{
    probe();
    tap(w.step1);
    tap(w.left);
    // Drops the arrow's move line, so the check after Back sees the restoring lines alone.
    ui_sent_gcode();
    tap(w.back);
    EXPECT_STREQ(screens.shown(), "main");
    // Back reloads the stored spot in place of saving, which throws away the unsaved step to 69.5.
    EXPECT_EQ(spot().calls, Lines{"load"});
    EXPECT_EQ(ui_sent_gcode(), (Lines{"M211 S1", "G90"}));
    // The next visit starts from the saved spot, arrows inert until a probe.
    spot().x = 68.0;
    screens.show("calibration");
    EXPECT_DOUBLE_EQ(ui_calib_x, 68.0);
    tap(w.right);
    EXPECT_EQ(ui_sent_gcode(), Lines{});
}

TEST_F(CalibPage, BackWithoutAProbeSendsNothing)
{
    tap(w.back);
    EXPECT_STREQ(screens.shown(), "main");
    EXPECT_EQ(ui_sent_gcode(), Lines{});
    EXPECT_EQ(take(highest_priority_command_queue), Lines{});
}

// However the page is left after a probe, soft limits come back on and
// coordinates go back to absolute, once, behind the probe sequence's lines.
TEST_F(CalibPage, LeavingAfterAProbeOtherwiseRestoresLimitsOnce)
{
    struct Case {
        const char* what;
        void (*leave)();
        const char* shown;
    };
    // Neither way out uses the page's own Back button, so the restoring has to hang on leaving the
    // page and not on that button.
    const Case cases[] = {
        {"probe fault", [] { probe_notify_listeners(3); }, "main"},
        {"self-test wizard", [] { ui_core_on_host_event(nullptr); }, "selftest_step1"},
    };
    for (const Case& c : cases) {
        screens.show("calibration");
        probe();
        ui_sent_gcode();
        c.leave();
        passes(3);
        EXPECT_STREQ(screens.shown(), c.shown) << c.what;
        // First, and once; the self-test wizard's own heating and homing
        // lines may follow.
        Lines sent = ui_sent_gcode();
        // Stops the test before begin() + 2 could run past the end of a shorter list.
        ASSERT_GE(sent.size(), 2u) << c.what;
        EXPECT_EQ(Lines(sent.begin(), sent.begin() + 2), (Lines{"M211 S1", "G90"})) << c.what;
        // Counted over the whole list, so a second restore hidden among the wizard's own lines
        // would be found.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "M211 S1"), 1) << c.what;
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "G90"), 1) << c.what;
        EXPECT_EQ(spot().calls, Lines{"load"}) << c.what;
        spot().calls.clear();
        ui_popup_dismiss_all();
        if (ui_status_bar.obj != nullptr)
            lv_obj_clear_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
        // Leaving the screen it went to sends nothing more.
        screens.show("main");
        passes();
        EXPECT_EQ(ui_sent_gcode(), Lines{}) << c.what;
    }
    // The restoring lines must not be in this queue, where they could get ahead of the probe
    // sequence that is still to finish.
    EXPECT_EQ(take(highest_priority_command_queue), Lines{});
}

}  // namespace
