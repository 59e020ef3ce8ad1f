#include "app/printer_host_thread.h"

#include "app/module_table.h"
#include "app/power_loss_hooks.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "platform/log.h"
#include "host/printer.h"
#include "net/bx_app.h"
#include "resonance/modules.h"
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

sem_t host_ready_semaphore;

namespace {

std::mutex printer_creation_mutex;
StartupSettings startup_settings;
bool start_failed = false;
std::atomic<bool> running{false};

} // namespace

const StartupSettings& host_startup_settings()
{
    return startup_settings;
}

bool host_start_failed()
{
    return start_failed;
}

bool host_running()
{
    return running.load();
}

bool build_printer_host(Printer& printer)
{
    use_printer_modules(printer);
    bx_app_watch_printer(printer);
    try {
        printer.setup();
        return true;
    } catch (const ConfigError& error) {
        report_config_error(error);
        return false;
    } catch (const std::exception& error) {
        // Any other failure while the host is built ends the start the same
        // way (message, log, status 1) instead of aborting the process.
        std::printf("%s\n", error.what());
        std::fflush(stdout);
        LOG_ERROR("printer", "%s\n", error.what());
        return false;
    }
}

void* printer_host_thread(void* /*unused*/)
{
    Printer* printer;
    {
        std::lock_guard<std::mutex> lock(printer_creation_mutex);
        printer = get_printer();
    }
    printer->bind_host_thread();
    if (!build_printer_host(*printer)) {
        // main ends the process when it sees the failure.
        start_failed = true;
        sem_post(&host_ready_semaphore);
        return nullptr;
    }

    ConfigFile factory_protected(ConfigFile::FACTORY_PROTECTED_CONFIG);
    factory_protected.read();
    startup_settings = read_startup_settings(*printer->configfile(), factory_protected);

    // Accelerometers under a shared-memory MCU are read over spidev by the
    // one sampler thread.
    start_accel_sampler_for(*printer);
    // The power-loss snapshots, when their module was built, have a writer of their own.
    start_break_save_writer(*printer);

    running.store(true);
    sem_post(&host_ready_semaphore);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (;;)
        printer->run_host_pass(monotonic_seconds());
    return nullptr;
}
