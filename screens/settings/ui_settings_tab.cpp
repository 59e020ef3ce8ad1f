// The Settings tab of the main screen; it also builds the module calibration
// page and prepares the filament sensor's input line.
#include "screens/settings/ui_settings_tab.h"

#include "platform/gpio.h"
#include "platform/log.h"
#include "screens/ui_main_tabs.h"
#include "screens/settings/ui_more_settings.h"
#include "screens/popups/ui_popup.h"
#include "screens/popups/ui_popup_dialogs.h"
#include "screens/ui_print_guard.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_setup_parts.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

#include <cstdio>

namespace {

constexpr int TEXT_MOVE = 49, TEXT_FAN = 50, TEXT_CLOUD = 165, TEXT_DETECTION = 57, TEXT_SUPPORT = 53,
              TEXT_MORE = 54;
constexpr int FILAMENT_GPIO = 135;
constexpr const char* IMAGES = "S:/app/resources/images/";

UiSettingsTabWidgets w{};
lv_obj_t* tab_page = nullptr;
struct Line {
    int text;
    lv_obj_t* label;
};
// The order is fixed: ui_settings_tab_create pairs each index with its icon and button. The labels
// stay null until it has run, and on_language writes to all six without a check.
Line lines[6] = {{TEXT_DETECTION, nullptr}, {TEXT_MOVE, nullptr},    {TEXT_FAN, nullptr},
                 {TEXT_CLOUD, nullptr},     {TEXT_SUPPORT, nullptr}, {TEXT_MORE, nullptr}};

void on_filament_detect(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_VALUE_CHANGED)
        return;
    ui_key_beep(event);
    // LVGL has already toggled the checked state when this event arrives, so the state read here
    // is the new one.
    ui_filament_detect_enabled = lv_obj_has_state(w.filament_switch, LV_STATE_CHECKED) ? 1 : 0;
    // The record must follow the switch: ui_settings_tab_show_record copies the record back over
    // the flag and would otherwise undo the user's choice.
    ui_settings.ui_filament_detect_enabled = static_cast<uint8_t>(ui_filament_detect_enabled);
    char line[32];
    std::snprintf(line, sizeof line, "M8806 S%d", ui_filament_detect_enabled);
    ui_api_send_gcode(line);
    ui_api_send_gcode("M8800");
}

void on_move(lv_event_t* event)
{
    // Relative coordinates and the jogs of the page would spoil a print.
    if (!ui_parts::clicked(event) || ui_print_guard_refuses())
        return;
    // G91 goes out before the page loads, so the printer already counts in relative distances when
    // the first jog is pressed.
    ui_api_send_gcode("G91");
    ui_api_send_gcode("G29.1 P0");
    lv_disp_load_scr(ui_screen_named("move"));
}

void on_fan_result(PopupRequest* /*request*/, int choice)
{
    ui_key_beep(nullptr);
    if (choice == 0)
        lv_disp_load_scr(ui_main_screen_obj());
}

void on_fan(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        ui_popup_show_fan(ui_text(TEXT_FAN), "", on_fan_result);
}

// A name without a screen leaves the present one up.
void load_named(lv_event_t* event, const char* name)
{
    if (!ui_parts::clicked(event))
        return;
    if (lv_obj_t* screen = ui_screen_named(name))
        lv_disp_load_scr(screen);
}
void on_network(lv_event_t* event)
{
    load_named(event, "network");
}
void on_support(lv_event_t* event)
{
    load_named(event, "support");
}

// Only the hidden flags change and neither panel is deleted, so each keeps its widgets and switch
// states. The back button of the more-settings panel does the reverse.
void on_more(lv_event_t* event)
{
    if (!ui_parts::clicked(event))
        return;
    lv_obj_add_flag(w.panel, LV_OBJ_FLAG_HIDDEN);
    lv_obj_clear_flag(ui_more_settings_panel(), LV_OBJ_FLAG_HIDDEN);
}

void on_language(int /*unused*/)
{
    for (Line& line : lines)
        lv_label_set_text(line.label, ui_text(line.text));
}

