#include "app/watchdog.h"

#include "platform/device_io.h"
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/watchdog.h>

namespace {

int watchdog_fd = -1;

int watchdog_ioctl(unsigned long request, void* arg)
{
    return device_io().ioctl(watchdog_fd, request, arg);
}

} // namespace

void open_watchdog(int /*unused*/)
{
    watchdog_fd = device_io().open("/dev/watchdog", O_WRONLY | O_CLOEXEC);
    if (watchdog_fd < 0) {
        std::fputs("Watchdog device not enabled.\n", stderr);
        std::fflush(stderr);
        // Write what the log holds and stop its writer, then end without
        // destroying what the platform services' tasks, still running, use.
        logger_deinit();
        std::fflush(stdout);
        std::_Exit(-1);
    }
    int timeout = 10;
    watchdog_ioctl(WDIOC_SETTIMEOUT, &timeout);
}

void watchdog_keepalive()
{
    if (watchdog_fd >= 0)
        watchdog_ioctl(WDIOC_KEEPALIVE, nullptr);
}
