// The Print tab's pages: the start panel and the file browser (Local,
// U-DISK, Cloud and History lists), the preview page of the chosen file with
// the copy into the internal store, and the printing page. Widgets belong to
// the UI thread; listeners on other threads only push into the pages' queues.
#pragma once

#include "screens/ui_pending_links.h"
#include "ui/lvgl/lvgl.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// ---- Print tab and file lists ----
constexpr int UI_FILES_ROWS = 5;          // local, U-disk and cloud pages
constexpr int UI_FILES_HISTORY_ROWS = 6;  // history page
constexpr int UI_FILES_TAB_LOCAL = 0;
constexpr int UI_FILES_TAB_USB = 1;
constexpr int UI_FILES_TAB_CLOUD = 2;
constexpr int UI_FILES_TAB_HISTORY = 3;

extern int ui_files_local_sort_key;
extern int ui_files_local_sort_order;
extern int ui_files_usb_sort_key;
extern int ui_files_usb_sort_order;
extern int ui_print_source;

// One browsable list page (local or U-disk).
struct UiFileListPage {
    lv_obj_t* page;
    lv_obj_t* storage_text;
    lv_obj_t* storage_figure;
    lv_obj_t* storage_bar;
    lv_obj_t* sort_button;
    lv_obj_t* empty_image;
    lv_obj_t* empty_text;
    lv_obj_t* rows[UI_FILES_ROWS];
    lv_obj_t* icons[UI_FILES_ROWS];
    lv_obj_t* names[UI_FILES_ROWS];
    lv_obj_t* arrows[UI_FILES_ROWS];
    lv_obj_t* column;
    lv_obj_t* up_button;
    lv_obj_t* back_button;
    lv_obj_t* prev_button;
    lv_obj_t* next_button;
    int page_number;  // first page 1
    int page_count;
    int depth;        // folders entered below the root
};

struct UiHistoryPage {
    lv_obj_t* page;
    lv_obj_t* empty_image;
    lv_obj_t* empty_text;
    lv_obj_t* rows[UI_FILES_HISTORY_ROWS];
    lv_obj_t* icons[UI_FILES_HISTORY_ROWS];
    lv_obj_t* names[UI_FILES_HISTORY_ROWS];
    lv_obj_t* hint_buttons[UI_FILES_HISTORY_ROWS];  // the "74.png" buttons
    lv_obj_t* hints[UI_FILES_HISTORY_ROWS];         // full-screen hint overlays
    lv_obj_t* hint_images[UI_FILES_HISTORY_ROWS];
    lv_obj_t* back_button;
    lv_obj_t* prev_button;
    lv_obj_t* next_button;
    int page_number;
    int page_count;
};

struct UiFilesWidgets {
    lv_obj_t* start_panel;
    lv_obj_t* print_button;
    lv_obj_t* browser;  // the tab view of the four lists
    lv_obj_t* tab_images[4];
    lv_obj_t* tab_labels[4];
    UiFileListPage local;
    UiFileListPage usb;
    lv_obj_t* cloud_page;  // filled by the cloud list's own module
    UiHistoryPage history;
};
extern UiFilesWidgets ui_files;

void ui_files_create(lv_obj_t* parent);
// The runtime's ui_files_refresh_local calls the page's refresh.
void ui_files_refresh_local_page();
void ui_files_refresh_usb();
void ui_files_refresh_history();
void ui_files_fill_history();
void ui_files_on_language(int language);
// Shows the browser (hiding the start panel and the preview page) or the start panel.
void ui_files_show_browser();
void ui_files_show_start_panel();
// Opens a path on the preview page; false (nothing opened) when the path
// does not fit the explorer's buffers or names no file any more
// (ui_files_gone).
bool ui_files_open(const char* path);
// Whether the file was deleted since its list was drawn: then a notice says
// so and the lists are drawn again, without it.
bool ui_files_gone(const char* path);
// The Cloud page of the browser: the cloud list's module builds into it.
// Called once with the page while the browser is built.
void ui_files_cloud_page_create(lv_obj_t* page);

// What the list pages share (Local, U-DISK, Cloud and History):
// a hidden, clickable row 272 x 55 at y with the file icon at (11, 13) and the
// name cut with dots right of it;
constexpr lv_coord_t UI_FILES_FIRST_ROW_Y = 48;
lv_obj_t* ui_files_row_create(lv_obj_t* parent, lv_coord_t y, lv_obj_t** icon, lv_obj_t** name);
// the column 72 x 216 at (200, 103) with the back button (to the start
// panel), the previous-page and the next-page buttons, both unusable;
lv_obj_t* ui_files_page_column(lv_obj_t* page, lv_obj_t** back, lv_obj_t** prev, lv_obj_t** next);
// the page buttons' pictures and clicks for the page of count (unusable at the ends);
void ui_files_set_page_buttons(lv_obj_t* prev, lv_obj_t* next, int page, int count);
// a page button's event (step -1 previous, 1 next): the pressed and released
// pictures; true, after the key click, for a click.
bool ui_files_page_button_event(lv_event_t* e, int step);

