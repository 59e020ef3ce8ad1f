/*
 * Pages through a list of recommended files and downloads the tapped one into the store. Row taps
 * and Cancel only queue a message; ui_cloud_files_update drains the queue, starts or ends the
 * transfer and then polls it, so the one download changes hands in a single place. `state` holds
 * list, page and transfer, `widgets` the LVGL objects, and `shown` a copy of what is displayed for
 * ui_cloud_files_status. The helpers write widget and copy together and skip widgets that are
 * null, so the logic also runs without a built page. A finished file is checked, moved to its name
 * and handed to the open hook.
 */
#include "screens/print/ui_cloud_files.h"

#include "jobs/print_task.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/log.h"
#include "platform/qm_curl.h"
#include "platform/qm_system.h"
#include "platform/qm_time.h"
#include "platform/qm_utils.h"
#include "platform/store_files.h"
#include "screens/print/ui_files.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_services.h"
#include "screens/ui_texts.h"
#include "screens/ui_widget_kit.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* TAG = "ui_files_cloud";
constexpr const char* STORE = STORE_ROOT;
constexpr int ROWS = 5;
// Compared with a strict "greater than", so two polls lie at least 101 ms apart.
constexpr uint64_t POLL_MS = 100;
constexpr uint32_t QUEUE_DEPTH = 16;
// Counted without the terminator: the buffers are one larger, so a path of 511 characters fits and
// one of 512 is refused.
constexpr size_t DESTINATION_MAX = 511;

// Ids for ui_text. The notice hook is given the id, and popup_notice looks the text up when it
// shows it, in the language of that moment.
enum {
    TEXT_SPACE = 163,
    TEXT_MD5 = 214,
    TEXT_DOWNLOAD_FAILED = 225,
    TEXT_DOWNLOADING = 226,
    TEXT_CONNECT_NETWORK = 228,
    TEXT_CANCEL = 38,
    TEXT_APP_HINT = 155,
};
enum { KIND_DOWNLOAD = 0, KIND_CANCEL = 1 };

// `index` counts through the whole list, not the shown page. Cancel sends -1, which is not read.
struct Message {
    int kind;
    int index;
};

// Only choice 0 leads to the network screen; with another choice, or when no screen has that name,
// the current one stays.
void network_result(PopupRequest*, int choice)
{
    lv_obj_t* network = ui_screen_named("network");
    if (choice == 0 && network != nullptr)
        lv_disp_load_scr(network);
}

void popup_notice(int text, bool network)
{
    ui_popup_show_notice(nullptr, ui_text(text), network ? network_result : nullptr);
}

// A file that checked out is opened as a tap on a Local row opens it: the
// preview page in the Print tab, filled from the file, with its source.
void open_on_preview(const char* path)
{
    ui_files_open(path);
}

// Also the source ui_cloud_files_set_hooks fills null members from, so the calls below need no
// null check.
const UiCloudFilesHooks DEFAULTS = {popup_notice, bx_app_set_status, open_on_preview};
UiCloudFilesHooks hooks = DEFAULTS;

// Guards `shown` alone. `state` and `widgets` have no lock, so whatever touches them has to stay
// on the UI thread.
std::mutex status_mutex;
UiCloudFilesStatus shown = {1, 0, {}, false, false, 0, "speed:0KB/s", "", ""};

// Made on first use, which C++ runs once even when two threads arrive together. It is not deleted:
// ui_cloud_files_reset empties it and keeps it.
ScreenQueue& queue()
{
    static ScreenQueue* created = [] {
        auto* made = new ScreenQueue;
        made->create(sizeof(Message), QUEUE_DEPTH);
        return made;
    }();
    return *created;
}

// The list and the download, on the UI thread only.
struct State {
    bx_recommend_list_t list{};
    // Counted from 1, while `pages` is 0 for an empty list, so neither paging function moves then.
    int page = 1;
    int pages = 0;
    qm_curl_download_task_t* task = nullptr;
    bool downloading = false;
    uint64_t started = 0;
    uint64_t last_poll = 0;
    char destination[DESTINATION_MAX + 1] = {};
    // The file the download fills beside the destination, put in its place
    // once its MD5 matched: a user's file of that name survives any other end.
    std::string partial;
    // A copy of the list's entry: a new list that arrives during the transfer cannot change the
    // MD5 the file is checked against.
    bx_recommend_entry_t entry{};
};
State state;

