// Pause, resume, cancel and the filament change of a small file printed by a
// whole printer host against the firmware simulator, started and steered
// through the operator channel as a person at the screen would. A pause
// stops the file between two lines, retracts and lifts the nozzle and runs no
// file line until RESUME, which brings the nozzle back and lets the print end
// where an unpaused one ends. A filament change sounds its alarm and the next
// RESUME reloads; a cancel of a paused print leaves the heaters off, the
// motors off and X and Y homed, and the cancelled file never starts again.
#include "host/printer.h"
#include "jobs/modules.h"
#include "jobs/pause_resume.h"
#include "jobs/print_stats.h"
#include "jobs/virtual_sd.h"
#include "mcu/modules.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "tests/jobs/quick_sim_machine.h"
#include "tests/support/axes_sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two slow moves, each followed by M400: a command sent while one of them
// runs is taken right after its M400.
const char* const FIRST_SLOW = "G1 X14 Y14 E0.8 F240\n";
const char* const SECOND_SLOW = "G1 X10 Y14 E1.2 F240\n";
// The printer is homed before (once for every print of a test).
const std::string PAUSE_PART_FILE = std::string("G92 E0\n"
                                           "SET_HEATER_TEMPERATURE HEATER=extruder TARGET=50\n"
                                           "TEMPERATURE_WAIT SENSOR=extruder MINIMUM=45\n"
                                           "G1 X10 Y10 Z0.3 F3000\n"
                                           "G1 X14 Y10 E0.4 F1200\n") +
                               FIRST_SLOW + "M400\n" + SECOND_SLOW + "M400\n" +
                               "G1 X10 Y10 E1.6 F1200\n"
                               "M400\n";
const char* const STEPPERS[] = {"stepper_x", "stepper_y", "stepper_z", "extruder"};

// The offset in the file just after the given line.
int64_t offset_after(const std::string& line)
{
    return static_cast<int64_t>(PAUSE_PART_FILE.find(line) + line.size());
}

struct PauseResumeSimTest : AxesSimFixture {
    PauseResume* pause = nullptr;
    VirtualSD* sd = nullptr;
    PrintStats* stats = nullptr;
    DSP_motor* extruder = nullptr;
    std::vector<int> codes;
    std::vector<PrintState> states;
    // The commanded position at each listener call.
    std::vector<std::vector<double>> positions;
    struct Alarm {
        int type, ticks, repeats;
    };
    std::vector<Alarm> alarms;
    std::vector<std::thread> senders;

    ~PauseResumeSimTest() override
    {
        for (std::thread& sender : senders)
            sender.join();
        PauseResume::clear_callbacks();
    }

