// Stand-in for the touch panel: scripted presses instead of the panel's input
// device. The script is a text file at "/dev/input/event0" under the device
// root; every line appended to it is one sample "x y pressure" in panel
// coordinates (pressure 0 is a release). Samples are taken in order, each once.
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
};

// Appends a press (or release) to the script: for tests and local runs.
bool sim_touch_append(const std::string& device_path, int x, int y, int pressure);