// The page's widgets, when built.
struct Widgets {
    lv_obj_t* hint = nullptr;
    lv_obj_t* rows[ROWS] = {};
    lv_obj_t* icons[ROWS] = {};
    lv_obj_t* names[ROWS] = {};
    lv_obj_t* column = nullptr;
    lv_obj_t* back = nullptr;
    lv_obj_t* prev = nullptr;
    lv_obj_t* next = nullptr;
    lv_obj_t* overlay = nullptr;
    lv_obj_t* text = nullptr;
    lv_obj_t* spinner = nullptr;
    lv_obj_t* bar = nullptr;
    lv_obj_t* speed = nullptr;
    lv_obj_t* cancel_text = nullptr;
};
Widgets widgets;

// The count comes with the list, so it is held between 0 and the size of the array before anything
// indexes with it.
int entries()
{
    return state.list.count < 0 ? 0 : (state.list.count > BX_RECOMMEND_ENTRIES ? BX_RECOMMEND_ENTRIES : state.list.count);
}

// Page 2 shows the entries 5 to 9. An entry with an empty name hides its row and is left out of
// `names`, so a position in the status rows need not be the row number on the screen.
void show_rows()
{
    std::vector<std::string> names;
    for (int row = 0; row < ROWS; ++row) {
        int index = (state.page - 1) * ROWS + row;
        bool used = index < entries() && state.list.entries[index].file_name[0] != '\0';
        if (used)
            names.emplace_back(state.list.entries[index].file_name);
        if (widgets.rows[row] != nullptr) {
            if (used) {
                lv_label_set_text(widgets.names[row], state.list.entries[index].file_name);
                lv_obj_clear_flag(widgets.rows[row], LV_OBJ_FLAG_HIDDEN);
            } else {
                lv_obj_add_flag(widgets.rows[row], LV_OBJ_FLAG_HIDDEN);
            }
        }
    }
    if (widgets.column != nullptr) {
        ui_kit::show(widgets.column, entries() > 0);
        ui_files_set_page_buttons(widgets.prev, widgets.next, state.page, state.pages);
    }
    // Taken once the widgets are done, so the lock is held for the three assignments only.
    std::lock_guard<std::mutex> lock(status_mutex);
    shown.page = state.page;
    shown.pages = state.pages;
    shown.rows = names;
}

void set_overlay(bool visible)
{
    if (widgets.overlay != nullptr) {
        if (visible)
            lv_obj_clear_flag(widgets.overlay, LV_OBJ_FLAG_HIDDEN);
        else
            lv_obj_add_flag(widgets.overlay, LV_OBJ_FLAG_HIDDEN);
    }
    std::lock_guard<std::mutex> lock(status_mutex);
    shown.overlay = visible;
}

// `percent` is on the bar's own scale of 0 to 100. end_download resets it without animation, so
// the next overlay does not open with a bar running backwards.
void set_bar(unsigned percent, bool animated)
{
    if (widgets.bar != nullptr)
        lv_bar_set_value(widgets.bar, static_cast<int32_t>(percent), animated ? LV_ANIM_ON : LV_ANIM_OFF);
    std::lock_guard<std::mutex> lock(status_mutex);
    shown.bar = percent;
}

void set_speed(const std::string& text)
{
    if (widgets.speed != nullptr)
        lv_label_set_text(widgets.speed, text.c_str());
    std::lock_guard<std::mutex> lock(status_mutex);
    shown.speed = text;
}

void set_downloading(bool downloading)
{
    state.downloading = downloading;
    std::lock_guard<std::mutex> lock(status_mutex);
    shown.downloading = downloading;
}

// Removes the download's temporary file; the destination is never touched.
void remove_partial()
{
    if (!state.partial.empty())
        device_remove(state.partial);
    // With the path emptied a second call does nothing, and poll_download relies on the same rule
    // when it takes the file over.
    state.partial.clear();
}

