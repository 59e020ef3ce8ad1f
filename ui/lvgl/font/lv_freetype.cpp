/*
 * Turns font files or memory buffers into sized fonts and serves their glyphs as cairo masks. A
 * Face is shared and counted by the Fonts built on it; each Font adds its own FreeType size,
 * HarfBuzz font and the lv_font_t handed to callers, whose dsc leads back to the Font. A glyph
 * request looks in a cache keyed by font id and glyph index, renders on a miss and evicts from the
 * cold end to stay under the byte limit. FreeType must be started before a font is opened, and
 * everything shares unlocked file-level state, so calls must not overlap.
 */
#include "ui/lvgl/font/lv_freetype.h"

#include "platform/device_path.h"
#include "ui/lvgl/font/lv_ft_glyphs.h"

#include <algorithm>
#include <cairo.h>
#include <cstring>
#include <fstream>
#include <hb.h>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H

namespace {

// One font file, opened once for every size of it.
struct Face {
    std::string name;  // empty for a face from memory
    const void* mem = nullptr;
    // FreeType and HarfBuzz read these bytes in place, so they must outlive both ft and hb.
    std::vector<unsigned char> bytes;
    FT_Face ft = nullptr;
    hb_face_t* hb = nullptr;
    // Fonts built on this face; the last one to go closes it.
    int users = 0;
};

struct Font {
    Face* face = nullptr;
    FT_Size size = nullptr;
    hb_font_t* hb = nullptr;
    uint16_t style = 0;
    // The high half of the cache key. Ids count up, so a new font does not hit the glyphs of a
    // closed one, even at the same address.
    uint32_t id = 0;
    // Lives inside the Font, so the pointer callers hold ends with it.
    lv_font_t lv{};
};

// A rendered glyph and what it costs the cache: its pixels and its book-keeping.
struct Entry {
    uint64_t key;
    lv_ft_glyph_t glyph;
    size_t bytes;
};

constexpr size_t ENTRY_OVERHEAD = sizeof(Entry) + 64;  // list and map nodes

FT_Library library = nullptr;
uint16_t face_limit = 0;
uint16_t size_limit = 0;
size_t byte_limit = 0;
// The sum of Entry::bytes over lru; the uncached glyph is not counted.
size_t bytes_used = 0;
uint32_t next_id = 1;
std::list<std::unique_ptr<Face>> faces;
std::list<std::unique_ptr<Font>> fonts;
std::list<Entry> lru;  // most recently drawn first
std::unordered_map<uint64_t, std::list<Entry>::iterator> glyph_index_map;
// A glyph too large for the cache lives here until the next call.
cairo_surface_t* uncached = nullptr;

void drop_last()
{
    Entry& last = lru.back();
    if (last.glyph.mask != nullptr)
        cairo_surface_destroy(last.glyph.mask);
    bytes_used -= last.bytes;
    // The key is read from the entry, so the map goes first and the list node last.
    glyph_index_map.erase(last.key);
    lru.pop_back();
}

void forget_font(uint32_t id)
{
    for (auto it = lru.begin(); it != lru.end();) {
        // The upper 32 bits of a key are the font's id.
        if (static_cast<uint32_t>(it->key >> 32) != id) {
            ++it;
            continue;
        }
        if (it->glyph.mask != nullptr)
            cairo_surface_destroy(it->glyph.mask);
        bytes_used -= it->bytes;
        glyph_index_map.erase(it->key);
        it = lru.erase(it);
    }
}

void release_face(Face* face)
{
    if (--face->users > 0)
        return;
    // The fonts' hb and size objects are gone by now. The Face, which may own the file's bytes, is
    // erased last because both libraries read from them.
    hb_face_destroy(face->hb);
    FT_Done_Face(face->ft);
    faces.remove_if([face](const std::unique_ptr<Face>& f) { return f.get() == face; });
}

Face* open_face(const lv_ft_info_t* info)
{
    for (auto& face : faces) {
        // Memory faces match by address alone. Demanding a null mem for a name match keeps a
        // memory face, whose name is empty, out of it.
        bool same = info->mem != nullptr ? face->mem == info->mem
                                         : face->mem == nullptr && info->name != nullptr && face->name == info->name;
        if (same) {
            ++face->users;
            return face.get();
        }
    }
    // Checked after the search, so another size of an open file still works at the limit.
    if (faces.size() >= face_limit)
        return nullptr;
    auto face = std::make_unique<Face>();
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (info->mem != nullptr) {
        face->mem = info->mem;
        data = static_cast<const unsigned char*>(info->mem);
        size = info->mem_size;
    } else {
        if (info->name == nullptr)
            return nullptr;
        face->name = info->name;
        const std::string host = device_path(info->name);
        std::ifstream in(host, std::ios::binary);
        if (host.empty() || !in)
            return nullptr;
        face->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        data = face->bytes.data();
        size = face->bytes.size();
    }
    // FreeType does not copy the data. Moving the unique_ptr into the list later leaves the Face
    // and its bytes where they are.
    if (size == 0 || FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), 0, &face->ft) != 0)
        return nullptr;
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned>(size),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face->hb = hb_face_create(blob, 0);
    // Drops only this reference; the HarfBuzz face holds its own.
    hb_blob_destroy(blob);
    face->users = 1;
    faces.push_back(std::move(face));
    return faces.back().get();
}

