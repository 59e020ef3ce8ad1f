#include "sim/devices/screen_view.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "ui/lvgl/draw/lv_disp_rotation.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* FRAMEBUFFER = "/dev/fb0";
constexpr const char* TOUCH_PANEL = "/dev/input/event0";
constexpr int SCREEN_WIDTH = SIM_FB_YRES;   // 272
constexpr int SCREEN_HEIGHT = SIM_FB_XRES;  // 480
constexpr auto FRAME_TIME = std::chrono::milliseconds(33);
// How long the view sleeps between two looks for window events.
constexpr auto POLL_TIME = std::chrono::milliseconds(5);

volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int)
{
    stop_requested = 1;
}

int clamp(int value, int high)
{
    if (value < 0)
        return 0;
    return value > high ? high : value;
}

} // namespace

SimTouchSample SimViewPointer::at(int window_x, int window_y, int pressure) const
{
    // Floor division: a point left of or above the window is off the screen.
    auto screen = [&](int window, int high) {
        int point = window >= 0 ? window / scale_ : -1;
        return clamp(point, high);
    };
    lv_point_t point{static_cast<lv_coord_t>(screen(window_x, SCREEN_WIDTH - 1)),
                     static_cast<lv_coord_t>(screen(window_y, SCREEN_HEIGHT - 1))};
    lv_point_t panel = lv_disp_rot270_to_panel(point, SCREEN_HEIGHT);
    return SimTouchSample{panel.x, panel.y, pressure};
}

bool SimViewPointer::press(int window_x, int window_y, SimTouchSample* sample)
{
    if (pressed_)
        return move(window_x, window_y, sample);
    pressed_ = true;
    last_ = at(window_x, window_y, SIM_TOUCH_FINGER_PRESSURE);
    *sample = last_;
    return true;
}

bool SimViewPointer::move(int window_x, int window_y, SimTouchSample* sample)
{
    if (!pressed_)
        return false;
    SimTouchSample next = at(window_x, window_y, SIM_TOUCH_FINGER_PRESSURE);
    if (next.x == last_.x && next.y == last_.y)
        return false;
    last_ = next;
    *sample = last_;
    return true;
}

bool SimViewPointer::release(SimTouchSample* sample)
{
    if (!pressed_)
        return false;
    pressed_ = false;
    *sample = SimTouchSample{last_.x, last_.y, 0};
    return true;
}

bool sim_view_parse(int argc, char** argv, SimViewOptions* options, std::string* error)
{
    *options = SimViewOptions{};
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--scale" && i + 1 < argc) {
            char* end = nullptr;
            long scale = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || scale < 1 || scale > 4) {
                *error = std::string("--scale takes 1 to 4, not '") + argv[i] + "'";
                return false;
            }
            options->scale = static_cast<int>(scale);
            continue;
        }
        *error = "view takes only --scale N, not '" + word + "'";
        return false;
    }
    return true;
}

namespace {

// The window and what it shows; SDL's objects are released in the
// destructor, on every way out.
class ScreenWindow {
public:
    explicit ScreenWindow(int scale) : scale_(scale), pointer_(scale) {}

    ~ScreenWindow()
    {
        if (frame_ != nullptr)
            SDL_FreeSurface(frame_);
        if (window_ != nullptr)
            SDL_DestroyWindow(window_);
        if (video_)
            SDL_Quit();
    }

    ScreenWindow(const ScreenWindow&) = delete;
    ScreenWindow& operator=(const ScreenWindow&) = delete;

