// The print machine of ./run.sh laid out on a temporary device root, with
// mcu-sim and the printer program started beside it and driven through the
// operator channel, as a person at the printer would.
#pragma once

#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_line_run.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The print machine's extruder steps per millimetre: rotation_distance 32
// over 200 full steps of 16 microsteps.
inline constexpr double EXTRUDER_STEPS_PER_MM = 200.0 * 16 / 32;

// Base: ::testing::Test, or ::testing::TestWithParam<...> for a table.
template <typename Base>
class PrintMachineFixture : public Base {
protected:
    TempDeviceRoot root;
    std::unique_ptr<SimProcess> mcu;
    std::unique_ptr<SimProcess> printer;
    // Options of the printer program (a fixture of dormant modules adds its own).
    std::vector<std::string> printer_options;
    // Appended to the simulator's machine file when not empty.
    std::string sim_machine_extra;
    // (text, replacement) pairs applied to the laid-out printer configuration
    // (for an option of a section it already has; an appended section cannot
    // change those, the first value read wins). Each text must be there.
    std::vector<std::pair<std::string, std::string>> printer_config_replacements;

    // Lays the machine out with `extra` appended to its configuration, starts
    // the simulator (with `sim_options` besides its own) and the printer,
    // and waits until the MCU is ready.
    void start_machine(const std::string& extra = "", const std::vector<std::string>& sim_options = {})
    {
        ASSERT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
        ASSERT_TRUE(sim_lay_out_devices());
        ASSERT_TRUE(sim_lay_out_print_machine(SIM_RUN_FOLDER));
        for (const auto& replacement : printer_config_replacements) {
            std::string text = root.read_file("/user/printer_pelk.cfg");
            const size_t at = text.find(replacement.first);
            ASSERT_NE(at, std::string::npos) << replacement.first;
            root.write_file("/user/printer_pelk.cfg", text.replace(at, replacement.first.size(), replacement.second));
        }
        if (!extra.empty())
            root.write_file("/user/printer_pelk.cfg", root.read_file("/user/printer_pelk.cfg") + extra);
        if (!sim_machine_extra.empty())
            root.write_file("/user/mcu_sim.cfg", root.read_file("/user/mcu_sim.cfg") + sim_machine_extra);
        std::vector<std::string> options{"--root", root.host_path(), "--step-grace", TEST_STEP_GRACE};
        options.insert(options.end(), sim_options.begin(), sim_options.end());
        mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, options);
        ASSERT_TRUE(mcu->ready()) << mcu->output();
        printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, printer_options, "586 fdm start");
        ASSERT_TRUE(wait_until([] { return operator_request("status", 500).find("mcu=ready") != std::string::npos; },
                               120.0, 50))
            << printer->output();
        // The USB stick present at power-on is mounted by the printer's disk module.
        ASSERT_TRUE(wait_until(
            [this] { return root.read_file("/proc/mounts").find("/mnt/exUDISK") != std::string::npos; }, 60.0, 20))
            << root.read_file("/mnt/UDISK/log");
    }

    // What the printer and the simulator said, for a failed run.
    void TearDown() override
    {
        if (this->HasFailure())
            std::fprintf(stderr, "--- printer\n%s\n--- printer log\n%s\n--- mcu-sim\n%s\n",
                         printer != nullptr ? printer->output().c_str() : "", root.read_file("/mnt/UDISK/log").c_str(),
                         mcu != nullptr ? mcu->output().c_str() : "");
    }

    // A line run as `printer-operator gcode` runs it: the answer's lines.
    static std::vector<std::string> run(const std::string& line, double seconds = 60)
    {
        return operator_split_answer(operator_request("run " + line, static_cast<int>(seconds * 1000)));
    }
};
