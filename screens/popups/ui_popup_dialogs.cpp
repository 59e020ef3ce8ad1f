// The builders of every dialog kind. Each runs on the UI thread inside the
// pump, reads the texts of the current request, makes the backdrop and the
// bare message box, and hands the pair and its widget record to the ring,
// which deletes them when the box ends.
#include "screens/popups/ui_popup_dialogs.h"

#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"

#include "host/part_fan.h"
#include "host/printer.h"
#include "net/bx_app.h"
#include "ui/ui_printer_api.h"

#include <cstdio>
#include <cstring>

namespace {

// "S:" is an LVGL drive letter: it picks the file system driver registered under S, and the rest
// is the path given to that driver.
constexpr const char* IMG = "S:/app/resources/images/";
// Colours are written as opaque 0xAARRGGBB. lv_color_hex uses the low 24 bits and drops the top
// byte, so transparency has to be set through the separate bg_opa styles.
constexpr uint32_t BLUE = 0xFF438DFF;
constexpr uint32_t BLUE_PRESSED = 0xFF185FCE;
constexpr uint32_t ORANGE = 0xFFFF7538;
constexpr uint32_t GREY = 0xFF808080;
constexpr uint32_t GREY_PRESSED = 0xFF333333;
constexpr uint32_t DARK_RED = 0xFFCB0003;
constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t BOX_GREY = 0xFF424242;
constexpr uint32_t BOX_SLATE = 0xFF4B5366;

// Indices into the text table read by ui_text, which must keep the same numbering.
constexpr int TEXT_SORT_ASCEND = 25;
constexpr int TEXT_SORT_DESCEND = 26;
constexpr int TEXT_SORT_NAME = 27;
constexpr int TEXT_SORT_DATE = 28;
constexpr int TEXT_SORT_SIZE = 29;
constexpr int TEXT_CANCEL = 38;
constexpr int TEXT_PAUSE = 39;
constexpr int TEXT_STOP = 40;
// First of three consecutive entries: the speed box computes TEXT_STABLE + row, so entries 46, 47
// and 48 have to stay in the order of modes 0, 1 and 2.
constexpr int TEXT_STABLE = 46;
constexpr int TEXT_SWITCH = 89;
constexpr int TEXT_SPEED = 90;
constexpr int TEXT_CONFIRM = 91;
constexpr int TEXT_EXPORT = 158;
constexpr int TEXT_DELETE = 159;
constexpr int TEXT_FAN_HINT = 177;
constexpr int TEXT_CONFIRM_RESTART = 208;
constexpr int TEXT_NEVER = 227;

// The image path of a picture's file name (static storage per name).
const char* image(const char* name)
{
    // The builders name a few dozen pictures; each path is kept once.
    static char paths[64][64];
    // An LVGL image button keeps the path pointer it is given instead of copying the string, so an
    // entry must stay in place for the life of the program. Entries are appended, not moved or
    // freed.
    static int count = 0;
    // The search compares what follows the directory prefix, so a picture asked for again gets the
    // same pointer and takes no new slot.
    for (int i = 0; i < count; ++i)
        if (std::strcmp(paths[i] + std::strlen(IMG), name) == 0)
            return paths[i];
    // The table has room for 64 different names.
    if (count == 64)
        return name;
    // The prefix takes 24 of the 64 bytes and the terminator one, which leaves 39 characters for a
    // file name.
    std::snprintf(paths[count], sizeof paths[count], "%s%s", IMG, name);
    return paths[count++];
}

// When ui_font has no font for the size, the object keeps the font it inherits, so a missing font
// changes the look but not the box.
void set_font(lv_obj_t* obj, int size)
{
    if (const lv_font_t* font = ui_font(size))
        lv_obj_set_style_text_font(obj, font, 0);
}

// A centred, wrapping, white label with colour markup on.
lv_obj_t* text_label(lv_obj_t* parent, const char* text, int font_size, lv_coord_t width)
{
    lv_obj_t* label = lv_label_create(parent);
    // With recolouring on, "#rrggbb words#" colours the words between the marks, so a '#' in a
    // text is read as markup and not drawn as it stands.
    lv_label_set_recolor(label, true);
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(WHITE), 0);
    set_font(label, font_size);
    // A width of 0 leaves the label as wide as its content, as the button captions need; a
    // positive width is what makes a long message wrap.
    if (width > 0)
        lv_obj_set_width(label, width);
    // LVGL copies the string here, so callers may pass a local buffer, as the yes/no/cancel box
    // does.
    lv_label_set_text(label, text);
    return label;
}

// The box's title (its request's title) at top +y, or null when the request
// has none: the boxes whose message alone would not tell what happened
// (a runout, a finished print, a failed levelling) name it above it.
lv_obj_t* title_label(lv_obj_t* box, const char* title, lv_coord_t y)
{
    // Null and empty both count as no title. The callers that shift their layout test the returned
    // pointer rather than the title itself.
    if (title == nullptr || title[0] == '\0')
        return nullptr;
    lv_obj_t* label = text_label(box, title, 16, 208);
    lv_obj_align(label, LV_ALIGN_TOP_MID, 0, y);
    return label;
}

// What a builder needs after frame() has run: the box to put children in and the record to fill.
// It is a plain bundle of pointers that frees nothing when it goes out of scope.
struct Frame {
    lv_obj_t* backdrop;
    lv_obj_t* box;
    PopupWidgets* widgets;
};

