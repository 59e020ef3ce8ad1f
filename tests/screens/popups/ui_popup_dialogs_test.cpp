// The dialog kinds: each box at its size and place with its buttons, each
// ended by each of its buttons through the touch path, the two language
// layouts of the fault boxes, and the boxes that edit a value.
#include "screens/popups/ui_popup_dialogs.h"

#include "host/part_fan.h"
#include "host/printer.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/support/ui_measured_labels.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A place in screen pixels as a corner and a size, in place of LVGL's two corners, so that the
// tables can be read against a layout.
struct Rect {
    int x, y, w, h;
};

// Comparing rectangles as text, such as "(16,195) 240x90", makes a failed check print all four
// numbers of both sides at once.
std::string str(const Rect& r)
{
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + ") " + std::to_string(r.w) + "x" +
           std::to_string(r.h);
}

Rect rect_of(const lv_obj_t* obj)
{
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    // LVGL's areas include both corners, hence the +1: a box from x 16 to x 255 is 240 wide, not
    // 239.
    return Rect{a.x1, a.y1, a.x2 - a.x1 + 1, a.y2 - a.y1 + 1};
}

// A button's place relative to its box, as the kinds give it.
struct ButtonCase {
    Rect place;
    int choice;
};

// One dialog kind with its expected layout. The buttons stand in the order of the box's record, so
// buttons[i] here is compared with widgets->buttons[i]. An empty list marks a kind that has no
// button and must be ended from code.
struct KindCase {
    const char* name;
    std::function<void()> post;
    Rect box;  // on the screen
    std::vector<ButtonCase> buttons;
};

// The callback handed to the posting functions. As a free function it needs no capture, so the
// table's lambdas can name it without a fixture object; the choice reaches the tests through the
// fixture's choices list.
void result(PopupRequest* request, int choice)
{
    UiPopupFixture::record_choice(request, choice);
}

const std::vector<KindCase>& kinds()
{
    // The last argument of the fault box picks the short form with 1 and the long one with 0. The
    // long fault and heater fault rows hold their English measures, so they fit only while that
    // language is set. A button need not lie inside its box: the fan box is 260 high and its
    // button starts at 350, which is y 410 on the screen.
    static const std::vector<KindCase> table = {
        {"wait", [] { ui_popup_show_wait(nullptr, "t", result, &ui_popup_close_slot); }, {16, 195, 240, 90}, {}},
        {"ok", [] { ui_popup_show_ok(nullptr, "t", result); }, {16, 60, 240, 260}, {{{50, 176, 140, 44}, 0}}},
        {"notice", [] { ui_popup_show_notice(nullptr, "t", result); }, {16, 140, 240, 200},
         {{{70, 144, 100, 44}, 0}}},
        {"fault short", [] { ui_popup_show_fault(nullptr, "t", result, "h", 1); }, {10, 115, 240, 250},
         {{{70, 186, 100, 44}, 0}}},
        {"fault long", [] { ui_popup_show_fault(nullptr, "t", result, "h", 0); }, {16, 41, 240, 398},
         {{{70, 334, 100, 44}, 0}}},
        {"heater fault", [] { ui_popup_show_heater_fault(nullptr, "t", result, "h"); }, {16, 115, 240, 250},
         {{{16, 186, 208, 48}, 0}}},
        {"retry abort", [] { ui_popup_show_retry_abort(nullptr, "t", result); }, {16, 140, 240, 200},
         {{{11, 136, 100, 44}, 0}, {{129, 136, 100, 44}, 1}}},
        {"confirm", [] { ui_popup_show_confirm(nullptr, "t", result, nullptr, nullptr); }, {16, 140, 240, 200},
         {{{11, 136, 100, 44}, 0}, {{129, 136, 100, 44}, 1}}},
        {"reset confirm", [] { ui_popup_show_reset_confirm(nullptr, "t", result, nullptr, nullptr); },
         {16, 140, 240, 200}, {{{11, 136, 100, 44}, 0}, {{129, 136, 100, 44}, 1}}},
        {"stop confirm", [] { ui_popup_show_stop_confirm(nullptr, "t", result); }, {16, 125, 240, 230},
         {{{11, 166, 100, 44}, 0}, {{129, 166, 100, 44}, 1}}},
        {"pause confirm", [] { ui_popup_show_pause_confirm(nullptr, "t", result); }, {16, 125, 240, 230},
         {{{11, 166, 100, 44}, 0}, {{129, 166, 100, 44}, 1}}},
        {"print complete", [] { ui_popup_show_print_complete(nullptr, "t", result, "f.gcode"); }, {16, 140, 240, 200},
         {{{70, 136, 100, 44}, 0}}},
        {"file actions", [] { ui_popup_show_file_actions(nullptr, "t", result); }, {16, 140, 240, 302},
         {{{30, 29, 180, 56}, 0}, {{30, 115, 180, 56}, 1}, {{84, 230, 72, 72}, 2}}},
        {"filament detect", [] { ui_popup_show_filament_detect(nullptr, "t", result); }, {16, 144, 240, 192},
         {{{84, 120, 72, 72}, 0}}},
        {"speed mode", [] { ui_popup_show_speed_mode(nullptr, "t"); }, {16, 113, 240, 254},
         {{{11, 190, 100, 44}, 0}, {{129, 190, 100, 44}, 1}}},
        {"sort", [] { ui_popup_show_sort(nullptr, "t"); }, {16, 48, 240, 389}, {{{84, 317, 72, 72}, 0}}},
        {"fan", [] { ui_popup_show_fan(nullptr, "t", result); }, {16, 60, 240, 260}, {{{96, 350, 48, 48}, 0}}},
        {"z offset", [] { ui_popup_show_z_offset(nullptr, "t"); }, {16, 104, 240, 272},
         {{{11, 208, 100, 44}, 0}, {{129, 208, 100, 44}, 1}}},
        {"screen off", [] { ui_popup_show_screen_off(nullptr, "t", result); }, {16, 88, 240, 304},
         {{{11, 240, 100, 44}, 0}, {{129, 240, 100, 44}, 1}}},
        {"cancel ok", [] { ui_popup_show_cancel_ok(nullptr, "t", result); }, {16, 149, 240, 182},
         {{{16, 122, 94, 44}, 0}, {{130, 122, 94, 44}, 1}}},
        {"cancel ok 2", [] { ui_popup_show_cancel_ok_2(nullptr, "t", result); }, {16, 129, 240, 222},
         {{{16, 162, 94, 44}, 0}, {{130, 162, 94, 44}, 1}}},
        {"cancel reset", [] { ui_popup_show_cancel_reset(nullptr, "t", result); }, {16, 99, 240, 282},
         {{{16, 222, 94, 44}, 0}, {{130, 222, 94, 44}, 1}}},
        {"yes no cancel", [] { ui_popup_show_yes_no_cancel(nullptr, "t", result); }, {36, 90, 200, 150},
         {{{8, 100, 60, 40}, 0}, {{72, 100, 60, 40}, 1}, {{136, 100, 60, 40}, 2}}},
    };
    return table;
}

