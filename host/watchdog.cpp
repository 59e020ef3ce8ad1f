#include "host/watchdog.h"

#include "host/log.h"
#include "platform/device_path.h"
#include "sim/devices/watchdog_stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int watchdog_fd = -1;

int watchdog_ioctl(unsigned long request, void* arg)
{
    if (device_root_is_simulated())
        return sim_watchdog_ioctl(watchdog_fd, request, arg);
    return ::ioctl(watchdog_fd, request, arg);
}

} // namespace

void open_watchdog(int /*unused*/)
{
    watchdog_fd = ::open(device_path("/dev/watchdog").c_str(), O_WRONLY | O_CLOEXEC);
    if (watchdog_fd < 0) {
        std::fputs("Watchdog device not enabled.\n", stderr);
        std::fflush(stderr);
        // The log writer task must not run on while exit closes the streams
        // under it: write what is buffered and stop it first.
        logger_deinit();
        std::exit(-1);
    }
    int timeout = 10;
    watchdog_ioctl(WDIOC_SETTIMEOUT, &timeout);
}

void watchdog_keepalive()
{
    if (watchdog_fd >= 0)
        watchdog_ioctl(WDIOC_KEEPALIVE, nullptr);
}