// The backdrop over the whole screen and the bare box on it.
Frame frame(lv_coord_t w, lv_coord_t h, lv_coord_t x, lv_coord_t y, uint32_t bg = BOX_GREY, bool transparent = false)
{
    // The top layer is drawn above the active screen, so the box stays in view even if the screen
    // under it is changed.
    lv_obj_t* backdrop = lv_obj_create(lv_layer_top());
    lv_obj_remove_style_all(backdrop);
    lv_obj_set_size(backdrop, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_color(backdrop, lv_color_hex(0xFF1A2233), 0);
    // 204 of 255 is 80 percent opacity, so the screen still shows faintly through the backdrop.
    lv_obj_set_style_bg_opa(backdrop, 204, 0);
    // Being clickable, the backdrop takes the touches that miss the box; without the flag they
    // would reach the widgets of the screen underneath.
    lv_obj_add_flag(backdrop, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_clear_flag(backdrop, LV_OBJ_FLAG_SCROLLABLE);

    // Creating the object straight from the message box class skips the title, text and button
    // children that lv_msgbox_create can add. The box starts empty, so the first widget a builder
    // adds is child 0, and the row handlers that look up children by index rely on that.
    lv_obj_t* box = lv_obj_class_create_obj(&lv_msgbox_class, backdrop);
    // This second half of the creation runs the class constructors and applies the theme. The
    // local styles below come after it so that they override the theme.
    lv_obj_class_init_obj(box);
    lv_obj_set_size(box, w, h);
    lv_obj_set_pos(box, x, y);
    // With no padding, child positions are measured from the edge of the box, which the fixed
    // coordinates in the builders assume.
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_set_style_radius(box, 16, 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_bg_color(box, lv_color_hex(bg), 0);
    // A transparent box is just a holder for a panel and a round close button below it; the screen
    // shows between the two.
    lv_obj_set_style_bg_opa(box, transparent ? LV_OPA_TRANSP : LV_OPA_COVER, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);

    // The braces value-initialise the record, so slots that a kind does not use hold no garbage.
    auto* widgets = new PopupWidgets{};
    // The record is registered while still empty and the builder fills it afterwards through the
    // returned Frame. It is the same object, so later writes are seen by the ring too.
    ui_popup_set_open_box(backdrop, box, widgets);
    return Frame{backdrop, box, widgets};
}

// A panel inside a transparent box (file actions, filament detection, sort).
lv_obj_t* panel(lv_obj_t* box, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* p = lv_obj_create(box);
    lv_obj_remove_style_all(p);
    lv_obj_set_size(p, w, h);
    lv_obj_set_pos(p, 0, 0);
    lv_obj_set_style_radius(p, 16, 0);
    lv_obj_set_style_bg_color(p, lv_color_hex(BOX_GREY), 0);
    lv_obj_set_style_bg_opa(p, LV_OPA_COVER, 0);
    lv_obj_clear_flag(p, LV_OBJ_FLAG_SCROLLABLE);
    return p;
}

// An image button sized by its picture, its click area 30 pixels larger,
// with a caption (size 18) over it when one is given.
lv_obj_t* image_button(lv_obj_t* parent, const char* released, const char* pressed, const char* caption,
                       lv_obj_t** label_out = nullptr)
{
    lv_obj_t* button = lv_imgbtn_create(parent);
    // An image button can have a left, middle and right part. Passing just the middle one draws
    // the picture once instead of building a stretched button.
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_RELEASED, nullptr, image(released), nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_PRESSED, nullptr, image(pressed), nullptr);
    lv_obj_set_size(button, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_ext_click_area(button, 30);
    // A null caption leaves the button without a label, and then *label_out is not written either.
    if (caption != nullptr) {
        lv_obj_t* label = text_label(button, caption, 18, 0);
        lv_obj_center(label);
        if (label_out != nullptr)
            *label_out = label;
    }
    return button;
}

// A plain button with a centred caption (size 18).
lv_obj_t* round_button(lv_obj_t* parent, lv_coord_t w, lv_coord_t h, lv_coord_t radius, const char* caption,
                       lv_obj_t** label_out = nullptr)
{
    // The radius rounds the corners: 100 on a button 44 high gives full half-circle ends, and 0
    // gives square corners.
    lv_obj_t* button = lv_btn_create(parent);
    lv_obj_set_size(button, w, h);
    lv_obj_set_style_radius(button, radius, 0);
    lv_obj_set_style_shadow_opa(button, 0, 0);
    lv_obj_set_style_border_width(button, 0, 0);
    // The background is made opaque here but given no colour. The caller follows up with fill,
    // gradient or outline, which has to come after this call because outline overrides the
    // opacity.
    lv_obj_set_style_bg_opa(button, LV_OPA_COVER, 0);
    lv_obj_t* label = text_label(button, caption, 18, 0);
    lv_obj_center(label);
    if (label_out != nullptr)
        *label_out = label;
    return button;
}

// Sets the normal and the pressed colour. A pressed value of 0 means "same as normal"; it cannot
// clash with a real colour here, since each colour constant has FF in its top byte.
void fill(lv_obj_t* button, uint32_t colour, uint32_t pressed = 0)
{
    lv_obj_set_style_bg_color(button, lv_color_hex(colour), 0);
    lv_obj_set_style_bg_color(button, lv_color_hex(pressed != 0 ? pressed : colour), LV_STATE_PRESSED);
}

// Turns a button into a one pixel frame. It undoes the opaque background and zero border set by
// round_button, so it works only when called after it.
void outline(lv_obj_t* button, uint32_t colour)
{
    lv_obj_set_style_bg_opa(button, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(button, 1, 0);
    lv_obj_set_style_border_color(button, lv_color_hex(colour), 0);
}

// A left to right blend from red to orange. It relies on the opaque background that round_button
// has already set.
void gradient(lv_obj_t* button)
{
    lv_obj_set_style_bg_color(button, lv_color_hex(0xFFFF4545), 0);
    lv_obj_set_style_bg_grad_color(button, lv_color_hex(0xFFFF9160), 0);
    lv_obj_set_style_bg_grad_dir(button, LV_GRAD_DIR_HOR, 0);
}

// The filter lets through clicks alone, so a handler attached here gets no press, release or value
// events. user_data is kept as a bare pointer and must outlive the object.
void on_click(lv_obj_t* obj, lv_event_cb_t handler, void* user_data)
{
    lv_obj_add_event_cb(obj, handler, LV_EVENT_CLICKED, user_data);
}

// A hidden object is not drawn and takes no touches, but it stays a child of its parent, so child
// indices do not shift when marks are switched on and off.
void show(lv_obj_t* obj, bool visible)
{
    if (visible)
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// The close image button 72 x 72 at the bottom middle of a transparent box.
lv_obj_t* bottom_close(lv_obj_t* box)
{
    // The button itself is invisible and serves as a touch area around the picture. LVGL images
    // are not clickable by default, so a touch on the icon goes to the button.
    lv_obj_t* close = lv_btn_create(box);
    lv_obj_set_size(close, 72, 72);
    lv_obj_align(close, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_set_style_bg_opa(close, LV_OPA_TRANSP, 0);
    lv_obj_set_style_shadow_opa(close, 0, 0);
    lv_obj_set_style_border_width(close, 0, 0);
    lv_obj_t* icon = lv_img_create(close);
    lv_img_set_src(icon, image("46.png"));
    lv_obj_center(icon);
    return close;
}

// A 240 x 50 choice row with its label and its check image "49.png".
lv_obj_t* choice_row(lv_obj_t* parent, lv_coord_t y, const char* text, int font_size, lv_obj_t** mark,
                     lv_obj_t** label_out = nullptr)
{
    lv_obj_t* row = lv_btn_create(parent);
    lv_obj_set_size(row, 240, 50);
    lv_obj_set_pos(row, 0, y);
    lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, 0);
    lv_obj_set_style_shadow_opa(row, 0, 0);
    lv_obj_set_style_border_width(row, 0, 0);
    // The label is made first and the mark second, so they are children 0 and 1 of the row. The
    // selection handlers and show_sort fetch them by these numbers; a widget added between them
    // would break the marks.
    lv_obj_t* label = text_label(row, text, font_size, 0);
    lv_obj_center(label);
    if (label_out != nullptr)
        *label_out = label;
    *mark = lv_img_create(row);
    lv_img_set_src(*mark, image("49.png"));
    lv_obj_align(*mark, LV_ALIGN_RIGHT_MID, -20, 0);
    return row;
}

// Picks the caption sent with the request, or the table's text when that caption is empty. The
// string must not be null, because its first character is read without a test.
const char* or_text(const char* given, int fallback)
{
    return given[0] != '\0' ? given : ui_text(fallback);
}

// ---- Default links: the call table's slots ----

void default_speed(int percent)
{
    // The slot takes a pointer to the value. It points at this function's parameter, so it is
    // valid only until the call returns. With no slot set the request is dropped.
    if (ui_printer_api.set_speed_factor != nullptr)
        ui_printer_api.set_speed_factor(&percent);
}

// The part fan's output as a percent; the fan keeps it atomic, so the UI
// thread may read it while the host thread sets it.
int default_get_fan()
{
    Printer* printer = get_printer();
    // Without a printer or without a part fan the answer is 0, which makes the fan box open with
    // its switch off.
    PartFan* fan = printer != nullptr ? printer->part_fan() : nullptr;
    // The speed is a fraction from which the percent is made; adding 0.5 before the cast rounds to
    // the nearest whole number, so 0.456 becomes 45.6, then 46.1, and ends as 46.
    return fan != nullptr ? static_cast<int>(fan->speed() * 100 + 0.5) : 0;
}

void default_set_fan(int percent)
{
    if (ui_printer_api.set_fan_percent != nullptr)
        ui_printer_api.set_fan_percent(&percent);
}

// Passes the value on with the sign it arrives with; the sign change between the displayed offset
// and the command is made in ui_popup_z_offset_result.
void default_set_z(double value)
{
    if (ui_printer_api.set_z_offset != nullptr)
        ui_printer_api.set_z_offset(&value);
}

void default_save_z(double value)
{
    if (ui_printer_api.save_z_offset != nullptr)
        ui_printer_api.save_z_offset(&value);
}

void default_report()
{
    bx_app_request_settings_report();
}

int default_screen_off()
{
    // The more-settings panel keeps the record's minutes up to date.
    return ui_settings.ui_screen_off_minutes;
}

// Fills both sort links until real ones are set, so ui_popup_sort_result can call them without
// testing for null.
void no_sort(int, int) {}

// The settings tab's switch, as the runtime named it (none before).
lv_obj_t* (*settings_switch_source)() = nullptr;

// Asks the source anew at each call instead of storing the widget, so a settings page that has
// been rebuilt can hand out its new switch. The caller must be ready for null.
lv_obj_t* settings_switch()
{
    return settings_switch_source != nullptr ? settings_switch_source() : nullptr;
}

// The entries are matched to the fields of UiPopupLinks by position. Several share a signature,
// such as the two Z setters or the two sorts, so a swapped pair would still compile and act on the
// wrong thing.
const UiPopupLinks DEFAULT_LINKS = {default_speed,  default_get_fan,   default_set_fan, default_set_z,
                                    default_save_z, ui_api_send_gcode, default_report,  no_sort,
                                    no_sort,        default_screen_off, settings_switch};

// Z box: the value when it opened.
double z_opening = 0;

} // namespace

// Mode 0, 1 or 2, in force once confirmed. ui_speed_percent beside it is derived from it through
// ui_speed_mode_percent.
int ui_speed_mode = 1;
int ui_speed_percent = 100;
// The row marked in the speed box. It runs ahead of ui_speed_mode while the box is open;
// confirming copies it there and cancelling copies the mode back.
int ui_popup_speed_choice = 1;
// Row number of the sort key: 0 for name, 1 for date, 2 for size. The order below is 0 for
// ascending and 1 for descending.
int ui_popup_sort_key_choice = 1;
int ui_popup_sort_order_choice = 1;
// Which list a finished sort box applies to: 1 for the local files, 0 for the USB files. Any other
// value applies to neither.
int ui_files_sort_target = 1;
// Held in minutes, not as a row number.
int ui_popup_screen_off_choice = 20;
int ui_popup_fan_percent = 0;
// Millimetres moved by one click, 0.01 or 0.05.
double ui_popup_z_step = 0.01;
// The switches are drawn as on for exactly 1, so other non-zero values would show as off.
int ui_filament_detect_enabled = 1;
// The offset as the user sees it, in millimetres. The links receive it with the opposite sign.
double ui_printing_z_offset = 0;
UiPopupLinks ui_popup_links = DEFAULT_LINKS;

// Registers the function that finds the settings tab's switch. Passing null takes it away again,
// and the filament box then has no second switch to update.
void ui_popup_set_settings_switch(lv_obj_t* (*source)())
{
    settings_switch_source = source;
}

// Puts back the eleven default links at once, dropping any set since. The registered settings
// switch source is kept, as it lives outside this table.
void ui_popup_links_reset()
{
    ui_popup_links = DEFAULT_LINKS;
}

// Mode 0 gives 50 percent, mode 2 gives 130, and anything else, including values out of range,
// gives the normal 100.
int ui_speed_mode_percent(int mode)
{
    return mode == 0 ? 50 : mode == 2 ? 130 : 100;
}

// Rounds to the nearest whole number with halves going away from zero: 2.5 gives 3 and -2.5 gives
// -3. The cast cuts towards zero, so the rest has the sign of the value and both sides need their
// own test. The value must fit in a long long.
double ui_round_half_away(double value)
{
    double whole = static_cast<double>(static_cast<long long>(value));
    double rest = value - whole;
    if (rest >= 0.5)
        return whole + 1;
    if (rest <= -0.5)
        return whole - 1;
    return whole;
}

// ---- Plain kinds ----

void ui_popup_build_wait()
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, 90, 16, 195);
    lv_obj_t* text = text_label(f.box, r.text, 14, 220);
    lv_obj_center(text);
    // This box shows no button, yet it needs something that can end it. A click event sent to the
    // hidden button runs the close handler just as a touch would.
    lv_obj_t* hidden = lv_btn_create(f.box);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    f.widgets->buttons[0] = hidden;
    f.widgets->labels[0] = text;
    on_click(hidden, ui_popup_wait_close_handler, f.widgets);
    // Hands the requester the button through which it can close the box. The pointer is good only
    // while the box exists, since the button is deleted along with it.
    if (r.close_slot != nullptr)
        *r.close_slot = hidden;
}

// One visible button, wired to the two-button handler and stored in slot 0, the place that the
// two-button boxes use for Cancel.
void ui_popup_build_ok()
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, 260, 16, 60);
    title_label(f.box, r.title, 24);
    lv_obj_t* text = text_label(f.box, r.text, 15, 208);
    lv_obj_center(text);
    lv_obj_t* ok = round_button(f.box, 140, 44, 0, "OK", &f.widgets->labels[0]);
    lv_obj_set_pos(ok, 50, 176);
    outline(ok, BLUE);
    f.widgets->buttons[0] = ok;
    on_click(ok, ui_popup_two_button_handler, f.widgets);
}