Font* font_of(const lv_font_t* font)
{
    return font != nullptr ? static_cast<Font*>(font->dsc) : nullptr;
}

bool render(Font* font, uint32_t glyph_index, lv_ft_glyph_t* glyph, size_t* bytes)
{
    FT_Face face = font->face->ft;
    // Sizes of one file share the FT_Face, and loading uses whichever size is active, so this
    // font's size is selected each time.
    if (FT_Activate_Size(font->size) != 0 ||
        FT_Load_Glyph(face, glyph_index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0)
        return false;
    // Slant and weight are synthesised on the loaded glyph, so they must come before it is turned
    // into pixels.
    if (font->style & FT_FONT_STYLE_ITALIC)
        FT_GlyphSlot_Oblique(face->glyph);
    if (font->style & FT_FONT_STYLE_BOLD)
        FT_GlyphSlot_Embolden(face->glyph);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    glyph->left = face->glyph->bitmap_left;
    glyph->top = face->glyph->bitmap_top;
    glyph->mask = nullptr;
    *bytes = ENTRY_OVERHEAD;
    // A blank glyph such as a space succeeds with a null mask and is cached too, at the cost of
    // ENTRY_OVERHEAD alone.
    if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return true;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(bitmap.width),
                                                       static_cast<int>(bitmap.rows));
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return false;
    }
    cairo_surface_flush(mask);
    unsigned char* out = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    // Row by row, because cairo pads its rows and FreeType has its own pitch: a mask 5 wide and 3
    // high has a stride of 8 and costs 24 bytes of pixels.
    for (unsigned row = 0; row < bitmap.rows; ++row)
        std::memcpy(out + static_cast<size_t>(row) * stride, bitmap.buffer + static_cast<long>(row) * bitmap.pitch,
                    bitmap.width);
    cairo_surface_mark_dirty(mask);
    glyph->mask = mask;
    *bytes += static_cast<size_t>(stride) * bitmap.rows;
    return true;
}

} // namespace

bool lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes)
{
    face_limit = max_faces;
    size_limit = max_sizes;
    byte_limit = max_bytes;
    // A smaller limit given by a later call takes effect on the cache at once; fonts already open
    // stay open.
    while (bytes_used > byte_limit && !lru.empty())
        drop_last();
    if (library != nullptr)
        return true;
    return FT_Init_FreeType(&library) == 0;
}

void lv_freetype_destroy()
{
    // Fonts go first, since their sizes and faces belong to the library closed below.
    while (!fonts.empty())
        lv_ft_font_destroy(&fonts.front()->lv);
    while (!lru.empty())
        drop_last();
    if (uncached != nullptr)
        cairo_surface_destroy(uncached);
    uncached = nullptr;
    if (library != nullptr)
        FT_Done_FreeType(library);
    library = nullptr;
}

