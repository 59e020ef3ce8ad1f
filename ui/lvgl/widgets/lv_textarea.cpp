/*
 * Keeps an editable UTF-8 text in a heap buffer and shows it through a child label that holds only
 * a rendering of it. Insertion goes through insert_char, which asks accepts first; the public
 * editing calls then refresh the label with show_text and send LV_EVENT_VALUE_CHANGED. The cursor
 * counts characters, so byte_of turns it into a byte offset before the buffer is touched. In
 * password mode a one-shot timer ends the reveal of the last typed character. Placeholder and
 * cursor are not in the label: the event handler paints them in the post-draw step.
 */
#include "ui/lvgl/widgets/lv_textarea.h"

#include "ui/lvgl/draw/lv_draw.h"
#include "ui/lvgl/draw/lv_obj_draw.h"
#include "ui/lvgl/font/lv_text_layout.h"
#include "ui/lvgl/lv_obj_style.h"
#include "ui/lvgl/lv_timer.h"
#include "ui/lvgl/widgets/lv_label.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kBullet = "\xE2\x80\xA2";  // U+2022

// The cast holds because obj is the first member of lv_textarea_t and the class reserves
// sizeof(lv_textarea_t) for an instance. It also drops const, so getters and setters share it.
lv_textarea_t* as_ta(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_textarea_t*>(const_cast<lv_obj_t*>(obj));
}

// The copy belongs to the text area and is released with std::free, so it has to come from malloc.
// The text must not be null; callers test that first.
char* textarea_dup_text(const char* text)
{
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx, so counting the other bytes
// counts characters.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

uint32_t char_count(const char* text)
{
    uint32_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (!is_continuation(*p))
            ++n;
    return n;
}

// The byte offset of character index id.
size_t byte_of(const char* text, uint32_t id)
{
    // For "aé€" (1, 2 and 3 bytes) the ids 0, 1 and 2 give offsets 0, 1 and 3. An id at or past
    // the end gives the text's length, 6 here, so a cursor behind the last character needs no
    // special case.
    size_t i = 0;
    uint32_t seen = 0;
    while (text[i] != 0) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            if (seen == id)
                return i;
            ++seen;
        }
        ++i;
    }
    return i;
}

// The UTF-8 bytes of a code point.
std::string encode(uint32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give the bytes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// What the label shows: the text, or in password mode a bullet per
// character with the character before the cursor readable while revealed.
void show_text(lv_obj_t* obj)
{
    lv_textarea_t* ta = as_ta(obj);
    if (ta->label == nullptr)
        return;
    if (!ta->pwd_mode) {
        lv_label_set_text(ta->label, ta->text[0] == 0 && ta->placeholder_txt != nullptr ? "" : ta->text);
    } else {
        std::string shown;
        uint32_t n = char_count(ta->text);
        for (uint32_t i = 0; i < n; ++i) {
            // The cursor stands behind the character just typed, so that character has index
            // cursor_pos - 1. After a pasted text only its last character is readable.
            if (ta->pwd_reveal && i + 1 == ta->cursor_pos) {
                size_t from = byte_of(ta->text, i);
                shown.append(ta->text + from, byte_of(ta->text, i + 1) - from);
            } else {
                shown += ta->pwd_bullet != nullptr ? ta->pwd_bullet : kBullet;
            }
        }
        lv_label_set_text(ta->label, shown.c_str());
    }
    lv_obj_invalidate(obj);
}

// The timer runs once and is then removed by the timer code, so the callback only forgets the
// pointer; keeping it would make stop_pwd_timer delete a dead timer.
void pwd_timer_cb(lv_timer_t* timer)
{
    lv_obj_t* obj = static_cast<lv_obj_t*>(timer->user_data);
    lv_textarea_t* ta = as_ta(obj);
    ta->pwd_timer = nullptr;
    ta->pwd_reveal = 0;
    show_text(obj);
}

void stop_pwd_timer(lv_textarea_t* ta)
{
    if (ta->pwd_timer != nullptr)
        lv_timer_del(ta->pwd_timer);
    ta->pwd_timer = nullptr;
}

// Decides on a single character against the text as it is now, so the length limit is tested again
// for each character of a longer insertion.
bool accepts(lv_textarea_t* ta, uint32_t c)
{
    if (ta->one_line && (c == '\n' || c == '\r'))
        return false;
    if (ta->max_length > 0 && char_count(ta->text) >= ta->max_length)
        return false;
    if (ta->accepted_chars != nullptr) {
        // The list is searched for the character's whole byte sequence, which lets it contain
        // multi-byte characters.
        std::string bytes = encode(c);
        if (std::strstr(ta->accepted_chars, bytes.c_str()) == nullptr)
            return false;
    }
    return true;
}

// A text area may hold a password: a buffer it lets go of is cleared first,
// so that no earlier state of the text stays behind in freed memory.
void wipe_text(char* text)
{
    if (text == nullptr)
        return;
    // Writing through volatile keeps the compiler from dropping stores to memory that is about to
    // be freed. Each byte is tested before it is zeroed, so the loop still finds the original end.
    volatile char* bytes = text;
    for (size_t i = 0; text[i] != 0; ++i)
        bytes[i] = 0;
}

void wipe_free(char* text)
{
    wipe_text(text);
    std::free(text);
}

// Inserts without refreshing the label; false when refused.
bool insert_char(lv_textarea_t* ta, uint32_t c)
{
    if (!accepts(ta, c))
        return false;
    std::string bytes = encode(c);
    size_t at = byte_of(ta->text, ta->cursor_pos);
    size_t len = std::strlen(ta->text);
    char* grown = static_cast<char*>(std::malloc(len + bytes.size() + 1));
    std::memcpy(grown, ta->text, at);
    std::memcpy(grown + at, bytes.data(), bytes.size());
    // The tail is copied with its terminator, hence the + 1. The old buffer is still needed up to
    // here and may be wiped only afterwards.
    std::memcpy(grown + at + bytes.size(), ta->text + at, len - at + 1);
    wipe_free(ta->text);
    ta->text = grown;
    ta->cursor_pos++;
    return true;
}

// The next code point of a UTF-8 text; advances *p.
uint32_t next_code_point(const char** p)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(*p);
    uint32_t c = s[0];
    // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For C3 A9,
    // extra is 1, C3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0)
        c &= 0x3F >> extra;
    int i = 1;
    // A sequence cut short ends at the first byte that is no continuation. The terminator is such
    // a byte, so the pointer cannot step over the end of the text, yet it moves by at least one
    // byte.
    for (; i <= extra && is_continuation(s[i]); ++i)
        c = (c << 6) | (s[i] & 0x3F);
    *p += i;
    return c;
}

