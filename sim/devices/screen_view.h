// `sim-devices view`: the simulated screen in a desktop window, upright and
// live, with the left mouse button for a finger. The window shows the
// framebuffer stand-in about 30 times a second; presses, drags and releases
// go into the touch panel's script as scripted taps do, so a person can use
// the printer with the mouse.
#pragma once

#include "sim/devices/touch_stand_in.h"

#include <string>

// The pressure of a finger's sample in the touch script (0 lifts it).
constexpr int SIM_TOUCH_FINGER_PRESSURE = 200;

// The left mouse button over the window as a finger on the panel: window
// points (the screen scaled by `scale`) become panel samples by the display's
// one mapping. Each call answers true with the sample to append to the touch
// script, false when the event touches nothing.
class SimViewPointer {
public:
    explicit SimViewPointer(int scale) : scale_(scale) {}

    // The button goes down (while down already, a move).
    bool press(int window_x, int window_y, SimTouchSample* sample);
    // The pointer moves: a sample while the button is down and the screen
    // point changed; the window's own pixels between screen points add none.
    bool move(int window_x, int window_y, SimTouchSample* sample);
    // The button comes up, or the window loses it (focus, close): the finger
    // lifts where it last was.
    bool release(SimTouchSample* sample);
    bool pressed() const { return pressed_; }

private:
    // The panel sample at a window point, clamped to the screen: a drag out
    // of the window holds the finger at the edge, as on the panel.
    SimTouchSample at(int window_x, int window_y, int pressure) const;

    int scale_;
    bool pressed_ = false;
    SimTouchSample last_{0, 0, 0};
};

struct SimViewOptions {
    int scale = 1;  // 1 to 4: window pixels per screen pixel
};

// Parses the words after "view" ("--scale N"); false with a message on error.
bool sim_view_parse(int argc, char** argv, SimViewOptions* options, std::string* error);

// Opens the window on the device root's screen and runs until the window is
// closed, SIGINT or SIGTERM: 0 then; 1 with a message on standard error when
// there is no display, no screen under the root or the touch script cannot
// be written. Prints "sim-devices view ready" once the first frame is shown.
int sim_view_run(const SimViewOptions& options);
