// A small file printed by a whole printer host against the firmware
// simulator, started and watched through the operator channel as a person at
// the screen would: it homes, heats, extrudes over three layers and ends with
// "Done printing file"; the status answer shows it printing, its layers and
// its progress rising, then complete. A missing file and a file outside the
// storage roots end in the error state with nothing moved. A thread takes
// statistics snapshots in a tight loop all the while, as the screen and the
// cloud do (the thread sanitizer build checks it for data races).
#include "app/print_status_fields.h"
#include "host/command_queues.h"
#include "host/printer.h"
#include "jobs/modules.h"
#include "jobs/print_stats.h"
#include "platform/clock.h"
#include "sim/operator/operator_channel.h"
#include "tests/jobs/quick_sim_machine.h"
#include "tests/support/axes_sim_fixture.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const PART_FILE = "; a small test part\n"
                               "SET_PRINT_STATS_INFO TOTAL_LAYERS=3\n"
                               "G28\n"
                               "SET_HEATER_TEMPERATURE HEATER=extruder TARGET=50\n"
                               "TEMPERATURE_WAIT SENSOR=extruder MINIMUM=45\n"
                               "G1 X10 Y10 Z0.3 F3000\n"
                               ";AFTER_LAYER_CHANGE 1\n"
                               "G1 X14 Y10 E0.4 F1200\n"
                               "M400\n"
                               ";AFTER_LAYER_CHANGE 2\n"
                               "G1 X14 Y14 E0.8\n"
                               "M400\n"
                               ";AFTER_LAYER_CHANGE 3\n"
                               "G1 X10 Y14 E1.2\n"
                               "M400\n";

// The print.* fields of a status answer.
std::map<std::string, std::string> print_fields(const std::string& status)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(status);
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals != std::string::npos && word.compare(0, 6, "print.") == 0)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

struct FilePrintSimTest : AxesSimFixture {
    std::atomic<bool> watching{true};
    std::vector<std::map<std::string, std::string>> seen;
    std::thread watcher;
    std::thread snapshots;
    std::atomic<long> snapshot_count{0};

    ~FilePrintSimTest() override { stop_watching(); }