// Common end of a successful insertion. Each one replaces the running timer, so the show time
// counts from the latest insertion. The event goes out last, when text, cursor and label already
// agree.
void typed(lv_obj_t* obj)
{
    lv_textarea_t* ta = as_ta(obj);
    if (ta->pwd_mode) {
        stop_pwd_timer(ta);
        ta->pwd_reveal = 1;
        ta->pwd_timer = lv_timer_create(pwd_timer_cb, ta->pwd_show_time, obj);
        lv_timer_set_repeat_count(ta->pwd_timer, 1);
    }
    show_text(obj);
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

void draw_cursor(lv_obj_t* obj, lv_draw_ctx_t* ctx)
{
    lv_textarea_t* ta = as_ta(obj);
    if (!lv_textarea_cursor_is_shown(obj) || ta->label == nullptr)
        return;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    lv_coord_t x = 0;
    lv_coord_t h = font != nullptr ? lv_font_get_line_height(font) : 16;
    if (font != nullptr) {
        const char* shown = lv_label_get_text(ta->label);
        // Measures what the label shows rather than the real text, because bullets and the
        // characters they hide differ in width.
        std::string before(shown, byte_of(shown, ta->cursor_pos));
        lv_point_t size{0, 0};
        lv_txt_get_size(&size, before.c_str(), font, lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN), 0,
                        LV_COORD_MAX, LV_TEXT_FLAG_EXPAND);
        x = size.x;
    }
    lv_area_t label_area;
    lv_obj_get_coords(ta->label, &label_area);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_opa = LV_OPA_COVER;
    lv_color_t color = lv_obj_get_style_bg_color(obj, LV_PART_CURSOR);
    // Without a cursor style of its own the cursor takes the text's colour.
    lv_style_value_t v;
    dsc.bg_color = lv_obj_get_local_style_prop(obj, LV_STYLE_BG_COLOR, &v, LV_PART_CURSOR) == LV_RES_OK
                       ? color
                       : lv_obj_get_style_text_color(obj, LV_PART_MAIN);
    // Area edges are inclusive: x to x + 1 makes a bar two pixels wide, and h - 1 makes it h
    // pixels high.
    lv_area_t bar{static_cast<lv_coord_t>(label_area.x1 + x), label_area.y1,
                  static_cast<lv_coord_t>(label_area.x1 + x + 1), static_cast<lv_coord_t>(label_area.y1 + h - 1)};
    lv_draw_rect(ctx, &dsc, &bar);
}