bool lv_ft_font_init(lv_ft_info_t* info)
{
    info->font = nullptr;
    if (library == nullptr || info->weight == 0 || fonts.size() >= size_limit)
        return false;
    Face* face = open_face(info);
    if (face == nullptr)
        return false;
    auto font = std::make_unique<Font>();
    font->face = face;
    font->style = info->style;
    font->id = next_id++;
    // FT_Set_Pixel_Sizes changes the active size, so the new one must be activated before it.
    if (FT_New_Size(face->ft, &font->size) != 0 || FT_Activate_Size(font->size) != 0 ||
        FT_Set_Pixel_Sizes(face->ft, 0, info->weight) != 0) {
        release_face(face);
        return false;
    }
    const FT_Size_Metrics& metrics = font->size->metrics;
    // Metrics are in 1/64 pixel and both round away from the baseline. An ascender of 1190 gives
    // 19 and a descender of -300 gives -5, so the line is 24 high with its baseline 5 up.
    const long ascender = (metrics.ascender + 63) >> 6;
    const long descender = metrics.descender >> 6;  // negative: below the baseline
    font->lv.line_height = static_cast<lv_coord_t>(ascender - descender);
    font->lv.base_line = static_cast<lv_coord_t>(-descender);
    const long scale = metrics.y_scale;
    font->lv.underline_position = static_cast<int8_t>(FT_MulFix(face->ft->underline_position, scale) >> 6);
    // At least one pixel, so that an underline does not vanish at small sizes.
    font->lv.underline_thickness = static_cast<int8_t>(
        std::max<long>(1, FT_MulFix(face->ft->underline_thickness, scale) >> 6));
    font->hb = hb_font_create(face->hb);
    // 64 units per pixel makes HarfBuzz report positions in 1/64 pixel.
    hb_font_set_scale(font->hb, info->weight * 64, info->weight * 64);
    hb_font_set_ppem(font->hb, info->weight, info->weight);
    font->lv.dsc = font.get();
    info->font = &font->lv;
    fonts.push_back(std::move(font));
    return true;
}

void lv_ft_font_destroy(lv_font_t* lv)
{
    Font* font = font_of(lv);
    if (font == nullptr)
        return;
    // Must run while the id can still be read from the Font.
    forget_font(font->id);
    hb_font_destroy(font->hb);
    FT_Done_Size(font->size);
    Face* face = font->face;
    // Frees the Font and the lv_font_t inside it, so lv is dangling from here; the face was copied
    // out beforehand.
    fonts.remove_if([font](const std::unique_ptr<Font>& f) { return f.get() == font; });
    release_face(face);
}

size_t lv_ft_cache_bytes()
{
    return bytes_used;
}

size_t lv_ft_cache_limit()
{
    return byte_limit;
}

hb_font_t* lv_ft_hb_font(const lv_font_t* lv)
{
    Font* font = font_of(lv);
    return font != nullptr ? font->hb : nullptr;
}

bool lv_ft_glyph_get(const lv_font_t* lv, uint32_t glyph_index, lv_ft_glyph_t* glyph)
{
    Font* font = font_of(lv);
    if (font == nullptr)
        return false;
    // Font 3 with glyph 65 gives 0x0000000300000041.
    const uint64_t key = (static_cast<uint64_t>(font->id) << 32) | glyph_index;
    auto found = glyph_index_map.find(key);
    if (found != glyph_index_map.end()) {
        // Splicing moves the node without invalidating its iterator, so the map needs no update.
        lru.splice(lru.begin(), lru, found->second);
        *glyph = found->second->glyph;
        return true;
    }
    size_t bytes = 0;
    if (!render(font, glyph_index, glyph, &bytes))
        return false;
    if (uncached != nullptr)
        cairo_surface_destroy(uncached);
    uncached = nullptr;
    // With a limit of 0 every glyph takes this way, as each costs at least ENTRY_OVERHEAD.
    if (bytes > byte_limit) {
        uncached = glyph->mask;
        return true;
    }
    // The glyph fits the limit by itself, so emptying the cache is the worst case.
    while (bytes_used + bytes > byte_limit && !lru.empty())
        drop_last();
    lru.push_front(Entry{key, *glyph, bytes});
    glyph_index_map[key] = lru.begin();
    bytes_used += bytes;
    return true;
}