void ui_popup_build_notice()
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, 200, 16, 140);
    lv_obj_t* text = text_label(f.box, r.text, 14, 208);
    // Placed from the top rather than centred, so a longer message grows downwards, towards the
    // button at +144.
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 33);
    lv_obj_t* ok = image_button(f.box, "common_confirm.png", "common_confirm_pressed.png", ui_text(TEXT_CONFIRM),
                                &f.widgets->labels[0]);
    lv_obj_align(ok, LV_ALIGN_TOP_MID, 0, 144);
    f.widgets->buttons[0] = ok;
    on_click(ok, ui_popup_single_button_handler, f.widgets);
}

// The fault boxes report the printer busy to the cloud while they stand.
void ui_popup_build_fault_short()
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, 250, 10, 115);
    lv_obj_t* title = title_label(f.box, r.title, 19);
    lv_obj_t* text = text_label(f.box, r.text, 14, 208);
    // The message stands at top +19, or under the title when there is one.
    if (title != nullptr)
        lv_obj_align_to(text, title, LV_ALIGN_OUT_BOTTOM_MID, 0, 8);
    else
        lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 19);
    lv_obj_t* hint = text_label(f.box, r.hint, 13, 232);
    lv_obj_set_style_text_color(hint, lv_color_hex(ORANGE), 0);
    // align_to works out the position once, from the height the wrapped message has now. The
    // message must therefore be complete before this line, and changing it later would not move
    // the hint.
    lv_obj_align_to(hint, text, LV_ALIGN_OUT_BOTTOM_MID, 0, 10);
    lv_obj_t* ok = image_button(f.box, "common_confirm.png", "common_confirm_pressed.png", ui_text(TEXT_CONFIRM),
                                &f.widgets->labels[0]);
    lv_obj_align(ok, LV_ALIGN_TOP_MID, 0, 186);
    f.widgets->buttons[0] = ok;
    f.widgets->labels[1] = hint;
    on_click(ok, ui_popup_single_button_handler, f.widgets);
    bx_app_set_status(0);
}

void ui_popup_build_fault_long()
{
    const PopupRequest& r = ui_popup_current();
    // Any language other than Chinese gets the taller layout.
    const bool english = ui_language != UI_LANGUAGE_CHINESE;
    Frame f = english ? frame(240, 398, 16, 41) : frame(252, 300, 10, 90);
    lv_obj_t* text = text_label(f.box, r.text, 14, english ? 220 : 226);
    // The fixed heights keep the parts apart whatever the message length: the text runs from 40 to
    // 230, the hint starts 20 lower at 250 and ends at 294, and the button stands at 334. The
    // Chinese layout lets the text take its natural height and hangs the hint 28 below it.
    if (english)
        lv_obj_set_height(text, 190);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, english ? 40 : 55);
    lv_obj_t* hint = text_label(f.box, r.hint, 14, english ? 220 : 212);
    if (english)
        lv_obj_set_height(hint, 44);
    lv_obj_set_style_text_color(hint, lv_color_hex(ORANGE), 0);
    lv_obj_align_to(hint, text, LV_ALIGN_OUT_BOTTOM_MID, 0, english ? 20 : 28);
    lv_obj_t* ok = image_button(f.box, "common_confirm.png", "common_confirm_pressed.png", ui_text(TEXT_CONFIRM),
                                &f.widgets->labels[0]);
    lv_obj_align(ok, LV_ALIGN_TOP_MID, 0, english ? 334 : 236);
    f.widgets->buttons[0] = ok;
    f.widgets->labels[1] = hint;
    on_click(ok, ui_popup_single_button_handler, f.widgets);
    bx_app_set_status(0);
}

