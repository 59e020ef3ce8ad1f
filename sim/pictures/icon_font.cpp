#include "sim/pictures/icon_font.h"

#include "sim/devices/device_layout.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <string>

namespace sim_pictures {

namespace {

struct OpenFont {
    FT_Face face = nullptr;
    cairo_font_face_t* cairo = nullptr;
};

// The FreeType face lives as long as Cairo holds the font face (its caches
// may keep it after the last picture): Cairo closes it.
void close_face(void* face) { FT_Done_Face(static_cast<FT_Face>(face)); }

OpenFont open_font(const char* path)
{
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0)
            lib = nullptr;
        return lib;
    }();
    OpenFont font;
    if (library == nullptr || FT_New_Face(library, path, 0, &font.face) != 0) {
        std::fprintf(stderr, "sim-pictures: cannot open the font %s (scripts/install-deps.sh installs it)\n", path);
        font.face = nullptr;
        return font;
    }
    font.cairo = cairo_ft_font_face_create_for_ft_face(font.face, 0);
    static const cairo_user_data_key_t key{};
    if (cairo_font_face_set_user_data(font.cairo, &key, font.face, close_face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(font.cairo);
        FT_Done_Face(font.face);
        font = OpenFont{};
    }
    return font;
}

const OpenFont& icons()
{
    static const OpenFont font = open_font(ICON_FONT_FILE);
    return font;
}

} // namespace

cairo_font_face_t* icon_font() { return icons().cairo; }

cairo_font_face_t* text_font()
{
    static const OpenFont font = open_font(SIM_SYSTEM_FONT);
    return font.cairo;
}

std::string utf8(char32_t code_point)
{
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

unsigned long icon_glyph_index(char32_t code_point)
{
    if (icon_font() == nullptr)
        return 0;
    // Through Cairo, which serialises its use of the FreeType face.
    cairo_matrix_t size, place;
    cairo_matrix_init_scale(&size, 24, 24);
    cairo_matrix_init_identity(&place);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* font = cairo_scaled_font_create(icon_font(), &size, &place, options);
    cairo_font_options_destroy(options);
    const std::string text = utf8(code_point);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    unsigned long index = 0;
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text.c_str(), static_cast<int>(text.size()), &glyphs, &count,
                                         nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
        count == 1)
        index = glyphs[0].index;
    cairo_glyph_free(glyphs);
    cairo_scaled_font_destroy(font);
    return index;
}

} // namespace sim_pictures
