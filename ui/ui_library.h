// The few calls the process entry makes on the UI library: start it, register
// the display and the touch input, and run its timers. This is a minimal
// library of our own: it drives the touch input and the display's flush, and
// decodes PNG files for the boot animation; it has no widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct UiArea {
    int x1, y1, x2, y2;
};

struct UiDisplayDriver;
using UiFlushCallback = void (*)(UiDisplayDriver* driver, const UiArea* area, const uint32_t* pixels);

struct UiDisplayDriver {
    int hor_res = 0;
    int ver_res = 0;
    uint32_t* draw_buffer = nullptr;
    size_t draw_buffer_pixels = 0;
    UiFlushCallback flush_cb = nullptr;
    bool sw_rotate = false;
    int rotated = 0;  // degrees
    bool flushing = false;
};

struct UiInputData {
    int x = 0;
    int y = 0;
    bool pressed = false;
};

struct UiInputDriver;
using UiInputReadCallback = void (*)(UiInputDriver* driver, UiInputData* data);

struct UiInputDriver {
    UiInputReadCallback read_cb = nullptr;
    UiDisplayDriver* display = nullptr;
    UiInputData last;
};

void ui_library_init();
void ui_library_register_display(UiDisplayDriver* driver);
void ui_library_register_input(UiInputDriver* driver);
// One run of the library's timers: reads the touch input.
void ui_library_timer_handler();
void ui_library_flush_ready(UiDisplayDriver* driver);
UiInputDriver* ui_library_input();

// Reads a file named with the drive letter "S:" (the root file system).
bool ui_png_load_file(const std::string& path, std::vector<uint8_t>* bytes);
// Decodes PNG bytes into 32-bit RGBA pixels.
bool ui_png_decode32(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* pixels, unsigned* width,
                     unsigned* height);
