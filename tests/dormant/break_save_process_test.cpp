// The power-loss snapshots of the printer program, built through the dormant
// table (--dormant-modules), against the firmware simulator: the slot files
// of a print, a pause and a cancel, and a print whose printer is killed and
// that resumes after both programs start again.
#include "dormant/break_save.h"

#include "host/config_file.h"
#include "tests/app/print_machine_fixture.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/steps_answer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const char* const PRINT_FILE = "/mnt/UDISK/small_part.gcode";
const char* const PREFIX = "/mnt/UDISK/";
const int SLOTS = 3;
const char* const SECTION = "\n[break_save]\nbreak_save_path: /mnt/UDISK/\nsave_files_num: 3\n";

// The filament a G-code text moves from its start, with E at `e` there:
// absolute extrusion with its resets, and relative extrusion after M83.
double file_extrusion(const std::string& text, double e)
{
    std::istringstream lines(text);
    std::string line;
    bool relative = false;
    double total = 0.0;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        std::string command, word;
        words >> command;
        if (command == "M83" || command == "M82") {
            relative = command == "M83";
            continue;
        }
        if (command != "G0" && command != "G1" && command != "G92")
            continue;
        while (words >> word) {
            if (word[0] != 'E')
                continue;
            double value = std::atof(word.c_str() + 1);
            if (command == "G92") {
                e = value;
            } else if (relative) {
                total += value;
            } else {
                total += value - e;
                e = value;
            }
        }
    }
    return total;
}

struct BreakSaveProcessTest : PrintMachineFixture<::testing::Test> {
    void SetUp() override
    {
        printer_options = {"--dormant-modules"};
        start_machine(SECTION);
    }
    std::string slot(int index) const { return break_save_file_name(PREFIX, index); }
    bool any_slot() const
    {
        for (int i = 0; i < SLOTS; ++i)
            if (access(root.path(slot(i)).c_str(), F_OK) == 0)
                return true;
        return false;
    }
    ConfigFile read(int index) const
    {
        ConfigFile file(slot(index));
        file.read();
        return file;
    }
    // The slot written last (by the writer's clock), -1 when none.
    int newest() const
    {
        int best = -1;
        double latest = 0.0;
        for (int i = 0; i < SLOTS; ++i) {
            double time = read(i).read_float("generic", "Write_File_monotonic", 0.0);
            if (time > latest) {
                latest = time;
                best = i;
            }
        }
        return best;
    }
    // True once the newest snapshot is past this byte of the print file.
    bool printed_past(long long offset) const
    {
        int index = newest();
        return index >= 0 && read(index).read_int("virtual_sd_stats", "file_position", 0) > offset;
    }
    static std::string status() { return operator_request("status"); }
    static bool print_state(int state)
    {
        return status().find("print.state=" + std::to_string(state) + " ") != std::string::npos;
    }
};

TEST_F(BreakSaveProcessTest, PrintWritesSlotsPauseWritesFullThenStopAndCancelLeavesNone)
{
    EXPECT_TRUE(printer->wait_for_output("BreakSave m_break_save_path:  /mnt/UDISK/", 10)) << printer->output();
    ASSERT_EQ(operator_request(std::string("files print ") + PRINT_FILE), "ok");
    ASSERT_TRUE(wait_until([this] { return printed_past(4000); }, 120.0, 20));
    EXPECT_EQ(read(newest()).read_string("virtual_sd_stats", "file_path", ""), PRINT_FILE);
    EXPECT_TRUE(read(newest()).has_section("tool_head_status"));
    EXPECT_TRUE(read(newest()).has_section("extruder"));

    std::vector<std::string> answer = run("PAUSE");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "ok");
    ASSERT_TRUE(wait_until([this] {
        int index = newest();
        return index >= 0 && read(index).read_string("generic", "save_reason", "") == "cmd_PAUSE_end";
    }));
    ConfigFile stop = read(newest());
    bool full_seen = false;
    for (int i = 0; i < SLOTS; ++i)
        if (read(i).read_string("generic", "save_reason", "") == "cmd_PAUSE_start") {
            full_seen = true;
            EXPECT_FALSE(read(i).has_option("gcode_status", "base_position_z_stop"));
            EXPECT_EQ(read(i).read_string("gcode_status", "base_position_z", "a"),
                      stop.read_string("gcode_status", "base_position_z", "b"));
        }
    EXPECT_TRUE(full_seen);
    // The pause lifted the nozzle 10 mm over where the print stood.
    EXPECT_NEAR(stop.read_float("gcode_status", "base_position_z_stop", 0.0),
                stop.read_float("gcode_status", "base_position_z", 0.0) + 10.0, 1e-3);

    answer = run("CANCEL_PRINT", 120);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "ok");
    EXPECT_FALSE(any_slot());
    run("M400");
    EXPECT_FALSE(any_slot()) << "a capture was written after the cancel";
}