void ui_popup_build_heater_fault()
{
    const PopupRequest& r = ui_popup_current();
    const bool english = ui_language != UI_LANGUAGE_CHINESE;
    Frame f = english ? frame(240, 250, 16, 115) : frame(240, 200, 16, 140);
    lv_obj_t* text = text_label(f.box, r.text, 14, english ? 206 : 208);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, english ? 41 : 35);
    lv_obj_t* hint = text_label(f.box, r.hint, 14, english ? 220 : 212);
    lv_obj_set_height(hint, english ? 44 : 15);
    lv_obj_set_style_text_color(hint, lv_color_hex(ORANGE), 0);
    // Unlike the other fault boxes, the hint has a fixed place and does not follow the message.
    // That leaves the message 60 pixels (41 to 101) in the English layout and 52 (35 to 87) in the
    // Chinese one.
    lv_obj_align(hint, LV_ALIGN_TOP_MID, 0, english ? 101 : 87);
    // The same picture serves for released and pressed, so this button does not change its look
    // under the finger. The picture depends on the language because the layouts differ.
    const char* picture = english ? "240.png" : "239.png";
    lv_obj_t* ok = image_button(f.box, picture, picture, ui_text(TEXT_CONFIRM_RESTART), &f.widgets->labels[0]);
    lv_obj_align(ok, LV_ALIGN_TOP_MID, 0, english ? 186 : 136);
    f.widgets->buttons[0] = ok;
    f.widgets->labels[1] = hint;
    on_click(ok, ui_popup_single_button_handler, f.widgets);
    bx_app_set_status(0);
}

// The texts are fixed in the code, so nothing is read from the current request. Abort takes slot 0
// and retry slot 1.
void ui_popup_build_retry_abort()
{
    Frame f = frame(240, 200, 16, 140);
    lv_obj_t* text = text_label(f.box, "是否重试或中止测试", 14, 208);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 60);
    lv_obj_t* abort = round_button(f.box, 100, 44, 100, "中止", &f.widgets->labels[0]);
    lv_obj_set_pos(abort, 11, 136);
    fill(abort, DARK_RED);
    lv_obj_t* retry = round_button(f.box, 100, 44, 100, "重试", &f.widgets->labels[1]);
    lv_obj_set_pos(retry, 129, 136);
    fill(retry, BLUE, BLUE_PRESSED);
    f.widgets->buttons[0] = abort;
    f.widgets->buttons[1] = retry;
    on_click(abort, ui_popup_two_button_handler, f.widgets);
    on_click(retry, ui_popup_two_button_handler, f.widgets);
}

namespace {

// Shared by the plain and the reset confirmation, which differ just in the pictures of the right
// button. The request may replace either caption; an empty one falls back to Cancel or Confirm.
void build_confirm(const char* confirm_released, const char* confirm_pressed)
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, 200, 16, 140);
    lv_obj_t* text = text_label(f.box, r.text, 14, 208);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 45);
    lv_obj_t* cancel = image_button(f.box, "common_cancel.png", "common_cancel_pressed.png",
                                    or_text(r.button1, TEXT_CANCEL), &f.widgets->labels[0]);
    lv_obj_set_pos(cancel, 11, 136);
    lv_obj_t* confirm = image_button(f.box, confirm_released, confirm_pressed, or_text(r.button2, TEXT_CONFIRM),
                                     &f.widgets->labels[1]);
    lv_obj_set_pos(confirm, 129, 136);
    // Slot order matters: the result functions in this file treat choice 0 as cancel and choice 1
    // as confirm, and the builders keep their buttons in that order.
    f.widgets->buttons[0] = cancel;
    f.widgets->buttons[1] = confirm;
    on_click(cancel, ui_popup_two_button_handler, f.widgets);
    on_click(confirm, ui_popup_two_button_handler, f.widgets);
}

// The stop and pause questions in one layout. second_text is a text table index, not a caption.
void build_stop_like(int second_text)
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, 230, 16, 125);
    lv_obj_t* text = text_label(f.box, r.text, 14, 208);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 80);
    // Two buttons of 100 fit a box of 240 evenly: the left one covers 11 to 111, the right one 129
    // to 229, with 11 pixels free at both sides and 18 between.
    lv_obj_t* cancel = round_button(f.box, 100, 44, 100, ui_text(TEXT_CANCEL), &f.widgets->labels[0]);
    lv_obj_set_pos(cancel, 11, 166);
    outline(cancel, GREY);
    lv_obj_t* act = round_button(f.box, 100, 44, 100, ui_text(second_text), &f.widgets->labels[1]);
    lv_obj_set_pos(act, 129, 166);
    fill(act, ORANGE);
    f.widgets->buttons[0] = cancel;
    f.widgets->buttons[1] = act;
    on_click(cancel, ui_popup_two_button_handler, f.widgets);
    on_click(act, ui_popup_two_button_handler, f.widgets);
}

// The three slate boxes without a poster: Cancel, and OK or Reset.
void build_slate(lv_coord_t h, lv_coord_t y, lv_coord_t text_width, lv_coord_t buttons_y, const char* second)
{
    // The three callers keep two relations that a new size should follow. The box is centred in a
    // height of 480, so y is (480 - h) / 2, as in (480 - 182) / 2 = 149. The buttons start 60
    // above the lower edge, so buttons_y is h - 60, here 122, which leaves 16 pixels under a
    // button 44 high.
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, h, 16, y, BOX_SLATE);
    lv_obj_t* text = text_label(f.box, r.text, 14, text_width);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 60);
    lv_obj_t* cancel = round_button(f.box, 94, 44, 0, "Cancel", &f.widgets->labels[0]);
    lv_obj_set_pos(cancel, 16, buttons_y);
    outline(cancel, BLUE);
    lv_obj_t* act = round_button(f.box, 94, 44, 0, second, &f.widgets->labels[1]);
    lv_obj_set_pos(act, 130, buttons_y);
    gradient(act);
    f.widgets->buttons[0] = cancel;
    f.widgets->buttons[1] = act;
    on_click(cancel, ui_popup_two_button_handler, f.widgets);
    on_click(act, ui_popup_two_button_handler, f.widgets);
}

} // namespace

void ui_popup_build_confirm()
{
    build_confirm("common_confirm.png", "common_confirm_pressed.png");
}

void ui_popup_build_reset_confirm()
{
    build_confirm("common_confirm2.png", "common_confirm2_pressed.png");
}

void ui_popup_build_stop_confirm()
{
    build_stop_like(TEXT_STOP);
}

void ui_popup_build_pause_confirm()
{
    build_stop_like(TEXT_PAUSE);
}

