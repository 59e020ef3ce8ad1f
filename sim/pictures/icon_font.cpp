/*
 * Opens each of the two fonts at its first use and keeps the result in a static, so a failed open
 * is not retried and gives null from then on. Glyph lookup goes through the same icon face that
 * drawing uses.
 */
#include "sim/pictures/icon_font.h"

#include "sim/devices/device_layout.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>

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
    // Cairo tells user data apart by the key's address, so the key is static. Once attached, the
    // FreeType face belongs to Cairo, which calls close_face when it drops the font face.
    static const cairo_user_data_key_t key{};
    if (cairo_font_face_set_user_data(font.cairo, &key, font.face, close_face) != CAIRO_STATUS_SUCCESS) {
        // Not attached, so both are released by hand, the Cairo face first because it still refers
        // to the FreeType face.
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

unsigned long icon_glyph_index(char32_t code_point)
{
    if (icon_font() == nullptr)
        return 0;
    // Through Cairo, which locks the FreeType face it shares with drawing.
    cairo_matrix_t size, place;
    // A character's index does not depend on the size; 24 only makes a valid scaled font.
    cairo_matrix_init_scale(&size, 24, 24);
    cairo_matrix_init_identity(&place);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* font = cairo_scaled_font_create(icon_font(), &size, &place, options);
    cairo_font_options_destroy(options);
    unsigned long index = 0;
    // If the lock fails the index stays 0, the same answer as for a character the font lacks.
    if (FT_Face face = cairo_ft_scaled_font_lock_face(font)) {
        index = FT_Get_Char_Index(face, code_point);
        cairo_ft_scaled_font_unlock_face(font);
    }
    cairo_scaled_font_destroy(font);
    return index;
}

} // namespace sim_pictures