// Every end of a download: the task gone, the overlay hidden, the printer free.
void end_download()
{
    set_downloading(false);
    // The partial file is left to the caller, who places or removes it only after the task has
    // been destroyed.
    qm_curl_download_task_destory(&state.task);
    print_task_set_screen_download(false);
    hooks.set_status(1);
    set_overlay(false);
    set_bar(0, false);
}

// Works from checks to effects: index, name, path length, target and free space come first, and a
// refusal there has created no file and raised no flag. Only then come the temporary file, the
// task and the overlay.
void start_download(int index)
{
    if (index < 0 || index >= entries())
        return;
    // ui_cloud_files_update calls this only while nothing is downloading, as overwriting the entry
    // would lose the MD5 of a running transfer.
    state.entry = state.list.entries[index];
    // The arrays are terminated by hand before they are read as strings, here and for the URL and
    // the MD5 later.
    state.entry.file_name[sizeof state.entry.file_name - 1] = '\0';
    if (state.entry.file_name[0] == '\0')
        return;
    if (!ui_cloud_file_name_ok(state.entry.file_name)) {
        // The name would leave the store (or hide the file): never written.
        LOG_ERROR(TAG, "cloud file name refused\n");
        hooks.notice(TEXT_DOWNLOAD_FAILED, false);
        return;
    }
    char destination[DESTINATION_MAX + 1];
    int length = std::snprintf(destination, sizeof destination, "%s/%s", STORE, state.entry.file_name);
    // snprintf returns the length it wanted to write, so 512 or more means the path was cut, and a
    // cut path would name a different file.
    if (length < 0 || static_cast<size_t>(length) > DESTINATION_MAX) {
        hooks.notice(TEXT_DOWNLOAD_FAILED, false);
        return;
    }
    if (!store_target_allowed(destination)) {
        // One of the printer's own files (its log, say), a link or a folder.
        LOG_ERROR(TAG, "cloud file refused: the store's own file, a link or a folder\n");
        hooks.notice(TEXT_DOWNLOAD_FAILED, false);
        return;
    }
    // A negative size counts as 0; a plain cast would turn -1 into an enormous number and refuse
    // the file for lack of space.
    const uint64_t size = state.entry.size < 0 ? 0 : static_cast<uint64_t>(state.entry.size);
    if (qm_check_free_space(STORE, size) != 0) {
        hooks.notice(TEXT_SPACE, false);
        return;
    }
    std::memcpy(state.destination, destination, sizeof destination);
    {
        std::lock_guard<std::mutex> lock(status_mutex);
        shown.destination = destination;
    }
    state.entry.url[sizeof state.entry.url - 1] = '\0';
    state.partial = durable_create_temporary(state.destination);
    if (state.partial.empty()) {
        LOG_ERROR(TAG, "no temporary file beside the cloud file\n");
        hooks.notice(TEXT_DOWNLOAD_FAILED, false);
        return;
    }
    // A task in hand from here: a cloud start meanwhile is refused as during
    // the cloud's own downloads. The server's size is held to the list's and
    // to the store's free space before any byte comes.
    print_task_set_screen_download(true);
    int created = qm_curl_download_task_create(&state.task, state.entry.url, state.partial.c_str(), "https", size);
    if (created != 0) {
        // Undone by hand and not through end_download: the status, the overlay and the downloading
        // flag have not been changed yet.
        state.task = nullptr;
        print_task_set_screen_download(false);
        // The empty file the attempt left goes too.
        remove_partial();
        // The two refusals have their own texts. Any other failure to start is taken for a missing
        // connection, and that notice can lead to the network screen.
        if (created == QM_CURL_REFUSED_SPACE)
            hooks.notice(TEXT_SPACE, false);
        else if (created == QM_CURL_REFUSED_SIZE)
            hooks.notice(TEXT_DOWNLOAD_FAILED, false);
        else
            hooks.notice(TEXT_CONNECT_NETWORK, true);
        return;
    }
    hooks.set_status(0);
    state.started = qm_time_monotonic_ms();
    set_downloading(true);
    // One millisecond is passed because zero would give the -1 of "no time passed"; 0 bytes in 1
    // ms reads "speed:0KB/s".
    set_speed(ui_cloud_files_speed_text(0, 0 + 1));
    if (widgets.spinner != nullptr)
        ui_wait_spinner_start(widgets.spinner);
    if (widgets.text != nullptr)
        lv_label_set_text(widgets.text, ui_text(TEXT_DOWNLOADING));
    set_overlay(true);
}

