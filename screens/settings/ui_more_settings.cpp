#include "screens/settings/ui_more_settings.h"

#include "platform/command_runner.h"
#include "platform/device_io.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/durable_file_writer.h"
#include "platform/log.h"
#include "platform/qm_disk.h"
#include "screens/ui_main_tabs.h"
#include "screens/popups/ui_popup.h"
#include "screens/popups/ui_popup_dialogs.h"
#include "screens/ui_print_guard.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/settings/ui_settings_tab.h"
#include "screens/ui_setup_parts.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

uint8_t ui_backlight_on = 1;

namespace {

int usb_path_from_disk(char* buffer, size_t size)
{
    return qm_disk_get_current_path(DISK_KIND_USB, nullptr, buffer, size);
}

}  // namespace

int (*ui_more_settings_usb_path)(char* buffer, size_t size) = usb_path_from_disk;

namespace {

constexpr int TEXT_TITLE = 54, TEXT_GUIDE = 55, TEXT_SOUND = 56, TEXT_SCREEN_OFF = 59, TEXT_LANGUAGE = 60,
              TEXT_ABOUT = 61, TEXT_EXPORT = 139, TEXT_RESTORE = 63, TEXT_PID = 126, TEXT_GUIDE_CONFIRM = 92,
              TEXT_EXPORT_CONFIRM = 140, TEXT_EXPORTED = 141, TEXT_NO_DISK = 142, TEXT_RESTORE_TITLE = 95,
              TEXT_RESTORE_CONFIRM = 96, TEXT_CANCEL = 38, TEXT_RESTORE_BUTTON = 138, TEXT_RESTORING = 204;
constexpr int NEVER = 999;
constexpr lv_coord_t PAGE_SCROLL = 272;
constexpr const char* IMAGES = "S:/app/resources/images/";
// The display driver's debug interface: a command, the display it names,
// its parameter and the file that starts it.
constexpr const char* DISPDBG = "/sys/kernel/debug/dispdbg/";
// The files the restore removes: the user configuration (copied again from
// the factory copy at the next start), the print history and the saved
// Wi-Fi networks. The protected configuration stays.
constexpr const char* RESTORED_FILES[] = {"/user/printer_pelk.cfg", "/user/history.txt", "/user/wlan_entry"};

// The log export running beside the interface loop.
struct LogExport {
    std::thread worker;
    std::atomic<bool> done{false};
    std::atomic<bool> exported{false};
    bool running = false;  // the loop's own
};
LogExport log_export;

// Once the export has ended: its notice. A failed export says so: the user
// must not walk away with a disk that holds no logs.
void show_log_export_outcome(lv_timer_t* timer)
{
    if (!log_export.done)
        return;
    lv_timer_del(timer);
    log_export.worker.join();
    log_export.running = false;
    ui_popup_show_notice(ui_text(TEXT_EXPORT), ui_text(log_export.exported ? TEXT_EXPORTED : TEXT_NO_DISK), nullptr);
}

UiMoreSettingsWidgets w{};
lv_obj_t* title = nullptr;
struct Line {
    const char* icon;
    int text;
    lv_event_cb_t handler;
    lv_obj_t* label;
};

void load(const char* name)
{
    if (lv_obj_t* screen = ui_screen_named(name))
        lv_disp_load_scr(screen);
}

void send_setting(const char* code, int value)
{
    char line[32];
    std::snprintf(line, sizeof line, "%s S%d", code, value);
    ui_api_send_gcode(line);
    ui_api_send_gcode("M8800");
}

// Writes the text and a line end into one of the driver's debug files, as
// "echo" would, through the device seam.
bool write_dispdbg(const char* file, const char* text)
{
    std::string line = std::string(text) + "\n";
    return device_io().write_file(std::string(DISPDBG) + file, line.data(), line.size()) == 0;
}

void set_backlight(const char* level)
{
    bool ok = write_dispdbg("command", "setbl") && write_dispdbg("name", "lcd0") && write_dispdbg("param", level) &&
              write_dispdbg("start", "1");
    if (!ok)
        LOG_ERROR("ui_more_settings", "backlight %s cannot be set through %s\n", level, DISPDBG);
}

// Results: choices 0 and 1 sound the key; -1 (elsewhere) does nothing.
void screen_off_result(PopupRequest* /*request*/, int choice)
{
    if (choice != 0 && choice != 1)
        return;
    ui_key_beep(nullptr);
    if (choice == 1) {
        ui_settings.ui_screen_off_minutes = ui_popup_screen_off_choice;
        send_setting("M8816", ui_settings.ui_screen_off_minutes);
    }
    lv_disp_load_scr(ui_main_screen_obj());
}

void guide_result(PopupRequest* /*request*/, int choice)
{
    if (choice != 0 && choice != 1)
        return;
    ui_key_beep(nullptr);
    if (choice == 1)
        load("guide_udisk");
    else
        lv_disp_load_scr(ui_main_screen_obj());
}

void log_export_result(PopupRequest* /*request*/, int choice)
{
    if (choice == 1) {
        ui_more_settings_log_export();
    } else if (choice == 0) {
        ui_key_beep(nullptr);
        lv_disp_load_scr(ui_main_screen_obj());
    }
}

void restore_result(PopupRequest* /*request*/, int choice)
{
    if (choice == 1) {
        ui_more_settings_restore();
    } else if (choice == 0) {
        ui_key_beep(nullptr);
        lv_disp_load_scr(ui_main_screen_obj());
    }
}

void on_back(lv_event_t* event)
{
    if (!ui_parts::clicked(event))
        return;
    lv_obj_clear_flag(ui_settings_list_panel(), LV_OBJ_FLAG_HIDDEN);
    lv_obj_add_flag(w.panel, LV_OBJ_FLAG_HIDDEN);
}

void on_sound_switch(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_VALUE_CHANGED)
        return;
    // The click sounds with the value it had: turning the sound off still
    // clicks, turning it on does not.
    ui_key_beep(event);
    ui_key_sound_enabled = lv_obj_has_state(w.sound_switch, LV_STATE_CHECKED) ? 1 : 0;
    send_setting("M8805", ui_key_sound_enabled);
}