void ui_popup_build_print_complete()
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, 200, 16, 140);
    // With a title above it, the name and the lines under it move down to
    // make room; the button stays.
    const bool titled = title_label(f.box, r.title, 10) != nullptr;
    // The file name gets a fixed height of one line. Dot mode needs that limit: it shortens a long
    // name with "..." where the wrap mode set by text_label would run on into the picture below.
    lv_obj_t* file = text_label(f.box, r.file, 14, 216);
    lv_obj_set_height(file, 22);
    lv_label_set_long_mode(file, LV_LABEL_LONG_DOT);
    lv_obj_align(file, LV_ALIGN_TOP_MID, 0, titled ? 34 : 22);
    lv_obj_t* done = lv_img_create(f.box);
    lv_img_set_src(done, image("84.png"));
    lv_obj_align(done, LV_ALIGN_TOP_MID, 0, titled ? 60 : 58);
    lv_obj_t* text = text_label(f.box, r.text, 18, 208);
    lv_obj_set_style_text_color(text, lv_color_hex(0xFF1ED690), 0);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, titled ? 88 : 86);
    lv_obj_t* ok = image_button(f.box, "common_cancel.png", "common_cancel_pressed.png", ui_text(TEXT_CANCEL),
                                &f.widgets->labels[0]);
    lv_obj_align(ok, LV_ALIGN_TOP_MID, 0, 136);
    f.widgets->buttons[0] = ok;
    // The second label slot holds the file name here, not a caption; this box has a single button.
    f.widgets->labels[1] = file;
    on_click(ok, ui_popup_two_button_handler, f.widgets);
}

void ui_popup_build_file_actions()
{
    Frame f = frame(240, 302, 16, 140, BOX_GREY, true);
    // The panel takes the upper 200 of the 302 pixels. The close button is 72 high and starts at
    // 230, so a gap of 30 stays clear between them.
    lv_obj_t* p = panel(f.box, 240, 200);
    lv_obj_t* exp = round_button(p, 180, 56, 16, ui_text(TEXT_EXPORT), &f.widgets->labels[0]);
    lv_obj_set_pos(exp, 30, 29);
    fill(exp, BLUE, BLUE_PRESSED);
    lv_obj_t* del = round_button(p, 180, 56, 16, ui_text(TEXT_DELETE), &f.widgets->labels[1]);
    lv_obj_set_pos(del, 30, 115);
    fill(del, ORANGE);
    lv_obj_t* close = bottom_close(f.box);
    f.widgets->buttons[0] = exp;
    f.widgets->buttons[1] = del;
    f.widgets->buttons[2] = close;
    // The handler is attached in slot order 0, 1, 2: export, delete, close.
    for (lv_obj_t* b : {exp, del, close})
        on_click(b, ui_popup_three_button_handler, f.widgets);
}

void ui_popup_build_cancel_ok()
{
    build_slate(182, 149, 208, 122, "OK");
}

void ui_popup_build_cancel_ok_2()
{
    build_slate(222, 129, 220, 162, "OK");
}

void ui_popup_build_cancel_reset()
{
    build_slate(282, 99, 220, 222, "Reset");
}

void ui_popup_build_yes_no_cancel()
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(200, 150, 36, 90, WHITE);
    // Labels are white by default and this box is white too, so the message is wrapped in colour
    // markup to make it readable. The markup and the terminator use 10 bytes, leaving 290 for the
    // text; snprintf cuts anything longer.
    char markup[300];
    std::snprintf(markup, sizeof markup, "#0f2b6c %s#", r.text);
    lv_obj_t* text = text_label(f.box, markup, 14, 180);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 40);
    // Three buttons side by side along the bottom of the box: the places the
    // kind names lie outside it.
    const char* captions[3] = {"#ffffff yes#", "#ffffff no#", "#ffffff cancel#"};
    for (int i = 0; i < 3; ++i) {
        lv_obj_t* b = round_button(f.box, 60, 40, 8, captions[i], &f.widgets->labels[i]);
        // The buttons start at 8, 72 and 136. The last one ends at 196, inside the box width of
        // 200.
        lv_obj_set_pos(b, 8 + i * 64, 100);
        fill(b, BLUE, BLUE_PRESSED);
        f.widgets->buttons[i] = b;
        on_click(b, ui_popup_three_button_handler, f.widgets);
    }
}

// ---- Speed mode ----

void ui_popup_build_speed_mode()
{
    Frame f = frame(240, 254, 16, 113);
    for (int i = 0; i < 3; ++i) {
        // The rows are created before anything else so that they become children 0 to 2 of the
        // box, where the selection handler looks for them. They stand at 10, 60 and 110.
        lv_obj_t* row = choice_row(f.box, 10 + 50 * i, ui_text(TEXT_STABLE + i), 18, &f.widgets->marks[i]);
        show(f.widgets->marks[i], i == ui_popup_speed_choice);
        f.widgets->rows[i] = row;
        // The user data carries the row number itself, packed into a pointer, rather than the
        // widget record. That is why the row handler finds its widgets through the tree.
        lv_obj_add_event_cb(row, ui_popup_speed_mode_select_handler, LV_EVENT_CLICKED,
                            reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    lv_obj_t* cancel = round_button(f.box, 100, 44, 100, ui_text(TEXT_CANCEL), &f.widgets->labels[0]);
    lv_obj_set_pos(cancel, 11, 190);
    fill(cancel, GREY, GREY_PRESSED);
    lv_obj_t* confirm = round_button(f.box, 100, 44, 100, ui_text(TEXT_CONFIRM), &f.widgets->labels[1]);
    lv_obj_set_pos(confirm, 129, 190);
    fill(confirm, BLUE, BLUE_PRESSED);
    f.widgets->buttons[0] = cancel;
    f.widgets->buttons[1] = confirm;
    on_click(cancel, ui_popup_two_button_handler, f.widgets);
    on_click(confirm, ui_popup_two_button_handler, f.widgets);
}


void ui_popup_speed_mode_select_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(event)));
    ui_popup_speed_choice = row;
    // The current target is the object the handler was attached to, the row, so its parent is the
    // box.
    lv_obj_t* box = lv_obj_get_parent(lv_event_get_current_target(event));
    // Rows are the box's first three children; each holds its label and mark.
    for (int i = 0; i < 3; ++i) {
        lv_obj_t* mark = lv_obj_get_child(lv_obj_get_child(box, i), 1);
        show(mark, i == row);
    }
}

// Turns the choice into a speed. Confirm adopts the marked row, sends its percent and asks for a
// settings report. Cancel puts the mark back on the mode in force and sends that mode's percent
// again: with mode 2 in force and row 0 marked, the mark returns to 2 and 130 is sent. Any other
// choice changes nothing.
void ui_popup_speed_mode_result(PopupRequest*, int choice)
{
    if (choice == 1) {
        // The mode has to be stored before the percent, which is derived from it.
        ui_speed_mode = ui_popup_speed_choice;
        ui_speed_percent = ui_speed_mode_percent(ui_speed_mode);
        ui_popup_links.set_speed_factor(ui_speed_percent);
        ui_popup_links.request_settings_report();
    } else if (choice == 0) {
        ui_popup_speed_choice = ui_speed_mode;
        ui_speed_percent = ui_speed_mode_percent(ui_speed_mode);
        ui_popup_links.set_speed_factor(ui_speed_percent);
    }
}

// ---- Sort ----

namespace {

// Order rows are the panel's children 0 and 1, the divider 2, key rows 3 to 5.
void show_sort(lv_obj_t* p)
{
    // Redraws the marks of both groups from the two choice variables, so the handlers just store
    // the new value and call this. An order row also turns its text blue; a key row shows its mark
    // alone.
    for (int i = 0; i < 2; ++i) {
        lv_obj_t* row = lv_obj_get_child(p, i);
        bool chosen = i == ui_popup_sort_order_choice;
        lv_obj_set_style_text_color(lv_obj_get_child(row, 0), lv_color_hex(chosen ? BLUE : WHITE), 0);
        show(lv_obj_get_child(row, 1), chosen);
    }
    for (int i = 0; i < 3; ++i)
        show(lv_obj_get_child(lv_obj_get_child(p, 3 + i), 1), i == ui_popup_sort_key_choice);
}

} // namespace

