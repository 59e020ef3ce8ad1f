/*
 * Maps the Linux framebuffer and copies rendered pixels into it by two routes. ui_fbdev_flush
 * copies rows unturned, as the display driver's callback, while ui_fbdev_show_frame turns a whole
 * portrait image through ui_fbdev_blit_rotated and then pans the display to it. Both depend on the
 * mapping and screen sizes that ui_fbdev_init stores, and a null fb_memory marks the port as
 * unmapped. Device calls go through device_io().
 */
#include "ui/ui_fbdev.h"

#include "platform/device_io.h"
#include "ui/lvgl/draw/lv_disp_rotation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>

// 0, 1 and 2 select their own case in ui_fbdev_blit_rotated; any other value takes the 270-degree
// turn.
int ui_fbdev_rotation = 0;

namespace {

int fb_fd = -1;
fb_fix_screeninfo fix_info;
fb_var_screeninfo var_info;
uint32_t* fb_memory = nullptr;
int screen_width = 0;
int screen_height = 0;

int fb_ioctl(unsigned long request, void* arg)
{
    return device_io().ioctl(fb_fd, request, arg);
}

} // namespace

// fb_memory and the sizes are set only after every step has succeeded, so a failure leaves the
// port unmapped. A descriptor still open after a failure is closed by ui_fbdev_exit.
void ui_fbdev_init(int rotation)
{
    ui_fbdev_rotation = rotation;
    fb_fd = device_io().open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (fb_fd < 0) {
        std::perror("Error: cannot open framebuffer device");
        return;
    }
    if (fb_ioctl(FBIOGET_FSCREENINFO, &fix_info) != 0) {
        std::perror("Error reading fixed information");
        return;
    }
    if (fb_ioctl(FBIOGET_VSCREENINFO, &var_info) != 0) {
        std::perror("Error reading variable information");
        return;
    }
    // The interface renders 32-bit pixels and the flush converts nothing:
    // any other depth would garble the screen, so the port stays unmapped.
    if (var_info.bits_per_pixel != 32) {
        std::fprintf(stderr, "Error: framebuffer has %u bits per pixel; only 32 are supported\n",
                     var_info.bits_per_pixel);
        device_io().close(fb_fd);
        fb_fd = -1;
        return;
    }
    void* mapped = device_io().mmap(fix_info.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb_fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror("Error: failed to map framebuffer device to memory");
        return;
    }
    fb_memory = static_cast<uint32_t*>(mapped);
    screen_width = static_cast<int>(var_info.xres);
    screen_height = static_cast<int>(var_info.yres);
}

// Can be called after a failed init or twice, since each resource is tested and then reset. The
// unmapping needs the same smem_len as the mapping.
void ui_fbdev_exit()
{
    if (fb_memory != nullptr)
        device_io().munmap(fb_memory, fix_info.smem_len);
    fb_memory = nullptr;
    if (fb_fd >= 0)
        device_io().close(fb_fd);
    fb_fd = -1;
}

bool ui_fbdev_is_mapped()
{
    return fb_memory != nullptr;
}

// Either pointer may be null. Both sizes are 0 until the framebuffer has been mapped.
void ui_fbdev_get_sizes(int* width, int* height)
{
    if (width != nullptr)
        *width = screen_width;
    if (height != nullptr)
        *height = screen_height;
}

// The size is in bytes, not pixels, and the result is null when memory runs out.
uint32_t* ui_draw_buffer_alloc(size_t size)
{
    return static_cast<uint32_t*>(std::malloc(size));
}

void ui_draw_buffer_free(uint32_t** buffer)
{
    std::free(*buffer);
    *buffer = nullptr;
}

