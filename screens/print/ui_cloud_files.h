// The Cloud list of the print tab: the files the cloud recommends, five rows
// a page, and their download into the internal store with its overlay. The
// name the cloud sends becomes a file of the store only when it is a plain
// base name and none of the printer's own files; the download fills a
// temporary file beside it, put in its place and opened only when its MD5
// matches the list, and every download that does not end well removes only
// that temporary file (a user's file of the name stays as it was).
#pragma once

#include "net/bx_app.h"
#include "ui/lvgl/lvgl.h"

#include <cstdint>
#include <string>
#include <vector>

// Builds the Cloud page's content (hint, rows, paging column) into the
// parent, and the download overlay on the top layer. Once per parent.
void ui_cloud_files_build(lv_obj_t* parent);
// The page's and the overlay's fixed texts in the current language (the
// print tab's language listener calls it).
void ui_cloud_files_on_language();

// The list arrived (the print-task handler): copied from the cloud client
// and shown from its first page.
void ui_files_redraw_rows();
// The same with a given list (the cloud client's copy is the caller's).
void ui_cloud_files_set_list(const bx_recommend_list_t& list);

// Paging and the row clicks (row 0..4 of the shown page); Cancel of the
// overlay. All queue their work for ui_cloud_files_update.
void ui_cloud_files_next_page();
void ui_cloud_files_prev_page();
void ui_cloud_files_click_row(int row);
void ui_cloud_files_cancel();

// Drains the queue and polls the running download (every 100 ms); on the
// UI thread, in every pass unless the printing or vibration page is shown.
void ui_cloud_files_update();

// A name the cloud sent may become "/mnt/UDISK/<name>": not empty, no "/",
// not starting with "." (so neither ".." nor hidden files) and no control
// characters.
bool ui_cloud_file_name_ok(const char* name);
// "speed:%.0fKB/s" of bytes per millisecond (integer division; -1 when no
// millisecond passed).
std::string ui_cloud_files_speed_text(uint64_t bytes, uint64_t elapsed_ms);

// What the page shows and did.
struct UiCloudFilesStatus {
    int page;
    int pages;
    std::vector<std::string> rows;  // the shown rows' names
    bool downloading;
    bool overlay;
    unsigned bar;
    std::string speed;
    std::string destination;  // of the last download started
    std::string opened;       // the last file opened on the preview page
};
UiCloudFilesStatus ui_cloud_files_status();

// Where notices go (text id; network: the notice that asks to connect the
// network, whose button opens the network page), how the printer's busy
// state reaches the cloud and how a verified file is opened; null (or a null
// member) restores the defaults (the popups, the cloud client, the preview
// page in the Print tab).
struct UiCloudFilesHooks {
    void (*notice)(int text, bool network);
    int (*set_status)(int32_t value);
    void (*open)(const char* path);
};
void ui_cloud_files_set_hooks(const UiCloudFilesHooks* hooks);

// Forgets the list, a finished download and the widgets (a test's fresh
// start, after its library has gone).
void ui_cloud_files_reset();
