#include "sim/devices/touch_stand_in.h"

#include "platform/device_path.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

bool SimTouchPanel::open(const std::string& path)
{
    struct stat st;
    host_path_ = device_path(path);
    pressed_ = false;
    took_last_call_ = false;
    if (::stat(host_path_.c_str(), &st) != 0)
        return false;
    // A panel reports only what happens once it is open: the samples of an
    // earlier run of the printer stay in the script but are not replayed.
    offset_ = static_cast<long>(st.st_size);
    return true;
}

bool SimTouchPanel::read(SimTouchSample* sample)
{
    bool took_before = took_last_call_;
    took_last_call_ = false;
    std::ifstream in(host_path_);
    if (!in)
        return false;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            return false;  // a line still being written
        SimTouchSample next;
        std::istringstream fields(line);
        if (!(fields >> next.x >> next.y >> next.pressure)) {
            offset_ = static_cast<long>(in.tellg());
            continue;
        }
        if ((next.pressure != 0) != pressed_ && took_before)
            return false;  // left for the next read
        offset_ = static_cast<long>(in.tellg());
        pressed_ = next.pressure != 0;
        took_last_call_ = true;
        *sample = next;
        return true;
    }
    return false;
}

bool sim_touch_append(const std::string& path, int x, int y, int pressure)
{
    std::ofstream out(device_path(path), std::ios::app);
    out << x << ' ' << y << ' ' << pressure << '\n';
    return static_cast<bool>(out);
}
