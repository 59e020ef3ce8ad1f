// The touch-screen interface as the process entry and the printer host see it.
#pragma once

#include "screens/ui_startup_settings.h"

// Builds every screen; called once after the printer host is built.
void ui_init();
// One pass of the interface's periodic work, on the main thread.
void ui_update();
void ui_language_set(int language);
void ui_settings_import(UiStartupSettings settings);
void ui_files_refresh_local();
void ui_printing_prepare();
// First boot: the first page of the guide becomes the active screen and the
// status bar is hidden.
void ui_show_first_boot_guide();
// True while the printing or the vibration-compensation page is shown.
bool ui_busy_page_active();

// What the interface shows, for the operator channel and tests.
struct UiRuntimeState {
    bool initialised;
    int language;
    int local_file_refreshes;
    bool settings_imported;
    const char* active_screen;
    bool status_bar_hidden;
};
UiRuntimeState ui_runtime_state();
UiStartupSettings ui_imported_settings();

// The framework every screen follows.
#include "ui/lvgl/lvgl.h"
#include "ui/lvgl/font/lv_freetype.h"
#include "ui/ui_screen_queue.h"

#include <cstdint>

// Font entry i has the pixel size i + 10 (10 to 26).
constexpr int UI_FONT_COUNT = 17;
extern lv_ft_info_t ui_fonts[UI_FONT_COUNT];
// The font of a pixel size (10 to 26), or null when it could not be opened.
const lv_font_t* ui_font(int pixel_size);

// Event 0 asks for the factory self-test wizard; others are ignored.
extern ScreenQueue ui_core_queue;
constexpr int UI_CORE_EVENT_SELF_TEST = 0;
// The status bar's queue; its obj is the bar on the top layer.
extern ScreenQueue ui_status_bar;
// The host's hook (M8822 calls it with null on the host thread): queues the
// self-test request; any other argument is ignored.
void ui_core_on_host_event(void* data);
// Step 4 of ui_update: hides the status bar and opens step 1 of the
// self-test wizard for each request.
void ui_core_drain_events();

// The key-sound byte of the settings record (ui_settings); 0 until the
// settings are imported.
extern uint8_t& ui_key_sound_enabled;
// The key click, first thing of a handler that acts on a click.
void ui_key_beep(lv_event_t* event);

// The wait picture of popups and busy pages turns for ever: a whole turn
// (3600 tenths of a degree) every 1.5 s.
void ui_wait_spinner_start(lv_obj_t* img);

// A screen root: 272 x 480 (or the size given), black, no pads or border,
// not scrollable; loaded with lv_disp_load_scr.
lv_obj_t* ui_screen_root_create(lv_coord_t width = 272, lv_coord_t height = 480);
lv_obj_t* ui_main_screen_obj();
// A screen by the name ui_runtime_state gives it ("main", "printing",
// "selftest_step1", "language", ...); null when there is none.
lv_obj_t* ui_screen_named(const char* name);
// The name of a screen the interface built (null for any other object).
const char* ui_screen_name(const lv_obj_t* screen);
// What the language functions tell the runtime's state for other threads.
void ui_runtime_note_language(int language);
