/*
 * Keeps the panel's pixels in a plain file and answers the framebuffer requests that describe it.
 * The sizes reported to the program, the size of the file and the reading back all come from the
 * same constants, so they must change together. Reading back turns the panel's landscape pixels
 * into the upright portrait picture, and the PNG writer builds on that and applies the backlight.
 */
#include "sim/devices/framebuffer_stand_in.h"

#include "sim/devices/display_debug_stand_in.h"

#include "platform/device_path.h"
#include "ui/lvgl/draw/lv_disp_rotation.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/fb.h>
#include <png.h>
#include <vector>

namespace {

// Atomic, so the count can be read while another thread is panning.
std::atomic<int> pans{0};

constexpr int BYTES_PER_PIXEL = 4;
constexpr int LINE_LENGTH = SIM_FB_XRES * BYTES_PER_PIXEL;
constexpr int SMEM_LEN = LINE_LENGTH * SIM_FB_YRES;

} // namespace

bool sim_framebuffer_create(const std::string& path)
{
    std::ofstream out(device_path(path), std::ios::binary | std::ios::trunc);
    // All zero bytes, so the alpha byte is 0 as well; the PNG writer does not depend on it.
    std::vector<char> black(SMEM_LEN, 0);
    out.write(black.data(), static_cast<std::streamsize>(black.size()));
    return static_cast<bool>(out);
}

int sim_framebuffer_ioctl(int /*fd*/, unsigned long request, void* arg)
{
    if (request == FBIOGET_FSCREENINFO) {
        auto* fix = static_cast<fb_fix_screeninfo*>(arg);
        std::memset(fix, 0, sizeof *fix);
        std::strncpy(fix->id, "sim-fb", sizeof fix->id - 1);
        fix->smem_len = SMEM_LEN;
        fix->line_length = LINE_LENGTH;
        fix->visual = FB_VISUAL_TRUECOLOR;
        return 0;
    }
    if (request == FBIOGET_VSCREENINFO) {
        auto* var = static_cast<fb_var_screeninfo*>(arg);
        std::memset(var, 0, sizeof *var);
        var->xres = var->xres_virtual = SIM_FB_XRES;
        var->yres = var->yres_virtual = SIM_FB_YRES;
        var->bits_per_pixel = 32;
        // Offset and length in bits: red lies in bits 16 to 23, with alpha above it and green and
        // blue below. The PNG writer's shifts rely on this order.
        var->red = {16, 8, 0};
        var->green = {8, 8, 0};
        var->blue = {0, 8, 0};
        var->transp = {24, 8, 0};
        return 0;
    }
    if (request == FBIOPAN_DISPLAY) {
        // Panning moves nothing, since the virtual size equals the visible one and there is no
        // second page to show; the call is only counted.
        ++pans;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int sim_framebuffer_pan_count()
{
    return pans.load();
}

// Takes a host path and opens it as it stands, unlike sim_framebuffer_create, which maps a device
// path into the root.
bool sim_framebuffer_read_upright(const std::string& framebuffer_file, std::vector<uint32_t>* upright)
{
    // The panel's pixels are kept per thread, so a viewer that refreshes many
    // times a second allocates only on its first pass.
    thread_local std::vector<uint32_t> panel;
    panel.resize(static_cast<size_t>(SIM_FB_XRES) * SIM_FB_YRES);
    std::ifstream in(framebuffer_file, std::ios::binary);
    in.read(reinterpret_cast<char*>(panel.data()), SMEM_LEN);
    // A file shorter than one full frame also ends here, and *upright is left untouched.
    if (!in)
        return false;
    // The interface draws the portrait screen and the flush turns it onto
    // the panel by the display's one mapping; reading it back takes the same
    // mapping, so the screenshot and the viewer show what a tap would hit.
    const int width = SIM_FB_YRES, height = SIM_FB_XRES;
    // Width and height swap: the portrait picture is as wide as the panel has lines.
    upright->resize(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            lv_point_t at = lv_disp_rot270_to_panel(lv_point_t{static_cast<lv_coord_t>(c), static_cast<lv_coord_t>(r)},
                                                    static_cast<lv_coord_t>(height));
            (*upright)[static_cast<size_t>(r) * width + c] = panel[static_cast<size_t>(at.y) * SIM_FB_XRES + at.x];
        }
    }
    return true;
}

bool sim_framebuffer_save_png(const std::string& framebuffer_file, const std::string& png_file)
{
    std::vector<uint32_t> upright;
    if (!sim_framebuffer_read_upright(framebuffer_file, &upright))
        return false;
    // A dark backlight shows nothing of what the panel holds.
    const bool lit = sim_display_backlight() > 0;
    const int width = SIM_FB_YRES, height = SIM_FB_XRES;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    // The fallback for a dark panel is opaque black, so the picture keeps its full size.
    for (size_t i = 0; i < upright.size(); ++i) {
        uint32_t argb = lit ? upright[i] : 0xFF000000u;
        uint8_t* out = &rgba[i * 4];
        // PNG wants the bytes in the order red, green, blue, alpha: 0x00112233 becomes 11 22 33
        // FF. Alpha is forced to full because the panel ignores it, and a stored 0 would make the
        // picture transparent.
        out[0] = static_cast<uint8_t>(argb >> 16);
        out[1] = static_cast<uint8_t>(argb >> 8);
        out[2] = static_cast<uint8_t>(argb);
        out[3] = 0xFF;
    }
    png_image image;
    // libpng's simplified interface needs the structure cleared and its version set before use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // The row stride of 0 tells libpng that the rows follow each other without gaps, as they do in
    // rgba.
    return png_image_write_to_file(&image, png_file.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}