void ui_fbdev_flush(lv_disp_drv_t* driver, const lv_area_t* area, lv_color_t* colors)
{
    const uint32_t* pixels = &colors->full;
    // An area wholly off the screen must be caught before clipping: with x2 = -5 and x1 raised to
    // 0, the width would be -4 and wrap to a huge size_t.
    bool outside = area->x2 < 0 || area->y2 < 0 || area->x1 >= screen_width || area->y1 >= screen_height;
    if (fb_memory != nullptr && !outside) {
        int x1 = area->x1 < 0 ? 0 : area->x1;
        int y1 = area->y1 < 0 ? 0 : area->y1;
        int x2 = area->x2 > screen_width - 1 ? screen_width - 1 : area->x2;
        int y2 = area->y2 > screen_height - 1 ? screen_height - 1 : area->y2;
        size_t w = static_cast<size_t>(x2 - x1 + 1);
        for (int y = y1; y <= y2; ++y) {
            // line_length is in bytes, so it is divided by 4 to index 32-bit pixels. With 1920
            // bytes per line and no offsets, x = 10 and y = 2 give 10 + 960 = 970. The offsets
            // select the part of the memory being displayed.
            size_t index = static_cast<size_t>(x1 + static_cast<int>(var_info.xoffset)) +
                           static_cast<size_t>(y + static_cast<int>(var_info.yoffset)) * fix_info.line_length / 4;
            std::memcpy(fb_memory + index, pixels, w * 4);
            pixels += w;
        }
    }
    // Reported even when nothing was copied, because the library waits for it before using the
    // draw buffer again.
    lv_disp_flush_ready(driver);
}

void ui_fbdev_blit_rotated(uint32_t* framebuffer, uint32_t* second, const lv_area_t* area, const uint32_t* pixels)
{
    const int w = area->x2 - area->x1 + 1;  // 272 source columns
    const int h = area->y2 - area->y1 + 1;  // 480 source rows
    uint32_t* destinations[2] = {framebuffer, second};
    for (uint32_t* dest : destinations) {
        if (dest == nullptr)
            continue;
        // Destination rows are xres pixels apart; nothing lands off the screen.
        auto put = [&](int row, int col, int r, int c) {
            if (row < screen_height && col < screen_width)
                dest[static_cast<size_t>(row) * screen_width + col] = pixels[static_cast<size_t>(r) * w + c];
        };
        switch (ui_fbdev_rotation) {
        case 0:
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    put(r, c, r, c);
            break;
        case 1:
            // A quarter turn counterclockwise: the source's right column becomes the top row, so
            // destination (0, 0) takes row 0, column w - 1.
            for (int j = 0; j < w; ++j)
                for (int k = 0; k < h; ++k)
                    put(j, k, k, w - 1 - j);
            break;
        case 2:
            for (int j = 0; j < h; ++j)
                for (int k = 0; k < w; ++k)
                    put(j, k, h - 1 - j, w - 1 - k);
            break;
        default:
            // The interface's own turn: the screen's bottom-left pixel first.
            if (w <= screen_height && h <= screen_width) {
                lv_area_t whole{0, 0, static_cast<lv_coord_t>(w - 1), static_cast<lv_coord_t>(h - 1)};
                lv_disp_rot270_copy(pixels, w, whole, dest, screen_width);
                break;
            }
            for (int j = 0; j < w; ++j)
                for (int k = 0; k < h; ++k) {
                    lv_point_t panel = lv_disp_rot270_to_panel(
                        lv_point_t{static_cast<lv_coord_t>(j), static_cast<lv_coord_t>(h - 1 - k)},
                        static_cast<lv_coord_t>(h));
                    put(panel.y, panel.x, h - 1 - k, j);
                }
            break;
        }
    }
}

void ui_fbdev_show_frame(lv_disp_drv_t* driver, const lv_area_t* area, const uint32_t* pixels)
{
    if (fb_memory == nullptr)
        return;
    var_info.yoffset = 0;
    ui_fbdev_blit_rotated(fb_memory, nullptr, area, pixels);
    fb_ioctl(FBIOPAN_DISPLAY, &var_info);
    if (driver != nullptr)
        lv_disp_flush_ready(driver);
}
