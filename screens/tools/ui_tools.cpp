/*
 * Builds the Tools tab's nested tab view and the Control page, and handles their events. A sub-tab
 * change goes through on_tab_changed, which beeps, sends the extrusion mode or returns to the main
 * screen during a print, then moves the highlight. Control buttons first ask the print guard, then
 * open a page directly or through a confirm box whose result handler loads it. The widget pointers
 * are shared by the builders, the event handlers and the language listeners, so each listener is
 * registered only after its labels exist.
 */
#include "screens/tools/ui_tools.h"

#include "platform/log.h"
#include "screens/tools/ui_filament.h"
#include "screens/ui_main_screen.h"
#include "screens/popups/ui_popup.h"
#include "screens/tools/ui_preheat.h"
#include "screens/ui_print_guard.h"
#include "screens/ui_services.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

namespace {

constexpr int TEXT_PREHEAT = 67, TEXT_FILAMENT = 68, TEXT_CONTROL = 69;
constexpr int TEXT_AUTO_LEVEL = 70, TEXT_VIBRATION = 71, TEXT_CALIBRATION = 52;
constexpr int TEXT_PROBE_CONFIRM = 73, TEXT_RESONANCE_CONFIRM = 80;

// One sub-tab's look: the icon's x on the button bar, its two images, and the ui_text id of the
// caption shown while it is active.
struct SubTab {
    lv_coord_t x;
    const char* normal;
    const char* active;
    int text;
};
// The position in this table is the tab index, so the order must match UI_TOOLS_PREHEAT,
// UI_TOOLS_FILAMENT and UI_TOOLS_CONTROL. Icons stand 91 px apart.
const SubTab SUB_TABS[3] = {
    {20, "S:/app/resources/images/tools_preheat.png", "S:/app/resources/images/tools_preheat_pressed.png",
     TEXT_PREHEAT},
    {111, "S:/app/resources/images/tools_nozzle.png", "S:/app/resources/images/tools_nozzle_pressed.png",
     TEXT_FILAMENT},
    {202, "S:/app/resources/images/tools_expand.png", "S:/app/resources/images/tools_expand_pressed.png",
     TEXT_CONTROL},
};

// Null until ui_tools_create runs; ui_tools_active_subtab relies on that.
lv_obj_t* tabview = nullptr;
lv_obj_t* icons[3] = {};
lv_obj_t* captions[3] = {};
UiControlWidgets control{};
lv_obj_t* control_labels[3] = {};

// Writes all three entries each time, so no earlier highlight has to be remembered. Needs every
// icon and caption to exist.
void show_active(int active)
{
    for (int i = 0; i < 3; ++i) {
        lv_img_set_src(icons[i], i == active ? SUB_TABS[i].active : SUB_TABS[i].normal);
        if (i == active)
            lv_obj_clear_flag(captions[i], LV_OBJ_FLAG_HIDDEN);
        else
            lv_obj_add_flag(captions[i], LV_OBJ_FLAG_HIDDEN);
    }
}

void on_tab_changed(lv_event_t* event)
{
    // The target check drops value changes that reach this handler from an object other than the
    // tab view itself.
    if (lv_event_get_code(event) != LV_EVENT_VALUE_CHANGED || lv_event_get_target(event) != tabview)
        return;
    int active = lv_tabview_get_tab_act(tabview);
    // An index outside the table would send M82 and leave every caption hidden.
    if (active < 0 || active > 2)
        return;
    ui_key_beep(event);
    // A print's file chose its extrusion mode: a look at the sub-tabs must
    // not change it under the print.
    if (ui_print_busy())
        lv_disp_load_scr(ui_main_screen_obj());
    else if (active == UI_TOOLS_FILAMENT)
        ui_tools_send_m83();
    else
        ui_tools_send_m82();
    // The highlight follows the tab even during a print, when no mode command was sent.
    show_active(active);
}

// Labels keep the text they were given, so a language change has to write each caption again.
void on_language(int /*unused*/)
{
    for (int i = 0; i < 3; ++i)
        lv_label_set_text(captions[i], ui_text(SUB_TABS[i].text));
}

// Control sub-page.

void load(lv_obj_t* screen, const char* name)
{
    // A null screen leaves the current one in place and only logs.
    if (screen != nullptr)
        lv_disp_load_scr(screen);
    else
        LOG_WARN("ui_control", "no %s page to open\n", name);
}

// Choice 1 opens the page and 0 returns to the main screen; any other value only beeps and stays
// where it is.
void autolevel_result(PopupRequest* /*request*/, int choice)
{
    ui_key_beep(nullptr);
    if (choice == 1)
        load(ui_screen_named("autolevel"), "auto-levelling");
    else if (choice == 0)
        lv_disp_load_scr(ui_main_screen_obj());
}

// Same choices as autolevel_result, for the vibration page.
void vibration_result(PopupRequest* /*request*/, int choice)
{
    ui_key_beep(nullptr);
    if (choice == 1)
        load(ui_screen_named("vibration"), "vibration compensation");
    else if (choice == 0)
        lv_disp_load_scr(ui_main_screen_obj());
}

void on_autolevel(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    // Asked before the box is shown, so a refused press never reaches the confirmation.
    if (ui_print_guard_refuses())
        return;
    ui_popup_show_confirm(ui_text(TEXT_AUTO_LEVEL), ui_text(TEXT_PROBE_CONFIRM), autolevel_result, "", "");
}

// Opens its page straight after the guard, without the confirm box the other two buttons use.
void on_calibration(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    if (ui_print_guard_refuses())
        return;
    load(ui_screen_named("calibration"), "module calibration");
}

void on_vibration(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    if (ui_print_guard_refuses())
        return;
    ui_popup_show_confirm(ui_text(TEXT_VIBRATION), ui_text(TEXT_RESONANCE_CONFIRM), vibration_result, "", "");
}

// The indices are the label slots ui_control_create hands to control_button: 0 auto-level, 1
// calibration, 2 vibration. Both places must keep this order.
void on_control_language(int /*unused*/)
{
    lv_label_set_text(control_labels[0], ui_text(TEXT_AUTO_LEVEL));
    lv_label_set_text(control_labels[1], ui_text(TEXT_CALIBRATION));
    lv_label_set_text(control_labels[2], ui_text(TEXT_VIBRATION));
}

// Builds one button and returns its label through the last parameter, so that on_control_language
// can rewrite it later. At a height of 60, the y values 128, 218 and 308 leave gaps of 30 px.
lv_obj_t* control_button(lv_obj_t* parent, lv_coord_t y, int text, lv_event_cb_t handler, lv_obj_t** label)
{
    lv_obj_t* button = lv_btn_create(parent);
    lv_obj_set_size(button, 232, 60);
    lv_obj_set_pos(button, 20, y);
    lv_obj_set_style_radius(button, 14, 0);
    // lv_color_hex uses the low 24 bits, so the leading FF has no effect here or in the other
    // colours.
    lv_obj_set_style_bg_color(button, lv_color_hex(0xFF4D4D4D), 0);
    lv_obj_clear_flag(button, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_event_cb(button, handler, LV_EVENT_CLICKED, nullptr);
    *label = lv_label_create(button);
    // Without the font the label keeps the one it inherits.
    if (const lv_font_t* font = ui_font(18))
        lv_obj_set_style_text_font(*label, font, 0);
    lv_obj_set_style_text_color(*label, lv_color_hex(0xFFFFFFFF), 0);
    lv_label_set_text(*label, ui_text(text));
    lv_obj_center(*label);
    return button;
}

} // namespace

void ui_tools_send_m82()
{
    ui_api_send_gcode("M82");
    lv_disp_load_scr(ui_main_screen_obj());
}

void ui_tools_send_m83()
{
    ui_api_send_gcode("M83");
    lv_disp_load_scr(ui_main_screen_obj());
}

bool ui_main_tools_tab_active()
{
    // The null check lets pages ask before the main screen is built; the answer is then false.
    return ui_main_screen != nullptr && lv_tabview_get_tab_act(ui_main_screen) == UI_MAIN_TAB_TOOLS;
}

lv_obj_t* ui_tools_tabview()
{
    return tabview;
}

int ui_tools_active_subtab()
{
    // Before the view exists the answer is Preheat, the sub-tab create highlights first.
    return tabview != nullptr ? lv_tabview_get_tab_act(tabview) : UI_TOOLS_PREHEAT;
}

UiControlWidgets ui_control_widgets()
{
    return control;
}

void ui_tools_create(lv_obj_t* tools_page)
{
    // 84 is the height of the button bar in pixels; the icons are placed inside it.
    tabview = lv_tabview_create(tools_page, LV_DIR_TOP, 84);
    lv_obj_clear_flag(tabview, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_clear_flag(lv_tabview_get_content(tabview), LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_color(tabview, lv_color_hex(0xFF000000), 0);
    lv_obj_add_event_cb(tabview, on_tab_changed, LV_EVENT_VALUE_CHANGED, nullptr);

    lv_obj_t* bar = lv_tabview_get_tab_btns(tabview);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_pad_all(bar, 0, 0);
    lv_obj_set_style_radius(bar, 0, 0);
    // The bar's own buttons are made transparent in both the normal and the checked state, so that
    // only the icons and captions laid over them are seen.
    lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, LV_PART_ITEMS);
    lv_obj_set_style_border_opa(bar, LV_OPA_TRANSP, LV_PART_ITEMS);
    lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, LV_PART_ITEMS | LV_STATE_CHECKED);
    lv_obj_set_style_border_opa(bar, LV_OPA_TRANSP, LV_PART_ITEMS | LV_STATE_CHECKED);
    lv_obj_set_style_border_width(bar, 1, 0);
    lv_obj_set_style_border_color(bar, lv_color_hex(0xFF808080), 0);
    lv_obj_set_style_border_side(bar, LV_BORDER_SIDE_BOTTOM, 0);

    lv_obj_t* pages[3];
    for (int i = 0; i < 3; ++i) {
        // The tab's name is blank because the caption is a label of its own, which can be hidden.
        pages[i] = lv_tabview_add_tab(tabview, " ");
        lv_obj_clear_flag(pages[i], LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_style_pad_all(pages[i], 0, 0);
        icons[i] = lv_img_create(bar);
        lv_img_set_src(icons[i], SUB_TABS[i].normal);
        lv_obj_set_pos(icons[i], SUB_TABS[i].x, 33);
        // Events on the icon pass up to the bar; the caption, a child of the icon, carries the
        // same flag so that its events pass through both.
        lv_obj_add_flag(icons[i], LV_OBJ_FLAG_EVENT_BUBBLE);
        captions[i] = lv_label_create(icons[i]);
        if (const lv_font_t* font = ui_font(12))
            lv_obj_set_style_text_font(captions[i], font, 0);
        lv_obj_set_style_text_color(captions[i], lv_color_hex(0xFF438DFF), 0);
        lv_label_set_text(captions[i], ui_text(SUB_TABS[i].text));
        lv_obj_align(captions[i], LV_ALIGN_BOTTOM_MID, 0, -9);
        lv_obj_add_flag(captions[i], LV_OBJ_FLAG_EVENT_BUBBLE);
    }
    // Run after the loop, once all three icons and captions exist.
    show_active(UI_TOOLS_PREHEAT);

    ui_preheat_create(pages[UI_TOOLS_PREHEAT]);
    ui_control_create(pages[UI_TOOLS_CONTROL]);
    ui_filament_create(pages[UI_TOOLS_FILAMENT]);
    ui_language_listen(on_language);
}

void ui_control_create(lv_obj_t* page)
{
    lv_obj_t* box = lv_obj_create(page);
    lv_obj_set_size(box, 272, 480);
    lv_obj_center(box);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    control.autolevel = control_button(box, 128, TEXT_AUTO_LEVEL, on_autolevel, &control_labels[0]);
    control.calibration = control_button(box, 218, TEXT_CALIBRATION, on_calibration, &control_labels[1]);
    control.vibration = control_button(box, 308, TEXT_VIBRATION, on_vibration, &control_labels[2]);
    // Registered last because the listener writes to the three labels without a null check.
    ui_language_listen(on_control_language);
}
