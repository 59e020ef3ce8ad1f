// The Print tab: a start panel with a "Print" button and the file browser
// with its Local, U-DISK, Cloud and History lists. The explorer owns the
// scanning, sorting, history and the selected file; this file is the
// screen and its paging and folder state.
#include "screens/print/ui_files.h"
#include "screens/ui_widget_kit.h"

#include "screens/print/ui_cloud_files.h"

#include "screens/ui_main_screen.h"
#include "screens/popups/ui_popup.h"
#include "screens/popups/ui_popup_dialogs.h"
#include "screens/ui_services.h"
#include "screens/ui_texts.h"

#include "jobs/file_explorer.h"
#include "jobs/gcode_preview.h"
#include "net/bx_app.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_disk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The widgets and the paging state of the tab. ui_files_create starts it from zero, and the
// refresh functions take a null page as "not built yet" and return.
UiFilesWidgets ui_files;
// The sort settings live outside the widgets, so they survive a rebuild of the page; each refresh
// sorts by them again.
int ui_files_local_sort_key = 1;
int ui_files_local_sort_order = 1;
int ui_files_usb_sort_key = 1;
int ui_files_usb_sort_order = 1;
// The source of the file opened last, as explorer_get_file_source reports it; ui_files_gone treats
// 1 as the U-disk.
int ui_print_source = 0;