void on_sound_line(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    std::printf("settings_sound_bth_event_handler\n");
    std::fflush(stdout);
}

void on_screen_off(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        ui_popup_show_screen_off(ui_text(TEXT_SCREEN_OFF), "", screen_off_result);
}

void on_pid(lv_event_t* event)
{
    if (ui_parts::clicked(event) && !ui_print_guard_refuses())
        load("pid");
}

void on_guide(lv_event_t* event)
{
    // The guide homes, levels, extrudes and measures: not during a print.
    if (!ui_parts::clicked(event) || ui_print_guard_refuses())
        return;
    std::printf("settings_guide_bth_event_handler\n");
    std::fflush(stdout);
    ui_popup_show_confirm(ui_text(TEXT_GUIDE), ui_text(TEXT_GUIDE_CONFIRM), guide_result, "", "");
}

void on_language_line(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        load("language");
}

void on_devinfo(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        load("devinfo");
}

void on_log_export(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        ui_popup_show_confirm(ui_text(TEXT_EXPORT), ui_text(TEXT_EXPORT_CONFIRM), log_export_result, "", "");
}

void on_restore(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        ui_popup_show_reset_confirm(ui_text(TEXT_RESTORE_TITLE), ui_text(TEXT_RESTORE_CONFIRM), restore_result,
                                    ui_text(TEXT_CANCEL), ui_text(TEXT_RESTORE_BUTTON));
}

void page_buttons(bool at_top)
{
    lv_imgbtn_set_state(w.page_up, at_top ? LV_IMGBTN_STATE_DISABLED : LV_IMGBTN_STATE_RELEASED);
    lv_imgbtn_set_state(w.page_down, at_top ? LV_IMGBTN_STATE_RELEASED : LV_IMGBTN_STATE_DISABLED);
}

void on_page_down(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_PRESSED)
        return;
    ui_key_beep(event);
    lv_obj_scroll_to_y(w.list, PAGE_SCROLL, LV_ANIM_ON);
    page_buttons(false);
}

void on_page_up(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_PRESSED)
        return;
    ui_key_beep(event);
    lv_obj_scroll_to_y(w.list, -PAGE_SCROLL, LV_ANIM_ON);
    page_buttons(true);
}

void on_wake(lv_event_t* event)
{
    if (lv_event_get_code(event) == LV_EVENT_CLICKED)
        lv_disp_trig_activity(nullptr);
}

