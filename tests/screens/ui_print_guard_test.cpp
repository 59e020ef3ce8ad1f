// The screen's commands that would spoil a running print (motors off, jogs,
// homing, levelling, extruding and retracting, the extrusion mode of the
// Tools sub-tabs, PID and calibration runs, the guide) do their work while
// no print runs, and are refused with a notice, sending nothing, while a
// print is printing, paused or between the two.
#include "screens/tools/ui_filament.h"
#include "screens/ui_main_screen.h"
#include "screens/ui_main_tabs.h"
#include "screens/settings/ui_more_settings.h"
#include "screens/tools/ui_move.h"
#include "screens/ui_print_guard.h"
#include "screens/settings/ui_settings_tab.h"
#include "screens/tools/ui_tools.h"

#include "tests/support/process_print_stats.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/screens/ui_tools_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs each action of the table in six print states and checks what was sent, which screen is
// shown and whether the notice appears. Every combination starts from standby on the preheat
// sub-tab; the action's preparation follows, and what it sent is thrown away. Only then is the
// print state entered and the action performed. Printing, pausing, paused and resuming must
// refuse; standby and complete must let the action work. The print statistics, screens and command
// queue are shared by all combinations, hence the full set-up each time.
const char* const NOTICE = "Not available during a print: stop the print first";

struct PrintGuardTest : UiToolsFixture {
    ProcessPrintStats print;
    // Points into print, which is declared before it and so is already built.
    PrintStats* stats = print.stats;

    PrintGuardTest()
    {
        // The extrude and retract actions find a hot nozzle: 215 measured against a target of 210.
        fake_heaters().nozzle = 215;
        fake_heaters().nozzle_target = 210;
    }

    // The print's state as the host's statistics record it.
    void enter(PrintState state)
    {
        // Each state is reached by the marks a real print would make, so resuming passes through
        // printing and paused. The marks build on the current state, so the caller goes back to
        // standby first. A state without a case fails the test.
        switch (state) {
        case PRINT_STATE_STANDBY: stats->reset(); break;
        case PRINT_STATE_PRINTING: stats->mark_printing(); break;
        case PRINT_STATE_PAUSING: stats->mark_printing(), stats->mark_pausing(); break;
        case PRINT_STATE_PAUSED: stats->mark_printing(), stats->mark_paused(); break;
        case PRINT_STATE_RESUMING: stats->mark_printing(), stats->mark_paused(), stats->mark_resuming(); break;
        case PRINT_STATE_COMPLETE: stats->mark_printing(), stats->mark_complete(); break;
        default: FAIL() << state;
        }
        // A failed ASSERT leaves only this function, and the calling test carries on.
        ASSERT_EQ(stats->get_state(), state);
    }
    // The motor, jog and homing buttons are driven by the press itself, the other widgets by a
    // click.
    static void press(lv_obj_t* obj) { lv_event_send(obj, LV_EVENT_PRESSED, nullptr); }
};

struct Action {
    const char* name;
    // Runs before the tested print state is entered, so the guard cannot refuse the preparation.
    std::function<void(PrintGuardTest&)> prepare;  // with no print running
    std::function<void(PrintGuardTest&)> act;
    // Compared as a whole, order included; an empty list means that nothing may be sent.
    Lines sent;               // with no print running
    // A sub-tab or a popup does not change the screen, so those actions still expect "main".
    const char* shown_after;  // the screen after the action with no print running
    bool notice = true;       // during a print; else it only sends nothing
};

