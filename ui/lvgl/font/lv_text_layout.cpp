/*
 * Lays out UTF-8 text as positioned glyphs grouped into lines. Markup is stripped first, leaving
 * the visible bytes and a colour for each; every paragraph is then shaped by HarfBuzz, and its
 * glyphs pass one by one through the Breaker, which closes lines as they overflow. Afterwards the
 * text may be cut with dots, and lines get their heights. Positions are in 1/64 pixel and line
 * sizes in whole pixels. The shaping buffer is shared by all layouts, so two must not run at once.
 */
#include "ui/lvgl/font/lv_text_layout.h"

#include "platform/qm_utils.h"

#include "ui/lvgl/font/lv_ft_glyphs.h"

#include <cstdint>
#include <cstring>
#include <hb.h>

namespace {

// Reads the code point at a byte offset for the line-breaking rules only; shaping does its own
// decoding. E4 B8 AD gives 0x4E2D. Continuation bytes past the end count as 0, and a byte that
// cannot start a character gives 0xFFFD.
uint32_t decode_utf8(const std::string& text, size_t at)
{
    const unsigned char c = static_cast<unsigned char>(text[at]);
    auto cont = [&](size_t i) -> uint32_t {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) & 0x3F : 0;
    };
    if (c < 0x80)
        return c;
    if ((c & 0xE0) == 0xC0)
        return ((c & 0x1Fu) << 6) | cont(1);
    if ((c & 0xF0) == 0xE0)
        return ((c & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    if ((c & 0xF8) == 0xF0)
        return ((c & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    return 0xFFFD;
}

bool is_cjk(uint32_t cp)
{
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x2FFFF);
}

bool is_break_char(uint32_t cp)
{
    // strchr compares a single byte and also finds the terminator. Without the range test U+4E2C
    // would pass as a comma (0x2C), and without the zero test a NUL would match.
    return cp < 0x80 && cp != 0 && std::strchr(" ,.;:-_)]}", static_cast<int>(cp)) != nullptr;
}

// The text without its markup, and the colour of each byte left (0: the label's).
void strip_markup(lv_text_layout_t* layout, const char* text, bool recolor)
{
    layout->visible.clear();
    layout->visible_color.clear();
    const size_t length = std::strlen(text);
    if (!recolor) {
        layout->visible.append(text, length);
        layout->visible_color.assign(length, 0);
        return;
    }
    // "#ff0000 red# x" leaves "red x", with 0xFFFF0000 for the first three bytes and 0 for the
    // rest.
    uint32_t color = 0;
    bool in_color = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '#') {
            layout->visible.push_back(text[i]);
            layout->visible_color.push_back(in_color ? color : 0);
            continue;
        }
        // Tested before the end of a colour, so "##" inside a coloured run is a character and the
        // colour goes on.
        if (i + 1 < length && text[i + 1] == '#') {  // "##" is a "#" of the text
            layout->visible.push_back('#');
            layout->visible_color.push_back(in_color ? color : 0);
            ++i;
            continue;
        }
        if (in_color) {
            in_color = false;
            continue;
        }
        // The parameter runs to the next space (or the end of the text).
        size_t end = i + 1;
        while (end < length && text[end] != ' ')
            ++end;
        color = 0;
        if (end - i - 1 == 6) {
            uint32_t rgb = 0;
            bool hex = true;
            for (size_t k = i + 1; k < end; ++k) {
                int digit = qm_hex_digit(text[k]);
                hex = hex && digit >= 0;
                rgb = (rgb << 4) | static_cast<uint32_t>(digit < 0 ? 0 : digit);
            }
            // Full alpha keeps black markup (0xFF000000) distinct from 0, the label's colour.
            color = hex ? 0xFF000000u | rgb : 0;
        }
        in_color = true;
        i = end;  // the space after the parameter is part of the markup
    }
}

// Collects the glyphs of one paragraph at a time and decides where its lines end. pen is relative
// to the start of the current line, and last_break counts only when it lies beyond line_start.
struct Breaker {
    lv_text_layout_t* layout;
    int32_t max_width;  // 1/64 pixel, or -1 for no wrapping
    uint32_t line_start = 0;
    int32_t pen = 0;
    uint32_t last_break = 0;   // glyph where a new line may start, 0: none in this line
    int32_t break_width = 0;   // the line's width when it ends there

