#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

namespace {

void count_run(lv_timer_t* timer)
{
    ++*static_cast<int*>(timer->user_data);
}

bool timer_exists(lv_timer_t* timer)
{
    for (lv_timer_t* t = lv_timer_get_next(nullptr); t != nullptr; t = lv_timer_get_next(t))
        if (t == timer)
            return true;
    return false;
}

// The wait spinner of the popups and busy pages.
lv_obj_t* start_spinner(lv_obj_t* parent)
{
    lv_obj_t* img = lv_img_create(parent);
    lv_img_set_src(img, "S:/app/resources/images/wait_img.png");
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, img);
    lv_anim_set_exec_cb(&a, lv_img_set_angle);
    lv_anim_set_values(&a, 0, 3600);
    lv_anim_set_time(&a, 1500);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    return img;
}

} // namespace

TEST(Timers, RepeatCountsAndPeriods)
{
    struct Case {
        const char* name;
        uint32_t period;
        int32_t repeat;
        uint32_t run_for;
        int runs;
        bool still_there;
    };
    const Case cases[] = {
        {"for ever, a second apart", 1000, -1, 60000, 60, true},
        {"three times", 1000, 3, 10000, 3, false},
        {"once", 500, 1, 10000, 1, false},
        {"not yet due", 1000, -1, 990, 0, true},
        // A count set to 0 before the first run: the timer goes unrun.
        {"a count of none", 1000, 0, 5000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        int runs = 0;
        lv_timer_t* timer = lv_timer_create(count_run, c.period, &runs);
        lv_timer_set_repeat_count(timer, c.repeat);
        ui.advance(c.run_for);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(timer_exists(timer), c.still_there);
    }
}

TEST(Timers, PauseReadyAndDeleteFromItsOwnCallback)
{
    UiHarness ui;
    int runs = 0;
    lv_timer_t* timer = lv_timer_create(count_run, 1000, &runs);
    lv_timer_pause(timer);
    ui.advance(3000);
    EXPECT_EQ(runs, 0);
    lv_timer_resume(timer);
    lv_timer_ready(timer);
    lv_timer_handler();
    EXPECT_EQ(runs, 1);
    lv_timer_create([](lv_timer_t* self) { lv_timer_del(self); }, 10, nullptr);
    int async_runs = 0;
    lv_async_call([](void* n) { ++*static_cast<int*>(n); }, &async_runs);
    ui.advance(100);
    EXPECT_EQ(async_runs, 1);
    EXPECT_TRUE(timer_exists(timer));
    EXPECT_EQ(lv_timer_get_next(lv_timer_get_next(lv_timer_get_next(lv_timer_get_next(nullptr)))), timer);
}

// 0 to 3600 tenths of a degree in 1500 ms, linear, for ever; the image keeps
// its angle below 3600.
TEST(Animations, SpinnerTurnsForEver)
{
    UiHarness ui;
    lv_obj_t* img = start_spinner(lv_scr_act());
    struct Point {
        uint32_t at;
        uint16_t angle;
    };
    const Point points[] = {{0, 0}, {300, 720}, {750, 1800}, {1470, 3528}, {1500, 0}, {2250, 1800}, {15000, 0}, {15750, 1800}};
    uint32_t start = UiHarness::now();
    for (const Point& p : points) {
        ui.advance(start + p.at - UiHarness::now());
        // Within the path's resolution: 1/1024 of the way.
        EXPECT_NEAR(lv_img_get_angle(img), p.angle, 4) << "at " << p.at << " ms";
    }
    EXPECT_EQ(lv_anim_count_running(), 1);
}

TEST(Animations, DeletedByVariableAndCallback)
{
    struct Case {
        const char* name;
        bool (*del)(lv_obj_t* img);
        bool deleted;
    };
    const Case cases[] = {
        {"by image and angle setter", [](lv_obj_t* img) { return lv_anim_del(img, lv_img_set_angle); }, true},
        {"by image, any callback", [](lv_obj_t* img) { return lv_anim_del(img, nullptr); }, true},
        {"by any image, angle setter", [](lv_obj_t*) { return lv_anim_del(nullptr, lv_img_set_angle); }, true},
        {"by image and another setter", [](lv_obj_t* img) { return lv_anim_del(img, lv_img_set_zoom); }, false},
        {"by another variable", [](lv_obj_t* img) { return lv_anim_del(lv_obj_get_parent(img), nullptr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* img = start_spinner(lv_scr_act());
        ui.advance(300);
        EXPECT_EQ(c.del(img), c.deleted);
        uint16_t angle = lv_img_get_angle(img);
        ui.advance(300);
        EXPECT_EQ(lv_img_get_angle(img) == angle, c.deleted);
        EXPECT_EQ(lv_anim_get(img, lv_img_set_angle) != nullptr, !c.deleted);
    }
}

TEST(Animations, EndsWithReadyCallbackAndRestartsWhenStartedAgain)
{
    UiHarness ui;
    static int readies;
    readies = 0;
    lv_obj_t* box = plain_box(lv_scr_act(), "box", 0, 0, 10, 10);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, box);
    lv_anim_set_exec_cb(&a, lv_obj_set_x);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_time(&a, 300);
    lv_anim_set_ready_cb(&a, [](lv_anim_t*) { ++readies; });
    lv_anim_start(&a);
    ui.advance(150);
    // Started again on the same object and setter: the first one is replaced.
    lv_anim_start(&a);
    EXPECT_EQ(lv_anim_count_running(), 1);
    EXPECT_EQ(lv_obj_get_x(box), 0);
    ui.advance(600);
    EXPECT_EQ(lv_obj_get_x(box), 100);
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(lv_anim_count_running(), 0);
}

// Each animation counts its time from its own start, also when it starts
// between two runs of the animation timer (the documentation is silent).
TEST(Animations, StartedBetweenTimerRunsCountsFromItsStart)
{
    UiHarness ui;
    ui.advance(LV_DISP_DEF_REFR_PERIOD);  // the animation timer has just run
    ui.advance(20);
    lv_obj_t* box = plain_box(lv_scr_act(), "box", 0, 0, 10, 10);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, box);
    lv_anim_set_exec_cb(&a, lv_obj_set_x);
    lv_anim_set_values(&a, 0, 1024);  // a pixel a millisecond, exact at the path's resolution
    lv_anim_set_time(&a, 1024);
    lv_anim_start(&a);
    ui.advance(10);  // the timer runs again, 10 ms after the start
    EXPECT_EQ(lv_obj_get_x(box), 10);  // not 30, the time since the timer's last run
}
