// ./run.sh stopped with Ctrl-C during a print, as a terminal stops its
// foreground job: SIGINT to run.sh's process group (the script and the
// printer; the simulator runs in a session of its own), ten times over on
// one device root. Each time the script ends with status 0 after the
// printer's own stop and "Stopped.", nothing crashed, and no program of the
// run is left. The script runs the programs of the test's own build
// (PRINTER_RUN_BUILD), linked into a scratch build folder, without building.
#include "sim/operator/operator_channel.h"
#include "tests/support/sim_process.h"
#include "tests/support/status_words.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A file of /proc as far as it reads. A process ending meanwhile fails the
// read (ESRCH), which std::ifstream's buffer turns into an exception: the
// other tests' processes come and go all the time.
std::string read_proc_file(const std::string& path)
{
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return content;
}

// The processes (not yet ended) whose command line or environment names
// `text`, other than this one.
std::vector<pid_t> processes_naming(const std::string& text)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (struct dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0 || pid == ::getpid())
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        std::istringstream status(read_proc_file(base + "/status"));
        std::string line;
        bool ended = false;
        while (std::getline(status, line))
            if (line.rfind("State:", 0) == 0)
                ended = line.find('Z') != std::string::npos;
        if (ended)
            continue;
        for (const char* part : {"/cmdline", "/environ"}) {
            if (read_proc_file(base + part).find(text) != std::string::npos) {
                found.push_back(pid);
                break;
            }
        }
    }
    ::closedir(proc);
    return found;
}

struct RunScriptProcessTest : ::testing::Test {
    TempDeviceRoot scratch;
    const std::string build = scratch.host_path() + "/build";
    std::string previous_run_build;
    bool had_run_build = false;

    RunScriptProcessTest()
    {
        const struct {
            const char* program;
            const char* in_build;
        } programs[] = {
            {PRINTER_EXECUTABLE, "/app/printer"},
            {MCU_SIM_PATH, "/sim/mcu-sim"},
            {PRINTER_OPERATOR, "/sim/operator/printer-operator"},
            {SIM_DEVICES_PATH, "/sim/devices/sim-devices"},
            {SIM_PICTURES_PATH, "/sim/pictures/sim-pictures"},
        };
        for (const auto& p : programs) {
            const std::filesystem::path link(build + p.in_build);
            std::filesystem::create_directories(link.parent_path());
            std::filesystem::create_symlink(p.program, link);
        }
        const char* run_build = std::getenv("PRINTER_RUN_BUILD");
        had_run_build = run_build != nullptr;
        if (had_run_build)
            previous_run_build = run_build;
        ::setenv("PRINTER_RUN_BUILD", build.c_str(), 1);
        // The operator channel of the run's printer (TempDeviceRoot puts
        // the variable back).
        ::setenv("PRINTER_ROOT", (build + "/run-root").c_str(), 1);
    }
    ~RunScriptProcessTest() override
    {
        if (had_run_build)
            ::setenv("PRINTER_RUN_BUILD", previous_run_build.c_str(), 1);
        else
            ::unsetenv("PRINTER_RUN_BUILD");
        // A failed run may have left its programs: none outlives the test.
        for (pid_t pid : processes_naming(build))
            ::kill(pid, SIGKILL);
    }
};

TEST_F(RunScriptProcessTest, CtrlCDuringAPrintStopsThePrinterThenTheSimulatorTenTimesOver)
{
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        SimProcess script(RUN_SCRIPT, {}, "device root", true);
        ASSERT_TRUE(script.ready()) << script.output();
        // A bound only: the first run lays the root out, on a loaded machine.
        ASSERT_TRUE(script.wait_for_output("The printer is running", 240)) << script.output();
        ASSERT_EQ(operator_request("files print /mnt/UDISK/small_part.gcode", 10000), "ok") << script.output();
        ASSERT_TRUE(wait_until([] { return status_word(operator_request("status", 2000), "print.state") == "1"; }, 60, 50))
            << operator_request("status", 2000);

        ASSERT_TRUE(script.signal_group(SIGINT));
        ASSERT_TRUE(script.wait_exit(60)) << script.output();
        const int status = script.stop();
        const std::string output = script.output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
        // The printer's own stop, on the terminal's SIGINT or on the SIGTERM
        // the script sends it right after (whichever it takes first).
        EXPECT_TRUE(output.find("SIGINT: stopping") != std::string::npos ||
                    output.find("SIGTERM: stopping") != std::string::npos)
            << output;
        EXPECT_NE(output.find("Stopped."), std::string::npos) << output;
        for (const char* fault : {"Bus error", "Segmentation fault", "Aborted", "AddressSanitizer", "runtime error",
                                  "did not stop", "The printer ended with status"})
            EXPECT_EQ(output.find(fault), std::string::npos) << fault << "\n" << output;
        const std::vector<pid_t> left = processes_naming(build);
        EXPECT_TRUE(left.empty()) << left.size() << " programs of the run left, the first " << left.front();
        std::ifstream sim_log(build + "/run-root/mcu-sim.log");
        const std::string sim((std::istreambuf_iterator<char>(sim_log)), std::istreambuf_iterator<char>());
        for (const char* fault : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
            EXPECT_EQ(sim.find(fault), std::string::npos) << fault << "\n" << sim;
    }
}

// A loaded machine can take many seconds to start the simulator. The printer
// opens the MCU's link devices once, as it starts, so the script starts it
// only once the simulator has published them: here a simulator that takes
// half a minute to start (longer than any start-up of the printer) still
// gives a printer that comes up with its MCU ready, where a printer started
// beside it would find no link and shut down ("mcu=failed").
TEST_F(RunScriptProcessTest, ASimulatorSlowToStartIsWaitedForBeforeThePrinterStarts)
{
    const std::string sim = build + "/sim/mcu-sim";
    std::filesystem::remove(sim);
    {
        std::ofstream slow(sim);
        slow << "#!/bin/sh\nsleep 30\nexec '" << MCU_SIM_PATH << "' \"$@\"\n";
    }
    std::filesystem::permissions(sim, std::filesystem::perms::owner_all);

    SimProcess script(RUN_SCRIPT, {}, "device root", true);
    ASSERT_TRUE(script.ready()) << script.output();
    ASSERT_TRUE(script.wait_for_output("The printer is running", 300)) << script.output();
    const std::string status = operator_request("status", 2000);
    EXPECT_EQ(status_word(status, "mcu"), "ready") << status << "\n" << script.output();
    EXPECT_EQ(status_word(status, "shutdown"), "0") << status;
    EXPECT_EQ(script.output().find("send emergency_stop cmd"), std::string::npos) << script.output();

    ASSERT_TRUE(script.signal_group(SIGINT));
    ASSERT_TRUE(script.wait_exit(60)) << script.output();
    const int exit_status = script.stop();
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << script.output();
}

} // namespace