    // Closes the line before glyph `end`, which may lie behind glyphs already placed. The width
    // rounds up, so 641 units become 11 pixels; y is filled in at the end of the layout.
    void end_line(uint32_t end, int32_t width)
    {
        lv_text_line_t line{line_start, end - line_start, static_cast<lv_coord_t>((width + 63) >> 6), 0};
        layout->lines.push_back(line);
        // The glyphs from `end` on start the next line: their pens move to its start.
        auto& glyphs = layout->glyphs;
        auto& pens = layout->pens;
        // The saved pen is used rather than glyph x, which includes the shaping offset. With pens
        // 0, 640, 1280 and end 1, the shift is 640 and the two moved glyphs land at 0 and 640.
        const int32_t shift = end < pens.size() ? pens[end] : pen;
        for (uint32_t g = end; g < glyphs.size(); ++g) {
            glyphs[g].x -= shift;
            pens[g] -= shift;
        }
        pen -= shift;
        line_start = end;
        last_break = 0;
        break_width = 0;
    }

    void add(uint32_t index, int32_t x_offset, int32_t y_offset, int32_t advance, uint32_t cp, uint32_t color)
    {
        auto& glyphs = layout->glyphs;
        const uint32_t here = static_cast<uint32_t>(glyphs.size());
        // A CJK character may also start a line, so the place before it is a break.
        if (is_cjk(cp) && here > line_start) {
            last_break = here;
            break_width = pen;
        }
        // Loops because the part carried over from the last break may still be too wide with this
        // glyph; the second round then breaks right before it. Spaces do not wrap and hang over
        // the edge. With 10-pixel glyphs and a width of 30, "ab cd" breaks at "c": the first line
        // holds "ab " and is 20 wide.
        while (max_width >= 0 && here > line_start && pen + advance > max_width && cp != ' ') {
            if (last_break > line_start)
                end_line(last_break, break_width);
            else
                end_line(here, pen);
        }
        glyphs.push_back(lv_text_glyph_t{index, pen + x_offset, y_offset, color});
        layout->pens.push_back(pen);
        pen += advance;
        if (is_break_char(cp) || is_cjk(cp)) {
            last_break = here + 1;
            // A line ending in this space leaves its advance out of the width.
            break_width = cp == ' ' ? pen - advance : pen;
        }
    }
};

// One buffer, made on first use and reused for each paragraph.
hb_buffer_t* shaping_buffer()
{
    static hb_buffer_t* buffer = hb_buffer_create();
    return buffer;
}

} // namespace

void lv_text_layout_params_init(lv_text_layout_params_t* params)
{
    *params = lv_text_layout_params_t{};
    params->text = "";
}