struct UiPopupDialogsTest : UiPopupFixture {
    // Posts and builds a box; false when none opened.
    bool open(const std::function<void()>& post)
    {
        // Posting and building are two steps: the request is posted first, and the pass that
        // follows gives the popup code its turn to build the box. The return value tells only that
        // some box is open, so an earlier one must be gone before the next call.
        post();
        screens.pass();
        return ui_popup_ring_state().box != nullptr;
    }
    // Fetched anew on each call, since the record belongs to the box now open. It must not be
    // followed once that box has ended, so the tests take the widgets they need before the tap
    // that closes it.
    PopupWidgets* w() { return ui_popup_ring_state().widgets; }
};

// Every builder: its box on the backdrop over the whole screen, and its
// buttons where the kind puts them, in the record in their order.
TEST_F(UiPopupDialogsTest, EveryKindBuildsItsBoxAndButtonsInPlace)
{
    for (const KindCase& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // An assertion and not an expectation, because the checks below follow pointers that exist
        // only while a box is open.
        ASSERT_TRUE(open(kind.post));
        PopupRingState s = ui_popup_ring_state();
        // A parent on the top layer keeps the backdrop above whichever screen is loaded, and its
        // full 272x480 covers that screen.
        EXPECT_EQ(lv_obj_get_parent(s.backdrop), lv_layer_top());
        EXPECT_EQ(str(rect_of(s.backdrop)), str({0, 0, 272, 480}));
        EXPECT_TRUE(lv_obj_check_type(s.box, &lv_msgbox_class));
        EXPECT_EQ(str(rect_of(s.box)), str(kind.box));
        EXPECT_EQ(lv_obj_get_style_radius(s.box, LV_PART_MAIN), 16);
        for (size_t i = 0; i < kind.buttons.size(); ++i) {
            ASSERT_NE(w()->buttons[i], nullptr) << i;
            Rect r = rect_of(w()->buttons[i]);
            Rect expected = kind.buttons[i].place;
            // The table's places are relative: the OK box's button at (50,176) in a box at (16,60)
            // is expected at (66,236).
            expected.x += kind.box.x;
            expected.y += kind.box.y;
            EXPECT_EQ(str(r), str(expected)) << "button " << i;
        }
        // A box left open would make the next open() return true for the old kind, so the loop
        // stops here if any remains.
        ui_popup_dismiss_all();
        ASSERT_EQ(open_boxes(), 0);
    }
}