    void start_printer()
    {
        PauseResume::clear_callbacks();
        std::string config = factory_config_with({{"[extruder]\n", "[extruder]\nmin_extrude_temp: 40\n"}});
        start(config, QUICK_SIM_MACHINE);
        pause = find_pause_resume(*printer);
        sd = find_virtual_sdcard(*printer);
        stats = find_print_stats(*printer);
        ASSERT_NE(pause, nullptr);
        ASSERT_NE(sd, nullptr) << "pause/resume builds the file printer";
        extruder = find_extruder(*printer)->stepper();
        pause->set_alarm([this](int type, int ticks, int repeats) { alarms.push_back({type, ticks, repeats}); });
        PauseResume::register_callback([this](int code) {
            codes.push_back(code);
            states.push_back(stats->get_state());
            positions.push_back(toolhead->get_position());
        });
        sim.root.write_file("/mnt/UDISK/part.gcode", PAUSE_PART_FILE);
        gcode({"G28"}, 60.0);
    }
    // Sends the line through the operator channel once the next print of
    // the file has run past the given offset (a print that has ended before
    // leaves the offset of its end).
    void send_after(int64_t offset, const std::string& line)
    {
        senders.emplace_back([this, offset, line] {
            double end = monotonic_seconds() + 120.0;
            while (stats->get_state() == PRINT_STATE_COMPLETE && monotonic_seconds() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (sd->file_position() < offset && monotonic_seconds() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            operator_request("gcode " + line);
        });
    }
    void send(const std::string& line) { ASSERT_EQ(operator_request("gcode " + line), "ok") << line; }
    // Runs the host until the moves queued so far have been executed.
    void settle()
    {
        double end = toolhead->queued_end_time();
        MCU* mcu = find_mcu(*printer);
        ASSERT_TRUE(run_until([&] { return mcu->print_time_at_host_time(monotonic_seconds()) > end + 0.3; }, 30.0));
    }
    std::vector<long long> machine_steps()
    {
        std::vector<long long> steps;
        for (const char* name : STEPPERS)
            steps.push_back(machine(name).first);
        return steps;
    }
    std::vector<long long> host_steps()
    {
        std::vector<long long> steps;
        for (int rail = 0; rail < 3; ++rail)
            steps.push_back(motor(rail).step_count());
        steps.push_back(extruder->step_count());
        return steps;
    }
    // Prints the whole file without a pause; returns the extruder's steps.
    long long print_unpaused()
    {
        long long e_before = machine("extruder").first;
        send("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
        EXPECT_TRUE(run_until([&] { return stats->get_state() == PRINT_STATE_COMPLETE; }, 120.0));
        settle();
        return machine("extruder").first - e_before;
    }
    // The duty of a heater in the simulator's status.
    double duty(const std::string& heater)
    {
        std::istringstream words(operator_request("poke status"));
        std::string word;
        while (words >> word) {
            if (word.compare(0, heater.size() + 1, heater + "=") == 0)
                return std::stod(word.substr(word.find('/') + 1));
        }
        return -1.0;
    }
};

TEST_F(PauseResumeSimTest, PauseStopsTheFileAndResumeEndsItAsAnUnpausedPrintEnds)
{
    start_printer();
    double e_start = toolhead->get_position()[3];
    long long unpaused_extrusion = print_unpaused();
    std::vector<double> unpaused_end = toolhead->get_position();
    // The file sets E to 0 first: each print extrudes from where the last ended.
    unpaused_end[3] -= e_start;
    double unpaused_z = machine("stepper_z").second;
    codes.clear();

    // The same file again, paused while its first slow move runs.
    long long e_before = machine("extruder").first;
    e_start = toolhead->get_position()[3];
    send_after(offset_after(FIRST_SLOW), "PAUSE");
    send("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
    ASSERT_TRUE(run_until([&] { return pause->is_paused() && !sd->has_print_timer(); }, 120.0));
    settle();
    ASSERT_EQ(codes, (std::vector<int>{0, 1}));
    EXPECT_EQ(states, (std::vector<PrintState>{PRINT_STATE_PAUSING, PRINT_STATE_PAUSED}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_PAUSED);
    int64_t stopped_at = sd->file_position();
    ASSERT_GT(stopped_at, 0);
    ASSERT_LT(stopped_at, static_cast<int64_t>(PAUSE_PART_FILE.size())) << "paused before the end";
    EXPECT_EQ(PAUSE_PART_FILE[static_cast<size_t>(stopped_at) - 1], '\n') << "stopped between two lines";

    // Retracted 2 mm and lifted 10 mm from where the file stopped, in the
    // simulator as planned.
    const std::vector<double> at_pause = positions[0];
    EXPECT_NEAR(motor(2).commanded_position(), at_pause[2] + 10.0, 1e-9);
    EXPECT_NEAR(extruder->commanded_position(), at_pause[3] - 2.0, 1e-9);
    EXPECT_NEAR(motor(0).commanded_position(), at_pause[0], 1e-9);
    EXPECT_NEAR(motor(1).commanded_position(), at_pause[1], 1e-9);
    EXPECT_EQ(machine_steps(), host_steps());
    EXPECT_NEAR(machine("stepper_z").second, unpaused_z + 10.0, motor(2).step_distance() * 1.5);

    // Nothing of the file runs while paused.
    std::vector<long long> paused_steps = machine_steps();
    run_until([] { return false; }, 1.5);
    EXPECT_EQ(sd->file_position(), stopped_at);
    EXPECT_EQ(machine_steps(), paused_steps);
    EXPECT_EQ(stats->get_state(), PRINT_STATE_PAUSED);

    // RESUME: back to where it paused, then on to the end.
    send("RESUME");
    ASSERT_TRUE(run_until([&] { return stats->get_state() == PRINT_STATE_COMPLETE; }, 120.0));
    settle();
    ASSERT_EQ(codes, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(states[2], PRINT_STATE_RESUMING);
    for (size_t axis = 0; axis < 4; ++axis)
        EXPECT_NEAR(positions[3][axis], at_pause[axis], 1e-9) << "axis " << axis;
    std::vector<double> end = toolhead->get_position();
    end[3] -= e_start;
    for (size_t axis = 0; axis < 4; ++axis)
        EXPECT_NEAR(end[axis], unpaused_end[axis], 1e-9) << "axis " << axis;
    EXPECT_EQ(machine_steps(), host_steps());
    EXPECT_NEAR(static_cast<double>(machine("extruder").first - e_before), static_cast<double>(unpaused_extrusion),
                1.0);
    EXPECT_FALSE(printer->is_shutdown()) << printer->shutdown_reason();
}

TEST_F(PauseResumeSimTest, FilamentChangeThenCancelOfThePausedPrintAndNoRestartAfterwards)
{
    start_printer();
    double home_x = machine("stepper_x").second, home_y = machine("stepper_y").second;

    // A filament change while the first slow move runs: two alarm repeats,
    // 2 mm retracted and 5 mm unloaded.
    send_after(offset_after(FIRST_SLOW), "M600 B2 U5 X2 Y3");
    send_after(offset_after(SECOND_SLOW), "PAUSE");
    send("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
    ASSERT_TRUE(run_until([&] { return pause->is_paused() && !sd->has_print_timer(); }, 120.0));
    settle();
    ASSERT_EQ(codes, (std::vector<int>{6, 0, 1}));
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].type, 0);
    EXPECT_EQ(alarms[0].ticks, 10);
    EXPECT_EQ(alarms[0].repeats, 2);
    const std::vector<double> at_change = positions[0];
    EXPECT_NEAR(extruder->commanded_position(), at_change[3] - 7.0, 1e-9);
    EXPECT_NEAR(motor(0).commanded_position(), 2.0, 1e-9);
    EXPECT_NEAR(motor(1).commanded_position(), 3.0, 1e-9);
    EXPECT_EQ(machine_steps(), host_steps());

    // RESUME reloads what was unloaded and returns to where the change
    // began; the file goes on until the PAUSE sent during its second slow
    // move.
    codes.clear();
    positions.clear();
    send("RESUME");
    ASSERT_TRUE(run_until([&] { return codes.size() >= 4 && pause->is_paused() && !sd->has_print_timer(); }, 120.0));
    settle();
    EXPECT_EQ(codes, (std::vector<int>{2, 3, 0, 1}));
    for (size_t axis = 0; axis < 4; ++axis)
        EXPECT_NEAR(positions[1][axis], at_change[axis], 1e-9) << "axis " << axis;
    EXPECT_FALSE(pause->filament_change_active());
    int64_t stopped_at = sd->file_position();
    ASSERT_LT(stopped_at, static_cast<int64_t>(PAUSE_PART_FILE.size()));

    // CANCEL_PRINT of the paused print.
    codes.clear();
    send("CANCEL_PRINT");
    ASSERT_TRUE(run_until([&] { return codes.size() >= 2; }, 60.0));
    settle();
    EXPECT_EQ(codes, (std::vector<int>{4, 5}));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_CANCELLED);
    EXPECT_FALSE(pause->is_paused());
    // (A heater the simulated machine lacks has no duty to show.)
    EXPECT_TRUE(run_until([&] { return duty("extruder") == 0.0 && duty("heater_bed") <= 0.0; }, 20.0))
        << operator_request("poke status");
    for (const char* name : STEPPERS)
        EXPECT_TRUE(run_until([&] { return operator_request(std::string("poke driver-enabled ") + name) == "0"; },
                              10.0))
            << name;
    EXPECT_NEAR(machine("stepper_x").second, home_x, 0.05);
    EXPECT_NEAR(machine("stepper_y").second, home_y, 0.05);

    // The power-loss restart command, accepted in any state, does not start
    // the cancelled file again.
    codes.clear();
    send("STOP_RESUME X=10 Y=10 Z=2 E=0 F=1200");
    ASSERT_TRUE(run_until([] { return ui_command_queue.size() == 0 && !ui_command_queue.flagged(); }, 60.0));
    settle();
    run_until([] { return false; }, 1.0);
    EXPECT_FALSE(sd->has_print_timer());
    EXPECT_FALSE(sd->is_active());
    EXPECT_EQ(stats->get_state(), PRINT_STATE_CANCELLED);
    EXPECT_TRUE(codes.empty());
    std::vector<std::string> notes = sim.log.messages("sdcard");
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                            [](const std::string& note) { return note.find("was cancelled") != std::string::npos; }));
    EXPECT_FALSE(printer->is_shutdown()) << printer->shutdown_reason();
}

} // namespace