// Whatever the transfer's state, Cancel leaves no partial file behind.
void cancel_download()
{
    // A Cancel that finds no task skips this, and with an empty partial path the removal does
    // nothing either, so a late or repeated Cancel is harmless.
    if (state.task != nullptr)
        end_download();
    remove_partial();
}

void poll_download()
{
    uint64_t downloaded = 0, total = 0;
    int task_state = qm_curl_download_task_get_state(state.task, &downloaded, &total);
    if (task_state == QM_CURL_DOWNLOAD_DONE) {
        // The transfer is ended first, so the task no longer holds the file when it is checked and
        // moved.
        end_download();
        state.entry.md5[sizeof state.entry.md5 - 1] = '\0';
        std::string partial;
        // From here the file belongs to this call: state.partial is empty, so a later Cancel or
        // reset cannot remove what is being placed.
        partial.swap(state.partial);
        // A file that is not what the list promised is never printed.
        StorePlacement placement = store_place_download(partial, state.destination, state.entry.md5, TAG);
        if (placement != StorePlacement::Placed) {
            hooks.notice(placement == StorePlacement::DigestDiffers ? TEXT_MD5 : TEXT_DOWNLOAD_FAILED, false);
            return;
        }
        {
            // The lock ends with this block, before the open hook runs: a hook that asks for the
            // status would otherwise wait for a mutex its own thread holds.
            std::lock_guard<std::mutex> lock(status_mutex);
            shown.opened = state.destination;
        }
        hooks.open(state.destination);
    } else if (task_state == QM_CURL_DOWNLOAD_FAILED) {
        end_download();
        remove_partial();
        // Both figures must be known, which also keeps the division below from a zero total; until
        // then bar and speed stay as they are.
        hooks.notice(TEXT_DOWNLOAD_FAILED, false);
    } else if (downloaded != 0 && total != 0) {
        // The average since the start, not the speed of the last interval.
        set_speed(ui_cloud_files_speed_text(downloaded, qm_time_monotonic_ms() - state.started));
        set_bar(static_cast<unsigned>(downloaded * 100 / total), true);
    }
}

void row_clicked(lv_event_t* event)
{
    ui_key_beep(event);
    // The current target is the object the handler was added to, so it can be compared with the
    // rows even if the event came up from a child.
    lv_obj_t* target = lv_event_get_current_target(event);
    for (int row = 0; row < ROWS; ++row)
        if (widgets.rows[row] == target)
            ui_cloud_files_click_row(row);
}

void cancel_clicked(lv_event_t* event)
{
    ui_key_beep(event);
    ui_cloud_files_cancel();
}

void page_clicked(lv_event_t* event, int step)
{
    if (!ui_files_page_button_event(event, step))
        return;
    if (step > 0)
        ui_cloud_files_next_page();
    else
        ui_cloud_files_prev_page();
}

} // namespace

// Only a leading dot is refused: ".hidden" and ".." fail, "part..gcode" passes. "a/b" and a name
// with a line break fail too.
bool ui_cloud_file_name_ok(const char* name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '.')
        return false;
    for (const char* at = name; *at != '\0'; ++at) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would count as control
        // characters below 0x20; as unsigned they are 0x80 or more and pass.
        unsigned char c = static_cast<unsigned char>(*at);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string ui_cloud_files_speed_text(uint64_t bytes, uint64_t elapsed_ms)
{
    // Bytes per millisecond equal kilobytes of 1000 bytes per second. 2,500,999 bytes in 1000 ms
    // give 2500, the rest being cut by the integer division; an elapsed time of 0 prints
    // "speed:-1KB/s".
    double speed = elapsed_ms == 0 ? -1.0 : static_cast<double>(bytes / elapsed_ms);
    char text[64];
    std::snprintf(text, sizeof text, "speed:%.0fKB/s", speed);
    return text;
}