// An empty text area shows its placeholder where its text would begin, in
// the placeholder part's text colour (grey without a style of its own).
void draw_placeholder(lv_obj_t* obj, lv_draw_ctx_t* ctx)
{
    lv_textarea_t* ta = as_ta(obj);
    if (ta->label == nullptr || ta->text[0] != 0 || ta->placeholder_txt == nullptr || ta->placeholder_txt[0] == 0)
        return;
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if (dsc.font == nullptr)
        return;
    lv_style_value_t v;
    dsc.color = lv_obj_get_local_style_prop(obj, LV_STYLE_TEXT_COLOR, &v, LV_PART_TEXTAREA_PLACEHOLDER) == LV_RES_OK
                    ? v.color
                    : lv_color_hex(0x9E9E9E);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t label_area;
    lv_obj_get_coords(ta->label, &label_area);
    // The label is empty here and may have hardly any width, so only its top edge is used; the
    // horizontal extent comes from the content area.
    content.y1 = label_area.y1;
    lv_draw_label(ctx, &dsc, &content, ta->placeholder_txt);
}

void lv_textarea_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_textarea_t* ta = as_ta(obj);
    // From here until the destructor text is never null, which the counting and editing functions
    // rely on without testing.
    ta->text = textarea_dup_text("");
    ta->pwd_show_time = LV_TEXTAREA_DEF_PWD_SHOW_TIME;
    ta->label = lv_label_create(obj);
    lv_label_set_text(ta->label, "");
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE);
    lv_obj_set_width(obj, 150);
    lv_obj_set_height(obj, 70);
}

void lv_textarea_destructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_textarea_t* ta = as_ta(obj);
    // The timer carries the object in its user data and would fire on freed memory if it outlived
    // it.
    stop_pwd_timer(ta);
    wipe_free(ta->text);
    std::free(ta->placeholder_txt);
    std::free(ta->accepted_chars);
    std::free(ta->pwd_bullet);
    ta->text = nullptr;
    ta->label = nullptr;
}

void lv_textarea_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The base class handles the event first; any result but LV_RES_OK ends the handling here.
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    lv_obj_t* obj = e->current_target;
    // Post-draw comes after the object's main drawing, and the cursor is painted after the
    // placeholder so that it stays visible on top.
    if (e->code == LV_EVENT_DRAW_POST && e->param != nullptr) {
        draw_placeholder(obj, static_cast<lv_draw_ctx_t*>(e->param));
        draw_cursor(obj, static_cast<lv_draw_ctx_t*>(e->param));
    }
    else if (e->code == LV_EVENT_FOCUSED || e->code == LV_EVENT_DEFOCUSED || e->code == LV_EVENT_STYLE_CHANGED)
        lv_obj_invalidate(obj);
    else if (e->code == LV_EVENT_CHILD_DELETED && as_ta(obj)->label != nullptr &&
             !lv_obj_is_valid(as_ta(obj)->label))
        as_ta(obj)->label = nullptr;  // cleaned away: the text stays, nothing shows it
}

} // namespace

const lv_obj_class_t lv_textarea_class = {
    &lv_obj_class, lv_textarea_constructor, lv_textarea_destructor, nullptr, lv_textarea_event, LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_TRUE, LV_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(lv_textarea_t), "textarea",
};

lv_obj_t* lv_textarea_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_textarea_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

void lv_textarea_add_char(lv_obj_t* obj, uint32_t c)
{
    if (insert_char(as_ta(obj), c))
        typed(obj);
}

void lv_textarea_add_text(lv_obj_t* obj, const char* txt)
{
    if (txt == nullptr)
        return;
    bool any = false;
    const char* p = txt;
    while (*p != 0)
        any = insert_char(as_ta(obj), next_code_point(&p)) || any;
    if (any)
        typed(obj);
}

