// A whole 272 x 480 screen redrawn through the UI library's drawing layer
// and turned onto the 480 x 272 panel, as a full refresh does: a status bar,
// a grid of rounded cards with borders, gradients, pictures and labels in
// English and Chinese, and a wrapped paragraph. The UI loop runs every
// 10 ms on the device; the refresh should take under 2 ms on one core.
// object_tree_refresh draws the same kind of screen as objects through the
// UI library's own refresh (the whole screen invalidated, walked, drawn from
// the objects' styles, turned and flushed into a framebuffer-sized copy);
// full_screen_refresh calls the drawing layer directly, as a floor for it.
#include "platform/device_path.h"
#include "sim/devices/device_layout.h"
#include "ui/lvgl/draw/lv_disp_rotation.h"
#include "ui/lvgl/draw/lv_draw.h"
#include "ui/lvgl/font/lv_freetype.h"
#include "ui/lvgl/img/lv_fs.h"
#include "ui/lvgl/img/lv_img_decoder.h"
#include "ui/lvgl/lvgl.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <png.h>
#include <string>
#include <vector>

namespace {

// Times three ways to a turned 272 x 480 frame: direct drawing calls, a tree of UI objects, and
// the turn alone. main first makes a temporary device root holding the two icons, then either
// saves one frame as a PNG or runs the benchmarks. Screen holds the upright pixels, the turned
// panel pixels, the fonts and the drawing context; its open must succeed before draw. ObjectScreen
// borrows those fonts, so a Screen is opened before it and outlives it. Teardown is by hand and in
// order: the object tree, the drawing context, then the font library.
constexpr int SCREEN_W = 272;
constexpr int SCREEN_H = 480;

// Writes a 48 x 48 PNG with a filled disc on a transparent ground and returns true on success. The
// target folder must exist already, which is why main lays out the store first.
bool write_icon(const std::string& device_file, uint32_t color)
{
    std::vector<uint32_t> pixels(48 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // The disc is centred on pixel (24, 24) and its edge is exclusive: (24, 2) gives 22 *
            // 22 = 484, which is not below 484 and stays clear, while (24, 3) gives 441 and is
            // coloured.
            const int dx = x - 24, dy = y - 24;
            pixels[y * 48 + x] = dx * dx + dy * dy < 22 * 22 ? color : 0x00000000;
        }
    png_image image;
    // libpng's simplified interface wants the structure zeroed, its opaque pointer included,
    // before the version and the size are set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 48;
    image.height = 48;
    // BGRA is the byte order in memory of a little-endian 0xAARRGGBB word, so the colours can be
    // written as plain hexadecimal. An alpha of 0xC0 makes the second icon translucent, and
    // drawing it has to blend.
    image.format = PNG_FORMAT_BGRA;
    // A row stride of 0 lets libpng derive it from the width and the format. The call returns
    // nonzero on success.
    return png_image_write_to_file(&image, device_path(device_file).c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

struct Screen {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(SCREEN_W * SCREEN_H);
    // The turned frame has as many pixels as the upright one, 272 * 480 = 130560, but its rows are
    // 480 long.
    std::vector<uint32_t> panel = std::vector<uint32_t>(SCREEN_W * SCREEN_H);
    // Areas include both corners, hence the minus one: x runs from 0 to 271 and y from 0 to 479.
    lv_area_t area{0, 0, SCREEN_W - 1, SCREEN_H - 1};
    lv_draw_ctx_t ctx{};
    lv_font_t* small = nullptr;
    lv_font_t* large = nullptr;

    // Starts the file and font layers, loads one font file at two sizes and opens the context over
    // the upright pixels. On false the context has not been initialised, so callers must not
    // deinitialise it.
    bool open()
    {
        lv_fs_stdio_init();
        if (!lv_freetype_init(64, 64, 0x100000))
            return false;
        // Each size is paired with the address of the member it fills, so one loop body loads both
        // fonts. The weight field carries the size.
        for (auto [size, font] : {std::pair<uint16_t, lv_font_t**>{14, &small}, {20, &large}}) {
            lv_ft_info_t info{};
            info.name = "/app/resources/fonts/font.ttf";
            info.weight = size;
            if (!lv_ft_font_init(&info))
                return false;
            *font = info.font;
        }
        lv_draw_ctx_init(&ctx, pixels.data(), &area);
        return true;
    }

    // Draws one frame from back to front, finishes the pixels and turns them into the panel
    // buffer. The context is open again on return, so it can be called repeatedly.
    void draw()
    {
        lv_draw_rect_dsc_t rect;
        lv_draw_rect_dsc_init(&rect);
        rect.bg_color = lv_color_hex(0x000000);
        // The whole area is painted first, so rounded corners and translucent pictures blend with
        // the same ground in each frame and not with the last frame's pixels.
        lv_draw_rect(&ctx, &rect, &area);
        rect.bg_color = lv_color_hex(0x1A2233);
        const lv_area_t bar{0, 0, SCREEN_W - 1, 35};
        lv_draw_rect(&ctx, &rect, &bar);

        lv_draw_label_dsc_t label;
        lv_draw_label_dsc_init(&label);
        label.color = lv_color_white();
        label.font = small;
        const lv_area_t status{8, 8, 263, 27};
        // Recolouring makes "#ff8000 text#" a colour change instead of literal text. It is
        // switched off again below because the card names and the paragraph reuse this descriptor.
        label.flag = LV_TEXT_FLAG_RECOLOR;
        lv_draw_label(&ctx, &label, &status, "#ff8000 210/210°C#  #40a0ff 60/60°C#  打印中 42%");
        label.flag = LV_TEXT_FLAG_NONE;

        // English and Chinese names stand in pairs, one pair to a card. The index i * 2 + (i & 1)
        // takes English for even cards and Chinese for odd ones: card 2 reads entry 4, "Settings",
        // and card 3 reads entry 7, "预热".
        static const char* const names[] = {"Print", "打印", "Tools", "工具", "Settings", "设置",
                                            "Preheat", "预热", "Move", "移动", "Level", "调平"};
        lv_draw_img_dsc_t img;
        lv_draw_img_dsc_init(&img);
        for (int i = 0; i < 6; ++i) {
            // Two columns and three rows of 124 x 96 cards with gaps of 8. Card 5 starts at x = 8
            // + 132 = 140 and y = 44 + 208 = 252 and ends at (263, 347), above the dashed line at
            // 354.
            const lv_coord_t x = static_cast<lv_coord_t>(8 + (i % 2) * 132);
            const lv_coord_t y = static_cast<lv_coord_t>(44 + (i / 2) * 104);
            lv_draw_rect_dsc_init(&rect);
            rect.radius = 16;
            rect.bg_grad.dir = LV_GRAD_DIR_VER;
            rect.bg_grad.stops[0].color = lv_color_hex(0x424242);
            rect.bg_grad.stops[1].color = lv_color_hex(0x262626);
            rect.border_width = 2;
            rect.border_color = lv_color_hex(0x5A5A5A);
            const lv_area_t card{x, y, static_cast<lv_coord_t>(x + 123), static_cast<lv_coord_t>(y + 95)};
            lv_draw_rect(&ctx, &rect, &card);
            // The 48 pixel picture is centred across the card: (124 - 48) / 2 = 38, and 38 to 85
            // inclusive is 48 columns.
            const lv_area_t icon{static_cast<lv_coord_t>(x + 38), static_cast<lv_coord_t>(y + 8),
                                 static_cast<lv_coord_t>(x + 85), static_cast<lv_coord_t>(y + 55)};
            // Angles are in tenths of a degree, so 450 is 45 degrees. The pivot is the picture's
            // middle, which keeps the turned icon in place, and the angle makes the last card take
            // the transformed drawing path.
            img.angle = static_cast<int16_t>(i == 5 ? 450 : 0);  // one spinner, turned
            img.pivot = lv_point_t{24, 24};
            lv_draw_img(&ctx, &img, &icon, i % 2 == 0 ? "S:/app/bench_icon_a.png" : "S:/app/bench_icon_b.png");
            label.font = large;
            label.align = LV_TEXT_ALIGN_CENTER;
            const lv_area_t name{x, static_cast<lv_coord_t>(y + 60), static_cast<lv_coord_t>(x + 123),
                                 static_cast<lv_coord_t>(y + 90)};
            lv_draw_label(&ctx, &label, &name, names[i * 2 + (i & 1)]);
        }
        label.font = small;
        label.align = LV_TEXT_ALIGN_LEFT;
        const lv_area_t text{8, 360, 263, 471};
        lv_draw_label(&ctx, &label, &text,
                      "The nozzle heats to 210°C before the print starts; the bed follows at 60°C. "
                      "喷嘴加热到210°C后开始打印，热床保持60°C。Remove the filament before you unload it.");
        lv_draw_line_dsc_t line;
        lv_draw_line_dsc_init(&line);
        line.color = lv_color_hex(0x5A5A5A);
        line.width = 2;
        line.dash_width = 6;
        line.dash_gap = 4;
        const lv_point_t a{8, 354}, b{263, 354};
        lv_draw_line(&ctx, &line, &a, &b);
        // The pixels must be complete before the turn reads them; without this step the panel
        // could receive an unfinished frame.
        cairo_flush();
        // The strides are in pixels and differ: 272 for the upright source rows, 480 for the panel
        // rows.
        lv_disp_rot270_copy(pixels.data(), SCREEN_W, area, panel.data(), SCREEN_H);
    }

    // Cairo writes its pixels once asked; the turn reads them.
    void cairo_flush()
    {
        // Closing the context finishes the pending drawing. Reopening it on the same buffer
        // readies it for the next frame and leaves one open context for the caller to close.
        lv_draw_ctx_deinit(&ctx);
        lv_draw_ctx_init(&ctx, pixels.data(), &area);
    }
};

void full_screen_refresh(benchmark::State& state)
{
    Screen screen;
    if (!screen.open()) {
        // The error ends this benchmark before its timing loop is entered; the others still run.
        state.SkipWithError("the fonts cannot be opened");
        return;
    }
    screen.draw();  // the glyphs and pictures cached, as after the first frame
    for (auto _ : state) {
        screen.draw();
        // Keeps the compiler from treating the turned pixels as unused and dropping work whose
        // result nobody reads.
        benchmark::DoNotOptimize(screen.panel.data());
    }
    lv_draw_ctx_deinit(&screen.ctx);
    lv_freetype_destroy();
}
BENCHMARK(full_screen_refresh)->Unit(benchmark::kMicrosecond);

// The same kind of screen as objects of the UI library on a 480 x 272 panel
// turned by 270 degrees, refreshed whole through the library's renderer.
struct ObjectScreen {
    // Room for a whole screen, so a full refresh need not be split into strips. The library
    // renders here; flush fills the framebuffer.
    std::vector<uint32_t> draw_buffer = std::vector<uint32_t>(SCREEN_W * SCREEN_H);
    std::vector<uint32_t> framebuffer = std::vector<uint32_t>(SCREEN_W * SCREEN_H);
    lv_disp_draw_buf_t draw_buf{};
    lv_disp_drv_t driver{};
    lv_disp_t* disp = nullptr;

    // Time stands still for the library, so no timer or animation falls due and each refresh has
    // the same work to do.
    static uint32_t tick() { return 0; }

    // As the display port copies: whole rows of the flushed panel area.
    static void flush(lv_disp_drv_t* drv, const lv_area_t* area, lv_color_t* colors)
    {
        ObjectScreen* self = static_cast<ObjectScreen*>(drv->user_data);
        // Reads the colours as 32-bit words, which needs a library built for 32-bit colour.
        const uint32_t* pixels = &colors->full;
        // The source rows are packed to the area's width, while the framebuffer's rows are 480
        // pixels apart. An area starting at x1 = 10, y1 = 2 is copied from framebuffer pixel 2 *
        // 480 + 10 = 970 onwards.
        const int w = area->x2 - area->x1 + 1;
        for (int y = area->y1; y <= area->y2; ++y, pixels += w)
            std::memcpy(&self->framebuffer[static_cast<size_t>(y) * SCREEN_H + area->x1], pixels,
                        static_cast<size_t>(w) * 4);
        // Hands the single draw buffer back to the library; without it the next refresh would wait
        // for a flush that never ends.
        lv_disp_flush_ready(drv);
    }

    // Starts the library, registers the display and builds the objects once. The display must be
    // registered before the active screen is asked for, since screens belong to a display. The
    // driver, the buffers and the fonts are held by pointer, so this object must not move and the
    // fonts must live until close.
    void open(const lv_font_t* small, const lv_font_t* large)
    {
        lv_tick_set_source(tick);
        lv_init();
        lv_draw_init();
        lv_disp_draw_buf_init(&draw_buf, draw_buffer.data(), nullptr, SCREEN_W * SCREEN_H);
        lv_disp_drv_init(&driver);
        // The resolution is the panel's own, 480 x 272. The rotation below makes the objects see
        // 272 x 480, so they use the same coordinates as Screen::draw.
        driver.hor_res = SCREEN_H;
        driver.ver_res = SCREEN_W;
        driver.draw_buf = &draw_buf;
        driver.flush_cb = flush;
        driver.sw_rotate = 1;
        driver.rotated = LV_DISP_ROT_270;
        driver.user_data = this;
        disp = lv_disp_drv_register(&driver);

        lv_obj_t* scr = lv_scr_act();
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
        // Font and text colour are inherited, so setting them on the screen serves the labels
        // below it; the card names override only the font.
        lv_obj_set_style_text_font(scr, small, 0);
        lv_obj_set_style_text_color(scr, lv_color_white(), 0);
        lv_obj_t* bar = box(scr, 0, 0, SCREEN_W, 36);
        lv_obj_set_style_bg_color(bar, lv_color_hex(0x1A2233), 0);
        lv_obj_t* status = lv_label_create(bar);
        lv_label_set_recolor(status, true);
        lv_label_set_text(status, "#ff8000 210/210°C#  #40a0ff 60/60°C#  打印中 42%");
        lv_obj_set_pos(status, 8, 8);

        static const char* const names[] = {"Print", "工具", "Settings", "预热", "Move", "调平"};
        for (int i = 0; i < 6; ++i) {
            lv_obj_t* card = box(scr, static_cast<lv_coord_t>(8 + (i % 2) * 132),
                                 static_cast<lv_coord_t>(44 + (i / 2) * 104), 124, 96);
            lv_obj_set_style_radius(card, 16, 0);
            lv_obj_set_style_bg_color(card, lv_color_hex(0x424242), 0);
            lv_obj_set_style_bg_grad_color(card, lv_color_hex(0x262626), 0);
            lv_obj_set_style_bg_grad_dir(card, LV_GRAD_DIR_VER, 0);
            lv_obj_set_style_border_width(card, 2, 0);
            lv_obj_set_style_border_color(card, lv_color_hex(0x5A5A5A), 0);
            lv_obj_t* icon = lv_img_create(card);
            lv_img_set_src(icon, i % 2 == 0 ? "S:/app/bench_icon_a.png" : "S:/app/bench_icon_b.png");
            lv_obj_set_pos(icon, 38, 8);
            if (i == 5)
                lv_img_set_angle(icon, 450);  // one spinner, turned
            lv_obj_t* name = lv_label_create(card);
            lv_obj_set_style_text_font(name, large, 0);
            lv_obj_set_style_text_align(name, LV_TEXT_ALIGN_CENTER, 0);
            // Centring needs a fixed width: a label left to size itself shrinks to its text and
            // has no room to centre in.
            lv_obj_set_width(name, 124);
            lv_obj_set_pos(name, 0, 60);
            // The static variant keeps the pointer instead of copying the text, which works
            // because the names are string literals.
            lv_label_set_text_static(name, names[i]);
        }
        lv_obj_t* text = lv_label_create(scr);
        lv_obj_set_pos(text, 8, 360);
        // A width of 256 covers x = 8 to 263, as the directly drawn paragraph does, and makes the
        // text wrap.
        lv_obj_set_width(text, 256);
        lv_label_set_text_static(text, "The nozzle heats to 210°C before the print starts; the bed follows at 60°C. "
                                       "喷嘴加热到210°C后开始打印，热床保持60°C。Remove the filament before you "
                                       "unload it.");
    }

    // Makes a bare rectangle. Removing the theme's styles also removes its background, so the
    // opacity has to be set again for the colour to show.
    static lv_obj_t* box(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
    {
        lv_obj_t* obj = lv_obj_create(parent);
        lv_obj_remove_style_all(obj);
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
        lv_obj_set_pos(obj, x, y);
        lv_obj_set_size(obj, w, h);
        return obj;
    }

    // An unchanged screen has nothing to redraw, so it is marked dirty as a whole first. The
    // refresh then runs at once, without waiting for the library's timer.
    void refresh()
    {
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(disp);
    }

    // Undoes open: the drawing layer before the library, and the tick source last. The borrowed
    // fonts must still exist here.
    void close()
    {
        lv_draw_deinit();
        lv_deinit();
        lv_tick_set_source(nullptr);
    }
};

void object_tree_refresh(benchmark::State& state)
{
    // Opened for its fonts; its own pixels are not drawn in this benchmark.
    Screen fonts;
    if (!fonts.open()) {
        state.SkipWithError("the fonts cannot be opened");
        return;
    }
    ObjectScreen screen;
    screen.open(fonts.small, fonts.large);
    screen.refresh();  // the glyphs and pictures cached, as after the first frame
    for (auto _ : state) {
        screen.refresh();
        benchmark::DoNotOptimize(screen.framebuffer.data());
    }
    screen.close();
    lv_draw_ctx_deinit(&fonts.ctx);
    lv_freetype_destroy();
}
BENCHMARK(object_tree_refresh)->Unit(benchmark::kMicrosecond);

// Measures just the turn that ends Screen::draw, on a flat picture and without fonts, so its share
// of the full refresh can be told apart.
void rotation_only(benchmark::State& state)
{
    std::vector<uint32_t> screen(SCREEN_W * SCREEN_H, 0xFF102030), panel(SCREEN_W * SCREEN_H);
    const lv_area_t whole{0, 0, SCREEN_W - 1, SCREEN_H - 1};
    for (auto _ : state) {
        lv_disp_rot270_copy(screen.data(), SCREEN_W, whole, panel.data(), SCREEN_H);
        benchmark::DoNotOptimize(panel.data());
    }
}
BENCHMARK(rotation_only)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // A device root of its own, laid out like a run root, removed at the end.
    char folder[] = "/tmp/ui-draw-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so the name has to be a writable array.
    if (::mkdtemp(folder) == nullptr)
        return 1;
    ::setenv("PRINTER_ROOT", folder, 1);
    // The order matters: the store is laid out first, and the icons are written only if that
    // succeeded.
    const bool laid_out = sim_lay_out_store(PRINTER_RESOURCES) && write_icon("/app/bench_icon_a.png", 0xFF20A0E0) &&
                          write_icon("/app/bench_icon_b.png", 0xC0E08020);
    // "--save-screen=FILE" writes the drawn screen as a PNG to look at;
    // "--save-object-screen=FILE" the screen of objects the refresh drew.
    const char* save = nullptr;
    bool objects = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--save-screen=", 14) == 0)
            save = argv[i] + 14;
        if (std::strncmp(argv[i], "--save-object-screen=", 21) == 0) {
            save = argv[i] + 21;
            objects = true;
        }
    }
    // Failure is assumed until a picture has been written or the benchmarks have run.
    int status = 1;
    if (laid_out && save != nullptr) {
        Screen screen;
        status = screen.open() ? 0 : 1;
        if (status == 0) {
            ObjectScreen tree;
            if (objects) {
                tree.open(screen.small, screen.large);
                tree.refresh();
            } else {
                screen.draw();
            }
            png_image image;
            std::memset(&image, 0, sizeof image);
            image.version = PNG_IMAGE_VERSION;
            image.width = SCREEN_W;
            image.height = SCREEN_H;
            image.format = PNG_FORMAT_BGRA;
            // Both choices are upright images with rows of 272 pixels, matching the PNG's size;
            // the panel and framebuffer copies are turned and would not fit it.
            const uint32_t* pixels = objects ? tree.draw_buffer.data() : screen.pixels.data();
            status = png_image_write_to_file(&image, save, 0, pixels, 0, nullptr) ? 0 : 1;
            // The tree goes before the context and the font library because its labels still point
            // to the fonts.
            if (objects)
                tree.close();
            lv_draw_ctx_deinit(&screen.ctx);
        }
        lv_freetype_destroy();
    } else if (laid_out) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        status = 0;
    } else {
        std::fprintf(stderr, "the bench's device root cannot be laid out in %s\n", folder);
    }
    // Taking an error code keeps a failed removal from throwing, so the exit status still tells
    // how the run went.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
