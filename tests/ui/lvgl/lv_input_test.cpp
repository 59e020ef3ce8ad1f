/*
 * Plays presses, slides and releases on a pointer device and checks which object receives them,
 * with which events, states and focus. Most tests are tables in which each row starts a new
 * UiHarness, builds named boxes, plays its input and compares the result, so no press or focus
 * carries over between rows. Expected log lines read "<name>:<event code>". Box areas are
 * inclusive, so a box at 10 that is 100 wide ends at 109.
 */
#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <algorithm>

namespace {

// One action of the finger. A PRESS that follows another PRESS without a RELEASE between them
// moves the held finger, which is how the rows describe a slide.
struct Step {
    enum Kind { PRESS, RELEASE } kind;
    lv_point_t at;
};

Step press_at(lv_coord_t x, lv_coord_t y) { return Step{Step::PRESS, {x, y}}; }
// The point is only a filler, since run() does not read it for a release.
Step release() { return Step{Step::RELEASE, {0, 0}}; }

void run(UiHarness& ui, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        if (s.kind == Step::PRESS)
            ui.press(s.at);
        else
            ui.release();
    }
}

} // namespace

// Two buttons: "p" acts on its press, "c" on its click. Only the object
// pressed is clicked, and only when the press ends on it.
TEST(PointerInput, ActionOnPressVersusOnClick)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Codes here are 1 PRESSED, 3 PRESS_LOST, 8 RELEASED and 7 CLICKED. A plain tap gives 1,
        // 8, 7. Sliding off gives 1, 3, 8: the object still hears the release but gets no click,
        // and coming back does not restore the press.
        std::vector<std::string> events;
        int press_actions;  // of "p" while still pressed, i.e. before the last step
        int click_actions;
    };
    // p: (10,10)-(109,59); c: (10,100)-(109,149)
    const Case cases[] = {
        {"tap on c", {press_at(50, 120), release()}, {"c:1", "c:8", "c:7"}, 0, 1},
        {"tap on p", {press_at(50, 30), release()}, {"p:1", "p:8", "p:7"}, 1, 0},
        {"press on c, slide within it", {press_at(20, 110), press_at(100, 140), release()}, {"c:1", "c:8", "c:7"}, 0, 1},
        {"press on c, slide off", {press_at(50, 120), press_at(50, 200), release()}, {"c:1", "c:3", "c:8"}, 0, 0},
        {"press on c, slide off and back", {press_at(50, 120), press_at(50, 200), press_at(50, 120), release()},
         {"c:1", "c:3", "c:8"}, 0, 0},
        {"press on p, slide onto c", {press_at(50, 30), press_at(50, 120), release()}, {"p:1", "p:3", "p:8"}, 1, 0},
        {"press on p, slide off p and onto c", {press_at(50, 30), press_at(200, 30), press_at(50, 120), release()},
         {"p:1", "p:3", "p:8"}, 1, 0},
        // The bare screen holds no press: the press follows the finger.
        {"press on the bare screen, slide onto c", {press_at(200, 120), press_at(50, 120), release()},
         {"c:1", "c:8", "c:7"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* p = plain_box(lv_scr_act(), "p", 10, 10, 100, 50);
        lv_obj_t* b = plain_box(lv_scr_act(), "c", 10, 100, 100, 50);
        // PRESSING is left out because it repeats for as long as the press is held, which would
        // tie the expected lists to the timing.
        EventLog log({LV_EVENT_PRESSED, LV_EVENT_PRESS_LOST, LV_EVENT_RELEASED, LV_EVENT_CLICKED});
        log.watch(p);
        log.watch(b);
        int press_actions = 0, click_actions = 0;
        lv_obj_add_event_cb(p, count_event, LV_EVENT_PRESSED, &press_actions);
        lv_obj_add_event_cb(b, count_event, LV_EVENT_CLICKED, &click_actions);
        // Everything but the closing release, so the checks below can look while the finger is
        // still down. This needs at least one step in each row.
        std::vector<Step> held(c.steps.begin(), c.steps.end() - 1);
        run(ui, held);
        EXPECT_EQ(press_actions, c.press_actions);
        // Still zero for all rows: a click action may not run before the finger lifts.
        EXPECT_EQ(click_actions, 0);
        run(ui, {c.steps.back()});
        EXPECT_EQ(log.lines, c.events);
        // Checked again, because the release must not run the press action a second time.
        EXPECT_EQ(press_actions, c.press_actions);
        EXPECT_EQ(click_actions, c.click_actions);
        // The pressed state must be gone even when the press was lost by sliding off.
        EXPECT_FALSE(lv_obj_has_state(b, LV_STATE_PRESSED));
    }
}

TEST(PointerInput, HeldPressReportsPressingAndLongPress)
{
    UiHarness ui;
    lv_obj_t* b = plain_box(lv_scr_act(), "b", 0, 0, 100, 100);
    EventLog log({LV_EVENT_PRESSING, LV_EVENT_LONG_PRESSED, LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED});
    log.watch(b);
    ui.press(50, 50);
    EXPECT_TRUE(lv_obj_has_state(b, LV_STATE_PRESSED));
    // Goes past the long-press time with the finger still down, so that the long press is reported
    // before the release.
    ui.advance(LV_INDEV_DEF_LONG_PRESS_TIME + 30);
    ui.release();
    // Stops the test before front() and back() could be called on an empty list.
    ASSERT_GE(log.lines.size(), 3u);
    // Code 2 is PRESSING. How often it comes depends on the number of readings, so the test looks
    // at the first and last lines and counts single codes instead of comparing the whole list.
    EXPECT_EQ(log.lines.front(), "b:2");
    // Code 5 is LONG_PRESSED, reported once per press however long it is held.
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "b:5"), 1);
    // After a long press the click still comes, the short click does not.
    EXPECT_EQ(log.lines.back(), "b:7");
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "b:4"), 0);
}

