// The preview page of the chosen file: its name, thumbnail and slicer
// settings, Print, and for files of the internal store Export and Delete. A
// USB-disk file is never printed from the disk: Print copies it into the
// internal store on a thread of its own, checks the copy by MD5 and then
// starts the print. The copy thread reports only through the page's queue.
#include "screens/print/ui_files.h"
#include "screens/ui_widget_kit.h"

#include "screens/ui_main_screen.h"
#include "screens/popups/ui_popup.h"
#include "screens/popups/ui_popup_dialogs.h"
#include "screens/ui_services.h"
#include "screens/ui_texts.h"

#include "jobs/file_explorer.h"
#include "jobs/gcode_preview.h"
#include "jobs/print_start_gate.h"
#include "net/bx_app.h"
#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/qm_disk.h"
#include "platform/qm_file_transforms.h"
#include "platform/store_files.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

// The single copy job, shared by the UI thread and the copy thread. The two paths are written only
// after the previous thread has been joined, so the atomic state is the only field both threads
// touch during a copy.
UiCopyContext ui_copy;
UiPreviewWidgets ui_preview;

namespace {

using ui_kit::show;

constexpr const char* TAG = "ui_print_preview";
constexpr const char* IMG = "S:/app/resources/images/";
constexpr const char* LOCAL_ROOT = "/mnt/UDISK";
constexpr int TEXT_NOT_WHILE_PRINTING = 234;  // "Not available during a print: stop the print first"

// Carries the UI_PREVIEW_ events as ints. start_copy and the copy thread put them in, and
// ui_preview_update takes them out on the UI thread.
ScreenQueue preview_queue;
UiCopyVerifier copy_verifier = nullptr;

void set_image(lv_obj_t* img, const char* name)
{
    lv_img_set_src(img, (std::string(IMG) + name).c_str());
}

lv_obj_t* label(lv_obj_t* parent, int size, uint32_t colour)
{
    return ui_kit::label(parent, "", colour, size);
}

// Returns a pointer into the given path, so it lives no longer than that path. Without a slash the
// whole text is the name; "/a/b.gcode" gives "b.gcode".
const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void sync_disks()
{
    command_runner_exec("sync");
}

bool usb_present()
{
    char mount[256];
    // Only the result code matters here: 0 means a USB disk has a mount path. The path itself is
    // dropped.
    return qm_disk_get_current_path(DISK_KIND_USB, nullptr, mount, sizeof mount) == 0;
}

// Whether the file is larger than the free space (stat failing skips the test).
bool too_big(const char* path, float free_gib)
{
    struct stat info {};
    if (::stat(device_path(path).c_str(), &info) != 0)
        return false;
    // Free space comes in GiB and is turned into bytes as a double: 1.5 gives 1610612736. A file
    // of exactly that size still passes, since only a larger one is refused.
    return static_cast<double>(info.st_size) > static_cast<double>(free_gib) * 1024.0 * 1024.0 * 1024.0;
}

std::string hex(const unsigned char digest[16])
{
    // 32 hex digits and the terminator. Each round writes two digits and a null that the next
    // round overwrites; the last one, i = 15, fills positions 30 to 32.
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

bool md5_match(const char* source, const char* destination)
{
    // A verifier that has been set replaces the whole check, so neither file is hashed here.
    if (copy_verifier != nullptr)
        return copy_verifier(source, destination);
    unsigned char a[16];
    unsigned char b[16];
    int ra = qm_md5(source, a);
    int rb = qm_md5(destination, b);
    if (ra == 0)
        LOG_INFO(TAG, "src_md5: %s\n", hex(a).c_str());
    if (rb == 0)
        LOG_INFO(TAG, "dst_md5: %s\n", hex(b).c_str());
    // A file that cannot be hashed counts as a mismatch. The result codes are tested first, so
    // memcmp never reads a digest that was not filled in.
    if (ra != 0 || rb != 0 || std::memcmp(a, b, sizeof a) != 0) {
        LOG_ERROR(TAG, "qm_md5 failed\n");
        return false;
    }
    return true;
}

// The filament check of Print and Resume: true when detection is on and the
// sensor reports runout.
bool runout_at_start()
{
    return ui_filament_detect_enabled == 1 && ui_printing_sensor_runout() == 1;
}

// Starts the copy thread for the given state; false when it cannot start.
void start_copy(int state, const char* source, const char* destination)
{
    // The old thread must be joined first: it may still read the two paths, and assigning to a
    // std::thread that is still joinable ends the program.
    ui_preview_join_copy();
    std::snprintf(ui_copy.source, sizeof ui_copy.source, "%s", source);
    std::snprintf(ui_copy.destination, sizeof ui_copy.destination, "%s", destination);
    // Stored before the thread exists, because the routine reads the state at its start to learn
    // which kind of copy it makes.
    ui_copy.state.store(state);
    try {
        ui_copy.thread = std::thread(utils_explore_routine, &ui_copy);
    } catch (const std::system_error&) {
        // With no thread there is nobody to report back, so the failure is queued here and the
        // page handles it just like a copy that failed midway.
        ui_copy.state.store(UI_COPY_IDLE);
        preview_queue.put(UI_PREVIEW_COPY_FAILED);
        LOG_ERROR(TAG, "create utils_explore_routine thread failed\n");
        return;
    }
    // The new thread may already have queued its result by now, so this event can arrive after it.
    // ui_preview_update allows for that by looking at the state again.
    preview_queue.put(UI_PREVIEW_COPY_STARTED);
}

// While a print runs, Print says so and changes nothing: no copy over a file
// of the store (it may be the one printing), no page, no history.
bool refused_while_printing()
{
    // Null means that a print may start; otherwise the text is the reason, which goes to the log
    // while the user gets the general notice.
    const char* refusal = print_start_refusal();
    if (refusal == nullptr)
        return false;
    LOG_INFO(TAG, "print of %s refused: %s\n", explorer_get_file_path(), refusal);
    ui_popup_show_notice(nullptr, ui_text(TEXT_NOT_WHILE_PRINTING), nullptr);
    return true;
}

// Step 8 of Print and event 2: the page goes only when the print was queued.
void start_print()
{
    // Asked again although the Print click has already asked: after a copy from the USB disk,
    // another print may have begun in the meantime.
    if (refused_while_printing())
        return;
    if (explorer_print_file() != 0) {
        // The preview stays, with nothing started.
        LOG_ERROR(TAG, "print of %s refused\n", explorer_get_file_path());
        return;
    }
    // The browser replaces the preview underneath, so the main screen shows the lists when the
    // user returns to it. The printing page is reset before it is loaded, so it does not appear
    // with the values of the last print.
    ui_files_show_browser();
    ui_printing_prepare_page();
    lv_disp_load_scr(ui_screen_named("printing"));
    ui_print_started = 1;
}

bool select_path(const char* path)
{
    return explorer_set_file(path) == 0;
}

void action_result(PopupRequest*, int choice);

// The answer to the delete question; only choice 1 deletes. The file is whichever one the explorer
// holds at that moment. The local list is read again before the browser appears, so the deleted
// file is not offered there.
void delete_result(PopupRequest*, int choice)
{
    ui_key_beep(nullptr);
    if (choice != 1)
        return;
    device_remove(explorer_get_file_path());
    ui_files_refresh_local_page();
    ui_files_show_browser();
}

// Copies the chosen file to the root of the USB disk under its own name. The disk, the path length
// and the free space are checked on the UI thread first; the copy itself then runs on its own
// thread.
void export_file()
{
    if (!usb_present()) {
        ui_popup_show_notice(nullptr, ui_text(220), nullptr);
        lv_disp_load_scr(ui_main_screen_obj());
        return;
    }
    char mount[256];
    qm_disk_get_current_path(DISK_KIND_USB, nullptr, mount, sizeof mount);
    char destination[1024];
    int n = std::snprintf(destination, sizeof destination, "%s/%s", mount, explorer_get_file_name());
    // snprintf returns the length the full path needs, so 1023 characters still fit and 1024 or
    // more are refused rather than copied to a shortened name.
    if (n < 0 || n >= static_cast<int>(sizeof destination)) {
        ui_popup_show_notice(nullptr, ui_text(230), nullptr);
        return;
    }
    float total = 0.0F;
    float available = 0.0F;
    // When the free space cannot be read the test is skipped and the copy is tried anyway.
    if (explorer_get_usb_space(&total, &available) == 0 && too_big(explorer_get_file_path(), available)) {
        ui_popup_show_notice(nullptr, ui_text(219), nullptr);
        return;
    }
    start_copy(UI_COPY_EXPORTING, explorer_get_file_path(), destination);
}

// The choice from the file menu: 1 asks for confirmation before deleting, 0 exports at once, and
// other values do nothing beyond the beep.
void action_result(PopupRequest*, int choice)
{
    ui_key_beep(nullptr);
    if (choice == 1)
        ui_popup_show_confirm(nullptr, ui_text(161), delete_result, "", "");
    else if (choice == 0)
        export_file();
}

} // namespace

void ui_preview_set_copy_verifier(UiCopyVerifier verifier)
{
    copy_verifier = verifier;
}

int ui_preview_thumbnail_zoom(int width, int height)
{
    // The picture must fit the 230 x 110 frame, so the tighter side decides, rounded up to a whole
    // divisor. A 300 x 300 picture gives 1.30 and 2.73, so factor 3 and zoom 85, about 100 pixels
    // high. A 100 x 100 picture gives factor 1 and stays at 256, as small pictures are not
    // enlarged. Sizes of zero give factor 0, which returns 1 instead of dividing by it.
    double larger = std::fmax(static_cast<double>(width) / 230.0, static_cast<double>(height) / 110.0);
    int factor = static_cast<int>(std::ceil(larger));
    LOG_INFO(TAG, "factor: %d\n", factor);
    return factor > 0 ? 256 / factor : 1;
}

// Blocks until the copy routine has returned. Calling it again, or with no thread started, does
// nothing, so callers need not know whether a copy ran.
void ui_preview_join_copy()
{
    if (ui_copy.thread.joinable())
        ui_copy.thread.join();
}

void ui_preview_create(lv_obj_t* parent)
{
    // A copy from an earlier page must end before the queue is reset, because its thread still
    // puts its result there.
    ui_preview_join_copy();
    ui_copy.state.store(UI_COPY_IDLE);
    preview_queue.reset();
    preview_queue.create(sizeof(int), 32);
    ui_preview = UiPreviewWidgets{};
    lv_obj_t* page = lv_obj_create(parent);
    ui_preview.page = page;
    lv_obj_set_pos(page, 0, 0);
    lv_obj_set_size(page, 272, 412);
    lv_obj_set_style_pad_all(page, 0, 0);
    lv_obj_set_style_border_width(page, 0, 0);
    lv_obj_set_style_radius(page, 0, 0);
    lv_obj_set_style_bg_color(page, lv_color_hex(0xFF000000), 0);
    lv_obj_clear_flag(page, LV_OBJ_FLAG_SCROLLABLE);

    ui_preview.back_button = lv_img_create(page);
    lv_obj_set_pos(ui_preview.back_button, 0, 30);
    lv_obj_set_size(ui_preview.back_button, 50, 50);
    set_image(ui_preview.back_button, "52.png");
    // LVGL images take no clicks by default; without this flag the handler would never be called.
    lv_obj_add_flag(ui_preview.back_button, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(ui_preview.back_button, ui_preview_back_handler, LV_EVENT_CLICKED, nullptr);
    ui_preview.more_button = lv_img_create(page);
    lv_obj_set_pos(ui_preview.more_button, 222, 30);
    lv_obj_set_size(ui_preview.more_button, 50, 50);
    set_image(ui_preview.more_button, "216.png");
    lv_obj_add_flag(ui_preview.more_button, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(ui_preview.more_button, ui_preview_more_handler, LV_EVENT_CLICKED, nullptr);

    ui_preview.name = label(page, 16, 0xFFFFFFFF);
    // 172 is what the two 50-pixel buttons leave of the 272-pixel width. The size is fixed because
    // the dots of a long name need a limit to be cut at.
    lv_obj_set_size(ui_preview.name, 172, 43);
    lv_label_set_long_mode(ui_preview.name, LV_LABEL_LONG_DOT);
    lv_obj_set_style_text_align(ui_preview.name, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(ui_preview.name, LV_ALIGN_TOP_MID, 0, 43);

    lv_obj_t* plate = lv_img_create(page);
    lv_obj_set_pos(plate, 21, 162);
    lv_obj_set_size(plate, 230, 48);
    set_image(plate, "50.png");
    ui_preview.frame = lv_obj_create(page);
    // The same 230 x 110 that ui_preview_thumbnail_zoom divides by; change both together, or
    // thumbnails will be clipped or too small.
    lv_obj_set_size(ui_preview.frame, 230, 110);
    lv_obj_align(ui_preview.frame, LV_ALIGN_TOP_MID, 0, 86);
    lv_obj_set_style_bg_color(ui_preview.frame, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(ui_preview.frame, 0, 0);
    lv_obj_set_style_pad_all(ui_preview.frame, 0, 0);
    lv_obj_clear_flag(ui_preview.frame, LV_OBJ_FLAG_SCROLLABLE);
    ui_preview.thumbnail = lv_img_create(ui_preview.frame);
    set_image(ui_preview.thumbnail, "90.png");
    lv_obj_center(ui_preview.thumbnail);

    const char* initial[4] = {"0°C", "0°C", "0h0m", "ABS"};
    lv_obj_t** values[4] = {&ui_preview.nozzle_value, &ui_preview.bed_value, &ui_preview.time_value,
                            &ui_preview.filament_value};
    // Five rows 26 pixels apart, at y 220, 246, 272, 298 and 324. The first four pair a label with
    // a value.
    for (int i = 0; i < 5; ++i) {
        lv_obj_t* row = lv_obj_create(page);
        lv_obj_set_pos(row, 0, 220 + 26 * i);
        lv_obj_set_size(row, 272, 26);
        lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, 0);
        lv_obj_set_style_border_width(row, 0, 0);
        lv_obj_set_style_pad_all(row, 0, 0);
        lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
        ui_preview.row_labels[i] = label(row, 13, 0xFFCCCCCC);
        lv_obj_align(ui_preview.row_labels[i], LV_ALIGN_LEFT_MID, 23, 0);
        // The fifth row holds just the hint about copying. It must leave the loop here, since
        // values and initial have only four entries.
        if (i == 4) {
            ui_preview.copy_hint = row;
            break;
        }
        lv_obj_t* marker = lv_obj_create(row);
        lv_obj_set_size(marker, 3, 10);
        lv_obj_align(marker, LV_ALIGN_LEFT_MID, 16, 0);
        lv_obj_set_style_bg_color(marker, lv_color_hex(0xFFCCCCCC), 0);
        lv_obj_set_style_radius(marker, 1, 0);
        lv_obj_set_style_border_width(marker, 0, 0);
        *values[i] = label(row, 13, 0xFFFFFFFF);
        lv_label_set_text(*values[i], initial[i]);
        lv_obj_align(*values[i], LV_ALIGN_RIGHT_MID, -16, 0);
    }

    ui_preview.print_button = lv_btn_create(page);
    lv_obj_set_pos(ui_preview.print_button, 16, 358);
    lv_obj_set_size(ui_preview.print_button, 240, 44);
    lv_obj_set_style_bg_color(ui_preview.print_button, lv_color_hex(0xFF438DFF), 0);
    lv_obj_set_style_bg_grad_color(ui_preview.print_button, lv_color_hex(0xFF77D4FD), 0);
    lv_obj_set_style_bg_grad_dir(ui_preview.print_button, LV_GRAD_DIR_HOR, 0);
    ui_preview.print_label = label(ui_preview.print_button, 18, 0xFFFFFFFF);
    lv_obj_center(ui_preview.print_label);
    lv_obj_add_event_cb(ui_preview.print_button, ui_preview_print_handler, LV_EVENT_CLICKED, nullptr);

    // The listener captures nothing and goes through ui_preview, so it reaches the current widgets
    // even after the page has been built again.
    ui_language_listen([](int) {
        lv_label_set_text(ui_preview.print_label, ui_text(18));
        const int ids[5] = {30, 31, 32, 33, 156};
        for (int i = 0; i < 5; ++i)
            lv_label_set_text(ui_preview.row_labels[i], ui_text(ids[i]));
    });
    lv_label_set_text(ui_preview.print_label, ui_text(18));
    // The same text numbers in the same order as in the listener above; a change to one list has
    // to be made in both.
    const int ids[5] = {30, 31, 32, 33, 156};
    for (int i = 0; i < 5; ++i)
        lv_label_set_text(ui_preview.row_labels[i], ui_text(ids[i]));
    // Built hidden; the page stays out of sight until a file is opened.
    show(page, false);
}

// Writes the explorer's current file and its parsed settings into the widgets, so the file must be
// selected and fileprop filled beforehand. It does not show the page itself.
void ui_preview_fill()
{
    lv_label_set_text(ui_preview.name, explorer_get_file_name());
    lv_obj_align(ui_preview.name, LV_ALIGN_TOP_MID, 0, 43);
    char text[64];
    // Zero stands for a temperature the file did not give and is shown as dashes. The cast drops
    // any fraction instead of rounding.
    if (fileprop.temperature == 0)
        std::snprintf(text, sizeof text, "--°C");
    else
        std::snprintf(text, sizeof text, "%d°C", static_cast<int>(fileprop.temperature));
    lv_label_set_text(ui_preview.nozzle_value, text);
    if (fileprop.bed_temperature == 0)
        std::snprintf(text, sizeof text, "--°C");
    else
        std::snprintf(text, sizeof text, "%d°C", static_cast<int>(fileprop.bed_temperature));
    lv_label_set_text(ui_preview.bed_value, text);
    lv_label_set_text(ui_preview.time_value,
                      fileprop.estimated_time_text.empty() ? "-h-min" : fileprop.estimated_time_text.c_str());
    lv_label_set_text(ui_preview.filament_value,
                      fileprop.filament_type.empty() ? "---" : fileprop.filament_type.c_str());
    for (lv_obj_t* value : {ui_preview.nozzle_value, ui_preview.bed_value, ui_preview.time_value,
                            ui_preview.filament_value})
        lv_obj_align(value, LV_ALIGN_RIGHT_MID, -16, 0);
    if (fileprop.thumbnails_size > 0) {
        lv_img_set_src(ui_preview.thumbnail, (std::string("S:") + GCODE_THUMBNAIL_FILE).c_str());
        lv_img_set_zoom(ui_preview.thumbnail,
                        static_cast<uint16_t>(ui_preview_thumbnail_zoom(fileprop.thumbnails_x, fileprop.thumbnails_y)));
    } else {
        set_image(ui_preview.thumbnail, "90.png");
        // The image object keeps the zoom of the previous file, so the default picture has to be
        // set back to 1:1.
        lv_img_set_zoom(ui_preview.thumbnail, 256);
    }
    lv_obj_center(ui_preview.thumbnail);
    // The source decides what the page offers: 0 has the menu with Export and Delete, 1 shows the
    // hint that the file is copied first, and 4 has neither. Other values leave both as the
    // previous file left them.
    switch (ui_print_source) {
    case 0: show(ui_preview.more_button, true); show(ui_preview.copy_hint, false); break;
    case 1: show(ui_preview.more_button, false); show(ui_preview.copy_hint, true); break;
    case 4: show(ui_preview.more_button, false); show(ui_preview.copy_hint, false); break;
    default: break;
    }
}

// Only changes the page: the selected file stays selected, and a running copy goes on.
void ui_preview_back_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_files_show_browser();
}

void ui_preview_more_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_popup_show_file_actions("", "", action_result);
}

// The checks run from cheap to costly, and each one that fails returns before anything is started.
// Files of the store then go straight to start_print, while others go through start_copy and reach
// start_print from ui_preview_update once the copy has been checked.
void ui_preview_print_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    // The state leaves idle in start_copy and returns to it as the copy thread ends, so further
    // clicks during a copy are ignored.
    if (ui_copy.state.load() != UI_COPY_IDLE || refused_while_printing())
        return;
    // Deleted since it was opened: no print that fails to open it, no
    // history line for it, and the list without it.
    if (ui_files_gone(explorer_get_file_path())) {
        ui_files_show_browser();
        return;
    }
    // The disk was pulled out while its file was open. Besides loading the main screen, the
    // preview is swapped for the browser, since the file can no longer be read.
    if (!usb_present() && ui_print_source == 1) {
        lv_disp_load_scr(ui_main_screen_obj());
        ui_files_show_browser();
        return;
    }
    if (runout_at_start()) {
        ui_popup_show_ok(ui_text(136), ui_text(137), nullptr);
        return;
    }
    // A copy of its own, so the path stays the same for the rest of this click whatever the
    // explorer does with its buffer.
    const std::string selected = explorer_get_file_path();
    // Worked out again from the path itself, so the choice between printing in place and copying
    // does not rest on the list opened last.
    ui_print_source = explorer_get_file_source(selected.c_str());
    if (ui_print_source == 0 || ui_print_source == 4) {
        // Files of the store (sub-folders and the test-model folder
        // included) print where they are: the selected path itself.
        start_print();
        return;
    }
    float total = 0.0F;
    float available = 0.0F;
    if (explorer_get_local_space(&total, &available) == 0 && too_big(selected.c_str(), available)) {
        ui_popup_show_notice(nullptr, ui_text(163), nullptr);
        return;
    }
    char destination[1024];
    // Sub-folders of the disk are dropped: a file "parts/a.gcode" becomes "/mnt/UDISK/a.gcode". A
    // file already there under that name is replaced by the copy.
    int n = std::snprintf(destination, sizeof destination, "%s/%s", LOCAL_ROOT, base_name(selected.c_str()));
    // A file named like one of the printer's own (its log, say) is never
    // copied over it.
    if (n < 0 || n >= static_cast<int>(sizeof destination) || store_own_file(destination)) {
        ui_popup_show_notice(nullptr, ui_text(230), nullptr);
        return;
    }
    start_copy(UI_COPY_FOR_PRINT, selected.c_str(), destination);
}

// Runs on the copy thread and touches no widget: files, the job's state and the queue are all it
// uses. Each way out queues one result event and leaves the state idle, which is what lets the
// next Print click through.
void utils_explore_routine(UiCopyContext* copy)
{
    const auto started = std::chrono::steady_clock::now();
    LOG_INFO(TAG, "utils_explore_routine %s %s\n", copy->source, copy->destination);
    // Kept in a local because the shared state is overwritten on success, and the kind of copy
    // decides which success value is stored.
    int state = copy->state.load();
    if (state == UI_COPY_EXPORTING || state == UI_COPY_FOR_PRINT) {
        // An older file of the same name goes before the copy begins, so it is lost even if the
        // new copy then fails.
        if (device_file_exists(copy->destination)) {
            LOG_INFO(TAG, "remove %s\n", copy->destination);
            device_remove(copy->destination);
            sync_disks();
        }
        qm_copy_t* job = nullptr;
        // This exit returns before the common ending below, so it has to clean up, queue the
        // failure and free the state on its own.
        if (qm_copy_create(&job, copy->source, copy->destination) != 0) {
            device_remove(copy->destination);
            sync_disks();
            LOG_ERROR(TAG, "qm_copy_create failed\n");
            copy->state.store(UI_COPY_IDLE);
            preview_queue.put(UI_PREVIEW_COPY_FAILED);
            return;
        }
        uint64_t total = 0;
        uint64_t copied = 0;
        for (;;) {
            uint64_t before = copied;
            int r = qm_copy_step(job, &total, &copied);
            // Completion is tested before the step's result, so a last step that reaches the total
            // ends the loop normally. With steps to 4, 8 and 10 of 10 bytes it stops at the third;
            // an empty source stops after one step with 0 of 0. Whether the content is right is
            // left to the MD5 check.
            if (copied >= total)
                break;
            // A step that moves nothing (the source shrank) fails as well.
            if (r != 0 || copied == before) {
                device_remove(copy->destination);
                break;
            }
        }
        qm_copy_destroy(&job);
        // Flushed before the hashes are taken, so the check comes after the copy has been handed
        // to the disk.
        sync_disks();
        // Only a full and matching copy changes the state. Otherwise it keeps its starting value,
        // which the ending below takes as failure.
        if (copied >= total && md5_match(copy->source, copy->destination))
            copy->state.store(state == UI_COPY_EXPORTING ? UI_COPY_EXPORTED : UI_COPY_READY_TO_PRINT);
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        LOG_INFO(TAG, "copy spent ticks %llu\n", static_cast<unsigned long long>(spent.count()));
    }
    LOG_INFO(TAG, "utils_explore_routine done\n");
    // Anything but the two success values means failure, and the destination is removed so that no
    // partial or damaged file stays behind in the lists.
    int end = copy->state.load();
    if (end == UI_COPY_EXPORTED) {
        preview_queue.put(UI_PREVIEW_EXPORT_DONE);
    } else if (end == UI_COPY_READY_TO_PRINT) {
        preview_queue.put(UI_PREVIEW_PRINT_COPY_DONE);
    } else {
        device_remove(copy->destination);
        sync_disks();
        preview_queue.put(UI_PREVIEW_COPY_FAILED);
    }
    // Set after the event is queued. The UI thread joins this thread when it handles the event, so
    // the state is idle by the time it goes on.
    copy->state.store(UI_COPY_IDLE);
}

// Must run on the UI thread, since it changes widgets and joins the copy thread. It empties the
// queue in one call, handling the events in the order they were put.
void ui_preview_update()
{
    int event;
    while (preview_queue.get(&event)) {
        switch (event) {
        case UI_PREVIEW_COPY_STARTED: {
            // A short copy may be over before this event is read, even with its result handled
            // already. The wait popup opens only while the copy is still under way; otherwise
            // nothing would be left to close it.
            int state = ui_copy.state.load();
            if (state == UI_COPY_EXPORTING || state == UI_COPY_FOR_PRINT) {
                bx_app_set_status(0);
                ui_popup_show_wait(nullptr, ui_text(state == UI_COPY_EXPORTING ? 160 : 162), nullptr,
                                   &ui_popup_close_slot);
            }
            break;
        }
        case UI_PREVIEW_EXPORT_DONE:
            // The result is queued near the end of the routine, so this join waits only for its
            // last few statements.
            ui_preview_join_copy();
            bx_app_set_status(1);
            ui_popup_close_waiting();
            break;
        case UI_PREVIEW_PRINT_COPY_DONE: {
            // Joined before ui_copy.destination is read below, and before start_print can lead to
            // anything that reuses the job.
            ui_preview_join_copy();
            ui_popup_close_waiting();
            // The copy's destination: the store's root and the base name.
            std::string path = ui_copy.destination;
            // When the explorer does not accept the new path, the wait popup is already closed and
            // the preview stays with no print started.
            if (!select_path(path.c_str()))
                break;
            // The selection has moved from the USB disk to the copy in the store, so the source is
            // set to match before the print starts.
            ui_print_source = explorer_get_file_source(path.c_str());
            start_print();
            break;
        }
        case UI_PREVIEW_COPY_FAILED:
            // Also reached when the thread could not be created; there is then nothing to join and
            // the call returns at once.
            ui_preview_join_copy();
            bx_app_set_status(1);
            ui_popup_close_waiting();
            ui_popup_show_notice(nullptr, ui_text(230), nullptr);
            break;
        default:
            break;
        }
    }
}
