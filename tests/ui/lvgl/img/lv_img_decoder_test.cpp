/*
 * Checks that PNG files and in-memory pictures give the right colours and sizes, and that unusable
 * input is reported. The fixture writes one-colour PNGs below a temporary device root. The tests
 * read them back through "S:" paths, by way of the lodepng calls, the header query or lv_draw_img
 * onto a small canvas. The decoded-picture cache outlives a single test, so the fixture empties it
 * before and after each one.
 */
#include "ui/lvgl/img/lv_img_decoder.h"

#include "tests/support/reference_image.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_canvas.h"
#include "ui/lvgl/img/lodepng.h"
#include "ui/lvgl/img/lv_fs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct PictureFiles : ::testing::Test {
    TempDeviceRoot root;

    PictureFiles()
    {
        lv_fs_stdio_init();
        // A null source drops every cached picture, so an entry left for the same path by an
        // earlier test cannot stand in for this test's file.
        lv_img_cache_invalidate_src(nullptr);
    }
    ~PictureFiles() override { lv_img_cache_invalidate_src(nullptr); }

    // A picture of one colour (0xAARRGGBB) at a device path.
    void write_png(const std::string& path, uint32_t color, int w = 4, int h = 3)
    {
        root.write_file(path, "");
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, color);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(reference_image::write_png(root.path(path), pixels, w, h));
    }
};

// The boot frames' path: bytes as lodepng hands them, then red and blue
// exchanged into 32-bit words as the process entry does.
uint32_t decoded_and_swapped(const char* path)
{
    unsigned char* file = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_load_file(&file, &size, path), 0u);
    unsigned char* rgba = nullptr;
    unsigned w = 0, h = 0;
    EXPECT_EQ(lodepng_decode32(&rgba, &w, &h, file, size), 0u);
    std::free(file);
    // A failed decode returns 0, which equals none of the colours the test compares with.
    if (rgba == nullptr)
        return 0;
    // One pixel is enough, as the picture has one colour. For 0x80123456 the bytes are 12 34 56
    // 80; red goes to bits 16-23 and blue stays lowest, which gives 0x80123456 again.
    const uint32_t word = (static_cast<uint32_t>(rgba[3]) << 24) | (static_cast<uint32_t>(rgba[0]) << 16) |
                          (static_cast<uint32_t>(rgba[1]) << 8) | rgba[2];
    std::free(rgba);
    return word;
}

} // namespace

TEST_F(PictureFiles, BootFrameColoursSurviveTheSwap)
{
    // Pure red and pure blue reveal exchanged channels; the last colour has four different bytes
    // and partial alpha, so lost or multiplied alpha would show too.
    for (uint32_t color : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80123456u}) {
        write_png("/app/resources/images/frame.png", color);
        EXPECT_EQ(decoded_and_swapped("S:/app/resources/images/frame.png"), color) << std::hex << color;
    }
}

TEST_F(PictureFiles, LoaderAndDecoderReportFailures)
{
    // The odd starting values prove that a failed load itself writes null and 0.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    size_t size = 7;
    EXPECT_EQ(lodepng_load_file(&out, &size, "S:/app/missing.png"), 78u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    // No such drive, no drive at all, and a path that climbs out of the device root.
    for (const char* path : {"Q:/app/missing.png", "/app/missing.png", "", "S:/../../etc/hostname"})
        EXPECT_EQ(lodepng_load_file(&out, &size, path), 78u) << path;

    // Loading only reads bytes, so a text file loads without error and it is the decoder that
    // refuses it.
    root.write_file("/app/not.png", "this is text");
    ASSERT_EQ(lodepng_load_file(&out, &size, "S:/app/not.png"), 0u);
    unsigned char* pixels = nullptr;
    unsigned w = 1, h = 1;
    EXPECT_EQ(lodepng_decode32(&pixels, &w, &h, out, size), 1u);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0u);
    std::free(out);
    EXPECT_EQ(lodepng_decode32(&pixels, &w, &h, nullptr, 0), 1u);

    lv_img_header_t header;
    EXPECT_EQ(lv_img_decoder_get_info("S:/app/not.png", &header), LV_RES_INV);
    EXPECT_EQ(lv_img_decoder_get_info("S:/app/missing.png", &header), LV_RES_INV);
}

TEST_F(PictureFiles, ARewrittenFileShowsTheNewPicture)
{
    const char* src = "S:/user/thumbnail.png";
    UiCanvas canvas(8, 8, 0xFF000000);
    lv_draw_img_dsc_t dsc;
    lv_draw_img_dsc_init(&dsc);
    // Area corners are inclusive, so this covers the 4 by 3 pixels of write_png's default size.
    const lv_area_t at{0, 0, 3, 2};

    write_png("/user/thumbnail.png", 0xFFFF0000);
    lv_draw_img(&canvas.ctx, &dsc, &at, src);
    EXPECT_EQ(canvas.at(1, 1), 0xFFFF0000u);
    // The counter is compared only with this starting value, so earlier decodes do not matter.
    const uint32_t decodes = lv_img_cache_decode_count();
    lv_draw_img(&canvas.ctx, &dsc, &at, src);  // unchanged: from the cache
    EXPECT_EQ(lv_img_cache_decode_count(), decodes);

    // The same size, at once (within the file system's time step): still new.
    write_png("/user/thumbnail.png", 0xFF00FF00);
    lv_draw_img(&canvas.ctx, &dsc, &at, src);
    EXPECT_EQ(canvas.at(1, 1), 0xFF00FF00u);
    EXPECT_EQ(lv_img_cache_decode_count(), decodes + 1);

    // Removed: nothing is drawn, the old picture is not shown.
    root.write_file("/user/thumbnail.png", "");
    std::remove(root.path("/user/thumbnail.png").c_str());
    // The canvas still holds the green picture; painting it black makes any drawing visible.
    canvas.pixels.assign(canvas.pixels.size(), 0xFF000000);
    lv_draw_img(&canvas.ctx, &dsc, &at, src);
    EXPECT_EQ(canvas.at(1, 1), 0xFF000000u);
}

TEST_F(PictureFiles, InfoGivesTheSizeOfFileAndMemoryPictures)
{
    write_png("/app/wide.png", 0xFF336699, 30, 7);
    lv_img_header_t header;
    ASSERT_EQ(lv_img_decoder_get_info("S:/app/wide.png", &header), LV_RES_OK);
    EXPECT_EQ(header.w, 30u);
    EXPECT_EQ(header.h, 7u);

    // A picture in memory, half-transparent white over black.
    const uint8_t data[4 * 2] = {0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0x80};
    lv_img_dsc_t memory{};
    memory.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    memory.header.w = 2;
    memory.header.h = 1;
    memory.data_size = sizeof data;
    // The descriptor only points at the bytes, so the array has to outlive the draw.
    memory.data = data;
    ASSERT_EQ(lv_img_decoder_get_info(&memory, &header), LV_RES_OK);
    EXPECT_EQ(header.w, 2u);
    UiCanvas canvas(2, 1, 0xFF000000);
    lv_draw_img_dsc_t dsc;
    lv_draw_img_dsc_init(&dsc);
    const lv_area_t at{0, 0, 1, 0};
    lv_draw_img(&canvas.ctx, &dsc, &at, &memory);
    // White at alpha 0x80 over black gives about 255 * 128 / 255 = 128; the tolerance of 1 allows
    // for rounding in the blend.
    EXPECT_NEAR(static_cast<int>(canvas.at(1, 0) & 0xFF), 0x80, 1);
}
