/*
 * Loads fonts of several sizes from a temporary device root, then checks the glyph cache's byte
 * limit and how text is laid out into lines and glyphs. The layout tests share a fixture whose
 * single layout result is replaced by each call. Line widths to break at are mostly measured from
 * the loaded font first, so expectations follow its metrics instead of fixed pixel counts.
 */
#include "ui/lvgl/font/lv_freetype.h"

#include "tests/support/ui_canvas.h"
#include "tests/support/ui_font_root.h"
#include "ui/lvgl/font/lv_text_layout.h"

#include <gtest/gtest.h>

#include <string>

TEST(FreeTypeFonts, SizesGrowAndBadFilesAreRefused)
{
    UiFontRoot fonts({10, 16, 26});
    EXPECT_LT(fonts.fonts[0]->line_height, fonts.fonts[1]->line_height);
    EXPECT_LT(fonts.fonts[1]->line_height, fonts.fonts[2]->line_height);
    EXPECT_GT(fonts.fonts[1]->base_line, 0);

    // Replaces the file with plain text, giving a path that exists but cannot be parsed, as
    // opposed to the missing one.
    fonts.root.write_file("/app/resources/fonts/text.ttf", "not a font");
    struct Case {
        const char* name;
        uint16_t weight;
    } refused[] = {{"/app/resources/fonts/missing.ttf", 16}, {"/app/resources/fonts/text.ttf", 16},
                   {"/app/resources/fonts/font.ttf", 0}, {nullptr, 16}};
    for (const Case& c : refused) {
        // Zeroed for each case, so the null check below shows that a refused load hands out no
        // font.
        lv_ft_info_t info{};
        info.name = c.name;
        info.weight = c.weight;
        EXPECT_FALSE(lv_ft_font_init(&info)) << (c.name ? c.name : "(null)");
        EXPECT_EQ(info.font, nullptr);
    }
}

