// Stand-in for the touch panel: scripted presses instead of the panel's input
// device. The script is a text file at "/dev/input/event0" under the device
// root; every line appended to it is one sample "x y pressure" in panel
// coordinates (pressure 0 is a release). Samples are taken in order, each once,
// from those appended after the panel was opened.
// A real panel reports at its scan rate, so a finger laid down and lifted
// never reach one read of the input together; the script can hold both (a
// mouse click of `sim-devices view` is two appends in a row), so a sample
// that lays or lifts the finger after a sample just taken waits for the next
// read: the reader, which takes samples until there is none, sees each press.
#pragma once

#include <string>

struct SimTouchSample {
    int x;
    int y;
    int pressure;
};

class SimTouchPanel {
public:
    // False when the script file does not exist (like a missing panel).
    bool open(const std::string& device_path);
    // The next sample not yet taken; false when there is none yet.
    bool read(SimTouchSample* sample);

private:
    std::string host_path_;
    long offset_ = 0;
    bool pressed_ = false;       // the state of the last sample taken
    bool took_last_call_ = false;  // the last call took a sample
};

// Appends a press (or release) to the script: for tests and local runs.
bool sim_touch_append(const std::string& device_path, int x, int y, int pressure);
