// The call-table slots that reach host modules, on the process's printer as
// the screens reach it: the modules a case needs are built on it for the
// case and removed after, and the host's inboxes record what the slots hand
// over.
#include "screens/ui_printer_slots.h"

#include "heaters/modules.h"
#include "heaters/printer_fan.h"
#include "host/command_queues.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "jobs/print_stats.h"
#include "probing/auto_leveling.h"
#include "probing/leveling_machine.h"
#include "probing/probe_listeners.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/support/fake_fan_pins.h"
#include "tests/support/listeners_kept.h"
#include "tests/support/queue_end_toolhead.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls the screens' printer table against real host modules and checks the results in the
// modules, the command queue and the configuration files. SlotHost writes and reads both
// configurations, attaches them and a tool head to the process's printer, and its builder methods
// register the modules a case needs. The printer outlives every case, so the destructor removes
// those modules and takes the pointers back. Configurations have to be loaded before the modules
// that read them are built. One case also runs a second thread that writes the same files.
struct StillMachine : LevelingMachine {
    double now() override { return 0.0; }
    double nozzle_temperature() override { return 20.0; }
    double part_fan_speed() override { return 0.0; }
    bool running_file_command() override { return false; }
    bool set_safe_z_home_spot(double, double) override { return true; }
    bool has_mesh_and_probes() override { return true; }
    void set_z_position_endstop(double) override {}
    void set_probe_z_offsets(double) override {}
    void reset_gcode_z() override {}
    void remove_mesh() override {}
    void reload_mesh_profile() override {}
};

// Empties the inbox and returns its lines oldest first. The wake-up flag is separate and is
// cleared with clear_flag().
std::vector<std::string> drain(HostInbox<std::string>& inbox)
{
    std::vector<std::string> lines;
    std::string line;
    while (inbox.pop_front(&line))
        lines.push_back(line);
    return lines;
}

// A tool head that publishes the homed axes it is given.
struct PublishingToolHead : QueueEndToolHead {
    std::string homed_axes;
    std::map<std::string, std::string> published_status() const override
    {
        // With no homed axes the whole status is empty, so the position is missing as well.
        if (homed_axes.empty())
            return {};
        return {{"homed_axes", homed_axes}, {"position", "0,0,0,0"}};
    }
};

// The process's printer with a dispatcher, both configurations read from
// texts under a temporary root, and the modules a case asks for.
struct SlotHost : ::testing::Test {
    // The screens registered their listeners once for the process; the
    // levelling module a case builds adds its own, which go with the case.
    ListenersKept<ListenerSlots<void(unsigned)>> homing_kept{homing_listeners()};
    // Both keepers are declared first and therefore destroyed last, after the levelling module has
    // gone.
    ListenersKept<ListenerSlots<void(unsigned)>> probe_kept{probe_listeners()};
    TempDeviceRoot root;
    // The process's one printer, not owned here: what a case attaches to it stays until it is
    // detached.
    Printer& printer = *get_printer();
    // The fixture owns both configurations; the printer is handed plain pointers to them.
    std::unique_ptr<ConfigFile> user;
    std::unique_ptr<ConfigFile> protected_config;
    // Names registered through add(), kept so that the destructor can remove just those.
    std::vector<std::string> modules;
    // The fan module is given a pointer to these pins, so it has to be removed before they go.
    FakeFanPins fan_pins;
    StillMachine machine;
    std::unique_ptr<AutoLeveling> leveling;
    // Shared by all the cases, so a case that sets homed_axes has to clear it again.
    static PublishingToolHead toolhead;