void ui_cloud_files_set_list(const bx_recommend_list_t& list)
{
    state.list = list;
    state.page = 1;
    // Rounded up: 12 entries give (12 + 4) / 5 = 3 pages, 5 give 1 and none gives 0.
    state.pages = (entries() + ROWS - 1) / ROWS;
    show_rows();
}

void ui_files_redraw_rows()
{
    // Filled apart from the shown list, so a failed call leaves the page as it was.
    bx_recommend_list_t list{};
    if (bx_app_get_print_info(&list) != 0)
        return;
    ui_cloud_files_set_list(list);
}

// Acts at once in the calling thread, without the queue, and so belongs on the UI thread.
void ui_cloud_files_next_page()
{
    if (state.page < state.pages) {
        ++state.page;
        show_rows();
    }
}

void ui_cloud_files_prev_page()
{
    if (state.page > 1) {
        --state.page;
        show_rows();
    }
}

void ui_cloud_files_click_row(int row)
{
    if (row < 0 || row >= ROWS)
        return;
    // Worked out at the tap: row 3 of page 2 is entry (2 - 1) * 5 + 3 = 8, and turning the page
    // before the queue is drained does not change it.
    Message message{KIND_DOWNLOAD, (state.page - 1) * ROWS + row};
    queue().put(&message);
}

void ui_cloud_files_cancel()
{
    Message message{KIND_CANCEL, -1};
    queue().put(&message);
}

void ui_cloud_files_update()
{
    Message message{};
    // Drained before the poll, so a Cancel takes effect before a finished transfer could be placed
    // and opened in the same pass. A tap that comes while a download runs matches neither branch
    // and is dropped.
    while (queue().get(&message)) {
        if (message.kind == KIND_DOWNLOAD && !state.downloading)
            start_download(message.index);
        else if (message.kind == KIND_CANCEL)
            cancel_download();
    }
    uint64_t now = qm_time_monotonic_ms();
    if (state.downloading && state.task != nullptr && now - state.last_poll > POLL_MS) {
        poll_download();
        state.last_poll = now;
    }
}

UiCloudFilesStatus ui_cloud_files_status()
{
    std::lock_guard<std::mutex> lock(status_mutex);
    return shown;
}

// A partly filled set is allowed: each null member gets its default. The struct is copied, so the
// caller's need not outlive the call.
void ui_cloud_files_set_hooks(const UiCloudFilesHooks* new_hooks)
{
    hooks = new_hooks != nullptr ? *new_hooks : DEFAULTS;
    if (hooks.notice == nullptr)
        hooks.notice = DEFAULTS.notice;
    if (hooks.set_status == nullptr)
        hooks.set_status = DEFAULTS.set_status;
    if (hooks.open == nullptr)
        hooks.open = DEFAULTS.open;
}

void ui_cloud_files_on_language()
{
    // The hint stands for the whole page, since ui_cloud_files_build sets it together with the
    // other labels.
    if (widgets.hint == nullptr)
        return;
    lv_label_set_text(widgets.hint, ui_text(TEXT_APP_HINT));
    lv_label_set_text(widgets.text, ui_text(TEXT_DOWNLOADING));
    lv_label_set_text(widgets.cancel_text, ui_text(TEXT_CANCEL));
}

void ui_cloud_files_reset()
{
    Message message{};
    // Emptied first, so a tap made before the reset cannot start a download after it.
    while (queue().get(&message)) {
    }
    // The task goes before its file. The status hook is not called here, unlike in end_download.
    if (state.task != nullptr) {
        qm_curl_download_task_destory(&state.task);
        print_task_set_screen_download(false);
    }
    remove_partial();
    state = State{};
    // The widgets may belong to a library already gone.
    widgets = Widgets{};
    std::lock_guard<std::mutex> lock(status_mutex);
    shown = UiCloudFilesStatus{1, 0, {}, false, false, 0, "speed:0KB/s", "", ""};
}