TEST(FreeTypeFonts, GlyphCacheStaysUnderItsLimit)
{
    const uint32_t limit = 16 * 1024;
    UiFontRoot fonts({26}, limit);
    // Far more distinct Chinese glyphs than the limit holds.
    std::string text;
    // Encodes U+4E00 to U+4F8F as three-byte UTF-8, the form for 0x800 to 0xFFFF. For 0x4E00 the
    // bytes are E4 B8 80.
    for (uint32_t cp = 0x4E00; cp < 0x4E00 + 400; ++cp) {
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    UiCanvas canvas(272, 480);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = fonts.fonts[0];
    const lv_area_t area{0, 0, 271, 479};
    lv_draw_label(&canvas.ctx, &dsc, &area, text.c_str());
    // Without this lower bound a cache that stored nothing would pass the limit check.
    EXPECT_GT(lv_ft_cache_bytes(), limit / 2);  // it was used
    EXPECT_LE(lv_ft_cache_bytes(), limit);
    // The glyphs still drawn after the first ones were dropped: ink in the last rows.
    bool ink = false;
    for (int y = 400; y < 480 && !ink; ++y)
        for (int x = 0; x < 272 && !ink; ++x)
            ink = canvas.at(x, y) != 0xFFFFFFFF;
    EXPECT_TRUE(ink);
    // A smaller limit drops glyphs at once.
    lv_freetype_init(64, 64, limit / 4);
    EXPECT_LE(lv_ft_cache_bytes(), limit / 4);
}

namespace {

// Holds one font of size 16 and the latest layout. Copy out a value that must survive another
// lay_out or width_of call.
struct TextLayout : ::testing::Test {
    UiFontRoot fonts{16};
    lv_text_layout_t layout;

    void lay_out(const char* text, lv_coord_t width, lv_text_flag_t flag = LV_TEXT_FLAG_NONE, bool dots = false,
                 lv_coord_t height = 0)
    {
        // Built afresh on each call, so flags, dots or limits from an earlier layout do not carry
        // over.
        lv_text_layout_params_t params;
        lv_text_layout_params_init(&params);
        params.text = text;
        params.font = fonts.fonts[0];
        params.max_width = width;
        params.max_height = height;
        params.flag = flag;
        params.dots = dots;
        lv_text_layout(&layout, &params);
    }
    // Measures text without wrapping: the expand flag makes the layout ignore the maximum width,
    // so 0 is no limit here. It overwrites the fixture's layout.
    lv_coord_t width_of(const char* text)
    {
        lay_out(text, 0, LV_TEXT_FLAG_EXPAND);
        return layout.width;
    }
};

} // namespace

TEST_F(TextLayout, LinesBreakAtSpacesNewlinesAndBetweenChineseCharacters)
{
    const lv_coord_t word = width_of("printer");
    // The widths sit just above a break point. Two and a half words hold two words and a space but
    // not a third word, giving 2 lines. "打印机Printer" gets room for "Pri", yet the whole word must
    // move down, leaving 3 glyphs; "Printer打印机" keeps 7 letters and one character, 8 glyphs. Empty
    // text still makes one line, and a final newline opens an empty second one.
    struct Case {
        const char* text;
        lv_coord_t width;
        size_t lines;
        uint32_t first_line_glyphs = 0;  // 0: not checked
    } cases[] = {
        {"printer printer printer", static_cast<lv_coord_t>(word * 2 + word / 2), 2},
        {"printer printer printer", static_cast<lv_coord_t>(word + 2), 3},
        {"printer printer printer", 1000, 1},
        {"one\ntwo\r\nthree", 1000, 3},
        {"", 100, 1},
        {"trailing\n", 1000, 2},
        // A word wider than the line breaks inside it.
        {"printerprinterprinter", word, 3},
        // Chinese has no spaces: any character may start a line.
        {"打印机打印机打印机", static_cast<lv_coord_t>(width_of("打印机") + 2), 3},
        // Either side of a Chinese character, next to a word: the word stays whole.
        {"打印机Printer", static_cast<lv_coord_t>(width_of("打印机Pri") + 2), 2, 3},
        {"Printer打印机", static_cast<lv_coord_t>(width_of("Printer打") + 2), 2, 8},
    };
    for (const Case& c : cases) {
        lay_out(c.text, c.width);
        EXPECT_EQ(layout.lines.size(), c.lines) << c.text << " in " << c.width;
        if (c.first_line_glyphs != 0) {
            EXPECT_EQ(layout.lines[0].glyph_count, c.first_line_glyphs) << c.text;
        }
        for (const lv_text_line_t& line : layout.lines)
            EXPECT_LE(line.width, c.width) << c.text;
        // No extra line spacing is set, so the height is a plain multiple of the line height.
        EXPECT_EQ(layout.height, static_cast<lv_coord_t>(c.lines * layout.line_height)) << c.text;
    }
    lv_point_t size;
    lv_txt_get_size(&size, "", fonts.fonts[0], 0, 0, 100, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(size.y, fonts.fonts[0]->line_height);
    EXPECT_EQ(size.x, 0);
}

TEST_F(TextLayout, DotsEndTheLastLineThatFits)
{
    const char* text = "The nozzle heats up before the print starts";
    const lv_coord_t width = 120;
    // Two lines and 3 spare pixels: a third line cannot fit, so the cut must come on the second.
    lay_out(text, width, LV_TEXT_FLAG_NONE, true, static_cast<lv_coord_t>(fonts.fonts[0]->line_height * 2 + 3));
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_TRUE(layout.cut);
    EXPECT_LE(layout.lines[1].width, width);
    // The last three glyphs are the same one: the dots.
    const lv_text_line_t& last = layout.lines[1];
    // Lines index into one glyph array shared by the whole layout, so a line's end is its first
    // glyph plus its count.
    const uint32_t end = last.first_glyph + last.glyph_count;
    EXPECT_EQ(layout.glyphs[end - 1].index, layout.glyphs[end - 2].index);
    EXPECT_EQ(layout.glyphs[end - 1].index, layout.glyphs[end - 3].index);

    lay_out(text, width, LV_TEXT_FLAG_NONE, true, 400);  // room enough: no dots
    EXPECT_FALSE(layout.cut);
}

TEST_F(TextLayout, ColourMarkupIsHiddenAndColoursItsText)
{
    lay_out("a #ff0000 red# b", 1000, LV_TEXT_FLAG_RECOLOR);
    // Copied now, because width_of below lays out other text into the same layout.
    const lv_coord_t marked = layout.width;
    std::vector<uint32_t> colors;
    for (const lv_text_glyph_t& g : layout.glyphs)
        colors.push_back(g.color);
    // The seven glyphs are those of "a red b"; the space after the colour code is swallowed with
    // it. A colour of 0 means the label's own.
    EXPECT_EQ(colors, (std::vector<uint32_t>{0, 0, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0, 0}));
    EXPECT_EQ(marked, width_of("a red b"));

    struct Case {
        const char* marked;
        const char* shown;
    } cases[] = {
        {"100## done", "100# done"},     // "##" is a "#"
        {"#zz0000 bad# ok", "bad ok"},   // not a colour: the label's colour
        {"#00ff00 open to the end", "open to the end"},
    };
    for (const Case& c : cases) {
        lay_out(c.marked, 1000, LV_TEXT_FLAG_RECOLOR);
        EXPECT_EQ(layout.width, width_of(c.shown)) << c.marked;
    }
    // Laid out again because the layout now holds the last text measured in the loop.
    lay_out("#zz0000 bad# ok", 1000, LV_TEXT_FLAG_RECOLOR);
    for (const lv_text_glyph_t& g : layout.glyphs)
        EXPECT_EQ(g.color, 0u);
    // Without the flag the markup is text.
    lay_out("a #ff0000 red# b", 1000);
    // The nine markup characters, "#ff0000 " and the closing "#", now take up width.
    EXPECT_GT(layout.width, marked);
}