// Every kind ends by each of its buttons, tapped through the panel's path,
// with that button's choice; the box is deleted from inside its own
// button's handler (clean under AddressSanitizer). The wait box ends from
// code with 0.
TEST_F(UiPopupDialogsTest, EveryKindEndsByEachOfItsButtons)
{
    for (const KindCase& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // A box without buttons cannot be tapped, so it is closed through
        // ui_popup_close_waiting(). This branch does not clear choices and therefore looks at the
        // last entry instead of the count.
        if (kind.buttons.empty()) {
            ASSERT_TRUE(open(kind.post));
            ui_popup_close_waiting();
            EXPECT_EQ(open_boxes(), 0);
            ASSERT_FALSE(choices.empty());
            EXPECT_EQ(choices.back().choice, 0);
            continue;
        }
        for (size_t i = 0; i < kind.buttons.size(); ++i) {
            // Each tap ends the box, so every button gets a box of its own. With the list emptied
            // first, a size of one shows that the callback ran exactly once, neither skipped nor
            // repeated by the deletion.
            choices.clear();
            ASSERT_TRUE(open(kind.post));
            screens.ui.tap(UiHarness::centre(w()->buttons[i]));
            EXPECT_EQ(open_boxes(), 0) << "button " << i;
            EXPECT_EQ(ui_popup_ring_state().box, nullptr);
            // The speed, Z and sort boxes answer their own callbacks.
            bool own = std::string(kind.name) == "speed mode" || std::string(kind.name) == "z offset" ||
                       std::string(kind.name) == "sort";
            // These three are posted without a callback, so nothing is recorded for them and only
            // the closing is checked here. What their buttons do is covered by the speed, Z offset
            // and sort tests below.
            if (!own) {
                ASSERT_EQ(choices.size(), 1u) << "button " << i;
                EXPECT_EQ(choices[0].choice, kind.buttons[i].choice) << "button " << i;
            }
        }
    }
}

// The long fault and heater fault boxes have a layout per language.
struct LayoutCase {
    const char* name;
    int language;
    std::function<void()> post;
    Rect box;
    Rect button;
    // Null for the long fault box. The test also uses it to tell the two kinds apart when it picks
    // the text to look for.
    const char* picture;  // the heater box's button picture
};

