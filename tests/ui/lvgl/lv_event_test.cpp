/*
 * Checks which callbacks an object runs for a sent event, in what order and after which removals,
 * and what the event getters and the send result tell. In the table test each row gets a new
 * object with the same four registrations, changes them, sends one event and compares the shared
 * list that the callbacks append to. The second test sends events to a parent and its child and
 * looks at what the handler saw.
 */
#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> heard;

// Records "<user data>:<code>", so the user data must be a C string; "a:7" is callback "a" hearing
// CLICKED, and code 1 is PRESSED.
void hear(lv_event_t* e)
{
    heard.push_back(std::string(static_cast<const char*>(lv_event_get_user_data(e))) + ":" +
                    std::to_string(static_cast<int>(lv_event_get_code(e))));
}

// A second function, so that removal by callback pointer has something it must leave alone.
void hear_other(lv_event_t* e)
{
    heard.push_back(std::string("other ") + static_cast<const char*>(lv_event_get_user_data(e)));
}

} // namespace

// Which callbacks run for an event, in which order, after which removals.
TEST(Events, CallbacksFiltersAndRemoval)
{
    // Static storage lets the table's lambdas name b without a capture, which they need to convert
    // to plain function pointers.
    static char a[] = "a", b[] = "b", pre[] = "pre";
    struct Case {
        const char* name;
        void (*change)(lv_obj_t* obj, lv_event_dsc_t* dsc_b);
        lv_event_code_t sent;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"as registered, the preprocessing one first", [](lv_obj_t*, lv_event_dsc_t*) {}, LV_EVENT_CLICKED,
         {"pre:7", "a:7", "b:7", "other a"}},
        {"a code nobody filters for but the catch-all", [](lv_obj_t*, lv_event_dsc_t*) {}, LV_EVENT_PRESSED, {"pre:1", "b:1"}},
        {"remove by callback takes the first", [](lv_obj_t* o, lv_event_dsc_t*) { EXPECT_TRUE(lv_obj_remove_event_cb(o, hear)); },
         LV_EVENT_CLICKED, {"pre:7", "b:7", "other a"}},
        {"remove by callback and user data",
         [](lv_obj_t* o, lv_event_dsc_t*) { EXPECT_TRUE(lv_obj_remove_event_cb_with_user_data(o, hear, b)); }, LV_EVENT_CLICKED,
         {"pre:7", "a:7", "other a"}},
        {"remove by descriptor", [](lv_obj_t* o, lv_event_dsc_t* d) { EXPECT_TRUE(lv_obj_remove_event_dsc(o, d)); },
         LV_EVENT_CLICKED, {"pre:7", "a:7", "other a"}},
        {"remove what is not there",
         [](lv_obj_t* o, lv_event_dsc_t*) { EXPECT_FALSE(lv_obj_remove_event_cb_with_user_data(o, hear_other, b)); },
         LV_EVENT_CLICKED, {"pre:7", "a:7", "b:7", "other a"}},
        {"processing stopped by the first",
         [](lv_obj_t* o, lv_event_dsc_t*) {
             lv_obj_remove_event_cb(o, hear);  // "a"
             // This joins the preprocessing callbacks behind "pre", so "pre" still records its
             // line; then processing stops and neither "b" nor hear_other runs.
             lv_obj_add_event_cb(o, lv_event_stop_processing, static_cast<lv_event_code_t>(LV_EVENT_ALL | LV_EVENT_PREPROCESS),
                                 nullptr);
         },
         LV_EVENT_CLICKED, {"pre:7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* obj = lv_obj_create(lv_scr_act());
        lv_obj_add_event_cb(obj, hear, LV_EVENT_CLICKED, a);
        lv_event_dsc_t* dsc_b = lv_obj_add_event_cb(obj, hear, LV_EVENT_ALL, b);
        lv_obj_add_event_cb(obj, hear_other, LV_EVENT_CLICKED, a);
        // Registered last but expected first: the PREPROCESS bit, not the order of registration,
        // puts it ahead.
        lv_obj_add_event_cb(obj, hear, static_cast<lv_event_code_t>(LV_EVENT_ALL | LV_EVENT_PREPROCESS), pre);
        c.change(obj, dsc_b);
        // "b" and "pre" listen to all codes, so whatever they heard during setup has to go before
        // the send.
        heard.clear();
        // Stopping the processing does not change the result; the object still exists, so the send
        // returns OK in each row.
        EXPECT_EQ(lv_event_send(obj, c.sent, nullptr), LV_RES_OK);
        EXPECT_EQ(heard, c.expected);
        EXPECT_EQ(lv_obj_get_event_user_data(obj, hear_other), a);
    }
    heard.clear();
}

TEST(Events, GettersAndTheDeletedResult)
{
    UiHarness ui;
    lv_obj_t* parent = lv_obj_create(lv_scr_act());
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    struct Seen {
        lv_obj_t* target = nullptr;
        lv_obj_t* current = nullptr;
        void* param = nullptr;
        // Starts as a code that is not sent, so finding REFRESH later proves that the handler
        // wrote it.
        lv_event_code_t code = LV_EVENT_ALL;
    } seen;
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t* e) {
            Seen* s = static_cast<Seen*>(lv_event_get_user_data(e));
            s->target = lv_event_get_target(e);
            s->current = lv_event_get_current_target(e);
            s->param = lv_event_get_param(e);
            s->code = lv_event_get_code(e);
        },
        LV_EVENT_REFRESH, &seen);
    int param = 5;
    // REFRESH does not bubble: it is sent to the parent itself.
    lv_event_send(child, LV_EVENT_REFRESH, &param);
    EXPECT_EQ(seen.target, nullptr);
    lv_event_send(parent, LV_EVENT_REFRESH, &param);
    EXPECT_EQ(seen.target, parent);
    EXPECT_EQ(seen.current, parent);
    EXPECT_EQ(seen.param, &param);
    EXPECT_EQ(seen.code, LV_EVENT_REFRESH);
    // A handler that deletes its object makes the send report it.
    lv_obj_add_event_cb(child, [](lv_event_t* e) { lv_obj_del(lv_event_get_target(e)); }, LV_EVENT_VALUE_CHANGED, nullptr);
    // After LV_RES_INV the child pointer is dangling, so only the parent is asked from here on.
    EXPECT_EQ(lv_event_send(child, LV_EVENT_VALUE_CHANGED, nullptr), LV_RES_INV);
    EXPECT_EQ(lv_obj_get_child_cnt(parent), 0u);
}