    SlotHost()
    {
        register_ui_callbacks();
        // The reactor and the dispatcher are made once and left on the printer; later cases find
        // them and use them again.
        if (printer.reactor() == nullptr)
            printer.make_reactor();
        if (printer.gcode() == nullptr)
            printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_toolhead(&toolhead);
        load("[extruder]\npressure_advance: 0.1\n", "[auto_leveling]\ntarget_spot_x: 70\ntarget_spot_y: 240\n");
        clear_inboxes();
    }
    // Runs before the members are destroyed, while the configurations, pins and machine that the
    // modules use still exist. The printer's pointers are then set to null, since the next case
    // brings its own configurations.
    ~SlotHost() override
    {
        leveling.reset();
        for (const std::string& name : modules)
            printer.remove_module(name);
        printer.set_gcode_move(nullptr);
        printer.set_configfile(nullptr);
        printer.set_unmodifiable(nullptr);
        printer.set_toolhead(nullptr);
        clear_inboxes();
    }
    static void clear_inboxes()
    {
        for (HostInbox<std::string>* inbox : {&ui_command_queue, &highest_priority_command_queue}) {
            // Clearing the lines and clearing the flag are two steps; a flag left standing would
            // look like a wake-up from the next case.
            inbox->clear();
            inbox->clear_flag();
        }
    }

    void load(const std::string& user_text, const std::string& protected_text)
    {
        // The files are written before the objects read them, so each case starts from known text
        // on disk as well as in memory. A second call replaces both objects and points the printer
        // at the new ones, so it belongs before any module is built.
        root.write_file(ConfigFile::USER_CONFIG, user_text);
        root.write_file(ConfigFile::PROTECTED_CONFIG, protected_text);
        user = std::make_unique<ConfigFile>(ConfigFile::USER_CONFIG);
        protected_config = std::make_unique<ConfigFile>(ConfigFile::PROTECTED_CONFIG);
        ASSERT_TRUE(user->read());
        ASSERT_TRUE(protected_config->read());
        printer.set_configfile(user.get());
        printer.set_unmodifiable(protected_config.get());
    }
    // Registers the module, notes its name for removal and hands it back with its own type, so
    // that a builder can return it directly.
    template <typename T>
    T* add(const std::string& name, T* module)
    {
        printer.register_module(name, module);
        modules.push_back(name);
        return module;
    }
    GCodeMove* gcode_move()
    {
        // Needed in two places: in the module list under its name and as the printer's own move
        // state, which the destructor resets separately.
        return printer.set_gcode_move(add("gcode_move", printer.make<GCodeMove>(printer, "gcode_move")));
    }
    PrintStats* print_stats() { return add("print_stats", printer.make<PrintStats>(printer)); }
    PrinterFan* part_fan()
    {
        // The configuration text has no fan section, so the pin is set in memory before the fan is
        // built from it.
        user->set("fan", "pin", "PB7");
        return add("fan", printer.make<PrinterFan>(printer, "fan", &fan_pins));
    }
    AutoLeveling* auto_leveling()
    {
        // Owned by the fixture, unlike the modules made by the printer, and built around the still
        // machine.
        leveling = std::make_unique<AutoLeveling>(printer, "auto_leveling", machine);
        return add("auto_leveling", leveling.get());
    }
};

PublishingToolHead SlotHost::toolhead;

} // namespace