// ---- Preview page and file copy ----
constexpr int UI_COPY_IDLE = 0;
constexpr int UI_COPY_EXPORTING = 1;
constexpr int UI_COPY_FOR_PRINT = 2;
constexpr int UI_COPY_EXPORTED = 3;
constexpr int UI_COPY_READY_TO_PRINT = 4;

constexpr int UI_PREVIEW_COPY_STARTED = 0;
constexpr int UI_PREVIEW_EXPORT_DONE = 1;
constexpr int UI_PREVIEW_PRINT_COPY_DONE = 2;
constexpr int UI_PREVIEW_COPY_FAILED = 3;

struct UiCopyContext {
    std::thread thread;
    char source[1024];
    char destination[1024];
    std::atomic<int> state{UI_COPY_IDLE};
    // A copy still running at exit is waited for, never left joinable.
    ~UiCopyContext()
    {
        if (thread.joinable())
            thread.join();
    }
};
extern UiCopyContext ui_copy;

struct UiPreviewWidgets {
    lv_obj_t* page;
    lv_obj_t* back_button;
    lv_obj_t* more_button;
    lv_obj_t* name;
    lv_obj_t* frame;
    lv_obj_t* thumbnail;
    lv_obj_t* row_labels[5];
    lv_obj_t* nozzle_value;
    lv_obj_t* bed_value;
    lv_obj_t* time_value;
    lv_obj_t* filament_value;
    lv_obj_t* copy_hint;
    lv_obj_t* print_button;
    lv_obj_t* print_label;
};
extern UiPreviewWidgets ui_preview;

void ui_preview_create(lv_obj_t* parent);
void ui_preview_fill();
void ui_preview_update();
void ui_preview_back_handler(lv_event_t* event);
void ui_preview_more_handler(lv_event_t* event);
void ui_preview_print_handler(lv_event_t* event);
// The copy thread's body.
void utils_explore_routine(UiCopyContext* copy);
// Waits for a copy thread that has ended (or for the running one, at exit).
void ui_preview_join_copy();
// The zoom the preview gives a thumbnail of this size (256 = 1:1).
int ui_preview_thumbnail_zoom(int width, int height);
// Replaces the check of a copy (tests): returns true when the two files match.
using UiCopyVerifier = bool (*)(const char* source, const char* destination);
void ui_preview_set_copy_verifier(UiCopyVerifier verifier);

// ---- Printing page ----
struct UiPrintingWidgets {
    lv_obj_t* screen;
    lv_obj_t* name;
    lv_obj_t* thumbnail;
    lv_obj_t* bar;
    lv_obj_t* progress;
    lv_obj_t* time;
    lv_obj_t* bed_button;
    lv_obj_t* bed_value;
    lv_obj_t* nozzle_button;
    lv_obj_t* nozzle_value;
    lv_obj_t* speed_button;
    lv_obj_t* speed_value;
    lv_obj_t* z_button;
    lv_obj_t* z_value;
    lv_obj_t* fan_button;
    lv_obj_t* fan_value;
    lv_obj_t* filament_button;
    lv_obj_t* filament_value;
    lv_obj_t* pause_button;
    lv_obj_t* resume_button;
    lv_obj_t* stop_button;
};
extern UiPrintingWidgets ui_printing;
extern int ui_runout_count;
extern double ui_runout_last;

void ui_printing_create();
// Resets the page for a new print (UI thread).
void ui_printing_prepare_page();
void ui_printing_update();
void ui_printing_request_pause();
void ui_printing_request_resume();
void ui_printing_request_stop();
void ui_printing_on_disk_event(void* event, void* user);
void ui_printing_on_file_event(void* event, void* user);
void ui_printing_on_print_state(void* event, void* user);
void ui_printing_on_pause_event(int event);
// Queues a print state (0 to 5; the rest are dropped) as the print
// statistics' listener does with the state it reads.
void ui_printing_state_changed(int state);
// The clock and the filament sensor the page reads (tests replace them):
// seconds, and 1 when the sensor reports runout.
void ui_printing_set_clock(double (*now)());
void ui_printing_set_sensor(int (*read)());
int ui_printing_sensor_runout();
