/*
 * Checks what a refresh redraws and which object takes a press. The area test draws the scene
 * once, empties the record, makes one change and advances one refresh period, so what the render
 * callback has recorded by then comes from that change. The walk test calls lv_refr_objects
 * directly and logs draw events with the clip in force: set_clip stores the clip in a DrawLog and
 * note_draw reads it back from there, so the clip has to be set before the event is sent.
 */
#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Global because the render callback is a plain function without a context argument. It has to be
// cleared before each measurement, or areas of earlier refreshes would count too.
std::vector<std::string> rendered;

void record_render(lv_disp_t*, const lv_area_t* a)
{
    rendered.push_back("(" + std::to_string(a->x1) + "," + std::to_string(a->y1) + ")-(" + std::to_string(a->x2) +
                       "," + std::to_string(a->y2) + ")");
}

} // namespace

// What the next refresh hands to the renderer after a change.
TEST(Refresh, InvalidatedAreas)
{
    struct Case {
        const char* name;
        std::function<void(lv_obj_t* box, lv_obj_t* other_screen_box)> change;
        // Compared as a whole, so the number and order of the areas matter as well: a moved box
        // gives its old place first, then its new one.
        std::vector<std::string> areas;
    };
    const Case cases[] = {
        {"nothing changed", [](lv_obj_t*, lv_obj_t*) {}, {}},
        {"a style of a shown box", [](lv_obj_t* b, lv_obj_t*) { lv_obj_set_style_bg_color(b, lv_color_hex(0x424242), 0); },
         {"(10,10)-(59,59)"}},
        {"a box moved", [](lv_obj_t* b, lv_obj_t*) { lv_obj_set_pos(b, 100, 10); }, {"(10,10)-(59,59)", "(100,10)-(149,59)"}},
        {"a box hidden", [](lv_obj_t* b, lv_obj_t*) { lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN); }, {"(10,10)-(59,59)"}},
        {"a hidden box changed",
         [](lv_obj_t* b, lv_obj_t*) {
             lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
             // Hiding the box already invalidates its area. This refresh and the clear after it
             // remove that, so only the colour change is measured.
             lv_refr_now(nullptr);
             rendered.clear();
             lv_obj_set_style_bg_color(b, lv_color_hex(0x424242), 0);
         },
         {}},
        // The pages set every value on each pass of the interface loop: the
        // values they already show change nothing.
        {"a style set to the value it has",
         [](lv_obj_t* b, lv_obj_t*) {
             lv_obj_set_style_bg_color(b, lv_color_hex(0x424242), 0);
             lv_refr_now(nullptr);
             rendered.clear();
             lv_obj_set_style_bg_color(b, lv_color_hex(0x424242), 0);
             lv_obj_set_pos(b, 10, 10);
         },
         {}},
        {"a label given the text it shows",
         [](lv_obj_t* b, lv_obj_t*) {
             lv_obj_t* label = lv_label_create(b);
             lv_obj_set_size(label, 20, 10);
             lv_label_set_text_fmt(label, "%d", 42);
             lv_refr_now(nullptr);
             rendered.clear();
             lv_label_set_text_fmt(label, "%d", 42);
             lv_label_set_text(label, "42");
         },
         {}},
        {"a label given another text",
         [](lv_obj_t* b, lv_obj_t*) {
             lv_obj_t* label = lv_label_create(b);
             // A fixed size keeps the expected area independent of the font: 20 x 10 at the box's
             // corner is (10,10)-(29,19).
             lv_obj_set_size(label, 20, 10);
             lv_label_set_text(label, "42");
             lv_refr_now(nullptr);
             rendered.clear();
             lv_label_set_text_fmt(label, "%d", 43);
         },
         {"(10,10)-(29,19)"}},
        {"a box on a screen not shown", [](lv_obj_t*, lv_obj_t* o) { lv_obj_set_style_bg_color(o, lv_color_hex(0x424242), 0); }, {}},
        {"a change inside another",
         [](lv_obj_t* b, lv_obj_t*) {
             // Lies at (15,15)-(24,24) on the screen, inside the box, so the two changes must come
             // out as the box's area alone.
             lv_obj_t* inner = plain_box(b, "inner", 5, 5, 10, 10);
             lv_refr_now(nullptr);
             rendered.clear();
             lv_obj_set_style_bg_color(b, lv_color_hex(0x424242), 0);
             lv_obj_set_style_bg_color(inner, lv_color_hex(0x424242), 0);
         },
         {"(10,10)-(59,59)"}},
        {"another screen loaded", [](lv_obj_t*, lv_obj_t* o) { lv_disp_load_scr(lv_obj_get_screen(o)); }, {"(0,0)-(271,479)"}},
        {"more changes than the list holds",
         [](lv_obj_t*, lv_obj_t*) {
             // One area more than the list has room for turns the redraw into one of the whole
             // screen. The dots are 2 pixels wide and 3 apart, so none of their areas contains
             // another.
             for (int i = 0; i < LV_INV_BUF_SIZE + 1; ++i)
                 lv_obj_set_style_bg_color(plain_box(lv_scr_act(), "dot", static_cast<lv_coord_t>(i * 3), 300, 2, 2),
                                           lv_color_hex(0x424242), 0);
             lv_obj_update_layout(lv_scr_act());
         },
         {"(0,0)-(271,479)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_disp_set_render_cb(record_render);
        lv_obj_t* box = plain_box(lv_scr_act(), "box", 10, 10, 50, 50);
        lv_obj_t* other = plain_box(named_screen("other"), "other box", 0, 0, 50, 50);
        lv_refr_now(nullptr);
        rendered.clear();
        c.change(box, other);
        ui.advance(LV_DISP_DEF_REFR_PERIOD);
        EXPECT_EQ(rendered, c.areas);
        // Ends the recording, so that refreshes after this row no longer append to rendered.
        lv_disp_set_render_cb(nullptr);
        rendered.clear();
    }
}

namespace {

struct DrawLog {
    std::vector<std::string> lines;
    // With inclusive corners, 0 to -1 is zero pixels wide, so a draw logged before set_clip ran
    // would show an empty clip.
    lv_area_t clip{0, 0, -1, -1};
};

// Finds the log through the event parameter, as the handlers are registered with null user data.
// It relies on lv_refr_objects handing its context pointer on as that parameter.
void note_draw(lv_event_t* e)
{
    DrawLog* log = static_cast<DrawLog*>(lv_event_get_param(e));
    const lv_area_t& c = log->clip;
    log->lines.push_back(std::string(obj_name(lv_event_get_target(e))) + ":" +
                         std::to_string(static_cast<int>(lv_event_get_code(e))) + " clip (" + std::to_string(c.x1) +
                         "," + std::to_string(c.y1) + ")-(" + std::to_string(c.x2) + "," + std::to_string(c.y2) + ")");
}

void set_clip(void* ctx, const lv_area_t* clip)
{
    static_cast<DrawLog*>(ctx)->clip = *clip;
}

} // namespace

// The objects a redraw of an area visits, in drawing order, each clipped.
TEST(Refresh, ObjectWalkOfARedraw)
{
    UiHarness ui;
    lv_obj_t* scr = named(lv_scr_act(), "screen");
    lv_obj_t* box = plain_box(scr, "box", 0, 0, 100, 100);
    plain_box(box, "inside", 50, 50, 100, 100);  // half beyond the box
    plain_box(scr, "elsewhere", 0, 300, 10, 10);
    lv_obj_add_flag(plain_box(scr, "hidden", 0, 0, 10, 10), LV_OBJ_FLAG_HIDDEN);
    plain_box(lv_layer_top(), "bar", 0, 0, 272, 24);
    // "elsewhere" and "hidden" get handlers too, as children 1 and 2 of the screen in order of
    // creation. Only then does their absence from the log prove that they were skipped: one starts
    // at row 300, below the redrawn rows 0 to 199, the other is hidden.
    for (lv_obj_t* obj : {scr, box, lv_obj_get_child(box, 0), lv_obj_get_child(scr, 1), lv_obj_get_child(scr, 2),
                          lv_obj_get_child(lv_layer_top(), 0)}) {
        lv_obj_add_event_cb(obj, note_draw, LV_EVENT_DRAW_MAIN, nullptr);
        lv_obj_add_event_cb(obj, note_draw, LV_EVENT_DRAW_POST, nullptr);
    }
    DrawLog log;
    lv_area_t area{0, 0, 271, 199};
    // An object's main event comes before its children and its post event after them, so the pairs
    // nest. The top layer follows once the whole screen is done.
    lv_refr_objects(ui.disp(), &area, &log, set_clip);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "screen:21 clip (0,0)-(271,199)",
                             "box:21 clip (0,0)-(99,99)",
                             "inside:21 clip (50,50)-(99,99)",
                             "inside:24 clip (50,50)-(99,99)",
                             "box:24 clip (0,0)-(99,99)",
                             "screen:24 clip (0,0)-(271,199)",
                             "bar:21 clip (0,0)-(271,23)",
                             "bar:24 clip (0,0)-(271,23)",
                         }));
    // A box that lets its children overflow does not clip them.
    lv_obj_add_flag(box, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    log.lines.clear();
    lv_refr_objects(ui.disp(), &area, &log, set_clip);
    // Entry 2 is still the main event of "inside", whose clip is now its full 100 x 100 pixels
    // from (50,50).
    EXPECT_EQ(log.lines[2], "inside:21 clip (50,50)-(149,149)");
}

// With the advanced hit test an object's handler decides where it takes presses.
TEST(Refresh, AdvancedHitTestLetsPressesThrough)
{
    UiHarness ui;
    lv_obj_t* under = plain_box(lv_scr_act(), "under", 0, 0, 100, 100);
    // Covers the same pixels as "under" and is created later, so it lies on top.
    lv_obj_t* round = plain_box(lv_scr_act(), "round", 0, 0, 100, 100);
    lv_obj_add_flag(round, LV_OBJ_FLAG_ADV_HITTEST);
    lv_obj_add_event_cb(
        round,
        [](lv_event_t* e) {
            lv_hit_test_info_t* info = static_cast<lv_hit_test_info_t*>(lv_event_get_param(e));
            // The box starts at x 0, so screen x 50 is also its own middle. A press at x 20 gives
            // false and falls to the box below.
            info->res = info->point->x >= 50;  // only its right half
        },
        LV_EVENT_HIT_TEST, nullptr);
    ui.press(20, 20);
    EXPECT_EQ(ui.indev()->proc.act_obj, under);
    ui.release();
    ui.press(80, 20);
    EXPECT_EQ(ui.indev()->proc.act_obj, round);
    ui.release();
}
