// Fonts from TrueType files through FreeType, shaped with HarfBuzz, with
// LVGL 8.3's calls: lv_freetype_init once, then lv_ft_font_init for each
// size. Fonts of one file share one face; each font keeps its own size.
// Rendered glyphs are kept in one cache held to the byte limit given to
// lv_freetype_init (the least recently drawn go first).
#pragma once

#include "ui/lvgl/font/lv_font.h"

#include <cstddef>
#include <cstdint>

typedef enum {
    FT_FONT_STYLE_NORMAL = 0,
    FT_FONT_STYLE_ITALIC = 1 << 0,
    FT_FONT_STYLE_BOLD = 1 << 1,
} LV_FT_FONT_STYLE;

typedef struct {
    const char* name;  // the font file, a device path ("/app/resources/fonts/font.ttf")
    const void* mem;   // or the file's bytes in memory (kept by the caller while the font lives)
    size_t mem_size;
    lv_font_t* font;   // set by lv_ft_font_init
    uint16_t weight;   // the pixel size
    uint16_t style;    // LV_FT_FONT_STYLE flags
} lv_ft_info_t;

// Starts FreeType. max_faces and max_sizes bound how many files and sizes
// are open at once; max_bytes bounds the glyph cache. False when FreeType
// cannot start. A second call keeps the first start and sets the new limits.
bool lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes);
// Closes every font and FreeType itself.
void lv_freetype_destroy();

// Opens the font of info's file (or memory) at info->weight pixels and puts
// it in info->font. False (info->font null) when the file cannot be read,
// is no font, or the face or size limit is reached.
bool lv_ft_font_init(lv_ft_info_t* info);
void lv_ft_font_destroy(lv_font_t* font);

// The glyph cache's bytes now and its limit.
size_t lv_ft_cache_bytes();
size_t lv_ft_cache_limit();