void lv_text_layout(lv_text_layout_t* layout, const lv_text_layout_params_t* params)
{
    layout->font = params->font;
    layout->lines.clear();
    layout->glyphs.clear();
    layout->pens.clear();
    layout->width = 0;
    layout->height = 0;
    layout->cut = false;
    layout->line_height = params->font != nullptr ? params->font->line_height : 0;
    hb_font_t* font = lv_ft_hb_font(params->font);
    // Without a font or text the layout has no lines and a size of 0.
    if (font == nullptr || params->text == nullptr)
        return;
    strip_markup(layout, params->text, (params->flag & LV_TEXT_FLAG_RECOLOR) != 0);

    const bool wrap = !(params->flag & LV_TEXT_FLAG_EXPAND) && params->max_width > 0;
    // -1 turns wrapping off in the Breaker.
    Breaker breaker{layout, wrap ? params->max_width * 64 : -1};
    const int32_t letter_space = params->letter_space * 64;
    const std::string& text = layout->visible;
    hb_buffer_t* buffer = shaping_buffer();
    size_t start = 0;
    // Runs at least once, so an empty text still gets one line, and a trailing line break adds an
    // empty one.
    while (true) {
        size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        breaker.line_start = static_cast<uint32_t>(layout->glyphs.size());
        breaker.pen = 0;
        breaker.last_break = 0;
        if (end > start) {
            hb_buffer_clear_contents(buffer);
            // Passing the whole text with a range lets HarfBuzz see the neighbouring characters
            // and makes clusters byte offsets into the whole text, which the colour and code point
            // lookups rely on.
            hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(start),
                               static_cast<int>(end - start));
            // Clearing the buffer also dropped direction, script and language, so they are worked
            // out afresh for each paragraph.
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(font, buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
            for (unsigned i = 0; i < count; ++i) {
                const uint32_t cluster = info[i].cluster;
                breaker.add(info[i].codepoint, pos[i].x_offset, pos[i].y_offset, pos[i].x_advance + letter_space,
                            decode_utf8(text, cluster), layout->visible_color[cluster]);
            }
        }
        breaker.end_line(static_cast<uint32_t>(layout->glyphs.size()), breaker.pen);
        if (end >= text.size())
            break;
        // "\r\n" counts as one break.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }

    const lv_coord_t step = static_cast<lv_coord_t>(layout->line_height + params->line_space);
    auto total_height = [&](size_t lines) {
        return static_cast<lv_coord_t>(lines * layout->line_height + (lines - 1) * params->line_space);
    };
    if (params->dots && params->max_height > 0 && total_height(layout->lines.size()) > params->max_height) {
        size_t keep = step > 0 ? static_cast<size_t>((params->max_height + params->line_space) / step) : 1;
        keep = keep < 1 ? 1 : keep;
        layout->lines.resize(keep);
        lv_text_line_t& last = layout->lines.back();
        // Drops the glyphs of the removed lines, so the dots pushed below directly follow the last
        // kept line.
        layout->glyphs.resize(last.first_glyph + last.glyph_count);
        hb_codepoint_t dot = 0;
        hb_font_get_nominal_glyph(font, '.', &dot);
        const int32_t dot_advance = hb_font_get_glyph_h_advance(font, dot) + letter_space;
        const int32_t limit = params->max_width > 0 ? params->max_width * 64 : INT32_MAX;
        int32_t end = last.width * 64;
        // Takes glyphs off until the dots fit. Four 10-pixel glyphs and 3-pixel dots need 49; at a
        // width of 45 one glyph goes and the line ends at 39. The dots are added even when nothing
        // else is left.
        while (last.glyph_count > 0 && end + 3 * dot_advance > limit) {
            --last.glyph_count;
            end = layout->pens[last.first_glyph + last.glyph_count];
            layout->glyphs.pop_back();
        }
        const uint32_t color = last.glyph_count > 0 ? layout->glyphs.back().color : 0;
        for (int i = 0; i < 3; ++i)
            layout->glyphs.push_back(lv_text_glyph_t{dot, end + i * dot_advance, 0, color});
        last.glyph_count += 3;
        last.width = static_cast<lv_coord_t>((end + 3 * dot_advance + 63) >> 6);
        layout->cut = true;
    }
    for (size_t i = 0; i < layout->lines.size(); ++i) {
        layout->lines[i].y = static_cast<lv_coord_t>(i * step);
        if (layout->lines[i].width > layout->width)
            layout->width = layout->lines[i].width;
    }
    layout->height = total_height(layout->lines.size());
}

void lv_txt_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width, lv_text_flag_t flag)
{
    // Static to reuse its vectors between calls. dots stays false in the parameters, so the height
    // covers all lines.
    static lv_text_layout_t layout;
    lv_text_layout_params_t params;
    lv_text_layout_params_init(&params);
    params.text = text;
    params.font = font;
    params.max_width = max_width;
    params.letter_space = letter_space;
    params.line_space = line_space;
    params.flag = flag;
    lv_text_layout(&layout, &params);
    size_res->x = layout.width;
    size_res->y = font != nullptr ? layout.height : 0;
}