void ui_cloud_files_build(lv_obj_t* parent)
{
    widgets = Widgets{};
    widgets.hint = ui_kit::label(parent, ui_text(TEXT_APP_HINT), 0xFF438DFF, 13);
    lv_obj_align(widgets.hint, LV_ALIGN_TOP_MID, 0, 18);
    // The rows as the Local page's, without folders.
    for (int row = 0; row < ROWS; ++row) {
        widgets.rows[row] = ui_files_row_create(parent, UI_FILES_FIRST_ROW_Y + 55 * row, &widgets.icons[row],
                                                &widgets.names[row]);
        lv_obj_add_event_cb(widgets.rows[row], row_clicked, LV_EVENT_CLICKED, nullptr);
    }
    widgets.column = ui_files_page_column(parent, &widgets.back, &widgets.prev, &widgets.next);
    ui_kit::show(widgets.column, false);
    // The paging buttons listen to all events because their picture changes on press and release;
    // page_clicked acts on the click alone.
    lv_obj_add_event_cb(widgets.prev, [](lv_event_t* event) { page_clicked(event, -1); }, LV_EVENT_ALL, nullptr);
    lv_obj_add_event_cb(widgets.next, [](lv_event_t* event) { page_clicked(event, 1); }, LV_EVENT_ALL, nullptr);

    // A child of the top layer, not of `parent`: it lies over the screens and is not deleted along
    // with the page.
    widgets.overlay = lv_obj_create(lv_layer_top());
    lv_obj_set_size(widgets.overlay, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_color(widgets.overlay, lv_color_hex(0x1A2233), 0);
    lv_obj_set_style_border_width(widgets.overlay, 0, 0);
    lv_obj_set_style_radius(widgets.overlay, 0, 0);
    lv_obj_clear_flag(widgets.overlay, LV_OBJ_FLAG_SCROLLABLE);
    // Clickable so that touches end here and do not reach the list beneath.
    lv_obj_add_flag(widgets.overlay, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(widgets.overlay, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* panel = lv_obj_create(widgets.overlay);
    lv_obj_set_size(panel, 240, 300);
    lv_obj_center(panel);
    lv_obj_set_style_bg_color(panel, lv_color_hex(0x424242), 0);
    lv_obj_set_style_radius(panel, 16, 0);
    lv_obj_set_style_border_width(panel, 0, 0);
    lv_obj_clear_flag(panel, LV_OBJ_FLAG_SCROLLABLE);
    widgets.text = ui_kit::label(panel, ui_text(TEXT_DOWNLOADING), 0xFFFFFFFF, 14);
    lv_obj_align(widgets.text, LV_ALIGN_CENTER, 0, -60);
    widgets.spinner = lv_img_create(panel);
    lv_img_set_src(widgets.spinner, "S:/app/resources/images/wait_img.png");
    lv_obj_align(widgets.spinner, LV_ALIGN_TOP_MID, 0, 15);
    widgets.bar = lv_bar_create(panel);
    lv_obj_set_size(widgets.bar, 200, 20);
    lv_bar_set_range(widgets.bar, 0, 100);
    // lv_obj_align_to places an object once and does not follow later moves, so the text has to be
    // in position before this.
    lv_obj_align_to(widgets.bar, widgets.text, LV_ALIGN_OUT_BOTTOM_MID, 0, 20);
    widgets.speed = ui_kit::label(panel, "speed:0KB/s", 0xFFFFFFFF, 14);
    lv_obj_align(widgets.speed, LV_ALIGN_TOP_MID, 0, 180);
    lv_obj_t* cancel = lv_btn_create(panel);
    lv_obj_set_size(cancel, 60, 60);
    lv_obj_set_style_radius(cancel, 10, 0);
    lv_obj_set_style_bg_color(cancel, lv_color_hex(0x438DFF), 0);
    lv_obj_align(cancel, LV_ALIGN_TOP_MID, 0, 220);
    widgets.cancel_text = ui_kit::label(cancel, ui_text(TEXT_CANCEL));
    lv_obj_center(widgets.cancel_text);
    lv_obj_add_event_cb(cancel, cancel_clicked, LV_EVENT_CLICKED, nullptr);
    // A list that arrived before the page was built appears now.
    show_rows();
}