TEST_F(UiPopupDialogsTest, FaultBoxesTakeTheLayoutOfTheLanguage)
{
    // The same post gives different boxes: the long fault box is 240x398 in English but 252x300 in
    // Chinese, and its button moves from (70,334) to (76,236). The heater box also swaps its
    // button picture.
    const LayoutCase cases[] = {
        {"long, English", UI_LANGUAGE_ENGLISH, [] { ui_popup_show_fault(nullptr, "t", result, "h", 0); },
         {16, 41, 240, 398}, {70, 334, 100, 44}, nullptr},
        {"long, Chinese", UI_LANGUAGE_CHINESE, [] { ui_popup_show_fault(nullptr, "t", result, "h", 0); },
         {10, 90, 252, 300}, {76, 236, 100, 44}, nullptr},
        {"heater, English", UI_LANGUAGE_ENGLISH, [] { ui_popup_show_heater_fault(nullptr, "t", result, "h"); },
         {16, 115, 240, 250}, {16, 186, 208, 48}, "S:/app/resources/images/240.png"},
        {"heater, Chinese", UI_LANGUAGE_CHINESE, [] { ui_popup_show_heater_fault(nullptr, "t", result, "h"); },
         {16, 140, 240, 200}, {16, 136, 208, 48}, "S:/app/resources/images/239.png"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The language has to be set before the box is built, since the layout is chosen then.
        ui_language = c.language;
        ASSERT_TRUE(open(c.post));
        EXPECT_EQ(str(rect_of(ui_popup_ring_state().box)), str(c.box));
        Rect expected = c.button;
        expected.x += c.box.x;
        expected.y += c.box.y;
        EXPECT_EQ(str(rect_of(w()->buttons[0])), str(expected));
        // The hint lies below the text, in orange, within the box.
        lv_obj_t* hint = w()->labels[1];
        EXPECT_STREQ(lv_label_get_text(hint), "h");
        EXPECT_EQ(lv_obj_get_style_text_color(hint, LV_PART_MAIN).full, 0xFFFF7538u);
        Rect h = rect_of(hint);
        // The hint's top and bottom edges are checked against the box, so a layout that pushes the
        // hint out of a shorter box fails even when its text and colour are right.
        EXPECT_GE(h.y, c.box.y);
        EXPECT_LE(h.y + h.h, c.box.y + c.box.h);
        if (c.picture != nullptr) {
            EXPECT_STREQ(static_cast<const char*>(lv_imgbtn_get_src_middle(w()->buttons[0], LV_IMGBTN_STATE_RELEASED)),
                         c.picture);
        }
        // Text 208 is looked for in the heater rows and text 91 in the long fault rows, each in
        // the language set above.
        EXPECT_TRUE(box_shows(ui_text(c.picture != nullptr ? 208 : 91)));
        ui_popup_dismiss_all();
    }
}

// The boxes whose message alone would not say what happened name it in
// their title, above the message and within the box: the runout's OK box,
// the print-complete box and the short fault box.
TEST_F(UiPopupDialogsTest, TitledBoxesShowTheirTitleAboveTheMessage)
{
    UiMeasuredLabels measured;
    struct Case {
        const char* name;
        std::function<void()> post;
        const char* title;
        const char* message;
    };
    // The posts use the numbered texts while the first two titles are spelled out, so a number
    // that points at the wrong text fails here and does not just agree with itself.
    const Case cases[] = {
        {"OK", [] { ui_popup_show_ok(ui_text(136), ui_text(137), result); }, "Material Breakage",
         "Please replace the material."},
        {"print complete", [] { ui_popup_show_print_complete(ui_text(109), "1h2m5s", result, "cube.gcode"); },
         "Print Complete", "1h2m5s"},
        {"short fault", [] { ui_popup_show_fault(ui_text(121), ui_text(186), result, ui_text(179), 1); },
         "Auto-leveling failed", ui_text(186)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open(c.post));
        // The lookups by text further down need both labels to exist, so a missing one ends the
        // test here.
        ASSERT_TRUE(box_shows(c.title));
        ASSERT_TRUE(box_shows(c.message));
        if (std::string(c.name) == "print complete") {
            EXPECT_TRUE(box_shows("cube.gcode")) << "the printed file's name its poster gave";
        }
        Rect box = rect_of(ui_popup_ring_state().box);
        Rect title = rect_of(UiHarness::find_by_text(c.title));
        Rect message = rect_of(UiHarness::find_by_text(c.message));
        // A label of no height would pass the position checks without showing anything. The
        // title's bottom edge must then not pass the message's top, which rules out an overlap,
        // and its left and right edges must stay within the box.
        EXPECT_GT(title.h, 0);
        EXPECT_GE(title.y, box.y);
        EXPECT_LE(title.y + title.h, message.y);
        EXPECT_GE(title.x, box.x);
        EXPECT_LE(title.x + title.w, box.x + box.w);
        ui_popup_dismiss_all();
    }
    // Without a title the short fault box's message stands at its top +19.
    ASSERT_TRUE(open([] { ui_popup_show_fault("", "t", result, "h", 1); }));
    // With the short box at y 115, as in kinds(), the message is expected at y 134. An empty title
    // must not reserve a line above it.
    EXPECT_EQ(rect_of(UiHarness::find_by_text("t")).y, rect_of(ui_popup_ring_state().box).y + 19);
}

// A confirm box's captions: given texts, or Cancel and Confirm.
TEST_F(UiPopupDialogsTest, ConfirmCaptionsFallBackToCancelAndConfirm)
{
    // One caption is null and the other given, so the two are seen to be decided separately: text
    // 38 stands in for the first while "Go on" is kept.
    ASSERT_TRUE(open([] { ui_popup_show_confirm(nullptr, "t", result, nullptr, "Go on"); }));
    EXPECT_STREQ(lv_label_get_text(w()->labels[0]), ui_text(38));
    EXPECT_STREQ(lv_label_get_text(w()->labels[1]), "Go on");
}

// ---- Speed mode ----

struct SpeedCase {
    const char* name;
    int mode;  // the mode in force
    int row;   // the row tapped, -1 none
    int button;
    int mode_after;
    std::vector<std::string> calls;
};

TEST_F(UiPopupDialogsTest, SpeedBoxSetsTheModeOnlyOnConfirm)
{
    // Modes 0, 1 and 2 stand for 50, 100 and 130 percent. Cancel is not silent: it sends the
    // percentage of the mode in force again, without a report. So picking mode 2 from mode 1 and
    // cancelling gives "speed 100", while confirming gives "speed 130" and then "report".
    const SpeedCase cases[] = {
        {"Sport then Cancel", 1, 2, 0, 1, {"speed 100"}},
        {"Sport then Confirm", 1, 2, 1, 2, {"speed 130", "report"}},
        {"no row then Confirm", 1, -1, 1, 1, {"speed 100", "report"}},
        {"Standard then Cancel from Stable", 0, 1, 0, 0, {"speed 50"}},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        popup_calls().clear();
        ui_speed_mode = c.mode;
        // The mode, the box's pending choice and the percentage are set to agree, as each row
        // starts from a mode that the row before may have left different.
        ui_popup_speed_choice = c.mode;
        ui_speed_percent = ui_speed_mode_percent(c.mode);
        ASSERT_TRUE(open([] { ui_popup_show_speed_mode(nullptr, nullptr); }));
        // The comparison runs over all three marks, so it fails both when the right one is hidden
        // and when a second one shows.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(!lv_obj_has_flag(w()->marks[i], LV_OBJ_FLAG_HIDDEN), i == c.mode) << i;
        if (c.row >= 0) {
            screens.ui.tap(UiHarness::centre(w()->rows[c.row]));
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(!lv_obj_has_flag(w()->marks[i], LV_OBJ_FLAG_HIDDEN), i == c.row) << i;
        }
        EXPECT_TRUE(popup_calls().empty()) << "nothing reaches the printer before a button";
        screens.ui.tap(UiHarness::centre(w()->buttons[c.button]));
        EXPECT_EQ(ui_speed_mode, c.mode_after);
        // After Cancel the pending choice must fall back to the mode in force, or the next opening
        // could start from a choice that was given up.
        EXPECT_EQ(ui_popup_speed_choice, c.mode_after);
        EXPECT_EQ(ui_speed_percent, ui_speed_mode_percent(c.mode_after));
        EXPECT_EQ(popup_calls(), c.calls);
    }
}

// ---- Fan ----

struct FanCase {
    const char* name;
    int reading;
    // Taps in order, where anything other than "+" or "-" is taken as the switch.
    std::vector<const char*> steps;  // "+", "-", "switch"
    const char* shown;
    std::vector<std::string> calls;
};

TEST_F(UiPopupDialogsTest, FanBoxStepsAndSwitch)
{
    // A step is 10 percent, held within 0 and 100: 95 goes up to 100, 5 goes down to 0, and 11
    // goes down to 1. A step that cannot move the value sends nothing. While the switch is off the
    // steps change only the number shown: from 1, two steps up give 21, which is sent once the
    // switch goes on. Switching off at 60 sends 0, and the step down to 50 after it sends nothing
    // more.
    const FanCase cases[] = {
        {"95 % up", 95, {"+"}, "100", {"fan 100"}},
        {"at 100 % up", 100, {"+"}, "100", {}},
        {"5 % down", 5, {"-"}, "0", {"fan 0"}},
        {"at 0 % down: switch off, nothing sent", 0, {"-"}, "0", {}},
        {"11 % down", 11, {"-"}, "1", {"fan 1"}},
        {"switched off at 50 %", 50, {"switch"}, "50", {"fan 0"}},
        {"off: steps change the field only, switching on sends it", 1, {"+", "+", "switch"}, "21", {"fan 21"}},
        {"switched off then down", 60, {"switch", "-"}, "50", {"fan 0"}},
    };
    for (const FanCase& c : cases) {
        SCOPED_TRACE(c.name);
        popup_calls().clear();
        // The box takes its opening value from this reading, so it is set before the post.
        popup_fan_reading() = c.reading;
        ASSERT_TRUE(open([] { ui_popup_show_fan(nullptr, nullptr, nullptr); }));
        // A reading of 1 counts as off, and the switch opens on from 2 upwards. This is why the
        // row starting at 1 can test the steps with the fan off.
        EXPECT_EQ(lv_obj_has_state(w()->extra[0], LV_STATE_CHECKED), c.reading > 1);
        for (const char* step : c.steps) {
            lv_obj_t* target = std::string(step) == "+" ? w()->extra[2] : std::string(step) == "-" ? w()->extra[1]
                                                                                                 : w()->extra[0];
            screens.ui.tap(UiHarness::centre(target));
        }
        EXPECT_STREQ(lv_label_get_text(w()->value), c.shown);
        EXPECT_EQ(popup_calls(), c.calls);
        // Ends the box before the next row, whose reading is taken only at opening.
        screens.ui.tap(UiHarness::centre(w()->buttons[0]));
        EXPECT_EQ(open_boxes(), 0);
    }
}

// ---- Z offset ----

struct ZCase {
    // The start and end values are in the box's own sign, while the calls carry the opposite one.
    // The two flags are the expected state of the "+" and "-" buttons after the last step, before
    // the box is ended.
    const char* name;
    double start;
    std::vector<const char*> steps;  // "fine", "coarse", "+", "-"
    const char* shown;
    bool up_clickable;
    bool down_clickable;
    int button;
    std::vector<std::string> calls;
    double value_after;
};

TEST_F(UiPopupDialogsTest, ZOffsetBoxMovesInHundredthsWithinItsLimits)
{
    // Fine steps are 0.01 and coarse ones 0.05, held within -5 and 5. From 4.98 a coarse step
    // would reach 5.03 and stops at 5.00; the step back then starts from 5.00 and gives 4.95, not
    // 4.98. Confirm sends the value with its sign turned, so 5.00 becomes "z_save -5.00". Cancel
    // sends the value at opening as "z_set", here -1.20 for 1.2.
    const ZCase cases[] = {
        {"to the upper limit", 4.98, {"coarse", "+"}, "5.00", false, true, 1, {"z_save -5.00"}, 5.0},
        {"to the limit and back", 4.98, {"coarse", "+", "-"}, "4.95", true, true, 1, {"z_save -4.95"}, 4.95},
        {"hundredths kept", 0.1, {"coarse", "+"}, "0.15", true, true, 1, {"z_save -0.15"}, 0.15},
        {"fine steps", 0.0, {"-", "-", "-"}, "-0.03", true, true, 1, {"z_save 0.03"}, -0.03},
        {"to the lower limit", -4.99, {"-", "-"}, "-5.00", true, false, 1, {"z_save 5.00"}, -5.0},
        {"cancel puts back the value at opening", 1.2, {"+", "+"}, "1.22", true, true, 0, {"z_set -1.20"}, 1.2},
    };
    for (const ZCase& c : cases) {
        SCOPED_TRACE(c.name);
        popup_calls().clear();
        ui_printing_z_offset = c.start;
        ASSERT_TRUE(open([] { ui_popup_show_z_offset(nullptr, nullptr); }));
        // Several rows leave the box with the coarse step chosen, so this also shows that each
        // opening goes back to the fine one.
        EXPECT_DOUBLE_EQ(ui_popup_z_step, 0.01);
        for (const char* step : c.steps) {
            std::string s = step;
            lv_obj_t* target = s == "fine" ? w()->extra[0] : s == "coarse" ? w()->extra[1]
                                                         : s == "+"        ? w()->extra[2]
                                                                           : w()->extra[3];
            screens.ui.tap(UiHarness::centre(target));
        }
        EXPECT_STREQ(lv_label_get_text(w()->value), c.shown);
        // At a limit the button that would pass it stops being clickable, and one step back makes
        // it clickable again, as the second row shows.
        EXPECT_EQ(lv_obj_has_flag(w()->extra[2], LV_OBJ_FLAG_CLICKABLE), c.up_clickable);
        EXPECT_EQ(lv_obj_has_flag(w()->extra[3], LV_OBJ_FLAG_CLICKABLE), c.down_clickable);
        EXPECT_TRUE(popup_calls().empty()) << "nothing reaches the host before Cancel or Confirm";
        screens.ui.tap(UiHarness::centre(w()->buttons[c.button]));
        EXPECT_EQ(popup_calls(), c.calls);
        // The offset is a sum of steps in binary fractions, so it is compared within a small
        // margin; the text above has already fixed the two decimals.
        EXPECT_NEAR(ui_printing_z_offset, c.value_after, 1e-9);
    }
}

TEST(UiRoundHalfAway, RoundsHalvesAwayFromZero)
{
    // The halves separate this from other ways to round: half to even would turn 2.5 into 2, and
    // adding 0.5 and rounding down would turn -0.5 into 0. The 1.49 pairs show that values just
    // short of a half are not pulled up.
    const std::pair<double, double> cases[] = {{0.5, 1}, {-0.5, -1}, {1.49, 1}, {-1.49, -1}, {2.5, 3}, {0, 0}};
    for (auto [in, out] : cases)
        EXPECT_EQ(ui_round_half_away(in), out) << in;
}

// ---- Sort ----

TEST_F(UiPopupDialogsTest, SortChoiceAppliesToTheTargetListAndIsRemembered)
{
    // Target 1 is the local list and 0 the U-disk. Order row 0 is ascending and 1 descending; key
    // row 0 is the name and 2 the size. The recorded call gives the key first and then the order,
    // so "sort_local 2 0" is by size, ascending.
    struct Case {
        const char* name;
        int target;
        int order_row;  // -1: none tapped
        int key_row;
        std::string call;
    };
    // The rows build on each other and must keep their order. The choice is shared by both lists:
    // size ascending, set on the local list, is what the U-disk opens with, and name descending,
    // set there, comes back on the local one. The last row has a target that is neither list, so
    // its taps lead to no call.
    const Case cases[] = {
        {"local, nothing changed", 1, -1, -1, "sort_local 1 1"},
        {"local, ascending by size", 1, 0, 2, "sort_local 2 0"},
        {"U-disk opens with the local choice", 0, -1, -1, "sort_usb 2 0"},
        {"U-disk, descending by name", 0, 1, 0, "sort_usb 0 1"},
        {"local again keeps it", 1, -1, -1, "sort_local 0 1"},
        {"no list", 5, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        popup_calls().clear();
        ui_files_sort_target = c.target;
        ASSERT_TRUE(open([] { ui_popup_show_sort(nullptr, nullptr); }));
        if (c.order_row >= 0)
            screens.ui.tap(UiHarness::centre(w()->rows[c.order_row]));
        if (c.key_row >= 0) {
            // The key rows are found by their captions, texts 27 onwards, so key row 2 is the one
            // showing text 29.
            ASSERT_TRUE(screens.tap_text(ui_text(27 + c.key_row)));
        }
        // The chosen order row shows its mark and a blue label.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(!lv_obj_has_flag(w()->marks[i], LV_OBJ_FLAG_HIDDEN), i == ui_popup_sort_order_choice);
        // The box's single button closes it and applies the choice, even when no row was tapped,
        // as the first row expects.
        screens.ui.tap(UiHarness::centre(w()->buttons[0]));
        EXPECT_EQ(popup_calls(), c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

// ---- Screen-off time ----

TEST_F(UiPopupDialogsTest, ScreenOffRowsChooseTheMinutes)
{
    // Static, so that the lambda below can read it without a capture and the link still points at
    // a living variable after the test has returned.
    static int current = 10;
    ui_popup_links.screen_off_minutes = [] { return current; };
    // Each row opens with the minutes chosen by the one before, so all four rows of the box are
    // seen both as the opening mark and as a tapped one.
    const struct {
        int current;
        int row;
        int minutes;
    } cases[] = {{10, 3, 999}, {999, 0, 5}, {5, 2, 20}, {20, 1, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        current = c.current;
        choices.clear();
        ASSERT_TRUE(open([] { ui_popup_show_screen_off(nullptr, "", result); }));
        // The minutes of the box's rows from top to bottom by index, so row 3 stands for 999.
        const int minutes[4] = {5, 10, 20, 999};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(!lv_obj_has_flag(w()->marks[i], LV_OBJ_FLAG_HIDDEN), minutes[i] == c.current) << i;
        screens.ui.tap(UiHarness::centre(w()->rows[c.row]));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(!lv_obj_has_flag(w()->marks[i], LV_OBJ_FLAG_HIDDEN), i == c.row) << i;
        // The minutes are already in this variable when the row is tapped, before a button is
        // pressed. The callback carries only the button, so a caller needs both: the 1 for Confirm
        // and the minutes from here.
        EXPECT_EQ(ui_popup_screen_off_choice, c.minutes);
        screens.ui.tap(UiHarness::centre(w()->buttons[1]));
        ASSERT_EQ(choices.size(), 1u);
        EXPECT_EQ(choices[0].choice, 1);
    }
}

// ---- Filament detection ----

TEST_F(UiPopupDialogsTest, FilamentDetectionSwitchSendsTheSetting)
{
    // Going from 1 to 0 sends "M8806 S0" and then "M8800"; the other way sends S1. Both commands
    // are expected on each change, in this order.
    const struct {
        int enabled;
        int after;
        std::vector<std::string> calls;
    } cases[] = {{1, 0, {"gcode M8806 S0", "gcode M8800"}}, {0, 1, {"gcode M8806 S1", "gcode M8800"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enabled);
        popup_calls().clear();
        ui_filament_detect_enabled = c.enabled;
        ASSERT_TRUE(open([] { ui_popup_show_filament_detect(nullptr, nullptr, nullptr); }));
        EXPECT_EQ(lv_obj_has_state(w()->extra[0], LV_STATE_CHECKED), c.enabled == 1);
        // The switch acts at once: the setting and the commands are compared before the button is
        // tapped, and that button only closes the box.
        screens.ui.tap(UiHarness::centre(w()->extra[0]));
        EXPECT_EQ(ui_filament_detect_enabled, c.after);
        EXPECT_EQ(popup_calls(), c.calls);
        screens.ui.tap(UiHarness::centre(w()->buttons[0]));
        EXPECT_EQ(open_boxes(), 0);
    }
}

} // namespace

namespace {

// Without a link of its own the fan box reads the part fan's output.
struct FixedFan : PartFan {
    // A fraction from 0 to 1, which the box shows as a percentage: 0.37 becomes "37".
    double value = 0;
    void set_speed_now(double speed) override { value = speed; }
    double speed() const override { return value; }
};

TEST_F(UiPopupDialogsTest, FanBoxReadsThePartFanByDefault)
{
    // Only the fan reading is to come from the default link. The fixture's links are kept aside,
    // the defaults are put in, the one default link is copied over, and the rest go back, so that
    // anything the box sends is still recorded and does not go to the printer.
    UiPopupLinks recording = ui_popup_links;
    ui_popup_links_reset();
    recording.get_fan_percent = ui_popup_links.get_fan_percent;
    ui_popup_links = recording;
    FixedFan fan;
    // The printer is shared and the fan above lives only in this test, so the earlier pointer is
    // kept and put back at the end. Otherwise the printer would be left pointing at a fan that is
    // gone.
    PartFan* before = get_printer()->part_fan();
    const struct {
        PartFan* fan;
        double speed;
        const char* shown;
        bool on;
    } cases[] = {{&fan, 0.37, "37", true}, {&fan, 0.0, "0", false}, {&fan, 1.0, "100", true}, {nullptr, 0.5, "0", false}};
    // The last row has no fan at all: the box must open at 0 and off, and the 0.5 given there must
    // not show.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        fan.value = c.speed;
        get_printer()->set_part_fan(c.fan);
        ASSERT_TRUE(open([] { ui_popup_show_fan(nullptr, nullptr, nullptr); }));
        EXPECT_STREQ(lv_label_get_text(w()->value), c.shown);
        EXPECT_EQ(lv_obj_has_state(w()->extra[0], LV_STATE_CHECKED), c.on);
        ui_popup_dismiss_all();
    }
    get_printer()->set_part_fan(before);
}

} // namespace

namespace {

// A click routed to a generic handler from an object that is none of the
// box's buttons ends the box with -1.
TEST_F(UiPopupDialogsTest, AClickFromAnotherObjectEndsTheBoxWithMinusOne)
{
    // Each row pairs a box with the handler for its number of buttons, or with the wait box's own
    // close handler.
    const struct {
        const char* name;
        std::function<void()> post;
        lv_event_cb_t handler;
    } cases[] = {
        {"single", [] { ui_popup_show_notice(nullptr, "t", result); }, ui_popup_single_button_handler},
        {"two", [] { ui_popup_show_confirm(nullptr, "t", result, nullptr, nullptr); }, ui_popup_two_button_handler},
        {"three", [] { ui_popup_show_file_actions(nullptr, "t", result); }, ui_popup_three_button_handler},
        {"wait", [] { ui_popup_show_wait(nullptr, "t", result, &ui_popup_close_slot); }, ui_popup_wait_close_handler},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        choices.clear();
        ASSERT_TRUE(open(c.post));
        PopupRingState s = ui_popup_ring_state();
        // The handler gets the box's own record as its data, but the click comes from the box,
        // which matches none of the buttons in that record.
        lv_obj_add_event_cb(s.box, c.handler, LV_EVENT_CLICKED, s.widgets);
        lv_event_send(s.box, LV_EVENT_CLICKED, nullptr);
        EXPECT_EQ(open_boxes(), 0);
        ASSERT_EQ(choices.size(), 1u);
        EXPECT_EQ(choices[0].choice, -1);
        // The wait box is posted with this slot, so ending it must clear the slot again; a handle
        // left behind would refer to a box that no longer exists.
        EXPECT_EQ(ui_popup_close_slot, nullptr);
    }
}


// Without links of their own the speed, fan and Z-offset boxes reach the
// printer through the call table's slots (which keep the paused state's speed
// and add the Z rail's endstop), and a missing slot is no fault.
TEST_F(UiPopupDialogsTest, DefaultLinksCallTheCallTableSlots)
{
    // Takes out the fixture's recording links, so that the calls below pass through the default
    // ones into ui_printer_api. The table is global, so a copy is kept for putting back at the
    // end.
    ui_popup_links_reset();
    const UiPrinterApi saved = ui_printer_api;
    ui_printer_api.set_speed_factor = [](const int* p) { popup_call("slot4 %.0f", *p); };
    ui_printer_api.set_fan_percent = [](const int* p) { popup_call("slot22 %.0f", *p); };
    ui_printer_api.set_z_offset = [](const double* v) { popup_call("slot58 %.2f", *v); };
    ui_printer_api.save_z_offset = [](const double* v) { popup_call("slot59 %.2f", *v); };
    ui_popup_links.set_speed_factor(130);
    ui_popup_links.set_fan_percent(40);
    // The links pass the sign on as it is: 0.25 arrives as 0.25. The turned sign in the Z box's
    // calls is therefore made before the link, and turning it here as well would cancel it.
    ui_popup_links.set_z_offset(0.25);
    ui_popup_links.save_z_offset(-0.1);
    EXPECT_EQ(popup_calls(), (std::vector<std::string>{"slot4 130", "slot22 40", "slot58 0.25", "slot59 -0.10"}));
    // Empties the table. The two calls after it must return without adding a record, which leaves
    // the count at the four from before.
    ui_printer_api = UiPrinterApi{};
    ui_popup_links.set_speed_factor(50);
    ui_popup_links.set_z_offset(0.5);
    EXPECT_EQ(popup_calls().size(), 4u);
    ui_printer_api = saved;
}

} // namespace