void ui_popup_build_sort()
{
    Frame f = frame(240, 389, 16, 48, BOX_GREY, true);
    lv_obj_t* p = panel(f.box, 240, 302);
    const int orders[2] = {TEXT_SORT_ASCEND, TEXT_SORT_DESCEND};
    for (int i = 0; i < 2; ++i) {
        lv_obj_t* label = nullptr;
        lv_obj_t* row = choice_row(p, 16 + 50 * i, ui_text(orders[i]), 18, &f.widgets->marks[i], &label);
        // choice_row has put in its default picture at the right edge. The order rows swap it for
        // another and place it 10 pixels right of their text, so the position depends on the
        // length of the caption.
        lv_img_set_src(f.widgets->marks[i], image("212.png"));
        lv_obj_align_to(f.widgets->marks[i], label, LV_ALIGN_OUT_RIGHT_MID, 10, 0);
        f.widgets->rows[i] = row;
        lv_obj_add_event_cb(row, ui_popup_sort_order_select_handler, LV_EVENT_CLICKED,
                            reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    // The divider has to be created between the two groups. As child 2 it moves the key rows to 3,
    // 4 and 5, the indices that show_sort uses.
    lv_obj_t* divider = lv_obj_create(p);
    lv_obj_remove_style_all(divider);
    lv_obj_set_size(divider, 192, 1);
    lv_obj_set_pos(divider, 24, 125);
    lv_obj_set_style_bg_color(divider, lv_color_hex(0xFF898989), 0);
    lv_obj_set_style_bg_opa(divider, LV_OPA_COVER, 0);
    const int keys[3] = {TEXT_SORT_NAME, TEXT_SORT_DATE, TEXT_SORT_SIZE};
    for (int i = 0; i < 3; ++i) {
        lv_obj_t* mark = nullptr;
        lv_obj_t* row = choice_row(p, 136 + 50 * i, ui_text(keys[i]), 18, &mark);
        lv_obj_align(mark, LV_ALIGN_CENTER, 60, 0);
        lv_obj_add_event_cb(row, ui_popup_sort_key_select_handler, LV_EVENT_CLICKED,
                            reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    // Runs after all five rows exist, because it reaches them by index and would otherwise get
    // null children.
    show_sort(p);
    lv_obj_t* close = bottom_close(f.box);
    f.widgets->buttons[0] = close;
    on_click(close, ui_popup_single_button_handler, f.widgets);
}

void ui_popup_sort_order_select_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    // The choice is stored at once and there is no cancel to undo it; the file list is sorted when
    // the box closes.
    ui_popup_sort_order_choice = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(event)));
    show_sort(lv_obj_get_parent(lv_event_get_current_target(event)));
}

void ui_popup_sort_key_select_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_popup_sort_key_choice = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(event)));
    show_sort(lv_obj_get_parent(lv_event_get_current_target(event)));
}

// Applies the choices made while the box was open. The close button sits in slot 0, so choice 0 is
// the normal end here and not a cancel; any other ending sorts nothing.
void ui_popup_sort_result(PopupRequest*, int choice)
{
    if (choice != 0)
        return;
    // There is no click event at this point, hence the null.
    ui_key_beep(nullptr);
    if (ui_files_sort_target == 1)
        ui_popup_links.apply_local_sort(ui_popup_sort_key_choice, ui_popup_sort_order_choice);
    else if (ui_files_sort_target == 0)
        ui_popup_links.apply_usb_sort(ui_popup_sort_key_choice, ui_popup_sort_order_choice);
}

// ---- Fan ----