void lv_textarea_del_char(lv_obj_t* obj)
{
    lv_textarea_t* ta = as_ta(obj);
    if (ta->cursor_pos == 0)
        return;
    size_t from = byte_of(ta->text, ta->cursor_pos - 1);
    size_t to = byte_of(ta->text, ta->cursor_pos);
    // Closes the gap in place, terminator included. In "aéb" with the cursor at 2, from is 1 and
    // to is 3, so "b" moves to offset 1.
    std::memmove(ta->text + from, ta->text + to, std::strlen(ta->text + to) + 1);
    ta->cursor_pos--;
    // The reveal has to end before show_text, or the character now before the cursor would become
    // readable.
    ta->pwd_reveal = 0;
    stop_pwd_timer(ta);
    show_text(obj);
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

void lv_textarea_del_char_forward(lv_obj_t* obj)
{
    lv_textarea_t* ta = as_ta(obj);
    if (ta->cursor_pos >= char_count(ta->text))
        return;
    // Stepping over the character turns this into a backward delete, which steps back again, so
    // the cursor ends where it was.
    ta->cursor_pos++;
    lv_textarea_del_char(obj);
}

void lv_textarea_set_text(lv_obj_t* obj, const char* txt)
{
    lv_textarea_t* ta = as_ta(obj);
    if (txt == nullptr)
        return;
    stop_pwd_timer(ta);
    // Wiping leaves an empty string in the same buffer, so the length limit counts from zero for
    // the new text.
    wipe_text(ta->text);
    ta->cursor_pos = 0;
    const char* p = txt;
    while (*p != 0)
        insert_char(ta, next_code_point(&p));
    // A text set from code is never revealed, even in password mode.
    ta->pwd_reveal = 0;
    show_text(obj);
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

// The pointer is to the text area's own buffer, which the next accepted character replaces;
// callers that keep the text must copy it.
const char* lv_textarea_get_text(const lv_obj_t* obj) { return as_ta(obj)->text; }

void lv_textarea_set_placeholder_text(lv_obj_t* obj, const char* txt)
{
    lv_textarea_t* ta = as_ta(obj);
    std::free(ta->placeholder_txt);
    ta->placeholder_txt = txt == nullptr ? nullptr : textarea_dup_text(txt);
    show_text(obj);
}

const char* lv_textarea_get_placeholder_text(lv_obj_t* obj)
{
    const char* p = as_ta(obj)->placeholder_txt;
    return p == nullptr ? "" : p;
}

void lv_textarea_set_cursor_pos(lv_obj_t* obj, int32_t pos)
{
    lv_textarea_t* ta = as_ta(obj);
    uint32_t n = char_count(ta->text);
    // With 5 characters, -1 becomes 5 (behind the last one) and -6 becomes 0; anything lower is
    // raised to 0 below.
    if (pos < 0)
        pos = static_cast<int32_t>(n) + pos + 1;  // counted from the end, as LVGL does
    if (pos < 0)
        pos = 0;
    ta->cursor_pos = static_cast<uint32_t>(pos) > n ? n : static_cast<uint32_t>(pos);
    lv_obj_invalidate(obj);
}

uint32_t lv_textarea_get_cursor_pos(const lv_obj_t* obj) { return as_ta(obj)->cursor_pos; }

bool lv_textarea_cursor_is_shown(const lv_obj_t* obj) { return lv_obj_has_state(obj, LV_STATE_FOCUSED); }

void lv_textarea_set_password_mode(lv_obj_t* obj, bool en)
{
    lv_textarea_t* ta = as_ta(obj);
    ta->pwd_mode = en ? 1 : 0;
    ta->pwd_reveal = 0;
    stop_pwd_timer(ta);
    show_text(obj);
}

bool lv_textarea_get_password_mode(const lv_obj_t* obj) { return as_ta(obj)->pwd_mode != 0; }

// A reveal already running keeps its old time; the new one applies from the next insertion.
void lv_textarea_set_password_show_time(lv_obj_t* obj, uint16_t time) { as_ta(obj)->pwd_show_time = time; }

void lv_textarea_set_password_bullet(lv_obj_t* obj, const char* bullet)
{
    lv_textarea_t* ta = as_ta(obj);
    std::free(ta->pwd_bullet);
    ta->pwd_bullet = bullet == nullptr ? nullptr : textarea_dup_text(bullet);
    show_text(obj);
}

void lv_textarea_set_one_line(lv_obj_t* obj, bool en)
{
    lv_textarea_t* ta = as_ta(obj);
    // The flag is set before the label is tested, so line breaks are refused even when no label is
    // left. Breaks already in the text stay.
    ta->one_line = en ? 1 : 0;
    if (ta->label == nullptr)
        return;
    if (en) {
        // One line: as high as its text, the text never wraps.
        lv_obj_set_height(obj, LV_SIZE_CONTENT);
        lv_label_set_long_mode(ta->label, LV_LABEL_LONG_CLIP);
        lv_obj_set_width(ta->label, LV_SIZE_CONTENT);
    } else {
        lv_label_set_long_mode(ta->label, LV_LABEL_LONG_WRAP);
        lv_obj_set_width(ta->label, LV_PCT(100));
    }
    lv_obj_invalidate(obj);
}

bool lv_textarea_get_one_line(const lv_obj_t* obj) { return as_ta(obj)->one_line != 0; }

// Limits later insertions only; a longer text already present is not cut.
void lv_textarea_set_max_length(lv_obj_t* obj, uint32_t num) { as_ta(obj)->max_length = num; }

uint32_t lv_textarea_get_max_length(lv_obj_t* obj) { return as_ta(obj)->max_length; }

void lv_textarea_set_accepted_chars(lv_obj_t* obj, const char* list)
{
    lv_textarea_t* ta = as_ta(obj);
    std::free(ta->accepted_chars);
    ta->accepted_chars = list == nullptr ? nullptr : textarea_dup_text(list);
}

lv_obj_t* lv_textarea_get_label(const lv_obj_t* obj) { return as_ta(obj)->label; }