// The slot always changes the live speed, but changes the saved state only while paused. Paused at
// 130 %: saved as 1.0, both become 1.3, and restoring gives 1.3. Printing at 130 %: only the live
// factor becomes 1.3, and restoring brings back 1.0.
TEST_F(SlotHost, SpeedFactorReachesTheStateThePauseSaved)
{
    struct Case {
        const char* name;
        bool paused;
        int percent;
        double factor_after_resume;  // slot 5 after RESTORE of the pause's state
    } cases[] = {
        {"printing at 100 %", false, 100, 1.0},
        {"paused, then 130 %", true, 130, 1.3},
        // Not paused: the saved state keeps the speed it was saved with.
        {"printing, then 130 %", false, 130, 1.0},
    };
    GCodeMove* move = gcode_move();
    PrintStats* stats = print_stats();
    // The pause saves the state, RESUME restores it: the move state's own handlers.
    auto state_command = [this](const char* name) {
        // Save and restore have to use the same NAME, as it selects the state they work on.
        return printer.gcode()->make_command(name, name, {{"NAME", "PAUSE_STATE"}});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int full = 100;
        // Each case saves a factor of 1.0, whatever speed the one before it left.
        ui_printer_api.set_speed_factor(&full);
        stats->reset();
        GCodeCommand save = state_command("SAVE_GCODE_STATE");
        // Saved before the speed changes, so the stored factor is 1.0 and any other value after
        // the restore came through the slot.
        move->cmd_SAVE_GCODE_STATE(save);
        stats->mark_printing();
        if (c.paused)
            stats->mark_paused();
        ui_printer_api.set_speed_factor(&c.percent);
        double factor = 0.0;
        ui_printer_api.get_speed_factor(&factor);
        EXPECT_DOUBLE_EQ(factor, c.percent / 100.0);
        EXPECT_DOUBLE_EQ(move->get_speed_factor(), c.percent / 100.0);
        GCodeCommand restore = state_command("RESTORE_GCODE_STATE");
        move->cmd_RESTORE_GCODE_STATE(restore);
        ui_printer_api.get_speed_factor(&factor);
        EXPECT_DOUBLE_EQ(factor, c.factor_after_resume);
    }
}

