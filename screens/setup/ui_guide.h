// The operation guide: a row of full-screen pages that walk a new user
// through the first use of the printer. Start page, insert-U-disk picture,
// a homing self-test, automatic levelling, loading filament, vibration
// compensation and the offer to print the test model of the internal store.
// Each page is a screen of its own; the guide's pages take the host's homing,
// levelling, filament-load and resonance progress only while they are shown.
#pragma once

#include "screens/popups/ui_popup.h"
#include "ui/lvgl/lvgl.h"
#include "ui/ui_screen_queue.h"

#include <atomic>
#include <cstdint>

// Create functions, in the order of ui_init; each returns its screen.
lv_obj_t* ui_guide_start_create();
lv_obj_t* ui_guide_udisk_create();
lv_obj_t* ui_guide_selftest_create();
lv_obj_t* ui_guide_level_create();
lv_obj_t* ui_guide_filament_create();
lv_obj_t* ui_guide_shaper_create();
lv_obj_t* ui_guide_test_print_create();

// First group of a pass (every pass).
void ui_guide_shaper_update();
// Second group (not while the printing or vibration page is shown).
void ui_guide_selftest_update();
void ui_guide_level_update();
void ui_guide_filament_update();

// Host-thread listeners: homing codes, LOAD_FILAMENT steps. The resonance
// codes come through the vibration page's queue and listener.
void ui_guide_on_homing_event(unsigned code);
void ui_guide_on_filament_event(int code);

void ui_guide_hide_status_bar(lv_event_t* event);
void ui_guide_show_status_bar(lv_event_t* event);
// The vibration notice's result: its button starts the measurement.
void ui_guide_shaper_result(PopupRequest* request, int choice);
void ui_guide_shaper_start();

// Written by the homing listener, read by the self-test page: 1, 3, 5 while
// X, Y, Z home, 2, 4, 6 once each is homed, 7 when homing has finished.
extern std::atomic<uint8_t> ui_guide_homing_state;
// 1 once LOAD_FILAMENT reports the load temperature, else 0.
extern std::atomic<uint8_t> ui_guide_load_state;
// 1 when the load-filament page was left with Next, 0 with Skip.
extern int ui_guide_filament_loaded;

// The progress frame of the pages from insert-U-disk to vibration.
struct UiGuideFrame {
    lv_obj_t* done;      // blue part of the progress line
    lv_obj_t* to_come;   // grey remainder
    lv_obj_t* dots[5];
    lv_obj_t* title;
};
// The three step markers of the self-test and levelling pages.
struct UiGuideSteps {
    lv_obj_t* markers[3];
    lv_obj_t* numbers[3];
    lv_obj_t* connectors[2];
    lv_obj_t* step_labels[3];
    lv_obj_t* descriptions[3];
    lv_obj_t* finish;
    lv_obj_t* finish_label;
};
struct UiGuideWidgets {
    lv_obj_t* start;
    lv_obj_t* start_yes;
    lv_obj_t* start_no;
    lv_obj_t* udisk;
    lv_obj_t* udisk_skip;
    lv_obj_t* udisk_next;
    lv_obj_t* selftest;
    UiGuideSteps selftest_steps;
    lv_obj_t* level;
    UiGuideSteps level_steps;
    lv_obj_t* filament;
    lv_obj_t* extrude;
    lv_obj_t* extrude_label;
    lv_obj_t* filament_skip;
    lv_obj_t* filament_next;
    lv_obj_t* shaper;
    lv_obj_t* shaper_picture;
    lv_obj_t* shaper_message;
    lv_obj_t* shaper_hint;
    lv_obj_t* shaper_finish;
    lv_obj_t* test_print;
    lv_obj_t* test_image;
    lv_obj_t* test_yes;
    lv_obj_t* test_no;
    // insert-U-disk, self-test, auto-level, load filament, vibration
    UiGuideFrame frames[5];
};
UiGuideWidgets ui_guide_widgets();
