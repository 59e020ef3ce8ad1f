// Stand-in for the display's framebuffer "/dev/fb0": a 480 x 272 landscape
// panel of 32-bit pixels kept in a file under the device root, which the
// display port maps like the real device. It answers the screen-information
// and pan requests the port makes, and can save the screen as a PNG as the
// user sees it (272 x 480 portrait).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int SIM_FB_XRES = 480;
constexpr int SIM_FB_YRES = 272;

// Creates the device file (black screen) at a device path.
bool sim_framebuffer_create(const std::string& device_path);

// Answers FBIOGET_FSCREENINFO, FBIOGET_VSCREENINFO and FBIOPAN_DISPLAY on a
// descriptor of the device file; -1 (ENOTTY) for anything else.
int sim_framebuffer_ioctl(int fd, unsigned long request, void* arg);

// Number of pans since the process started.
int sim_framebuffer_pan_count();

// The screen as the user sees it: the framebuffer file (host path) turned
// upright into SIM_FB_YRES x SIM_FB_XRES (272 x 480) pixels 0xAARRGGBB, row
// by row; false when the file cannot be read whole. `upright` keeps its
// storage from one call to the next, so a viewer that refreshes allocates
// once.
bool sim_framebuffer_read_upright(const std::string& framebuffer_file, std::vector<uint32_t>* upright);

// Saves the framebuffer file (host path) as a portrait PNG; false on failure.
bool sim_framebuffer_save_png(const std::string& framebuffer_file, const std::string& png_file);