namespace {

using ui_kit::show;

constexpr const char* IMG = "S:/app/resources/images/";
constexpr lv_coord_t ROW_HEIGHT = 55;
constexpr int TEXT_FILE_GONE = 235;  // "The file no longer exists"

// The screen's copies of the explorer's lists, with entries of their own:
// the rows shown stay what a tap opens, whatever else reads the folders.
ExplorerList local_list{};
// The entry arrays are released with free in ui_files_create, so they must not come from new or
// point into another list.
ExplorerList usb_list{};

// `text` is an id for ui_text, looked up in ui_files_on_language.
struct TabImages {
    const char* active;
    const char* inactive;
    int text;
};
// Indexed by the tabview's tab number, so the order here has to agree with the UI_FILES_TAB_
// constants used to pick the pages.
constexpr TabImages TABS[4] = {
    {"218.png", "217.png", 21}, {"224.png", "223.png", 22}, {"222.png", "221.png", 157}, {"220.png", "219.png", 23}};

std::string image(const char* name)
{
    return std::string(IMG) + name;
}

void set_image(lv_obj_t* img, const char* name)
{
    // The temporary string may end with this call: LVGL keeps its own copy of a file path.
    lv_img_set_src(img, image(name).c_str());
}

// An LVGL object comes with the theme's padding, border, corners and background; with these
// removed, children sit at exact pixel positions and what lies behind stays visible.
lv_obj_t* plain(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_radius(obj, 0, 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

lv_obj_t* image_button(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, const char* name)
{
    lv_obj_t* img = lv_img_create(parent);
    lv_obj_set_pos(img, x, y);
    lv_obj_set_size(img, w, h);
    set_image(img, name);
    // LVGL images ignore touches unless this flag is set.
    lv_obj_add_flag(img, LV_OBJ_FLAG_CLICKABLE);
    return img;
}

lv_obj_t* label(lv_obj_t* parent, int size, uint32_t colour)
{
    return ui_kit::label(parent, "", colour, size);
}

// Lets handlers registered for all events act, and beep, once per tap: other events return false
// in silence.
bool clicked(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_CLICKED)
        return false;
    ui_key_beep(e);
    return true;
}

int page_count(int entries, int rows)
{
    // Rounds up: 11 entries at 5 a page give (11 + 4) / 5 = 3, and no entries give 0.
    return (entries + rows - 1) / rows;
}

// Pages count from 1, so page 1 starts at entry 0. On the first draw an entry with an empty name
// hides its row; turning pages checks the position only. Rows past the end are hidden and keep
// their old contents.
void draw_rows(UiFileListPage& p, const ExplorerList& list, bool first_draw)
{
    for (int i = 0; i < UI_FILES_ROWS; ++i) {
        int index = (p.page_number - 1) * UI_FILES_ROWS + i;
        bool shown = index >= 0 && index < list.total && (!first_draw || list.entries[index].name[0] != '\0');
        show(p.rows[i], shown);
        if (!shown)
            continue;
        const ExplorerEntry& entry = list.entries[index];
        set_image(p.icons[i], entry.is_dir ? "33.png" : "32.png");
        show(p.arrows[i], entry.is_dir != 0);
        lv_label_set_text(p.names[i], entry.name);
    }
}

void set_storage(UiFileListPage& p, float used, float total, bool known_total)
{
    char figure[64];
    if (known_total)
        std::snprintf(figure, sizeof figure, "%.2fGB/%.2fGB", static_cast<double>(used), static_cast<double>(total));
    else
        std::snprintf(figure, sizeof figure, "%.2fGB/-GB", static_cast<double>(used));
    lv_label_set_text(p.storage_figure, figure);
    // Aligned again each time because the figure's width changes with its text, and it has to end
    // at the bar's right edge.
    lv_obj_align_to(p.storage_figure, p.storage_bar, LV_ALIGN_OUT_TOP_RIGHT, 0, 0);
    // The bar takes whole numbers, so both values are in hundredths of a GB: 3.50 of 7.25 becomes
    // 350 of 725. A total of 0 gets the range 0 to 1, as a range without width would leave nothing
    // to scale by.
    int32_t range = known_total ? static_cast<int32_t>(total * 100) : 0;
    lv_bar_set_range(p.storage_bar, 0, range > 0 ? range : 1);
    lv_bar_set_value(p.storage_bar, known_total ? static_cast<int32_t>(used * 100) : 0, LV_ANIM_ON);
}

// The common part of both refreshes, once the list and the storage are set.
void show_list(UiFileListPage& p, ExplorerList& list, int order, int key, bool sort)
{
    // Up and back share one spot, so exactly one of them is shown: up inside a folder, back at the
    // root. The depth must therefore be current before a refresh.
    show(p.up_button, p.depth != 0);
    show(p.back_button, p.depth == 0);
    if (list.total > 0) {
        show(p.empty_image, false);
        show(p.empty_text, false);
        show(p.column, true);
        // Sorted in place before drawing, so a row number leads to the same entry when the row is
        // tapped.
        if (sort)
            explorer_sort_list(order, key, &list);
        set_image(p.sort_button, "38.png");
        lv_obj_add_flag(p.sort_button, LV_OBJ_FLAG_CLICKABLE);
        // A refresh goes back to the first page, since the old page number may not exist in the
        // new list.
        p.page_number = 1;
        p.page_count = page_count(list.total, UI_FILES_ROWS);
        ui_files_set_page_buttons(p.prev_button, p.next_button, p.page_number, p.page_count);
        draw_rows(p, list, true);
    } else {
        // The column is left alone here, so its up or back button remains the way out of an empty
        // folder.
        show(p.empty_image, true);
        show(p.empty_text, true);
        for (lv_obj_t* row : p.rows)
            show(row, false);
        set_image(p.sort_button, "58.png");
        // Without this flag no press arrives, so sort_pressed cannot replace the picture for an
        // empty list.
        lv_obj_clear_flag(p.sort_button, LV_OBJ_FLAG_CLICKABLE);
        p.page_number = 1;
        p.page_count = 0;
        ui_files_set_page_buttons(p.prev_button, p.next_button, 1, 0);
    }
    lv_obj_set_style_text_color(p.storage_text, lv_color_hex(0xFF999999), 0);
}

void page_clicked(lv_event_t* e, UiFileListPage* p, const ExplorerList* list, int step)
{
    // Press and release only change the picture and end here; the click that follows them sets the
    // final pictures below, according to the new page.
    if (!ui_files_page_button_event(e, step))
        return;
    int page = p->page_number + step;
    // The buttons are not clickable at either end, and this check keeps the page within 1 to
    // page_count even so.
    if (page < 1 || page > p->page_count)
        return;
    p->page_number = page;
    // The buttons are set from the new number, so it is stored first.
    ui_files_set_page_buttons(p->prev_button, p->next_button, p->page_number, p->page_count);
    draw_rows(*p, *list, false);
}

// A folder is entered and listed anew, a file is opened on the preview page. The row is turned
// into an entry with the same formula as in draw_rows; the two have to stay alike, or a tap would
// open something other than the name shown.
void open_entry(UiFileListPage& p, ExplorerList& list, int row, bool local)
{
    int index = (p.page_number - 1) * UI_FILES_ROWS + row;
    if (index < 0 || index >= list.total)
        return;
    ExplorerEntry& entry = list.entries[index];
    if (entry.is_dir) {
        // The name is copied: the refresh frees the entry array.
        char name[sizeof entry.name];
        std::snprintf(name, sizeof name, "%s", entry.name);
        int entered = local ? explorer_local_enter_dir(name) : explorer_usb_enter_dir(name);
        // A refused folder leaves depth and list untouched, so the depth still counts the folders
        // between the root and the shown one.
        if (entered != 0) {
            LOG_ERROR("ui_files", "folder %s cannot be entered: the path would not fit\n", name);
            return;
        }
        // Raised before the refresh, because show_list chooses between the up and the back button
        // by it.
        ++p.depth;
        if (local)
            ui_files_refresh_local_page();
        else
            ui_files_refresh_usb();
        return;
    }
    char path[EXPLORER_PATH_SIZE];
    // The list holds bare names, so the path is built from the folder the explorer is in. That
    // folder moves only together with a refresh here, which keeps the two in step.
    int n = std::snprintf(path, sizeof path, "%s/%s", local ? explorer_get_local_cwd() : explorer_get_usb_cwd(),
                          entry.name);
    if (n < 0 || n >= static_cast<int>(sizeof path)) {
        // A cut path would name another file: nothing is opened.
        LOG_ERROR("ui_files", "path too long to open: %s/%s\n", local ? explorer_get_local_cwd() : explorer_get_usb_cwd(),
                  entry.name);
        return;
    }
    ui_files_open(path);
}

void row_handler(lv_event_t* e, bool local)
{
    if (!clicked(e))
        return;
    // The row number travels inside the user data pointer itself, so there is nothing to allocate
    // or free.
    int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
    open_entry(local ? ui_files.local : ui_files.usb, local ? local_list : usb_list, row, local);
}

void up(UiFileListPage& p, bool local)
{
    if (local) {
        explorer_local_go_up();
    } else {
        explorer_usb_go_up();
    }
    // Stops at 0, so an extra call cannot make the depth negative, which show_list would take for
    // an open folder.
    if (p.depth > 0)
        --p.depth;
    if (local)
        ui_files_refresh_local_page();
    else
        ui_files_refresh_usb();
}

// The sort button of a list: its pressed picture, and on a click the sort
// box for that list (`target` 1 the local list, 0 the U-disk's).
void sort_pressed(lv_event_t* e, UiFileListPage& p, int target)
{
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_PRESSED)
        set_image(p.sort_button, "57.png");
    else if (code == LV_EVENT_RELEASED)
        set_image(p.sort_button, "38.png");
    // The button listens to all events for its pictures; only a click goes on to the box.
    if (!clicked(e))
        return;
    // Set before the box appears, so that its choice goes to the list whose button was tapped.
    ui_files_sort_target = target;
    ui_popup_show_sort("", "");
}

// Builds the Local or the U-disk page into a tab. Both share this layout and differ in a picture
// and in the list their handlers work on. Contents come later, from the refresh functions.
void build_list_page(UiFileListPage& p, lv_obj_t* page, bool local)
{
    p.page = page;
    lv_obj_clear_flag(page, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(page, 0, 0);
    p.storage_bar = lv_bar_create(page);
    lv_obj_set_pos(p.storage_bar, 14, 38);
    lv_obj_set_size(p.storage_bar, 198, 6);
    lv_obj_set_style_bg_color(p.storage_bar, lv_color_hex(0xFF438DFF), LV_PART_INDICATOR);
    p.storage_text = label(page, 12, 0xFF999999);
    p.storage_figure = label(page, 12, 0xFF999999);
    lv_obj_align_to(p.storage_text, p.storage_bar, LV_ALIGN_OUT_TOP_LEFT, 0, 0);
    p.sort_button = image_button(page, 236, 16, 30, 30, "38.png");
    // LVGL takes a plain function pointer, and only a lambda without captures converts to one. It
    // cannot hold `local`, so one of two lambdas is chosen, here and for the other buttons.
    lv_obj_add_event_cb(p.sort_button, local ? [](lv_event_t* e) { sort_pressed(e, ui_files.local, 1); }
                                             : [](lv_event_t* e) { sort_pressed(e, ui_files.usb, 0); },
                        LV_EVENT_ALL, nullptr);
    p.empty_image = lv_img_create(page);
    lv_obj_set_pos(p.empty_image, 0, 84);
    lv_obj_set_size(p.empty_image, 272, 130);
    set_image(p.empty_image, local ? "70.png" : "39.png");
    p.empty_text = label(page, 14, 0xFFCCCCCC);
    lv_obj_align(p.empty_text, LV_ALIGN_TOP_MID, 0, 224);
    for (int i = 0; i < UI_FILES_ROWS; ++i) {
        p.rows[i] = ui_files_row_create(page, UI_FILES_FIRST_ROW_Y + i * ROW_HEIGHT, &p.icons[i], &p.names[i]);
        lv_obj_add_event_cb(p.rows[i], local ? [](lv_event_t* e) { row_handler(e, true); }
                                             : [](lv_event_t* e) { row_handler(e, false); },
                            LV_EVENT_CLICKED, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        p.arrows[i] = lv_img_create(p.rows[i]);
        set_image(p.arrows[i], "37.png");
        // The name has a fixed width, so the arrow's place holds whatever text the name gets
        // later.
        lv_obj_align_to(p.arrows[i], p.names[i], LV_ALIGN_OUT_RIGHT_MID, 8, 0);
    }
    p.column = ui_files_page_column(page, &p.back_button, &p.prev_button, &p.next_button);
    // The up button stands in the back button's place while a folder is open.
    p.up_button = image_button(p.column, 0, 0, 72, 72, "34.png");
    lv_obj_add_event_cb(p.up_button, local ? [](lv_event_t* e) { if (clicked(e)) up(ui_files.local, true); }
                                           : [](lv_event_t* e) { if (clicked(e)) up(ui_files.usb, false); },
                        LV_EVENT_CLICKED, nullptr);
    lv_obj_add_event_cb(p.prev_button, local ? [](lv_event_t* e) { page_clicked(e, &ui_files.local, &local_list, -1); }
                                             : [](lv_event_t* e) { page_clicked(e, &ui_files.usb, &usb_list, -1); },
                        LV_EVENT_ALL, nullptr);
    lv_obj_add_event_cb(p.next_button, local ? [](lv_event_t* e) { page_clicked(e, &ui_files.local, &local_list, 1); }
                                             : [](lv_event_t* e) { page_clicked(e, &ui_files.usb, &usb_list, 1); },
                        LV_EVENT_ALL, nullptr);
    // Page 1 of 0 and depth 0 are the state of an empty root: back instead of up, and both paging
    // buttons dead.
    show(p.up_button, false);
    ui_files_set_page_buttons(p.prev_button, p.next_button, 1, 0);
    p.page_number = 1;
    p.page_count = 0;
    p.depth = 0;
}

void draw_history_rows(bool first_draw)
{
    UiHistoryPage& h = ui_files.history;
    const std::vector<HistoryEntry>& history = explorer_history();
    for (int i = 0; i < UI_FILES_HISTORY_ROWS; ++i) {
        // A negative position would turn into a huge number in the cast and fail the size check
        // below, so one comparison covers both ends.
        size_t index = static_cast<size_t>((h.page_number - 1) * UI_FILES_HISTORY_ROWS + i);
        bool shown = index < history.size() && (!first_draw || !history[index].name.empty());
        show(h.rows[i], shown);
        if (!shown)
            continue;
        const HistoryEntry& entry = history[index];
        lv_label_set_text(h.names[i], entry.name.c_str());
        set_image(h.icons[i], entry.exists ? "32.png" : "73.png");
        // An entry whose file is gone stays listed but turns grey, gets a hint button and loses
        // its row's click. The hint button has a clickable flag of its own and still answers.
        lv_obj_set_style_text_color(h.names[i], lv_color_hex(entry.exists ? 0xFFFFFFFF : 0xFF6F6F6F), 0);
        show(h.hint_buttons[i], !entry.exists);
        if (entry.exists)
            lv_obj_add_flag(h.rows[i], LV_OBJ_FLAG_CLICKABLE);
        else
            lv_obj_clear_flag(h.rows[i], LV_OBJ_FLAG_CLICKABLE);
    }
}

// The counterpart of page_clicked: history rows come from explorer_history and have a page type of
// their own.
void history_page_clicked(lv_event_t* e, int step)
{
    UiHistoryPage& h = ui_files.history;
    if (!ui_files_page_button_event(e, step))
        return;
    int page = h.page_number + step;
    if (page < 1 || page > h.page_count)
        return;
    h.page_number = page;
    ui_files_set_page_buttons(h.prev_button, h.next_button, h.page_number, h.page_count);
    draw_history_rows(false);
}

// Looked up at each use, as the hint's words are part of the picture and the language can change
// while the page exists.
const char* hint_picture()
{
    return ui_language == UI_LANGUAGE_CHINESE ? "237.png" : "238.png";
}

// Builds the history page: rows from the top edge, since there is no storage bar, and for each row
// a hidden hint that its hint button opens.
void build_history_page(lv_obj_t* page)
{
    UiHistoryPage& h = ui_files.history;
    h.page = page;
    lv_obj_clear_flag(page, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(page, 0, 0);
    h.empty_image = lv_img_create(page);
    lv_obj_set_pos(h.empty_image, 0, 84);
    lv_obj_set_size(h.empty_image, 272, 130);
    set_image(h.empty_image, "71.png");
    h.empty_text = label(page, 14, 0xFFCCCCCC);
    lv_obj_align(h.empty_text, LV_ALIGN_TOP_MID, 0, 224);
    for (int i = 0; i < UI_FILES_HISTORY_ROWS; ++i) {
        h.rows[i] = ui_files_row_create(page, i * ROW_HEIGHT, &h.icons[i], &h.names[i]);
        lv_obj_add_event_cb(h.rows[i], [](lv_event_t* e) {
            if (!clicked(e))
                return;
            int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
            size_t index = static_cast<size_t>((ui_files.history.page_number - 1) * UI_FILES_HISTORY_ROWS + row);
            const std::vector<HistoryEntry>& history = explorer_history();
            // Checked again at the tap, because the history may have changed since the rows were
            // drawn.
            if (index >= history.size() || !history[index].exists)
                return;
            // Copied because opening can refresh the history while the path is still being used,
            // and a reference into the vector might not survive that.
            std::string path = history[index].path;
            ui_files_open(path.c_str());
        }, LV_EVENT_CLICKED, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        h.hint_buttons[i] = image_button(h.rows[i], 0, 0, 16, 16, "74.png");
        lv_obj_align_to(h.hint_buttons[i], h.names[i], LV_ALIGN_OUT_RIGHT_MID, 0, 0);
        lv_obj_add_event_cb(h.hint_buttons[i], [](lv_event_t* e) {
            if (!clicked(e))
                return;
            int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
            lv_obj_t* hint = ui_files.history.hints[row];
            // The hints all cover the same area of the top layer, so the wanted one is brought to
            // the front before it is shown.
            lv_obj_move_foreground(hint);
            set_image(ui_files.history.hint_images[row], hint_picture());
            show(hint, true);
        }, LV_EVENT_CLICKED, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        // Transparent and as large as the screen, so a tap anywhere closes it. It belongs to the
        // top layer, not to the page, and is not deleted along with it.
        h.hints[i] = plain(lv_layer_top(), 0, 0, 272, 480);
        lv_obj_add_flag(h.hints[i], LV_OBJ_FLAG_CLICKABLE);
        h.hint_images[i] = lv_img_create(h.hints[i]);
        // Moves down with the row it explains: 82 for the first, 2 * 55 + 82 = 192 for the third.
        lv_obj_set_pos(h.hint_images[i], 105, i * ROW_HEIGHT + 82);
        set_image(h.hint_images[i], hint_picture());
        lv_obj_add_event_cb(h.hints[i], [](lv_event_t* e) {
            if (!clicked(e))
                return;
            int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
            set_image(ui_files.history.hint_images[row], hint_picture());
            show(ui_files.history.hints[row], false);
        }, LV_EVENT_CLICKED, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        show(h.hints[i], false);
    }
    // The column's pointer is not kept, as this page has no need to hide it.
    ui_files_page_column(page, &h.back_button, &h.prev_button, &h.next_button);
    lv_obj_add_event_cb(h.prev_button, [](lv_event_t* e) { history_page_clicked(e, -1); }, LV_EVENT_ALL, nullptr);
    lv_obj_add_event_cb(h.next_button, [](lv_event_t* e) { history_page_clicked(e, 1); }, LV_EVENT_ALL, nullptr);
    ui_files_set_page_buttons(h.prev_button, h.next_button, 1, 0);
    h.page_number = 1;
    h.page_count = 0;
}

// Only the active tab shows its label; the others are told apart by picture alone.
void set_tab_images(int active)
{
    for (int tab = 0; tab < 4; ++tab) {
        set_image(ui_files.tab_images[tab], tab == active ? TABS[tab].active : TABS[tab].inactive);
        show(ui_files.tab_labels[tab], tab == active);
    }
}

void source_changed_handler(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_VALUE_CHANGED)
        return;
    ui_key_beep(e);
    int tab = lv_tabview_get_tab_act(ui_files.browser);
    switch (tab) {
    case UI_FILES_TAB_LOCAL: ui_files_refresh_local_page(); break;
    case UI_FILES_TAB_USB: ui_files_refresh_usb(); break;
    // Unlike the other tabs this one only asks for its list. The rows change when the answer is
    // handed to ui_files_redraw_rows, and until then the previous ones stay.
    case UI_FILES_TAB_CLOUD: bx_app_report_recommend_list(); break;
    case UI_FILES_TAB_HISTORY: ui_files_refresh_history(); break;
    default: break;
    }
    set_tab_images(tab);
}

} // namespace

// Page 1 of 3 leaves only next usable, page 3 of 3 only previous, and page 1 of 0 neither. Picture
// and clickable flag change together, so a button that looks dead is dead.
void ui_files_set_page_buttons(lv_obj_t* prev, lv_obj_t* next, int page, int count)
{
    bool prev_usable = page > 1;
    bool next_usable = page < count;
    set_image(prev, prev_usable ? "35.png" : "44.png");
    set_image(next, next_usable ? "36.png" : "45.png");
    ui_kit::clickable(prev, prev_usable);
    ui_kit::clickable(next, next_usable);
}

// Shared by the list, history and cloud pages. The button must be registered for all events: press
// and release change its picture, and true comes back for the click alone. The release picture is
// the usable one, so after turning the page the caller sets both buttons again.
bool ui_files_page_button_event(lv_event_t* e, int step)
{
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* button = lv_event_get_target(e);
    bool next = step > 0;
    if (code == LV_EVENT_PRESSED)
        set_image(button, next ? "42.png" : "41.png");
    else if (code == LV_EVENT_RELEASED)
        set_image(button, next ? "36.png" : "35.png");
    if (code != LV_EVENT_CLICKED)
        return false;
    ui_key_beep(e);
    return true;
}

// Makes one row, hidden until a list fills it, and hands its icon and name back through the
// pointers, which must not be null. The row itself takes the click; the caller adds the handler.
lv_obj_t* ui_files_row_create(lv_obj_t* parent, lv_coord_t y, lv_obj_t** icon, lv_obj_t** name)
{
    lv_obj_t* row = plain(parent, 0, y, 272, ROW_HEIGHT);
    lv_obj_add_flag(row, LV_OBJ_FLAG_CLICKABLE);
    *icon = lv_img_create(row);
    lv_obj_set_pos(*icon, 11, 13);
    lv_obj_set_size(*icon, 30, 30);
    set_image(*icon, "32.png");
    *name = label(row, 15, 0xFFFFFFFF);
    lv_obj_set_size(*name, 200, 23);
    // Shortening with dots needs a fixed size, since a label that grows with its text would never
    // be too long.
    lv_label_set_long_mode(*name, LV_LABEL_LONG_DOT);
    lv_obj_align_to(*name, *icon, LV_ALIGN_OUT_RIGHT_MID, 3, 0);
    show(row, false);
    return row;
}

// Three buttons of 72 pixels fill the height of 216. Back returns to the start panel; the handlers
// for the other two are left to the caller, who knows the list.
lv_obj_t* ui_files_page_column(lv_obj_t* page, lv_obj_t** back, lv_obj_t** prev, lv_obj_t** next)
{
    lv_obj_t* column = plain(page, 200, 103, 72, 216);
    *back = image_button(column, 0, 0, 72, 72, "215.png");
    *prev = image_button(column, 0, 72, 72, 72, "44.png");
    *next = image_button(column, 0, 144, 72, 72, "45.png");
    lv_obj_add_event_cb(*back, [](lv_event_t* e) { if (clicked(e)) ui_files_show_start_panel(); },
                        LV_EVENT_CLICKED, nullptr);
    ui_files_set_page_buttons(*prev, *next, 1, 0);
    return column;
}

void ui_files_cloud_page_create(lv_obj_t* page)
{
    // Laid out from its corner as the other lists' pages are.
    lv_obj_clear_flag(page, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(page, 0, 0);
    ui_cloud_files_build(page);
}

void ui_files_show_browser()
{
    show(ui_files.start_panel, false);
    show(ui_files.browser, true);
    // Null until ui_files_create has reached ui_preview_create, so the test allows a call before
    // that.
    if (ui_preview.page != nullptr)
        show(ui_preview.page, false);
}

void ui_files_show_start_panel()
{
    show(ui_files.browser, false);
    if (ui_preview.page != nullptr)
        show(ui_preview.page, false);
    show(ui_files.start_panel, true);
}

void ui_files_create(lv_obj_t* parent)
{
    // The copies of an earlier build of the page are the page's own.
    std::free(local_list.entries);
    // On the first build both pointers are null, which free accepts. The lists are cleared right
    // after, so the old addresses cannot be freed twice.
    std::free(usb_list.entries);
    local_list = ExplorerList{};
    usb_list = ExplorerList{};
    ui_files = UiFilesWidgets{};
    // A callback already in place is taken as the sign that the explorer is running, and it is not
    // initialised again.
    if (explorer_callback == nullptr)
        explorer_init();
    // The depths start at 0: both browse folders go back to their roots.
    for (int i = 0; i < EXPLORER_PATH_SIZE && std::strcmp(explorer_get_local_cwd(), explorer_get_local_root()) != 0; ++i)
        explorer_local_go_up();
    // A path of this many bytes cannot hold more folders than that, so the limit is enough to
    // reach the root, and it ends the loop should the two strings never match.
    for (int i = 0; i < EXPLORER_PATH_SIZE && std::strcmp(explorer_get_usb_cwd(), explorer_get_usb_root()) != 0; ++i)
        explorer_usb_go_up();

    ui_files.start_panel = plain(parent, 0, 0, 272, 412);
    lv_obj_set_style_bg_color(ui_files.start_panel, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_bg_opa(ui_files.start_panel, LV_OPA_COVER, 0);
    lv_obj_t* picture = lv_img_create(ui_files.start_panel);
    set_image(picture, "72.png");
    lv_obj_align(picture, LV_ALIGN_TOP_MID, 0, 107);
    ui_files.print_button = lv_btn_create(ui_files.start_panel);
    lv_obj_set_size(ui_files.print_button, 220, 44);
    lv_obj_align(ui_files.print_button, LV_ALIGN_TOP_MID, 0, 358);
    lv_obj_set_style_bg_color(ui_files.print_button, lv_color_hex(0xFF438DFF), 0);
    lv_obj_set_style_bg_color(ui_files.print_button, lv_color_hex(0xFF185FCE), LV_STATE_PRESSED);
    lv_obj_t* caption = label(ui_files.print_button, 18, 0xFFFFFFFF);
    lv_obj_center(caption);
    lv_obj_add_event_cb(ui_files.print_button, [](lv_event_t* e) { if (clicked(e)) ui_files_show_browser(); },
                        LV_EVENT_CLICKED, nullptr);

    ui_files.browser = lv_tabview_create(parent, LV_DIR_TOP, 84);
    lv_obj_set_size(ui_files.browser, 272, 412);
    lv_obj_t* bar = lv_tabview_get_tab_btns(ui_files.browser);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(bar, 1, 0);
    lv_obj_set_style_border_color(bar, lv_color_hex(0xFF808080), 0);
    lv_obj_t* pages[4];
    for (int tab = 0; tab < 4; ++tab) {
        // The tabs get a blank title because picture and label are drawn over them as children of
        // the bar. The images do not take touches, so a tap reaches the tab button beneath.
        pages[tab] = lv_tabview_add_tab(ui_files.browser, " ");
        ui_files.tab_images[tab] = lv_img_create(bar);
        // Four pictures of 68 pixels fill the width of 272.
        lv_obj_set_pos(ui_files.tab_images[tab], 68 * tab, 33);
        lv_obj_set_size(ui_files.tab_images[tab], 68, 50);
        ui_files.tab_labels[tab] = label(ui_files.tab_images[tab], 12, 0xFF438DFF);
        lv_obj_align(ui_files.tab_labels[tab], LV_ALIGN_BOTTOM_MID, 0, -6);
    }
    // Stops a sideways swipe from changing the tab; the tab buttons are the way to do it.
    lv_obj_clear_flag(lv_tabview_get_content(ui_files.browser), LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_event_cb(ui_files.browser, source_changed_handler, LV_EVENT_VALUE_CHANGED, nullptr);
    build_list_page(ui_files.local, pages[UI_FILES_TAB_LOCAL], true);
    build_list_page(ui_files.usb, pages[UI_FILES_TAB_USB], false);
    ui_files.cloud_page = pages[UI_FILES_TAB_CLOUD];
    ui_files_cloud_page_create(ui_files.cloud_page);
    build_history_page(pages[UI_FILES_TAB_HISTORY]);
    set_tab_images(UI_FILES_TAB_LOCAL);

    // The history was loaded once at start-up (restore_user_files): loading
    // it here again would append every entry a second time.
    ui_files_refresh_usb();
    ui_files_refresh_local_page();
    ui_files_refresh_history();
    ui_preview_create(parent);
    // The listener is told of later changes; the call after it fills in the texts for the first
    // time, as the labels were created empty.
    ui_language_listen(ui_files_on_language);
    ui_files_on_language(ui_language);
    // Comes last because it hides the browser and the preview, which have to exist by then.
    ui_files_show_start_panel();
}

void ui_files_on_language(int /*language*/)
{
    // The caption is found as the button's first child, so nothing may be added to the button
    // before it.
    lv_label_set_text(lv_obj_get_child(ui_files.print_button, 0), ui_text(18));
    for (int tab = 0; tab < 4; ++tab)
        lv_label_set_text(ui_files.tab_labels[tab], ui_text(TABS[tab].text));
    for (UiFileListPage* p : {&ui_files.local, &ui_files.usb}) {
        lv_label_set_text(p->storage_text, ui_text(24));
        // The label was empty when it was first placed, so it is aligned again at its real size.
        lv_obj_align_to(p->storage_text, p->storage_bar, LV_ALIGN_OUT_TOP_LEFT, 0, 0);
        lv_label_set_text(p->empty_text, ui_text(34));
    }
    lv_label_set_text(ui_files.history.empty_text, ui_text(35));
    ui_cloud_files_on_language();
}

void ui_files_refresh_local_page()
{
    UiFileListPage& p = ui_files.local;
    if (p.page == nullptr)
        return;
    explorer_local_refresh();
    // Taken after the explorer has read the folder again and before show_list sorts it; a sort of
    // this copy does not depend on what the explorer does later.
    explorer_get_local_list(&local_list);
    float total = 0.0F;
    float available = 0.0F;
    // If the space cannot be read, both figures become 0 and the page shows "0.00GB/0.00GB" with
    // an empty bar, while the files are still listed.
    if (explorer_get_local_space(&total, &available) != 0) {
        total = 0.0F;
        available = 0.0F;
    }
    set_storage(p, total - available, total, true);
    show_list(p, local_list, ui_files_local_sort_order, ui_files_local_sort_key, true);
}

void ui_files_refresh_usb()
{
    UiFileListPage& p = ui_files.usb;
    if (p.page == nullptr)
        return;
    explorer_usb_refresh();
    explorer_get_usb_list(&usb_list);
    char mount[256];
    // A result of 0 means a U-disk is mounted; the path itself is not used. Without one the figure
    // reads "0.00GB/-GB".
    bool present = qm_disk_get_current_path(DISK_KIND_USB, nullptr, mount, sizeof mount) == 0;
    if (present) {
        float total = 0.0F;
        float available = 0.0F;
        if (explorer_get_usb_space(&total, &available) != 0) {
            total = 0.0F;
            available = 0.0F;
        }
        set_storage(p, total - available, total, true);
    } else {
        set_storage(p, 0.0F, 0.0F, false);
    }
    // Overrides the value set_storage has just begun to animate: with no entries the bar is empty
    // at once, even when the disk has used space.
    if (usb_list.total == 0)
        lv_bar_set_value(p.storage_bar, 0, LV_ANIM_OFF);
    // Sorted only while a disk is present.
    show_list(p, usb_list, ui_files_usb_sort_order, ui_files_usb_sort_key, present);
}

void ui_files_refresh_history()
{
    UiHistoryPage& h = ui_files.history;
    if (h.page == nullptr)
        return;
    // A history with entries is drawn by ui_files_fill_history, which hides the empty picture
    // again; the rest of this function shows the empty state.
    if (!explorer_history().empty()) {
        ui_files_fill_history();
        return;
    }
    show(h.empty_image, true);
    show(h.empty_text, true);
    for (lv_obj_t* row : h.rows)
        show(row, false);
    h.page_number = 1;
    h.page_count = 0;
    ui_files_set_page_buttons(h.prev_button, h.next_button, 1, 0);
}

void ui_files_fill_history()
{
    UiHistoryPage& h = ui_files.history;
    show(h.empty_image, false);
    show(h.empty_text, false);
    // Runs before the rows are drawn, as their colour, picture and click depend on whether the
    // file exists.
    explorer_check_history();
    h.page_number = 1;
    h.page_count = page_count(static_cast<int>(explorer_history().size()), UI_FILES_HISTORY_ROWS);
    ui_files_set_page_buttons(h.prev_button, h.next_button, h.page_number, h.page_count);
    draw_history_rows(true);
}

// More than a question: when the path is not a regular file it also shows a notice and reloads the
// list and the history, so the missing entry does not stay on the screen. A caller that gets true
// has only to stop.
bool ui_files_gone(const char* path)
{
    if (device_regular_file(path))
        return false;
    LOG_INFO("ui_files", "%s is gone: nothing opened or printed\n", path);
    ui_popup_show_notice(nullptr, ui_text(TEXT_FILE_GONE), nullptr);
    // Source 1 is the U-disk; any other source reloads the local page.
    if (explorer_get_file_source(path) == 1)
        ui_files_refresh_usb();
    else
        ui_files_refresh_local_page();
    ui_files_refresh_history();
    return true;
}

// The one way to the preview for the lists, the history and a finished download. The steps that
// can fail come first, so a false result leaves the shown panels as they were. The file is parsed
// and its source set before ui_preview_fill draws from them.
bool ui_files_open(const char* path)
{
    // Null is tested first because strlen may not be given it. A length equal to the buffer size
    // is refused as well, since the terminator would not fit.
    if (path == nullptr || std::strlen(path) >= static_cast<size_t>(EXPLORER_PATH_SIZE)) {
        LOG_ERROR("ui_files", "path too long to open\n");
        return false;
    }
    if (ui_files_gone(path))
        return false;
    if (explorer_set_file(path) != 0)
        return false;
    gcode_preview_parse(path);
    ui_print_source = explorer_get_file_source(path);
    show(ui_files.browser, false);
    show(ui_files.start_panel, false);
    show(ui_preview.page, true);
    ui_preview_fill();
    // A download can finish while another main tab is shown, so the Print tab is brought forward.
    // Without a main screen this is skipped and the call still succeeds.
    if (ui_main_screen != nullptr)
        lv_tabview_set_act(ui_main_screen, UI_MAIN_TAB_PRINT, LV_ANIM_ON);
    return true;
}