    void start_watching()
    {
        for (DeviceStatusField& field : print_status_fields(*printer))
            operator_status_add(field.first, field.second);
        watcher = std::thread([this] {
            while (watching.load()) {
                std::map<std::string, std::string> fields = print_fields(operator_request("status"));
                if (!fields.empty() && (seen.empty() || fields != seen.back()))
                    seen.push_back(fields);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        PrintStats* stats = find_print_stats(*printer);
        snapshots = std::thread([this, stats] {
            while (watching.load()) {
                PrintStatsInfo info = stats->get_status(monotonic_seconds());
                if (info.progress >= 0)
                    ++snapshot_count;
                // Thousands a second, without starving the host and link
                // threads of a small machine.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void stop_watching()
    {
        watching = false;
        if (watcher.joinable())
            watcher.join();
        if (snapshots.joinable())
            snapshots.join();
    }
    std::string state()
    {
        return print_fields(operator_request("status"))["print.state"];
    }
    std::vector<long long> machine_steps()
    {
        std::vector<long long> steps;
        for (const char* name : {"stepper_x", "stepper_y", "stepper_z", "extruder"})
            steps.push_back(machine(name).first);
        return steps;
    }
    // Sends one line through the operator channel and runs the host until
    // the print statistics reach the state.
    void print_until(const std::string& line, const std::string& until, double timeout)
    {
        ASSERT_EQ(operator_request("gcode " + line), "ok");
        ASSERT_TRUE(run_until([&] { return ui_command_queue.size() == 0 && state() == until; }, timeout))
            << "state " << state();
    }
};

TEST_F(FilePrintSimTest, SmallFilePrintsToTheEndAndBadFilesEndInError)
{
    std::string config = factory_config_with({{"[extruder]\n", "[extruder]\nmin_extrude_temp: 40\n"}});
    config += "\n[virtual_sdcard]\npath: /mnt/UDISK\n\n[save_variables]\n";
    start(config, QUICK_SIM_MACHINE);
    ASSERT_NE(find_virtual_sdcard(*printer), nullptr);
    sim.root.write_file("/mnt/UDISK/part.gcode", PART_FILE);
    start_watching();

    print_until("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode", "3", 120.0);
    gcode({"M104 S0"});
    std::vector<long long> after_print = machine_steps();
    stop_watching();

    std::vector<std::string> homing = sim.log.messages("homing");
    EXPECT_TRUE(homing.empty()) << ::testing::PrintToString(homing);
    std::vector<std::string> replies = sim.log.messages("gcode");
    EXPECT_NE(std::find(replies.begin(), replies.end(), "Info:Done printing file\n"), replies.end());
    EXPECT_GT(after_print[3], 0) << "the extruder never stepped";
    EXPECT_FALSE(printer->is_shutdown()) << printer->shutdown_reason();
    EXPECT_GT(snapshot_count.load(), 0);

    // Printing with its layers and rising progress, then complete.
    ASSERT_FALSE(seen.empty());
    std::vector<std::string> layers;
    int last_progress = -1;
    int progress_steps = 0;
    for (const auto& fields : seen) {
        if (fields.at("print.state") != "1")
            continue;
        int progress = std::stoi(fields.at("print.progress"));
        EXPECT_GE(progress, last_progress);
        if (progress > last_progress)
            ++progress_steps;
        last_progress = progress;
        if (layers.empty() || layers.back() != fields.at("print.layer"))
            layers.push_back(fields.at("print.layer"));
    }
    EXPECT_GE(progress_steps, 3) << "progress did not rise";
    for (const char* layer : {"1/3", "2/3", "3/3"})
        EXPECT_NE(std::find(layers.begin(), layers.end(), layer), layers.end()) << layer;
    EXPECT_EQ(seen.back().at("print.state"), "3");
    EXPECT_EQ(seen.back().at("print.file"), "part.gcode");
    EXPECT_NE(seen.back().at("print.filament_used"), "0.00");

    // Neither a missing file nor one outside the roots moves anything.
    sim.root.write_file("/user/notes.gcode", "G1 X100\n");
    for (const std::string& path : {std::string("/mnt/UDISK/none.gcode"), std::string("/user/notes.gcode"),
                                    std::string("/mnt/UDISK/../../user/notes.gcode")}) {
        SCOPED_TRACE(path);
        print_until("SDCARD_PRINT_FILE FILENAME=" + path, "5", 30.0);
        EXPECT_EQ(machine_steps(), after_print);
        EXPECT_NE(print_fields(operator_request("status"))["print.message"], "");
    }
}

// A file with lines the machine cannot do: an axis not homed, an extrusion
// below the nozzle's minimum temperature. The print goes on past them, as a
// printer does, runs to the end of its file (the last move is made), and
// ends in error with what the first refusal said, never complete.
TEST_F(FilePrintSimTest, AFileWithMovesTheMachineRefusesRunsToItsEndAndEndsInError)
{
    struct Case {
        const char* name;
        const char* file;
        const char* message;
        double x_at_end;  // the carriage at the last line's X (its switch 0.3 mm off): the file ran to its end
    };
    const Case cases[] = {
        {"not homed", "G1 X12 Y10 F3000\nG1 X14 Y10 F3000\n", "Must home axis first: 12 10 0 0", -1.0},
        {"too cold to extrude",
         "G28\nG1 X10 Y10 Z1 F3000\nG1 X12 E2 F600\nG1 X16 F3000\nM400\n",
         "Extrude below minimum temp See the 'min_extrude_temp' config option for details", 16.3},
    };
    start(factory_config_with({}) + "\n[virtual_sdcard]\npath: /mnt/UDISK\n\n[save_variables]\n", QUICK_SIM_MACHINE);
    start_watching();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.root.write_file("/mnt/UDISK/refused.gcode", c.file);
        print_until("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/refused.gcode", "5", 120.0);
        EXPECT_EQ(find_print_stats(*printer)->get_status(monotonic_seconds()).message, c.message);
        std::vector<std::string> replies = sim.log.messages("gcode");
        EXPECT_NE(std::find(replies.begin(), replies.end(), "Info:Done printing file\n"), replies.end());
        if (c.x_at_end >= 0) {
            EXPECT_NEAR(machine("stepper_x").second, c.x_at_end, 0.01);
        }
        EXPECT_FALSE(printer->is_shutdown()) << printer->shutdown_reason();
    }
    stop_watching();
}

} // namespace