TEST_F(SlotHost, PrintStateSlots)
{
    PrintStats* stats = print_stats();
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*to_state)(PrintStats&);
        // Not simply "no print running": complete counts as idle, cancelled does not.
        bool idle;
        const char* printed;
    } cases[] = {
        {"standby", [](PrintStats&) {}, true, "0\n"},
        {"printing", [](PrintStats& s) { s.mark_printing(); }, false, "1\n"},
        {"paused", [](PrintStats& s) { s.mark_printing(), s.mark_paused(); }, false, "2\n"},
        {"complete", [](PrintStats& s) { s.mark_printing(), s.mark_complete(); }, true, "3\n"},
        {"cancelled", [](PrintStats& s) { s.mark_printing(), s.mark_cancelled(); }, false, "4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stats->reset();
        c.to_state(*stats);
        // Starts as the opposite of the expected answer, so a slot that writes nothing fails the
        // case.
        bool idle = !c.idle;
        ::testing::internal::CaptureStdout();
        ui_printer_api.get_is_idle(&idle);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(idle, c.idle);
    }

    // A finished print is taken once: the reset leaves standby behind.
    stats->reset();
    stats->mark_printing();
    stats->mark_complete();
    bool complete = false;
    ui_printer_api.take_print_complete(&complete);
    EXPECT_TRUE(complete);
    // The variable still holds true from the first call, so the slot has to write false and not
    // merely leave it.
    ui_printer_api.take_print_complete(&complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(stats->get_state(), PRINT_STATE_STANDBY);
    // A print still running is no complete one.
    stats->mark_printing();
    ui_printer_api.take_print_complete(&complete);
    EXPECT_FALSE(complete);
    // Asking about a running print must not reset it.
    EXPECT_EQ(stats->get_state(), PRINT_STATE_PRINTING);
}

// The value is a fraction of full speed. 0.335 gives 33.5 and rounds up to 34, 0.005 gives 0.5 and
// becomes 1, while 0.0049 gives 0.49 and stays 0.
TEST_F(SlotHost, FanPercentRoundsHalfUp)
{
    PrinterFan* fan = part_fan();
    struct Case {
        double value;
        int percent;
    } cases[] = {{0.335, 34}, {0.334, 33}, {0.0, 0}, {1.0, 100}, {0.005, 1}, {0.0049, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        fan->fan.set_requested_speed(c.value);
        int percent = -1;
        ui_printer_api.get_fan_percent(&percent);
        EXPECT_EQ(percent, c.percent);
    }
    // Slot 30 stores the number as it is into the value field.
    int value = 1;
    // The integer 1 becomes the fraction 1.0, which is full speed and not one percent.
    ui_printer_api.set_fan_value(&value);
    EXPECT_DOUBLE_EQ(fan->fan.requested_speed(), 1.0);
}

TEST_F(SlotHost, ModulesThatDoNotExistLeaveTheOutputAlone)
{
    // No module is built in this case. The odd start value shows whether a getter wrote anything,
    // even a zero.
    double value = -7.0;
    // These slots share one signature, so a single loop can call them through a function pointer.
    for (auto getter : {ui_printer_api.get_speed_factor, ui_printer_api.get_nozzle_temp, ui_printer_api.get_bed_temp,
                        ui_printer_api.get_nozzle_target, ui_printer_api.get_generic_fan0_percent,
                        ui_printer_api.get_generic_fan1_value, ui_printer_api.get_z_offset,
                        ui_printer_api.get_target_spot_x, ui_printer_api.get_pressure_advance}) {
        getter(&value);
        EXPECT_EQ(value, -7.0);
    }
    // The bed target reads 0 without a heated bed.
    ui_printer_api.get_bed_target(&value);
    EXPECT_EQ(value, 0.0);
    int percent = -7;
    ui_printer_api.get_fan_percent(&percent);
    EXPECT_EQ(percent, -7);
    ui_printer_api.send_generic_fan0_text(" SPEED=1");
    EXPECT_EQ(ui_command_queue.size(), 0u);
    // Starts true, because this slot does write its answer: false without the module.
    bool flag = true;
    ui_printer_api.get_shaper_calibrated(&flag);
    EXPECT_FALSE(flag);
    // A null text is an error even when the fan is absent; it is not passed over like the missing
    // module.
    EXPECT_THROW(ui_printer_api.send_generic_fan0_text(nullptr), std::logic_error);
    // No chip of the name: the fault stays as it was.
    int fault = -7;
    ui_api_get_accel_fault("adxl345", &fault);
    EXPECT_EQ(fault, -7);
}

// The module must exist, since the travel line takes X70.00 Y240.00 from its target spot. Any axis
// missing from the published text, or no text at all, puts G28 in front; commas make no
// difference.
TEST_F(SlotHost, ProbeSequenceHomesFirstUnlessAllAxesAreHomed)
{
    auto_leveling();
    // Begins in absolute and ends in relative positioning, and lifts to Z10 both before the travel
    // and after the probe.
    const Lines sequence{"G90", "G0 Z10 F360", "M211 S0", "G0 X70.00 Y240.00 F1800.00", "PROBE", "G0 Z10 F360", "G91"};
    Lines homed_first{"G28"};
    homed_first.insert(homed_first.end(), sequence.begin(), sequence.end());
    struct Case {
        const char* homed_axes;  // as the tool head publishes it ("" : nothing published)
        const Lines* lines;
    } cases[] = {
        {"x,y,z,", &sequence},
        {"xyz", &sequence},
        {"x,y,", &homed_first},
        {"x,z,", &homed_first},
        {"y,z,", &homed_first},
        {"", &homed_first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.homed_axes);
        toolhead.homed_axes = c.homed_axes;
        // Cleared for each case, so a raised flag can only come from this call.
        ui_command_queue.clear_flag();
        ui_printer_api.probe_target_spot();
        // One wake-up for the whole sequence.
        EXPECT_TRUE(ui_command_queue.flagged());
        EXPECT_EQ(drain(ui_command_queue), *c.lines);
    }
    // The tool head is static, and homed axes left on it would reach the next case.
    toolhead.homed_axes.clear();
}

// The steps build on each other. The first sets 80.5 without saving, so loading returns 70; the
// second saves 81, and loading keeps it; the third sets 60 without saving, and loading returns to
// 81.
TEST_F(SlotHost, TargetSpotIsSetSavedAndRestored)
{
    AutoLeveling* spot = auto_leveling();
    EXPECT_EQ(spot->target_spot_x.load(), 70.0);
    struct Step {
        const char* name;
        double x, y;
        bool save;
        double loaded_x, loaded_y;  // after slot 64
    } steps[] = {
        {"set without saving", 80.5, 230.25, false, 70.0, 240.0},
        {"set and saved", 81.0, 231.0, true, 81.0, 231.0},
        {"set again without saving", 60.0, 200.0, false, 81.0, 231.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ::testing::internal::CaptureStdout();
        // Both setters also print the value they were given, so the output is captured around
        // them.
        ui_printer_api.set_target_spot_x(&s.x);
        ui_printer_api.set_target_spot_y(&s.y);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "x = " + ::testing::PrintToString(s.x) + "\ny = " + ::testing::PrintToString(s.y) + "\n");
        double x = 0.0, y = 0.0;
        ui_printer_api.get_target_spot_x(&x);
        ui_printer_api.get_target_spot_y(&y);
        EXPECT_EQ(x, s.x);
        EXPECT_EQ(y, s.y);
        if (s.save)
            ui_printer_api.save_target_spot();
        ui_printer_api.load_target_spot();
        EXPECT_EQ(spot->target_spot_x.load(), s.loaded_x);
        EXPECT_EQ(spot->target_spot_y.load(), s.loaded_y);
    }
    // A new object reads the file itself, which shows that the save reached the disk and that the
    // unsaved 60 and 200 did not.
    ConfigFile disk(ConfigFile::PROTECTED_CONFIG);
    ASSERT_TRUE(disk.read());
    EXPECT_EQ(disk.read_string("auto_leveling", "target_spot_x", ""), "81.000000");
    EXPECT_EQ(disk.read_string("auto_leveling", "target_spot_y", ""), "231.000000");
}

TEST_F(SlotHost, ConfigurationValues)
{
    const double advance = 0.04;
    ui_printer_api.set_pressure_advance(&advance);
    // The configuration stores six decimals, while the queued command below carries the short form
    // 0.04.
    EXPECT_EQ(user->read_string("extruder", "pressure_advance", ""), "0.040000");
    EXPECT_EQ(drain(ui_command_queue), Lines{"SET_PRESSURE_ADVANCE ADVANCE=0.04"});
    // Read without calling the save slot first: setting the pressure advance writes the file by
    // itself.
    ConfigFile disk(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(disk.read());
    EXPECT_EQ(disk.read_string("extruder", "pressure_advance", ""), "0.040000");

    // The flow calibration's line: defaults, then set in memory only.
    double length = 0.0, space = 0.0;
    ui_printer_api.get_flow_line_length(&length);
    ui_printer_api.get_flow_line_space(&space);
    // The loaded text has no flow_calibration section, so these are the getters' defaults.
    EXPECT_EQ(length, 150.0);
    EXPECT_EQ(space, 5.0);
    const double new_length = 120.0, new_space = 4.5;
    ui_printer_api.set_flow_line_length(&new_length);
    ui_printer_api.set_flow_line_space(&new_space);
    ui_printer_api.get_flow_line_length(&length);
    ui_printer_api.get_flow_line_space(&space);
    EXPECT_EQ(length, 120.0);
    EXPECT_EQ(space, 4.5);
    // Read again because disk holds the contents of its last read, not a live view of the file.
    ASSERT_TRUE(disk.read());
    EXPECT_FALSE(disk.has_option("flow_calibration", "line_length"));
    // Slot 56 writes both files.
    protected_config->set("auto_leveling", "note", "kept");
    ui_printer_api.save_config_files();
    ASSERT_TRUE(disk.read());
    EXPECT_EQ(disk.read_string("flow_calibration", "line_length", ""), "120.000000");
    ConfigFile protected_disk(ConfigFile::PROTECTED_CONFIG);
    ASSERT_TRUE(protected_disk.read());
    EXPECT_EQ(protected_disk.read_string("auto_leveling", "note", ""), "kept");
}

// The screen sets and saves options through the slots while the host thread
// sets and writes the same configuration: the file on disk is whole after
// every write (and ThreadSanitizer sees the lock).
TEST_F(SlotHost, SlotsAndTheHostThreadShareTheConfigurations)
{
    // Loaded again with the options the host thread will change, and before the levelling module
    // is built on them.
    load("[extruder]\npressure_advance: 0.1\n[system]\nscreen_off_time: 20\n",
         "[auto_leveling]\ntarget_spot_x: 70\ntarget_spot_y: 240\n[probe]\nz_offset_adjust: 0\n");
    auto_leveling();
    constexpr int ROUNDS = 100;
    // Counts the host's finished rounds; atomic because the screen's loop reads it from the other
    // thread.
    std::atomic<int> host_rounds{0};
    std::thread host([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            user->set_int("system", "screen_off_time", round);
            user->write(ConfigFile::USER_CONFIG);
            protected_config->set_float("probe", "z_offset_adjust", round / 100.0);
            protected_config->write(ConfigFile::PROTECTED_CONFIG);
            // Stored after both writes, so a count of 100 means that the host has nothing left to
            // write.
            host_rounds.store(round + 1);
        }
    });
    std::vector<std::string> problems;
    // Runs at least 100 rounds and goes on until the host has done its own, so the host's writes
    // are contended to the end.
    for (int round = 0; round < ROUNDS || host_rounds.load() < ROUNDS; ++round) {
        const double value = round / 1000.0;
        ui_printer_api.set_pressure_advance(&value);
        ui_printer_api.set_flow_line_length(&value);
        ui_printer_api.set_target_spot_x(&value);
        ui_printer_api.save_target_spot();
        ui_printer_api.save_config_files();
        // New objects read the disk while the host may be in the middle of a write; each read must
        // still find the options of both threads.
        ConfigFile disk(ConfigFile::USER_CONFIG);
        ConfigFile protected_disk(ConfigFile::PROTECTED_CONFIG);
        if (!disk.read() || !disk.has_option("extruder", "pressure_advance") ||
            !disk.has_option("system", "screen_off_time") || !protected_disk.read() ||
            !protected_disk.has_option("auto_leveling", "target_spot_y") ||
            !protected_disk.has_option("probe", "z_offset_adjust"))
            problems.push_back("incomplete file in round " + std::to_string(round));
        // Setting the pressure advance queues a command each round, and nothing else empties the
        // queue here.
        ui_command_queue.clear();
        // Stops at the fourth problem. Leaving the loop still leads to the join below.
        if (problems.size() > 3)
            break;
    }
    // Needed on every way out: destroying a thread that can still be joined ends the program.
    host.join();
    // gtest evaluates the message only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST(UiPrinterApiRegistration, FillsEverySlotButFortySevenAndFortyEight)
{
    register_ui_callbacks();
    // Views the table as an array of pointers, which works as long as it holds nothing but
    // function pointers, one to a slot.
    const void* const* slots = reinterpret_cast<const void* const*>(&ui_printer_api);
    for (int slot = 0; slot < UI_PRINTER_API_SLOTS; ++slot) {
        if (slot == 47 || slot == 48)
            EXPECT_EQ(slots[slot], nullptr) << slot;
        else
            EXPECT_NE(slots[slot], nullptr) << slot;
    }
    // A few slots at their places.
    EXPECT_EQ(slots[4], reinterpret_cast<const void*>(ui_api_set_speed_factor));
    EXPECT_EQ(slots[15], reinterpret_cast<const void*>(ui_api_get_nozzle_temp));
    EXPECT_EQ(slots[46], reinterpret_cast<const void*>(ui_api_get_stepper_z_enabled_2));
    EXPECT_EQ(slots[49], reinterpret_cast<const void*>(ui_api_get_total_duration));
    EXPECT_EQ(slots[60], reinterpret_cast<const void*>(ui_api_probe_target_spot));
    EXPECT_EQ(slots[70], reinterpret_cast<const void*>(ui_api_get_target_spot_y));
}