Line lines[8] = {
    {"setting_sound_icon.png", TEXT_SOUND, on_sound_line, nullptr},
    {"setting_screen_off_time_icon.png", TEXT_SCREEN_OFF, on_screen_off, nullptr},
    {"229.png", TEXT_PID, on_pid, nullptr},
    {"setting_use_guide_icon.png", TEXT_GUIDE, on_guide, nullptr},
    {"setting_language_icon.png", TEXT_LANGUAGE, on_language_line, nullptr},
    {"setting_device_info_icon.png", TEXT_ABOUT, on_devinfo, nullptr},
    {"244.png", TEXT_EXPORT, on_log_export, nullptr},
    {"setting_recover_icon.png", TEXT_RESTORE, on_restore, nullptr},
};

void on_language(int /*unused*/)
{
    lv_label_set_text(title, ui_text(TEXT_TITLE));
    for (Line& line : lines)
        lv_label_set_text(line.label, ui_text(line.text));
}

lv_obj_t* page_button(lv_obj_t* parent, lv_coord_t y, const char* released, const char* pressed,
                      const char* disabled, lv_event_cb_t handler)
{
    char paths[3][64];
    std::snprintf(paths[0], sizeof paths[0], "%s%s", IMAGES, released);
    std::snprintf(paths[1], sizeof paths[1], "%s%s", IMAGES, pressed);
    std::snprintf(paths[2], sizeof paths[2], "%s%s", IMAGES, disabled);
    lv_obj_t* button = lv_imgbtn_create(parent);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_RELEASED, nullptr, paths[0], nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_PRESSED, nullptr, paths[1], nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_DISABLED, nullptr, paths[2], nullptr);
    lv_obj_set_ext_click_area(button, 6);
    lv_obj_set_pos(button, 0, y);
    lv_obj_add_event_cb(button, handler, LV_EVENT_PRESSED, nullptr);
    lv_obj_add_event_cb(button, handler, LV_EVENT_RELEASED, nullptr);
    return button;
}

}  // namespace

UiMoreSettingsWidgets ui_more_settings_widgets()
{
    return w;
}

lv_obj_t* ui_more_settings_panel()
{
    return w.panel;
}

void ui_more_settings_show_record()
{
    ui_settings_switch_set(w.sound_switch, ui_key_sound_enabled != 0);
}

