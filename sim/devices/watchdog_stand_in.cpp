/*
 * Keeps a watchdog's requests as lines of text in an ordinary file, which must be created before
 * it can be opened.
 */
#include "sim/devices/watchdog_stand_in.h"

#include "platform/device_path.h"
#include "platform/clock.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <linux/watchdog.h>
#include <unistd.h>

namespace {

// Moves to the end first, so earlier lines are kept wherever the descriptor stood. A partial write
// counts as a failure.
int append_line(int fd, const char* text)
{
    std::string line(text);
    ::lseek(fd, 0, SEEK_END);
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : -1;
}

} // namespace

bool sim_watchdog_create(const std::string& path)
{
    // Truncating drops the lines of an earlier run.
    std::ofstream out(device_path(path), std::ios::trunc);
    return static_cast<bool>(out);
}

int sim_watchdog_ioctl(int fd, unsigned long request, void* arg)
{
    char line[64];
    if (request == WDIOC_SETTIMEOUT) {
        std::snprintf(line, sizeof line, "timeout %d\n", *static_cast<int*>(arg));
        return append_line(fd, line);
    }
    if (request == WDIOC_KEEPALIVE) {
        std::snprintf(line, sizeof line, "keepalive %llu\n",
                      static_cast<unsigned long long>(qm_time_monotonic_ms()));
        return append_line(fd, line);
    }
    // The errno for a request the device does not know.
    errno = ENOTTY;
    return -1;
}