TEST_F(BreakSaveProcessTest, AFinishedPrintLeavesNoSlot)
{
    ASSERT_EQ(operator_request(std::string("files print ") + PRINT_FILE), "ok");
    ASSERT_TRUE(wait_until([] { return print_state(3); }, 180.0, 50)) << status();
    run("M400");
    EXPECT_FALSE(any_slot());
}

TEST_F(BreakSaveProcessTest, KilledPrintResumesFromItsSnapshotAfterARestart)
{
    ASSERT_EQ(operator_request(std::string("files print ") + PRINT_FILE), "ok");
    // Into the second layer: the start code, the purge and a layer are done.
    ASSERT_TRUE(wait_until([this] { return printed_past(6000); }, 180.0, 20));
    printer->send_signal(SIGKILL);
    printer.reset();
    mcu.reset();

    // What the restart must find: the newest snapshot of the print.
    int chosen = newest();
    ASSERT_GE(chosen, 0);
    ConfigFile snapshot = read(chosen);
    const int position = snapshot.read_int("virtual_sd_stats", "file_position", 0);
    const double e = snapshot.read_float("gcode_status", "base_position_e", 0.0);
    const int bed = static_cast<int>(snapshot.read_float("heater_bed", "target_temp", 0.0));
    const int nozzle = static_cast<int>(snapshot.read_float("extruder", "target_temp", 0.0));
    ASSERT_GT(position, 6000);
    ASSERT_GT(nozzle, 0);

    mcu = std::make_unique<SimProcess>(
        MCU_SIM_PATH, std::vector<std::string>{"--root", root.host_path(), "--step-grace", TEST_STEP_GRACE});
    ASSERT_TRUE(mcu->ready()) << mcu->output();
    printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, printer_options, "586 fdm start");
    ASSERT_TRUE(wait_until([] { return status().find("mcu=ready") != std::string::npos; }, 120.0, 50))
        << printer->output();
    EXPECT_TRUE(printer->wait_for_output("load_variables from  " + slot(chosen), 10.0)) << printer->output();

    ASSERT_EQ(operator_request(std::string("files print ") + PRINT_FILE), "ok");
    EXPECT_TRUE(printer->wait_for_output("cmd_SDCARD_PRINT_FILE_from_break m_file_position:" +
                                             std::to_string(position),
                                         30.0))
        << printer->output();
    // Both heaters are set at the saved targets before the waits.
    const std::string targets[] = {"heater_bed.target=" + std::to_string(bed) + ".0",
                                   "extruder.target=" + std::to_string(nozzle) + ".0"};
    EXPECT_TRUE(wait_until(
        [&] {
            std::string now = status();
            return now.find(targets[0]) != std::string::npos && now.find(targets[1]) != std::string::npos;
        },
        60.0, 20))
        << status();
    EXPECT_TRUE(printer->wait_for_output("STOP_RESUME", 120.0)) << printer->output();
    ASSERT_TRUE(wait_until([] { return print_state(3); }, 240.0, 50)) << status();
    run("M400");
    EXPECT_FALSE(any_slot());

    // The extruder moved exactly what the file moves from the saved position.
    const std::string text = root.read_file(PRINT_FILE);
    const double expected = file_extrusion(text.substr(static_cast<size_t>(position)), e);
    // The simulator counts the extruder's steps (32 mm a turn of 3200 steps);
    // the count follows the direction pin, so its size is compared.
    const double step = 32.0 / 3200;
    const long long steps = parse_steps_answer(operator_request("poke steps extruder")).first;
    EXPECT_NEAR(static_cast<double>(std::llabs(steps)), expected / step, 1.5)
        << "from byte " << position << " with E at " << e << ": " << expected << " mm";
}

TEST(BreakSaveFileExtrusion, CountsAbsoluteResetsAndRelativeMoves)
{
    struct Case {
        const char* text;
        double e;
        double total;
    };
    for (const Case& c : {Case{"G1 X1 E2\nG1 E3.5\n", 1.0, 2.5}, Case{"G92 E0\nG1 E1 ; c E9\n", 4.0, 1.0},
                          Case{"M83\nG1 E-2\nG1 E2.5\n", 0.0, 0.5}, Case{"G28\nM104 S200\n", 0.0, 0.0}})
        EXPECT_DOUBLE_EQ(file_extrusion(c.text, c.e), c.total) << c.text;
}

} // namespace