namespace {

lv_obj_t* switch_button(lv_obj_t* parent)
{
    lv_obj_t* sw = lv_imgbtn_create(parent);
    lv_imgbtn_set_src(sw, LV_IMGBTN_STATE_RELEASED, nullptr, image("common_switch_off.png"), nullptr);
    lv_imgbtn_set_src(sw, LV_IMGBTN_STATE_CHECKED_RELEASED, nullptr, image("common_switch_on.png"), nullptr);
    // Both checked states use the same picture, so a switch that is on does not change while it is
    // held.
    lv_imgbtn_set_src(sw, LV_IMGBTN_STATE_CHECKED_PRESSED, nullptr, image("common_switch_on.png"), nullptr);
    lv_obj_set_size(sw, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    // Checkable makes LVGL flip the checked state itself and then send VALUE_CHANGED. The switch
    // handlers therefore read a state that is already the new one.
    lv_obj_add_flag(sw, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_set_ext_click_area(sw, 30);
    return sw;
}

// A black value field 92 x 48.
lv_obj_t* value_field(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_obj_t** label)
{
    lv_obj_t* field = lv_obj_create(parent);
    lv_obj_remove_style_all(field);
    lv_obj_set_size(field, 92, 48);
    lv_obj_set_pos(field, x, y);
    lv_obj_set_style_bg_color(field, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_bg_opa(field, LV_OPA_COVER, 0);
    lv_obj_clear_flag(field, LV_OBJ_FLAG_SCROLLABLE);
    *label = text_label(field, "", 20, 0);
    // Centring is kept as an alignment, so the label stays in the middle as numbers of different
    // width are written into it.
    lv_obj_center(*label);
    return field;
}

// The fan box's record travels with its handlers.
PopupWidgets* record(lv_event_t* event)
{
    // Valid just for handlers registered with the widget record. The speed, sort and screen-off
    // rows carry a row number in the same place and must not use this.
    return static_cast<PopupWidgets*>(lv_event_get_user_data(event));
}

// Writes the new percent into the field and sends it if the switch is on. With the switch off the
// number can still be changed, and turning the switch on then sends it.
void fan_show_and_send(PopupWidgets* w)
{
    lv_label_set_text_fmt(w->value, "%d", ui_popup_fan_percent);
    if (lv_obj_has_state(w->extra[0], LV_STATE_CHECKED))
        ui_popup_links.set_fan_percent(ui_popup_fan_percent);
}

} // namespace

void ui_popup_build_fan()
{
    Frame f = frame(240, 260, 16, 60);
    lv_obj_add_flag(f.box, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    lv_obj_t* on = text_label(f.box, ui_text(TEXT_SWITCH), 20, 0);
    lv_obj_set_pos(on, 14, 33);
    lv_obj_t* speed = text_label(f.box, ui_text(TEXT_SPEED), 20, 0);
    lv_obj_set_pos(speed, 14, 98);
    // Taken from the fan each time the box opens, so the field starts from the present output and
    // not from the value left by the last visit.
    ui_popup_fan_percent = ui_popup_links.get_fan_percent();
    lv_obj_t* sw = switch_button(f.box);
    lv_obj_set_pos(sw, 174, 36);
    // A reading of 0 or 1 leaves the switch off. Setting the state from code sends no
    // VALUE_CHANGED, so opening the box does not command the fan.
    if (ui_popup_fan_percent > 1)
        lv_obj_add_state(sw, LV_STATE_CHECKED);
    lv_obj_t* field = value_field(f.box, 74, 144, &f.widgets->value);
    lv_label_set_text_fmt(f.widgets->value, "%d", ui_popup_fan_percent);
    lv_obj_t* percent = text_label(field, "%", 14, 0);
    lv_obj_set_style_text_color(percent, lv_color_hex(0xFF818799), 0);
    lv_obj_align(percent, LV_ALIGN_CENTER, 35, 0);
    lv_obj_t* down = image_button(f.box, "common_reduce.png", "common_reduce_pressed.png", nullptr);
    lv_obj_set_pos(down, 14, 144);
    lv_obj_t* up = image_button(f.box, "common_add.png", "common_add_pressed.png", nullptr);
    lv_obj_set_pos(up, 166, 144);
    lv_obj_t* hint = text_label(f.box, ui_text(TEXT_FAN_HINT), 14, 208);
    lv_obj_set_style_text_color(hint, lv_color_hex(ORANGE), 0);
    lv_obj_align(hint, LV_ALIGN_TOP_MID, 0, 212);
    lv_obj_t* close = image_button(f.box, "46.png", "47.png", nullptr);
    lv_obj_add_flag(close, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(close, LV_ALIGN_OUT_BOTTOM_MID, 0, 90);
    f.widgets->buttons[0] = close;
    f.widgets->extra[0] = sw;
    f.widgets->extra[1] = down;
    f.widgets->extra[2] = up;
    on_click(up, ui_popup_fan_up_handler, f.widgets);
    on_click(down, ui_popup_fan_down_handler, f.widgets);
    // The switch is followed by its value change instead of a click, so the handler runs after the
    // checked state has flipped.
    lv_obj_add_event_cb(sw, ui_popup_fan_switch_handler, LV_EVENT_VALUE_CHANGED, f.widgets);
    on_click(close, ui_popup_single_button_handler, f.widgets);
}

void ui_popup_fan_up_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    if (ui_popup_fan_percent >= 100)
        return;
    // Steps of ten, stopping at 100: 85 becomes 95, while 90 and 95 both become 100.
    ui_popup_fan_percent = ui_popup_fan_percent < 90 ? ui_popup_fan_percent + 10 : 100;
    fan_show_and_send(record(event));
}

void ui_popup_fan_down_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    if (ui_popup_fan_percent <= 0)
        return;
    // Steps of ten, stopping at 0: 11 becomes 1, while 10 and anything below become 0.
    ui_popup_fan_percent = ui_popup_fan_percent >= 11 ? ui_popup_fan_percent - 10 : 0;
    fan_show_and_send(record(event));
}

void ui_popup_fan_switch_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_VALUE_CHANGED)
        return;
    ui_key_beep(event);
    bool on = lv_obj_has_state(lv_event_get_target(event), LV_STATE_CHECKED);
    // Switching off sends 0 but leaves ui_popup_fan_percent and the field alone, so switching on
    // again restores the former speed.
    ui_popup_links.set_fan_percent(on ? ui_popup_fan_percent : 0);
}

// ---- Z offset ----

namespace {

void z_step_colours(PopupWidgets* w)
{
    // The step is 0.01 or 0.05. Comparing with a value between them avoids testing a double for
    // equality.
    bool fine = ui_popup_z_step < 0.03;
    lv_obj_set_style_bg_color(w->extra[0], lv_color_hex(fine ? BLUE : GREY_PRESSED), 0);
    lv_obj_set_style_bg_color(w->extra[1], lv_color_hex(fine ? GREY_PRESSED : BLUE), 0);
}

void z_images(lv_obj_t* button, const char* released, const char* pressed)
{
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_RELEASED, nullptr, image(released), nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_PRESSED, nullptr, image(pressed), nullptr);
}

// Moves the value by a step in hundredths; at a limit the button that went
// there stops, otherwise the other comes back.
void z_move(lv_event_t* event, double direction)
{
    PopupWidgets* w = record(event);
    lv_obj_t* up = w->extra[2];
    lv_obj_t* down = w->extra[3];
    // Rounding to whole hundredths stops binary fractions from piling up over many clicks. From
    // 0.10 with a step of 0.05 the sum times 100 is about 15, rounded to exactly 15, and divided
    // back to 0.15.
    double value = ui_round_half_away((ui_printing_z_offset + direction * ui_popup_z_step) * 100) / 100;
    if (direction > 0) {
        // The range is -5 to 5. A step that would pass the end is cut to it: 4.98 plus 0.05 gives
        // 5.03 and becomes 5. The test includes the limit itself, so a box opened at 5 stops its
        // button at the first click.
        if (value >= 5) {
            value = 5;
            z_images(up, "82.png", "82.png");
            // Without the clickable flag the button gets no more touches, and its release handler
            // reads the same flag to leave the limit picture alone.
            lv_obj_clear_flag(up, LV_OBJ_FLAG_CLICKABLE);
        } else {
            z_images(down, "79.png", "81.png");
            // Moving up leads away from the lower limit, so the down button is made usable again.
            // This runs on each upward step below the limit and does no harm when the button was
            // never stopped.
            lv_obj_add_flag(down, LV_OBJ_FLAG_CLICKABLE);
        }
    } else {
        if (value <= -5) {
            value = -5;
            z_images(down, "83.png", "83.png");
            lv_obj_clear_flag(down, LV_OBJ_FLAG_CLICKABLE);
        } else {
            z_images(up, "78.png", "80.png");
            lv_obj_add_flag(up, LV_OBJ_FLAG_CLICKABLE);
        }
    }
    ui_printing_z_offset = value;
    // "%.2f" needs float support in LVGL's formatter, which its built-in printf leaves out unless
    // LV_SPRINTF_USE_FLOAT is set.
    lv_label_set_text_fmt(w->value, "%.2f", value);
}

// Half of the step selector: two of 106 fill its width of 212. The background colour is left to
// z_step_colours, which shows the active half.
lv_obj_t* z_half(lv_obj_t* selector, lv_coord_t x, const char* text)
{
    lv_obj_t* half = lv_btn_create(selector);
    lv_obj_set_size(half, 106, 40);
    lv_obj_set_pos(half, x, 0);
    lv_obj_set_style_radius(half, 8, 0);
    lv_obj_set_style_shadow_opa(half, 0, 0);
    lv_obj_set_style_bg_opa(half, LV_OPA_COVER, 0);
    lv_obj_t* label = text_label(half, text, 20, 0);
    lv_obj_center(label);
    return half;
}

} // namespace

void ui_popup_build_z_offset()
{
    Frame f = frame(240, 272, 16, 104);
    // Remembered for Cancel. It must be taken before a handler can change the offset.
    z_opening = ui_printing_z_offset;
    // The box opens on the fine step whatever was used last, and this has to be set before
    // z_step_colours reads it.
    ui_popup_z_step = 0.01;
    lv_obj_t* selector = lv_obj_create(f.box);
    lv_obj_remove_style_all(selector);
    lv_obj_set_size(selector, 212, 40);
    lv_obj_set_pos(selector, 14, 40);
    lv_obj_set_style_radius(selector, 8, 0);
    lv_obj_set_style_bg_color(selector, lv_color_hex(GREY_PRESSED), 0);
    lv_obj_set_style_bg_opa(selector, LV_OPA_COVER, 0);
    lv_obj_clear_flag(selector, LV_OBJ_FLAG_SCROLLABLE);
    f.widgets->extra[0] = z_half(selector, 0, "0.01mm");
    f.widgets->extra[1] = z_half(selector, 106, "0.05mm");
    z_step_colours(f.widgets);
    value_field(f.box, 74, 120, &f.widgets->value);
    lv_label_set_text_fmt(f.widgets->value, "%.2f", ui_printing_z_offset);
    lv_obj_t* up = lv_imgbtn_create(f.box);
    z_images(up, "78.png", "80.png");
    lv_obj_set_size(up, 60, 48);
    lv_obj_set_pos(up, 14, 120);
    lv_obj_t* down = lv_imgbtn_create(f.box);
    z_images(down, "79.png", "81.png");
    lv_obj_set_size(down, 60, 48);
    lv_obj_set_pos(down, 166, 120);
    // The record slots are shared with z_step_colours and z_move by number: 0 and 1 are the step
    // halves, 2 is up and 3 is down.
    f.widgets->extra[2] = up;
    f.widgets->extra[3] = down;
    lv_obj_t* cancel = round_button(f.box, 100, 44, 100, ui_text(TEXT_CANCEL), &f.widgets->labels[0]);
    lv_obj_set_pos(cancel, 11, 208);
    fill(cancel, GREY, GREY_PRESSED);
    lv_obj_t* confirm = round_button(f.box, 100, 44, 100, ui_text(TEXT_CONFIRM), &f.widgets->labels[1]);
    lv_obj_set_pos(confirm, 129, 208);
    fill(confirm, BLUE, BLUE_PRESSED);
    f.widgets->buttons[0] = cancel;
    f.widgets->buttons[1] = confirm;
    on_click(f.widgets->extra[0], ui_popup_z_step_fine_handler, f.widgets);
    on_click(f.widgets->extra[1], ui_popup_z_step_coarse_handler, f.widgets);
    // The arrows listen to all events because their handlers tell press, release and click apart
    // to change pictures.
    lv_obj_add_event_cb(up, ui_popup_z_up_handler, LV_EVENT_ALL, f.widgets);
    lv_obj_add_event_cb(down, ui_popup_z_down_handler, LV_EVENT_ALL, f.widgets);
    on_click(cancel, ui_popup_two_button_handler, f.widgets);
    on_click(confirm, ui_popup_two_button_handler, f.widgets);
}