void ui_more_settings_create()
{
    w = UiMoreSettingsWidgets{};
    ui_backlight_on = 1;
    w.panel = ui_parts::black_box(ui_settings_tab_page(), 272, 412);
    lv_obj_center(w.panel);
    title = ui_parts::header(w.panel, ui_text(TEXT_TITLE), on_back, &w.back);

    w.list = ui_parts::black_box(w.panel, 272, 316);
    lv_obj_set_pos(w.list, 0, 84);
    // Its content is taller than it; not scrollable by touch, only the page
    // buttons move it.
    for (int i = 0; i < 8; ++i) {
        const lv_coord_t y = static_cast<lv_coord_t>(60 * i);
        w.lines[i] = lv_btn_create(w.list);
        lv_obj_set_size(w.lines[i], 272, 60);
        lv_obj_set_pos(w.lines[i], 0, y);
        lv_obj_set_style_bg_opa(w.lines[i], LV_OPA_TRANSP, 0);
        lv_obj_add_event_cb(w.lines[i], lines[i].handler, LV_EVENT_CLICKED, nullptr);
        char picture[96];
        std::snprintf(picture, sizeof picture, "%s%s", IMAGES, lines[i].icon);
        lv_obj_t* icon = lv_img_create(w.list);
        lv_img_set_src(icon, picture);
        lv_obj_set_size(icon, 24, 24);
        lv_obj_set_pos(icon, 10, y + 18);
        lv_obj_add_flag(icon, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
        lines[i].label = ui_parts::label(icon, 16, 0xFFFFFFFF, ui_text(lines[i].text));
        lv_obj_align(lines[i].label, LV_ALIGN_LEFT_MID, 30, 0);
        if (i != 0) {
            lv_obj_t* arrow = lv_img_create(w.list);
            lv_img_set_src(arrow, "S:/app/resources/images/common_right_arrow.png");
            lv_obj_set_pos(arrow, 254, y + 26);
        }
    }
    w.sound_switch = ui_settings_switch_create(w.list);
    lv_obj_set_pos(w.sound_switch, 216, 17);
    lv_obj_add_event_cb(w.sound_switch, on_sound_switch, LV_EVENT_VALUE_CHANGED, nullptr);
    ui_more_settings_show_record();

    lv_obj_t* pages = ui_parts::black_box(w.panel, 72, 144);
    lv_obj_set_style_bg_opa(pages, LV_OPA_TRANSP, 0);
    lv_obj_set_pos(pages, 200, 258);
    lv_obj_add_flag(pages, LV_OBJ_FLAG_FLOATING);
    w.page_up = page_button(pages, 0, "35.png", "41.png", "44.png", on_page_up);
    w.page_down = page_button(pages, 72, "36.png", "42.png", "45.png", on_page_down);
    lv_imgbtn_set_state(w.page_up, LV_IMGBTN_STATE_DISABLED);

    w.timer = lv_timer_create(ui_more_settings_screen_off_timer, 1000, nullptr);
    lv_timer_set_repeat_count(w.timer, -1);
    w.catcher = lv_btn_create(lv_layer_top());
    lv_obj_set_size(w.catcher, 272, 480);
    lv_obj_center(w.catcher);
    lv_obj_set_style_bg_opa(w.catcher, LV_OPA_TRANSP, 0);
    lv_obj_add_flag(w.catcher, LV_OBJ_FLAG_HIDDEN);
    lv_obj_add_event_cb(w.catcher, on_wake, LV_EVENT_CLICKED, nullptr);

    lv_obj_add_flag(w.panel, LV_OBJ_FLAG_HIDDEN);
    ui_language_listen(on_language);
}

void ui_more_settings_screen_off_timer(lv_timer_t* /*timer*/)
{
    const int minutes = ui_settings.ui_screen_off_minutes;
    // A record without a time (0 until the settings are imported) must not
    // darken the screen a second after start.
    if (minutes == NEVER || minutes <= 0)
        return;
    const uint32_t limit = static_cast<uint32_t>(minutes) * 60000u;
    if (lv_disp_get_inactive_time(nullptr) > limit && ui_backlight_on == 1) {
        set_backlight("0");
        lv_obj_clear_flag(w.catcher, LV_OBJ_FLAG_HIDDEN);
        ui_backlight_on = 0;
        LOG_INFO("ui_more_settings", "backlight off after %d min without touch\n", minutes);
    } else if (lv_disp_get_inactive_time(nullptr) < limit && ui_backlight_on == 0) {
        set_backlight("255");
        lv_obj_add_flag(w.catcher, LV_OBJ_FLAG_HIDDEN);
        ui_backlight_on = 1;
    }
}

void ui_more_settings_log_export()
{
    ui_key_beep(nullptr);
    char folder[1024];
    if (ui_more_settings_usb_path(folder, sizeof folder) != 0 || folder[0] == '\0') {
        ui_popup_show_notice(ui_text(TEXT_EXPORT), ui_text(TEXT_NO_DISK), nullptr);
        return;
    }
    // One export at a time: a second confirm while one runs adds nothing.
    if (log_export.running)
        return;
    log_export.running = true;
    log_export.done = false;
    // The export writes and forces two files to the disk, which a busy disk
    // takes seconds for: it runs beside this loop, which shows its outcome.
    log_export.worker = std::thread([target = std::string(folder)] {
        const bool exported = logger_export(target.c_str()) == 0;
        if (!exported)
            LOG_ERROR("ui_more_settings", "log export to %s failed\n", target.c_str());
        // The export forces each file to the disk; its folder's new entries
        // go too. Not sync(): that waits for every file system of the
        // machine.
        durable_sync_parent(target + "/log_1");
        log_export.exported = exported;
        log_export.done = true;
    });
    lv_timer_create(show_log_export_outcome, 50, nullptr);
}

void ui_more_settings_restore()
{
    ui_key_beep(nullptr);
    ui_popup_show_wait("", ui_text(TEXT_RESTORING), nullptr, &ui_popup_close_slot);
    // A history write still on its way would bring its file back.
    durable_writes_settle();
    // A missing file leaves nothing to remove; the restore reboots in every case.
    device_remove(RESTORED_FILES[0]);
    if (command_runner_status_ok(command_runner_run({"fw_setenv", "parts_clean", "UDISK"})) != 0)
        LOG_ERROR("ui_more_settings", "fw_setenv parts_clean UDISK failed\n");
    device_remove(RESTORED_FILES[1]);
    device_remove(RESTORED_FILES[2]);
    // The removals reach the disk before the reboot: their folder is forced
    // to it, not every file system of the machine (see the log export).
    for (const char* file : RESTORED_FILES)
        durable_sync_parent(file);
    LOG_INFO("ui_more_settings", "system restored: rebooting\n");
    if (command_runner_status_ok(command_runner_run({"reboot"})) != 0)
        LOG_ERROR("ui_more_settings", "reboot failed\n");
}
