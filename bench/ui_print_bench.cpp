// The interface of a running printer during a print: the printer program and
// the firmware simulator on a temporary device root laid out as ./run.sh lays
// it, the small part printed from the internal store, and meanwhile the
// screen switched between two pages every 200 ms so that the whole screen is
// drawn again and again. It reports the time of the interface loop's passes
// (as the printer measures them: the screens' update and the library's
// timers, the refresh among them), the time of the passes that put a whole
// screen on the panel, and the printer's resident memory with the interface
// (at rest before the print, the most seen during it, and the kernel's
// high-water mark). A plain program: build it in a Release build and run it
// on an otherwise idle machine; the figures are this machine's, not the
// device's.
#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

constexpr const char* PRINT_FILE = "/mnt/UDISK/small_part.gcode";
constexpr const char* PAGES[2] = {"language", "main"};

std::map<std::string, std::string> status()
{
    std::map<std::string, std::string> fields;
    std::istringstream words(operator_request("status", 2000));
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

double number(const std::map<std::string, std::string>& fields, const std::string& key)
{
    auto found = fields.find(key);
    return found == fields.end() ? 0.0 : std::atof(found->second.c_str());
}

// A line of /proc/PID/status in kB ("VmRSS", "VmHWM"); 0 when unknown.
long memory_kb(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::atol(line.c_str() + key.size() + 1);
    return 0;
}

int fail(const char* what, SimProcess* printer)
{
    std::fprintf(stderr, "ui_print_bench: %s\n", what);
    if (printer != nullptr)
        std::fprintf(stderr, "--- printer\n%s\n", printer->output().c_str());
    return 1;
}

} // namespace

int main()
{
    TempDeviceRoot root;
    if (!sim_lay_out_store(PRINTER_RESOURCES) || !sim_lay_out_devices() || !sim_lay_out_print_machine(SIM_RUN_FOLDER))
        return fail("cannot lay out the device root", nullptr);
    SimProcess mcu(MCU_SIM_PATH, {"--root", root.host_path(), "--step-grace", "0.5"});
    if (!mcu.ready())
        return fail("mcu-sim did not start", nullptr);
    SimProcess printer(PRINTER_EXECUTABLE, {}, "586 fdm start");
    if (!printer.ready())
        return fail("the printer did not start", &printer);
    if (!wait_until(
            [] {
                std::map<std::string, std::string> s = status();
                return s["mcu"] == "ready" && s["screen"] == "main" && number(s, "ui.passes") > 0;
            },
            120, 50))
        return fail("the printer did not reach its UI loop with a ready MCU", &printer);

    long rest_kb = memory_kb(printer.pid(), "VmRSS");
    std::map<std::string, std::string> before = status();
    if (operator_request(std::string("files print ") + PRINT_FILE, 10000) != "ok")
        return fail("the print did not start", &printer);

    long peak_kb = rest_kb;
    int shown = 0;
    bool started = false, ended = false;
    wait_until(
        [&] {
            operator_request(std::string("ui show ") + PAGES[shown++ % 2], 2000);
            long now_kb = memory_kb(printer.pid(), "VmRSS");
            if (now_kb > peak_kb)
                peak_kb = now_kb;
            std::string state = status()["print.state"];
            started = started || state == "1";
            ended = started && state != "1";
            return ended;
        },
        600, 200);
    std::map<std::string, std::string> after = status();
    long high_water_kb = memory_kb(printer.pid(), "VmHWM");
    if (!ended)
        return fail("the print did not end within 10 minutes", &printer);
    if (after["print.state"] != "3")
        return fail("the print did not complete", &printer);

    double passes = number(after, "ui.passes") - number(before, "ui.passes");
    double pass_us = number(after, "ui.pass_us_total") - number(before, "ui.pass_us_total");
    double refreshes = number(after, "ui.full_refreshes") - number(before, "ui.full_refreshes");
    double refresh_us = number(after, "ui.full_refresh_us_total") - number(before, "ui.full_refresh_us_total");
    std::printf("print of %s with %d page switches\n", PRINT_FILE, shown);
    std::printf("UI passes during the print      %8.0f, mean %8.1f us (max of the whole run %.0f us)\n", passes,
                passes > 0 ? pass_us / passes : 0.0, number(after, "ui.pass_us_max"));
    std::printf("full-screen refresh passes      %8.0f, mean %8.1f us (max of the whole run %.0f us)\n", refreshes,
                refreshes > 0 ? refresh_us / refreshes : 0.0, number(after, "ui.full_refresh_us_max"));
    std::printf("printer resident memory         at rest %ld kB, during the print up to %ld kB, high-water %ld kB\n",
                rest_kb, peak_kb, high_water_kb);
    return 0;
}