// A checkable object is toggled on release, before VALUE_CHANGED, so its
// handler sees the new state; a press that slid off toggles nothing.
TEST(PointerInput, CheckableObjectChangesBeforeItsValueChangedHandler)
{
    struct Case {
        const char* name;
        bool checked_before;
        std::vector<Step> steps;
        // One entry for each VALUE_CHANGED, holding the checked state at that moment; it stays
        // empty when the event never comes.
        std::vector<bool> seen;
        bool checked_after;
    };
    const Case cases[] = {
        {"tap an unchecked switch", false, {press_at(30, 30), release()}, {true}, true},
        {"tap a checked switch", true, {press_at(30, 30), release()}, {false}, false},
        {"slide off an unchecked switch", false, {press_at(30, 30), press_at(200, 300), release()}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* sw = plain_box(lv_scr_act(), "switch", 0, 0, 60, 60);
        lv_obj_add_flag(sw, LV_OBJ_FLAG_CHECKABLE);
        if (c.checked_before)
            lv_obj_add_state(sw, LV_STATE_CHECKED);
        std::vector<bool> seen;
        lv_obj_add_event_cb(
            sw,
            [](lv_event_t* e) {
                // The state is read inside the handler. Tapping an unchecked switch must record
                // true here; false would mean that the event was sent before the toggle.
                static_cast<std::vector<bool>*>(lv_event_get_user_data(e))
                    ->push_back(lv_obj_has_state(lv_event_get_target(e), LV_STATE_CHECKED));
            },
            LV_EVENT_VALUE_CHANGED, &seen);
        run(ui, c.steps);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(lv_obj_has_state(sw, LV_STATE_CHECKED), c.checked_after);
    }
}

// A click on an icon inside a button reaches the button's handler when the
// icon bubbles its events.
TEST(PointerInput, BubblingFromAnIconToItsButton)
{
    struct Case {
        const char* name;
        bool icon_clickable;
        bool icon_bubbles;
        bool icon_stops_bubbling;
        std::vector<std::string> button_sees;  // "<target>/<current target>"
    };
    const Case cases[] = {
        {"clickable icon that bubbles", true, true, false, {"icon/button"}},
        {"clickable icon that keeps its events", true, false, false, {}},
        {"icon that takes no presses", false, false, false, {"button/button"}},
        {"icon whose handler stops the bubbling", true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* button = named(lv_btn_create(lv_scr_act()), "button");
        lv_obj_set_size(button, 120, 60);
        lv_obj_t* icon = named(lv_img_create(button), "icon");
        lv_img_set_src(icon, "S:/app/resources/images/move_all_homing.png");
        // A fixed size gives the tap a 32 by 32 target that does not depend on the picture's own
        // size.
        lv_obj_set_size(icon, 32, 32);
        lv_obj_center(icon);
        // An image takes no presses by default. Without this flag the press falls through to the
        // button, which is then both target and current target.
        if (c.icon_clickable)
            lv_obj_add_flag(icon, LV_OBJ_FLAG_CLICKABLE);
        if (c.icon_bubbles)
            lv_obj_add_flag(icon, LV_OBJ_FLAG_EVENT_BUBBLE);
        // Registered on the icon itself, so it runs before the click would pass up to the button.
        if (c.icon_stops_bubbling)
            lv_obj_add_event_cb(icon, lv_event_stop_bubbling, LV_EVENT_CLICKED, nullptr);
        std::vector<std::string> seen;
        lv_obj_add_event_cb(
            button,
            [](lv_event_t* e) {
                // While an event bubbles, the target stays the icon where it began and the current
                // target is the button whose handler is running.
                static_cast<std::vector<std::string>*>(lv_event_get_user_data(e))
                    ->push_back(std::string(obj_name(lv_event_get_target(e))) + "/" +
                                obj_name(lv_event_get_current_target(e)));
            },
            LV_EVENT_CLICKED, &seen);
        ui.tap(UiHarness::centre(icon));
        EXPECT_EQ(seen, c.button_sees);
    }
}

// Which object a press lands on.
TEST(PointerInput, HitTesting)
{
    using Scene = std::function<void()>;
    struct Case {
        const char* name;
        // Called once the harness of its row is up, since the scenes use the active screen and the
        // layers.
        Scene build;
        lv_point_t at;
        const char* expected;
    };
    const Case cases[] = {
        {"a button inside a hidden parent",
         [] {
             lv_obj_t* parent = plain_box(lv_scr_act(), "parent", 0, 0, 200, 200);
             plain_box(parent, "button", 10, 10, 50, 50);
             // Only the parent carries the flag, yet its button can no longer be hit either.
             lv_obj_add_flag(parent, LV_OBJ_FLAG_HIDDEN);
         },
         {30, 30}, "screen"},
        {"a label over a transparent button",
         [] {
             lv_obj_t* button = plain_box(lv_scr_act(), "button", 0, 0, 272, 60);
             // Opacity plays no part in hit testing, so the invisible background still takes the
             // press.
             lv_obj_set_style_bg_opa(button, LV_OPA_TRANSP, 0);
             // Labels are not clickable by default, so the press at the label's centre goes to the
             // button below it.
             lv_obj_t* label = named(lv_label_create(button), "label");
             lv_label_set_text(label, "English");
             lv_obj_set_size(label, 80, 20);
             lv_obj_center(label);
         },
         {136, 30}, "button"},
        {"just inside the extended click area",
         [] {
             lv_obj_t* button = plain_box(lv_scr_act(), "button", 100, 100, 20, 20);
             // The box spans 100 to 119 on both axes; 30 more on each side makes it 70 to 149, so
             // (71,149) is inside, with y on the last row.
             lv_obj_set_ext_click_area(button, 30);
         },
         {71, 149}, "button"},
        {"just outside the extended click area",
         [] {
             lv_obj_t* button = plain_box(lv_scr_act(), "button", 100, 100, 20, 20);
             // The area starts at x = 70 and y = 110 lies well within it, so x = 69 alone decides
             // the miss.
             lv_obj_set_ext_click_area(button, 30);
         },
         {69, 110}, "screen"},
        {"the top layer over the screen",
         [] {
             plain_box(lv_scr_act(), "screen button", 0, 0, 272, 480);
             plain_box(lv_layer_top(), "top", 0, 0, 272, 24);
         },
         {100, 10}, "top"},
        {"the screen under the top layer's empty area",
         [] {
             plain_box(lv_scr_act(), "screen button", 0, 0, 272, 480);
             // The strip ends at row 23. At y = 100 the top layer has no object of its own to
             // offer, and the search goes on to the screen.
             plain_box(lv_layer_top(), "top", 0, 0, 272, 24);
         },
         {100, 100}, "screen button"},
        {"the system layer over the top layer",
         [] {
             plain_box(lv_layer_top(), "top", 0, 0, 272, 480);
             // Layers are searched from the system layer through the top layer down to the screen,
             // and the first hit wins.
             plain_box(lv_layer_sys(), "sys", 0, 0, 272, 480);
         },
         {100, 100}, "sys"},
        {"a hidden overlay on the system layer",
         [] {
             plain_box(lv_layer_top(), "top", 0, 0, 272, 480);
             lv_obj_add_flag(plain_box(lv_layer_sys(), "sys", 0, 0, 272, 480), LV_OBJ_FLAG_HIDDEN);
         },
         {100, 100}, "top"},
        {"a non-clickable object over a button",
         [] {
             plain_box(lv_scr_act(), "button", 0, 0, 100, 100);
             // The cover is the later sibling and lies on top, but without the clickable flag it
             // is passed over rather than blocking the press.
             lv_obj_clear_flag(plain_box(lv_scr_act(), "cover", 0, 0, 100, 100), LV_OBJ_FLAG_CLICKABLE);
         },
         {50, 50}, "button"},
        {"a disabled button over another",
         [] {
             plain_box(lv_scr_act(), "behind", 0, 0, 100, 100);
             // A disabled object does not swallow the press; the sibling behind it gets it.
             lv_obj_add_state(plain_box(lv_scr_act(), "disabled", 0, 0, 100, 100), LV_STATE_DISABLED);
         },
         {50, 50}, "behind"},
        {"the later of two overlapping siblings",
         [] {
             plain_box(lv_scr_act(), "first", 0, 0, 100, 100);
             // The boxes share 50 to 99 on both axes, so (75,75) is in both and the order of the
             // siblings decides.
             plain_box(lv_scr_act(), "second", 50, 50, 100, 100);
         },
         {75, 75}, "second"},
        {"a sibling moved to the foreground",
         [] {
             lv_obj_t* first = plain_box(lv_scr_act(), "first", 0, 0, 100, 100);
             plain_box(lv_scr_act(), "second", 50, 50, 100, 100);
             // Moving an object to the foreground makes it the last child, which is tried first.
             lv_obj_move_foreground(first);
         },
         {75, 75}, "first"},
        {"a child beyond its parent",
         [] {
             lv_obj_t* parent = plain_box(lv_scr_act(), "parent", 0, 0, 100, 100);
             // The child starts at x = 120 while the parent ends at 99. A point outside the parent
             // ends the search there, so the child is not found.
             plain_box(parent, "child", 120, 0, 50, 50);
         },
         {140, 20}, "screen"},
        {"a child beyond a parent with overflow visible",
         [] {
             lv_obj_t* parent = plain_box(lv_scr_act(), "parent", 0, 0, 100, 100);
             // With this flag the children are searched even when the point lies outside the
             // parent.
             lv_obj_add_flag(parent, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
             plain_box(parent, "child", 120, 0, 50, 50);
         },
         {140, 20}, "child"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        // Gives a press that meets no box a name to compare with.
        named(lv_scr_act(), "screen");
        c.build();
        ui.press(c.at);
        // The active object is read while the press is held, and its name is copied so that it can
        // be compared after the release.
        std::string landed = obj_name(ui.indev()->proc.act_obj);
        ui.release();
        EXPECT_EQ(landed, c.expected) << UiHarness::dump_tree(lv_scr_act()) << UiHarness::dump_tree(lv_layer_top());
    }
}

TEST(PointerInput, InactivityIsResetByATouch)
{
    UiHarness ui;
    ui.advance(5000);
    EXPECT_GE(lv_disp_get_inactive_time(nullptr), 5000u);
    ui.press(10, 10);
    // The press is noticed when the device is read, so up to one read period may already have
    // passed.
    EXPECT_LE(lv_disp_get_inactive_time(ui.disp()), static_cast<uint32_t>(LV_INDEV_DEF_READ_PERIOD));
    ui.release();
    ui.advance(2000);
    // The time counts from the last reading of the press, not from its release.
    EXPECT_GE(lv_disp_get_inactive_time(nullptr), 2000u);
    // The margin of 100 ms covers the readings between the press and the end of the release.
    EXPECT_LT(lv_disp_get_inactive_time(nullptr), 2100u);
    // Counts as activity without any touch, so the time falls straight to zero.
    lv_disp_trig_activity(nullptr);
    EXPECT_EQ(lv_disp_get_inactive_time(nullptr), 0u);
}

TEST(PointerInput, ResetDropsThePressAndWaitReleaseIgnoresTheRest)
{
    UiHarness ui;
    lv_obj_t* b = plain_box(lv_scr_act(), "b", 0, 0, 100, 100);
    EventLog log({LV_EVENT_PRESSED, LV_EVENT_RELEASED, LV_EVENT_CLICKED});
    log.watch(b);
    ui.press(50, 50);
    // The press on b is dropped without a RELEASED or CLICKED, which is why "b:1" remains the only
    // line.
    lv_indev_reset(nullptr, b);
    // Keeps the finger ignored until it lifts; otherwise the press at (60,60), still on b, could
    // count as a new one.
    lv_indev_wait_release(ui.indev());
    ui.press(60, 60);
    ui.release();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"b:1"}));
    ui.tap(50, 50);
    // One line from the dropped press and three from a full tap (PRESSED, RELEASED, CLICKED) make
    // 4, so the device works again after the release.
    EXPECT_EQ(log.lines.size(), 4u);
}

// A press focuses an object that takes focus on click and unfocuses the one
// focused before; other objects leave the focus where it is.
TEST(PointerInput, FocusFollowsPresses)
{
    struct Case {
        const char* name;
        std::vector<lv_point_t> taps;
        // Code 14 is FOCUSED and 15 is DEFOCUSED. Going from a to b, a loses the focus before b
        // gains it; a second tap on a sends neither, as a already has the focus.
        std::vector<std::string> events;
        bool a_focused, b_focused;
    };
    // a: (0,0)-(99,99); b: (0,100)-(99,199); n (not focusable): (0,200)-(99,299)
    const Case cases[] = {
        {"tap a", {{50, 50}}, {"a:14"}, true, false},
        {"tap a, then b", {{50, 50}, {50, 150}}, {"a:14", "a:15", "b:14"}, false, true},
        {"tap a twice", {{50, 50}, {50, 50}}, {"a:14"}, true, false},
        {"tap a, then an object that takes no focus", {{50, 50}, {50, 250}}, {"a:14"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* a = plain_box(lv_scr_act(), "a", 0, 0, 100, 100);
        lv_obj_t* b = plain_box(lv_scr_act(), "b", 0, 100, 100, 100);
        // The box can still be pressed, but the press neither takes the focus nor clears it from
        // a.
        lv_obj_clear_flag(plain_box(lv_scr_act(), "n", 0, 200, 100, 100), LV_OBJ_FLAG_CLICK_FOCUSABLE);
        EventLog log({LV_EVENT_FOCUSED, LV_EVENT_DEFOCUSED});
        log.watch(a);
        log.watch(b);
        for (lv_point_t p : c.taps)
            ui.tap(p);
        EXPECT_EQ(log.lines, c.events);
        EXPECT_EQ(lv_obj_has_state(a, LV_STATE_FOCUSED), c.a_focused);
        EXPECT_EQ(lv_obj_has_state(b, LV_STATE_FOCUSED), c.b_focused);
    }
}
