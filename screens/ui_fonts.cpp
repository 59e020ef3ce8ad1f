/*
 * Fills a table with one font file opened at each size, which ui_font then indexes by pixel size
 * minus 10. Before ui_fonts_init runs, the zeroed table gives null for every size.
 */
#include "screens/ui_fonts.h"

#include "platform/log.h"

#include <cstdint>

lv_ft_info_t ui_fonts[UI_FONT_COUNT];

namespace {

constexpr const char* FONT_FILE = "/app/resources/fonts/font.ttf";

} // namespace

void ui_fonts_init()
{
    lv_freetype_init(64, 64, 0x100000);
    for (int i = 0; i < UI_FONT_COUNT; ++i) {
        ui_fonts[i] = lv_ft_info_t{};
        ui_fonts[i].name = FONT_FILE;
        // The weight field carries the pixel height: entry 8 opens at 18 px.
        ui_fonts[i].weight = static_cast<uint16_t>(i + 10);
        ui_fonts[i].style = FT_FONT_STYLE_NORMAL;
        if (!lv_ft_font_init(&ui_fonts[i]))
            LOG_ERROR("ui", "font %s at %d px cannot be opened\n", FONT_FILE, i + 10);
    }
}

const lv_font_t* ui_font(int pixel_size)
{
    if (pixel_size < 10 || pixel_size >= 10 + UI_FONT_COUNT)
        return nullptr;
    return ui_fonts[pixel_size - 10].font;
}