void ui_popup_z_step_fine_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_popup_z_step = 0.01;
    z_step_colours(record(event));
}

void ui_popup_z_step_coarse_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_popup_z_step = 0.05;
    z_step_colours(record(event));
}

void ui_popup_z_up_handler(lv_event_t* event)
{
    lv_obj_t* up = lv_event_get_target(event);
    switch (lv_event_get_code(event)) {
    case LV_EVENT_PRESSED:
        z_images(up, "80.png", "80.png");
        break;
    case LV_EVENT_RELEASED:
        // LVGL sends RELEASED before CLICKED. The normal picture comes back first, and if the
        // click then reaches the limit, z_move replaces it with the stopped one. The flag test
        // keeps a release from overwriting the picture of a stopped button.
        if (lv_obj_has_flag(up, LV_OBJ_FLAG_CLICKABLE))
            z_images(up, "78.png", "80.png");
        break;
    case LV_EVENT_CLICKED:
        ui_key_beep(event);
        z_move(event, +1);
        break;
    default:
        break;
    }
}

void ui_popup_z_down_handler(lv_event_t* event)
{
    lv_obj_t* down = lv_event_get_target(event);
    switch (lv_event_get_code(event)) {
    case LV_EVENT_PRESSED:
        z_images(down, "81.png", "81.png");
        break;
    case LV_EVENT_RELEASED:
        if (lv_obj_has_flag(down, LV_OBJ_FLAG_CLICKABLE))
            z_images(down, "79.png", "81.png");
        break;
    case LV_EVENT_CLICKED:
        ui_key_beep(event);
        z_move(event, -1);
        break;
    default:
        break;
    }
}

// Ends the Z box, negating the displayed offset for the links. Opened at 0.10 and moved to 0.25,
// Cancel restores 0.10 and sends -0.10 to the setter, while Confirm keeps 0.25 and passes -0.25 to
// the save link. Other choices leave the offset as it stands.
void ui_popup_z_offset_result(PopupRequest*, int choice)
{
    if (choice == 0) {
        ui_printing_z_offset = z_opening;
        ui_popup_links.set_z_offset(-z_opening);
    } else if (choice == 1) {
        ui_popup_links.save_z_offset(-ui_printing_z_offset);
    }
}

// ---- Screen-off time ----

namespace {

// Minutes for the four rows, in the same order as the names in the builder; the two lists must
// change together. The last row, captioned with TEXT_NEVER, is stored as 999.
constexpr int SCREEN_OFF_MINUTES[4] = {5, 10, 20, 999};

} // namespace

void ui_popup_build_screen_off()
{
    const PopupRequest& r = ui_popup_current();
    Frame f = frame(240, 304, 16, 88);
    // Read from the link at each opening, which drops a choice left over from a cancelled visit. A
    // time that matches none of the four rows leaves them all unmarked and stays the choice until
    // a row is touched.
    ui_popup_screen_off_choice = ui_popup_links.screen_off_minutes();
    const char* names[4] = {"5min", "10min", "20min", ui_text(TEXT_NEVER)};
    for (int i = 0; i < 4; ++i) {
        // The four rows come first, as children 0 to 3, since the selection handler addresses them
        // by index.
        lv_obj_t* row = choice_row(f.box, 10 + 50 * i, names[i], 18, &f.widgets->marks[i]);
        show(f.widgets->marks[i], SCREEN_OFF_MINUTES[i] == ui_popup_screen_off_choice);
        f.widgets->rows[i] = row;
        lv_obj_add_event_cb(row, ui_popup_screen_off_select_handler, LV_EVENT_CLICKED,
                            reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    lv_obj_t* text = text_label(f.box, r.text, 14, 208);
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 60);
    lv_obj_t* cancel = image_button(f.box, "common_cancel.png", "common_cancel_pressed.png", ui_text(TEXT_CANCEL),
                                    &f.widgets->labels[0]);
    lv_obj_set_pos(cancel, 11, 240);
    lv_obj_t* confirm = image_button(f.box, "common_confirm.png", "common_confirm_pressed.png",
                                     ui_text(TEXT_CONFIRM), &f.widgets->labels[1]);
    lv_obj_set_pos(confirm, 129, 240);
    f.widgets->buttons[0] = cancel;
    f.widgets->buttons[1] = confirm;
    on_click(cancel, ui_popup_two_button_handler, f.widgets);
    on_click(confirm, ui_popup_two_button_handler, f.widgets);
}

void ui_popup_screen_off_select_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(event)));
    lv_obj_t* box = lv_obj_get_parent(lv_event_get_current_target(event));
    for (int i = 0; i < 4; ++i)
        show(lv_obj_get_child(lv_obj_get_child(box, i), 1), i == row);
    // Translates the row into minutes, so row 1 stores 10. The row number comes from the builder's
    // loop and stays within the table.
    ui_popup_screen_off_choice = SCREEN_OFF_MINUTES[row];
}

// ---- Filament detection ----

void ui_popup_build_filament_detect()
{
    Frame f = frame(240, 192, 16, 144, BOX_GREY, true);
    lv_obj_t* p = panel(f.box, 240, 90);
    lv_obj_t* label = text_label(p, ui_text(TEXT_SWITCH), 20, 0);
    lv_obj_set_pos(label, 14, 30);
    lv_obj_t* sw = switch_button(p);
    lv_obj_set_pos(sw, 174, 33);
    // Draws the switch from the stored setting. Setting the state from code raises no
    // VALUE_CHANGED, so opening the box sends no command.
    lv_imgbtn_set_state(sw, ui_filament_detect_enabled == 1 ? LV_IMGBTN_STATE_CHECKED_PRESSED
                                                            : LV_IMGBTN_STATE_RELEASED);
    lv_obj_t* close = bottom_close(f.box);
    f.widgets->buttons[0] = close;
    f.widgets->extra[0] = sw;
    lv_obj_add_event_cb(sw, ui_popup_filament_detect_switch_handler, LV_EVENT_VALUE_CHANGED, f.widgets);
    on_click(close, ui_popup_two_button_handler, f.widgets);
}

void ui_popup_filament_detect_switch_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_VALUE_CHANGED)
        return;
    ui_key_beep(event);
    // The change takes effect with the touch itself; closing the box neither confirms nor undoes
    // it.
    ui_filament_detect_enabled = lv_obj_has_state(lv_event_get_target(event), LV_STATE_CHECKED) ? 1 : 0;
    char line[16];
    // The command is 8 characters long, for example "M8806 S1", and fits the 16 bytes with its
    // terminator.
    std::snprintf(line, sizeof line, "M8806 S%d", ui_filament_detect_enabled);
    ui_popup_links.send_gcode(line);
    ui_popup_links.send_gcode("M8800");
    // The settings tab shows the same setting, so its switch is brought in line when there is one.
    // As the state is set from code, that switch does not fire its own change event and the
    // command is not sent twice.
    if (lv_obj_t* settings_switch = ui_popup_links.settings_filament_switch())
        lv_imgbtn_set_state(settings_switch, ui_filament_detect_enabled == 1 ? LV_IMGBTN_STATE_CHECKED_PRESSED
                                                                             : LV_IMGBTN_STATE_RELEASED);
}