    // The first frame on the screen; false with a message.
    bool open()
    {
        framebuffer_ = device_path(FRAMEBUFFER);
        if (!sim_framebuffer_read_upright(framebuffer_, &pixels_)) {
            std::fprintf(stderr,
                         "sim-devices: no screen at %s (lay out the device root first: sim-devices layout)\n",
                         framebuffer_.c_str());
            return false;
        }
        // SIGINT and SIGTERM are this program's to handle: SDL's own handler
        // would turn them into a quit event only while events are read.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The window's pixels go to the display as they are (X shared
        // memory), not through an OpenGL renderer: nothing to scale or blend.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // The click that brings the window forward is a touch as well.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "sim-devices: cannot open a window: %s (is DISPLAY set to a running X server?)\n",
                         SDL_GetError());
            return false;
        }
        video_ = true;
        // Without a display SDL falls back on drivers that draw into memory:
        // a window nobody sees is no view.
        const std::string driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
        if (driver == "offscreen" || driver == "dummy") {
            std::fprintf(stderr,
                         "sim-devices: cannot open a window: no display (only SDL's %s driver started; is DISPLAY "
                         "set to a running X server?)\n",
                         driver.c_str());
            return false;
        }
        window_ = SDL_CreateWindow("printer screen", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   SCREEN_WIDTH * scale_, SCREEN_HEIGHT * scale_, 0);
        // The framebuffer's pixels are 0xAARRGGBB; the port leaves alpha 0 on
        // a fresh screen, so the alpha byte is ignored.
        if (window_ != nullptr)
            frame_ = SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), SCREEN_WIDTH, SCREEN_HEIGHT, 32,
                                                        SCREEN_WIDTH * 4, SDL_PIXELFORMAT_RGB888);
        if (window_ == nullptr || frame_ == nullptr) {
            std::fprintf(stderr, "sim-devices: cannot open a window: %s\n", SDL_GetError());
            return false;
        }
        SDL_SetSurfaceBlendMode(frame_, SDL_BLENDMODE_NONE);
        return show();
    }

    // Reads the framebuffer again and shows it; a screen that cannot be read
    // for a moment (the root laid out anew) keeps the last frame.
    bool show()
    {
        sim_framebuffer_read_upright(framebuffer_, &pixels_);
        SDL_Surface* target = SDL_GetWindowSurface(window_);
        if (target == nullptr) {
            std::fprintf(stderr, "sim-devices: the window has no surface: %s\n", SDL_GetError());
            return false;
        }
        int drawn = scale_ == 1 ? SDL_BlitSurface(frame_, nullptr, target, nullptr)
                                : SDL_BlitScaled(frame_, nullptr, target, nullptr);
        if (drawn != 0 || SDL_UpdateWindowSurface(window_) != 0) {
            std::fprintf(stderr, "sim-devices: cannot draw the window: %s\n", SDL_GetError());
            return false;
        }
        return true;
    }

    // One event: false when it ends the view (quit, or a failure with its
    // message).
    bool handle(const SDL_Event& event, bool* quit)
    {
        SimTouchSample sample{0, 0, 0};
        bool touched = false;
        switch (event.type) {
        case SDL_QUIT:
            *quit = true;
            return true;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT)
                touched = pointer_.press(event.button.x, event.button.y, &sample);
            break;
        case SDL_MOUSEMOTION:
            touched = pointer_.move(event.motion.x, event.motion.y, &sample);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT)
                touched = pointer_.release(&sample);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                touched = pointer_.release(&sample);
            break;
        default:
            break;
        }
        return !touched || append(sample);
    }

    // A finger still down when the window goes is lifted, so the interface
    // is not left pressed.
    bool lift()
    {
        SimTouchSample sample{0, 0, 0};
        return !pointer_.release(&sample) || append(sample);
    }

private:
    bool append(const SimTouchSample& sample)
    {
        if (sim_touch_append(TOUCH_PANEL, sample.x, sample.y, sample.pressure))
            return true;
        std::fprintf(stderr, "sim-devices: cannot write the touch script %s\n", device_path(TOUCH_PANEL).c_str());
        return false;
    }

    int scale_;
    SimViewPointer pointer_;
    std::string framebuffer_;
    std::vector<uint32_t> pixels_;
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Surface* frame_ = nullptr;
};

} // namespace

int sim_view_run(const SimViewOptions& options)
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    ScreenWindow window(options.scale);
    if (!window.open())
        return 1;
    std::printf("sim-devices view ready\n");
    std::fflush(stdout);

    // Events are polled, with a short sleep between looks, not waited for:
    // while SDL waits it answers every X event it reads by sending its own
    // window a wake-up over a second connection to the X server. When that
    // event was the close request, the window can be gone before a busy
    // server gets to the wake-up, and the BadWindow error it answers ends the
    // program with status 1 as it closes.
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_frame = Clock::now() + FRAME_TIME;
    bool quit = false;
    while (!quit && stop_requested == 0) {
        SDL_Event event;
        while (!quit && SDL_PollEvent(&event) != 0)
            if (!window.handle(event, &quit))
                return 1;
        if (quit)
            break;
        if (Clock::now() >= next_frame) {
            if (!window.show())
                return 1;
            next_frame = Clock::now() + FRAME_TIME;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - Clock::now());
        SDL_Delay(static_cast<Uint32>(std::max(std::chrono::milliseconds(0), std::min(wait, POLL_TIME)).count()));
    }
    return window.lift() ? 0 : 1;
}