// The label is a child of the 24-pixel icon and starts 30 pixels from its left edge, which is
// outside it. Without the overflow flag LVGL would clip the text away.
lv_obj_t* icon_line(Line& line, const char* icon, lv_coord_t icon_y)
{
    char picture[112];
    // LVGL keeps its own copy of a file path, so this local buffer may go when the function
    // returns.
    std::snprintf(picture, sizeof picture, "%s%s", IMAGES, icon);
    lv_obj_t* img = lv_img_create(w.panel);
    lv_img_set_src(img, picture);
    lv_obj_set_size(img, 24, 24);
    lv_obj_align(img, LV_ALIGN_BOTTOM_LEFT, 10, icon_y);
    lv_obj_add_flag(img, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    line.label = ui_parts::label(img, 16, 0xFFFFFFFF, ui_text(line.text));
    lv_obj_align(line.label, LV_ALIGN_LEFT_MID, 30, 0);
    return img;
}

// Call it before icon_line and arrow for the same row, so that they draw over the button. Offsets
// count upwards from the panel's bottom: the move button at -258 covers 258 to 318, its icon at
// -276 covers 276 to 300, and both centre on 288. Images and labels take no clicks by default, so
// a touch on them still reaches the button.
lv_obj_t* entry_button(lv_coord_t y, lv_event_cb_t handler)
{
    lv_obj_t* button = lv_btn_create(w.panel);
    lv_obj_set_size(button, 272, 60);
    lv_obj_set_style_bg_opa(button, LV_OPA_TRANSP, 0);
    lv_obj_align(button, LV_ALIGN_BOTTOM_LEFT, 0, y);
    lv_obj_add_event_cb(button, handler, LV_EVENT_CLICKED, nullptr);
    return button;
}

void arrow(lv_coord_t y)
{
    lv_obj_t* img = lv_img_create(w.panel);
    lv_img_set_src(img, "S:/app/resources/images/common_right_arrow.png");
    lv_obj_align(img, LV_ALIGN_BOTTOM_LEFT, 254, y);
}

}  // namespace

lv_obj_t* ui_settings_switch_create(lv_obj_t* parent)
{
    lv_obj_t* sw = lv_imgbtn_create(parent);
    lv_imgbtn_set_src(sw, LV_IMGBTN_STATE_RELEASED, nullptr, "S:/app/resources/images/common_switch_off.png", nullptr);
    lv_imgbtn_set_src(sw, LV_IMGBTN_STATE_CHECKED_RELEASED, nullptr, "S:/app/resources/images/common_switch_on.png",
                      nullptr);
    lv_obj_set_ext_click_area(sw, 30);
    // The flag makes LVGL toggle the state on a click and send LV_EVENT_VALUE_CHANGED, which the
    // switch handlers wait for.
    lv_obj_add_flag(sw, LV_OBJ_FLAG_CHECKABLE);
    return sw;
}

// Setting the state this way sends no LV_EVENT_VALUE_CHANGED, so showing the record does not send
// its value back to the printer. A null switch is skipped, which allows a call before the tab is
// built.
void ui_settings_switch_set(lv_obj_t* sw, bool on)
{
    if (sw != nullptr)
        lv_imgbtn_set_state(sw, on ? LV_IMGBTN_STATE_CHECKED_RELEASED : LV_IMGBTN_STATE_RELEASED);
}

UiSettingsTabWidgets ui_settings_tab_widgets()
{
    return w;
}

lv_obj_t* ui_settings_tab_page()
{
    return tab_page;
}

lv_obj_t* ui_settings_list_panel()
{
    return w.panel;
}

lv_obj_t* ui_settings_filament_switch()
{
    return w.filament_switch;
}

void ui_settings_tab_show_record()
{
    ui_filament_detect_enabled = ui_settings.ui_filament_detect_enabled != 0 ? 1 : 0;
    ui_settings_switch_set(w.filament_switch, ui_filament_detect_enabled == 1);
    ui_more_settings_show_record();
}

void ui_settings_tab_create(lv_obj_t* page)
{
    w = UiSettingsTabWidgets{};
    // ui_more_settings_create builds its panel in this page, so it has to run after this function.
    tab_page = page;
    w.panel = ui_parts::black_box(page, 272, 412);
    lv_obj_center(w.panel);

    icon_line(lines[0], "setting_material_break detection_icon.png", -336);
    w.filament_switch = ui_settings_switch_create(w.panel);
    lv_obj_align(w.filament_switch, LV_ALIGN_BOTTOM_LEFT, 216, -335);
    lv_obj_add_event_cb(w.filament_switch, on_filament_detect, LV_EVENT_VALUE_CHANGED, nullptr);
    ui_settings_switch_set(w.filament_switch, ui_settings.ui_filament_detect_enabled != 0);

    w.move = entry_button(-258, on_move);
    icon_line(lines[1], "setting_move_icon.png", -276);
    arrow(-283);
    w.fan = entry_button(-198, on_fan);
    icon_line(lines[2], "setting_fan_icon.png", -216);
    arrow(-223);
    w.network = entry_button(-138, on_network);
    icon_line(lines[3], "228.png", -156);
    arrow(-163);
    w.support = entry_button(-78, on_support);
    icon_line(lines[4], "setting_support_icon.png", -96);
    w.more = entry_button(-9, on_more);
    // This row has no icon, so its label is made directly on the panel; keeping it in lines[5]
    // lets a language change reach it.
    lines[5].label = ui_parts::label(w.panel, 18, 0xFF438DFF, ui_text(TEXT_MORE));
    lv_obj_align(lines[5].label, LV_ALIGN_CENTER, 0, 172);

    // The filament sensor's line, which the print start and the guide's test
    // print read.
    if (gpio_export(FILAMENT_GPIO) < 0 || gpio_set_direction(FILAMENT_GPIO, 0) < 0)
        LOG_ERROR("ui_settings", "filament sensor line %d cannot be read\n", FILAMENT_GPIO);
    // Registered last, when all six labels exist for the listener to write to.
    ui_language_listen(on_language);
}
