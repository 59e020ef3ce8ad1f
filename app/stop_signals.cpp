#include "app/stop_signals.h"

#include "app/printer_host_thread.h"

#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "platform/clock.h"
#include "platform/durable_file_writer.h"
#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// The longest the heaters may take to be off at the MCU: the stop ends
// within a second.
constexpr double HEATERS_OFF_BOUND = 0.8;

int stop_pipe[2] = {-1, -1};

// Only what a signal handler may do: hand the signal to the watcher.
void on_stop_signal(int signal_number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (::write(stop_pipe[1], &byte, 1) < 0) {
        // The pipe is full of earlier stops: the watcher is stopping already.
    }
    errno = saved;
}

// Switches every heater off at the MCU and returns the print time by which
// the last one is off (0 when none heats, or the MCU cannot take commands).
double switch_heaters_off(Printer& printer, double now)
{
    PrinterHeaters* heaters = find_heaters(printer);
    // A shut-down MCU holds its heaters off already and takes no commands.
    if (heaters == nullptr || printer.shutdown_pending_or_entered())
        return 0.0;
    return heaters->switch_all_off_now(now);
}

[[noreturn]] void stop_cleanly(int signal_number)
{
    const double start = monotonic_seconds();
    const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    LOG_INFO("main", "%s: stopping\n", name);
    std::printf("%s: stopping\n", name);
    std::fflush(stdout);
    if (host_running()) {
        Printer& printer = *get_printer();
        const double off_by = switch_heaters_off(printer, start);
        MCU* mcu = find_mcu(printer);
        // Until the MCU's clock has passed the off duties (they have reached
        // it), within the bound.
        while (off_by > 0.0 && mcu != nullptr && monotonic_seconds() - start < HEATERS_OFF_BOUND &&
               mcu->print_time_at_host_time(monotonic_seconds()) < off_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        LOG_INFO("main", "heaters off\n");
    }
    // The files handed to the writer thread reach storage before the end.
    durable_writes_settle();
    logger_deinit();
    std::fflush(stdout);
    std::fflush(stderr);
    // Without static destructors: the other threads still run and use them.
    std::_Exit(0);
}

void watch_stop_signals()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(stop_pipe[0], &byte, 1);
        if (n == 1)
            stop_cleanly(byte);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

} // namespace

void start_stop_signal_watch()
{
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
        std::perror("stop signals: pipe");
        return;
    }
    ::fcntl(stop_pipe[1], F_SETFL, ::fcntl(stop_pipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::thread(watch_stop_signals).detach();
}