const std::vector<Action>& actions()
{
    // Built once and returned by reference. Retract sends two moves: with the relative extrusion
    // chosen by the filament sub-tab's M83, 5 forward and 25 back leave the filament 20 further
    // back.
    static const std::vector<Action> all = {
        {"motors off", [](PrintGuardTest& t) { t.screens.show("move"); },
         [](PrintGuardTest&) { PrintGuardTest::press(ui_move_widgets().motor_off); }, {"M18"}, "move"},
        {"a jog", [](PrintGuardTest& t) { t.screens.show("move"); },
         [](PrintGuardTest&) { PrintGuardTest::press(ui_move_widgets().x_add); }, {"G0 X1.00 F3600"}, "move"},
        {"homing", [](PrintGuardTest& t) { t.screens.show("move"); },
         [](PrintGuardTest&) { PrintGuardTest::press(ui_move_widgets().all_home); }, {"G28"}, "move"},
        {"the move page", [](PrintGuardTest&) {},
         [](PrintGuardTest&) { PrintGuardTest::click(ui_settings_tab_widgets().move); }, {"G91", "G29.1 P0"},
         "move"},
        // Looking at a tab is no harm: only its extrusion mode is not sent.
        {"the filament sub-tab", [](PrintGuardTest&) {},
         [](PrintGuardTest& t) { t.show_subtab(UI_TOOLS_FILAMENT); }, {"M83"}, "main", false},
        {"the settings tab", [](PrintGuardTest&) {},
         [](PrintGuardTest& t) {
             t.screens.ui.tap(ui_main_tab_icon(UI_MAIN_TAB_SETTINGS));
             t.screens.ui.advance(10);
         },
         {"M82"}, "main", false},
        {"extrude", [](PrintGuardTest& t) { t.show_subtab(UI_TOOLS_FILAMENT); },
         [](PrintGuardTest&) { PrintGuardTest::click(ui_filament_widgets().extrude); }, {"G1 E25 I0 F300.00"},
         "main"},
        {"retract", [](PrintGuardTest& t) { t.show_subtab(UI_TOOLS_FILAMENT); },
         [](PrintGuardTest&) { PrintGuardTest::click(ui_filament_widgets().retract); },
         {"G1 E5.00 I0 F300.00", "G1 E-25 I0 F300.00"}, "main"},
        {"levelling", [](PrintGuardTest& t) { t.show_subtab(UI_TOOLS_CONTROL); },
         [](PrintGuardTest&) { PrintGuardTest::click(ui_control_widgets().autolevel); }, {}, "main"},
        {"module calibration", [](PrintGuardTest& t) { t.show_subtab(UI_TOOLS_CONTROL); },
         [](PrintGuardTest&) { PrintGuardTest::click(ui_control_widgets().calibration); }, {}, "calibration"},
        {"vibration compensation", [](PrintGuardTest& t) { t.show_subtab(UI_TOOLS_CONTROL); },
         [](PrintGuardTest&) { PrintGuardTest::click(ui_control_widgets().vibration); }, {}, "main"},
        {"PID calibration", [](PrintGuardTest&) {},
         [](PrintGuardTest&) { PrintGuardTest::click(ui_more_settings_widgets().lines[2]); }, {}, "pid"},
        {"the guide", [](PrintGuardTest&) {},
         [](PrintGuardTest&) { PrintGuardTest::click(ui_more_settings_widgets().lines[3]); }, {}, "main"},
    };
    return all;
}

TEST_F(PrintGuardTest, SpoilingCommandsRunWithoutAPrintAndAreRefusedDuringOne)
{
    // refused is both the expected answer of ui_print_busy() and the choice between the two sets
    // of checks.
    struct StateCase {
        const char* name;
        PrintState state;
        bool refused;
    };
    const StateCase states[] = {
        {"standby", PRINT_STATE_STANDBY, false},  {"printing", PRINT_STATE_PRINTING, true},
        {"pausing", PRINT_STATE_PAUSING, true},   {"paused", PRINT_STATE_PAUSED, true},
        {"resuming", PRINT_STATE_RESUMING, true}, {"complete", PRINT_STATE_COMPLETE, false},
    };
    for (const Action& action : actions()) {
        for (const StateCase& s : states) {
            SCOPED_TRACE(std::string(action.name) + " while " + s.name);
            // The previous combination may have left a print running, which would block the set-up
            // below.
            enter(PRINT_STATE_STANDBY);
            screens.show("main");
            screens.ui.tap(ui_main_tab_icon(UI_MAIN_TAB_TOOLS));
            screens.ui.advance(10);
            // Starting from preheat makes opening the filament sub-tab a real change, so its M83
            // is sent each time.
            show_subtab(UI_TOOLS_PREHEAT);
            action.prepare(*this);
            screens.pass();
            // Reading empties the record. Without this, the M83 from preparing "extrude" would
            // stand before the one G1 line expected.
            ui_sent_gcode();
            // A popup left from the preparation could be taken for the action's own notice.
            ui_popup_dismiss_all();
            enter(s.state);
            // Checks the guard's answer by itself, so a wrong state shows up apart from a widget
            // that does not ask the guard.
            EXPECT_EQ(ui_print_busy(), s.refused);

            action.act(*this);
            screens.pass();
            screens.pass();
            if (s.refused) {
                EXPECT_EQ(ui_sent_gcode(), Lines{});
                // Works both ways: the two tab actions must send nothing and also show no notice.
                EXPECT_EQ(box_shows(NOTICE), action.notice);
            } else {
                EXPECT_EQ(ui_sent_gcode(), action.sent);
                EXPECT_STREQ(screens.shown(), action.shown_after);
                EXPECT_FALSE(box_shows(NOTICE));
            }
            ui_popup_dismiss_all();
        }
    }
    // The last combination ends in complete; standby is put back before the fixture goes.
    enter(PRINT_STATE_STANDBY);
}

} // namespace
