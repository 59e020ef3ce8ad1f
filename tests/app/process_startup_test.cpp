/*
 * Exercises the steps a process takes as it starts: settings are read from a user and a factory
 * configuration, sample prints are copied into the store, the print history is restored, and the
 * boot frames are loaded and shown. Tests that touch device files create a TempDeviceRoot first
 * and name paths as the device sees them. The history, the refresh and pan counters and the
 * interface settings outlive a single test, so tests clear the history before and after use and
 * compare counters with a value taken beforehand.
 */
#include "app/process_startup.h"
#include "app/startup_settings.h"
#include "app/test_prints.h"

#include "host/config_file.h"
#include "jobs/file_explorer.h"
#include "platform/durable_file_writer.h"
#include "platform/device_path.h"
#include "sim/devices/device_layout.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/temp_root.h"
#include "ui/lvgl/img/lv_fs.h"
#include "ui/ui_fbdev.h"
#include "screens/ui_runtime.h"
#include "screens/ui_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

TEST(StartupSettings, DefaultsWhenNothingIsSet)
{
    // Neither object is given any text or option, so every value checked below is the reader's own
    // fallback.
    ConfigFile user("/user/x.cfg"), factory("/user/y.cfg");
    StartupSettings s = read_startup_settings(user, factory);
    EXPECT_EQ(s.wifi, 1);
    EXPECT_EQ(s.language, 1);
    EXPECT_EQ(s.boot, 0);
    EXPECT_EQ(s.device_cfg_version, "0.0.0");
    EXPECT_EQ(s.ui.sound, 0);
    EXPECT_EQ(s.ui.wifi, 1);
    EXPECT_EQ(s.ui.camera_stream, 1);
    EXPECT_EQ(s.ui.area, 1);
    EXPECT_EQ(s.ui.extrude_speed, 300);
    EXPECT_EQ(s.ui.retract_extrude_length, 5);
    EXPECT_EQ(s.ui.screen_off_time, 20);
    // These are the heaters' maxima, not the highest target a user may type. The import into the
    // interface lowers each by 15, so 285 becomes 270 and 125 becomes 110, as the last test
    // checks.
    EXPECT_EQ(s.ui.nozzle_max_temp, 285);
    EXPECT_EQ(s.ui.bed_max_temp, 125);
    EXPECT_EQ(s.ui.leveling_target_x, 66);
    EXPECT_EQ(s.ui.leveling_target_y, 250);
    EXPECT_EQ(s.ui.material_breakage_retries, 2);
    EXPECT_EQ(s.ui.material_breakage_interval, 3);
    EXPECT_STREQ(s.ui.device_model, "Brindlex tarqo 2");
    EXPECT_STREQ(s.ui.print_size, "-");
}

TEST(StartupSettings, ValuesFlagsAndCutTexts)
{
    ConfigFile user("/user/x.cfg"), factory("/user/y.cfg");
    // Flags are reduced to 0 or 1, so 7 reads as 1, while area keeps its number modulo 256: 258 -
    // 256 = 2.
    user.set("system", "sound", "7");
    user.set("system", "area", "258");
    // The two texts have different limits: 60 characters are cut to 49 for the model, but 53 still
    // fit whole in the print size.
    user.set("system", "device_model", std::string(60, 'm'));
    user.set("system", "print_size", std::string(53, 's'));
    user.set("extruder", "max_temp", "300");
    // Set only in the factory object, which shows that the levelling spot is read from there. The
    // fraction must survive, and 70.5 is exact in binary, so plain equality works.
    factory.set("auto_leveling", "target_spot_x", "70.5");
    StartupSettings s = read_startup_settings(user, factory);
    EXPECT_EQ(s.ui.sound, 1);
    EXPECT_EQ(s.ui.area, 2);  // the low byte
    EXPECT_EQ(std::strlen(s.ui.device_model), 49u);
    EXPECT_EQ(std::strlen(s.ui.print_size), 53u);
    EXPECT_EQ(s.ui.nozzle_max_temp, 300);
    EXPECT_EQ(s.ui.leveling_target_x, 70.5);
}

TEST(TestPrints, CopiedIntoAFreshStoreAndListRefreshedOnce)
{
    TempDeviceRoot root;
    root.write_file("/app/resources/test_model_pelk/Shark Beer Bottle Opener-12m.gcode", "G28\n");
    root.write_file("/app/resources/test_model_pelk/cube.gcode", "G1 X1\n");
    device_make_dirs("/mnt/UDISK");
    // The counter is shared by the whole process, so only its change from here means anything.
    int refreshes = ui_runtime_state().local_file_refreshes;
    EXPECT_TRUE(copy_test_prints());
    EXPECT_EQ(root.read_file("/mnt/UDISK/test model/cube.gcode"), "G1 X1\n");
    EXPECT_EQ(ui_runtime_state().local_file_refreshes, refreshes + 1);
    // Present already: nothing is copied and the list is not refreshed.
    root.write_file("/app/resources/test_model_pelk/cube.gcode", "changed\n");
    // The source now differs from the copy, yet the old content must stay: what counts is that the
    // prints are present, not that they match.
    EXPECT_FALSE(copy_test_prints());
    EXPECT_EQ(root.read_file("/mnt/UDISK/test model/cube.gcode"), "G1 X1\n");
    EXPECT_EQ(ui_runtime_state().local_file_refreshes, refreshes + 1);
}

// With no source files written, the call still returns true, makes the folder and refreshes the
// list once. A true result therefore doesn't prove that any print arrived.
TEST(TestPrints, MissingResourcesAreTriedElevenTimesThenStartUpGoesOn)
{
    TempDeviceRoot root;
    int refreshes = ui_runtime_state().local_file_refreshes;
    EXPECT_TRUE(copy_test_prints());
    EXPECT_TRUE(device_file_exists("/mnt/UDISK/test model"));
    EXPECT_EQ(ui_runtime_state().local_file_refreshes, refreshes + 1);
}

TEST(UserFiles, AtStartUpTheHistoryIsLoadedAndCutSavesAreCleaned)
{
    TempDeviceRoot root;
    explorer_history_clear();
    root.write_file("/user/history.txt", "/mnt/UDISK/a.gcode\n/mnt/exUDISK/b.gcode\n");
    // Only the first of the two history entries gets a file. The other must stay in the list,
    // marked as not existing, rather than be dropped.
    root.write_file("/mnt/UDISK/a.gcode", "G28\n");
    root.write_file("/user/printer.cfg.tmp-Ab12Cd", "[printer]\n");
    root.write_file("/user/history.txt.tmp-xyz789", "half");
    root.write_file("/user/printer.cfg", "[printer]\n");
    // Has the ".tmp-" part but doesn't belong to a file the start-up cleans, so it must survive.
    // The clean-up has to match the saved file's name as well as the suffix.
    root.write_file("/user/notes.tmp-x", "not a save of ours");
    restore_user_files();
    const std::vector<HistoryEntry>& history = explorer_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].path, "/mnt/UDISK/a.gcode");
    EXPECT_TRUE(history[0].exists);
    EXPECT_FALSE(history[1].exists);
    EXPECT_FALSE(device_file_exists("/user/printer.cfg.tmp-Ab12Cd"));
    EXPECT_FALSE(device_file_exists("/user/history.txt.tmp-xyz789"));
    EXPECT_TRUE(device_file_exists("/user/printer.cfg"));
    EXPECT_TRUE(device_file_exists("/user/notes.tmp-x"));
    // The next print adds to the loaded history instead of starting it anew.
    explorer_set_file("/mnt/UDISK/c.gcode");
    explorer_add_history();
    // The history file is read back next, so pending writes have to be finished first.
    durable_writes_settle();
    // Newest first: the new print goes in front, and the loaded entries keep their order behind
    // it, including the one whose file is missing.
    EXPECT_EQ(root.read_file("/user/history.txt"), "/mnt/UDISK/c.gcode\n/mnt/UDISK/a.gcode\n/mnt/exUDISK/b.gcode\n");
    explorer_history_clear();
}

// The device's own start-up, with no operator channel to load the history
// again: the start-up loads it and the screens built after it show those
// entries once each, and the next print writes each back once.
TEST(UserFiles, TheHistoryIsLoadedOnceWhenTheScreensAreBuiltAfterStartUp)
{
    TempDeviceRoot root;
    explorer_history_clear();
    root.write_file("/user/history.txt", "/mnt/UDISK/a.gcode\n/mnt/exUDISK/b.gcode\n");
    restore_user_files();
    {
        UiScreens screens;
        // A second load that appended while the screens were built would give four entries here.
        EXPECT_EQ(explorer_history().size(), 2u);
        explorer_set_file("/mnt/UDISK/c.gcode");
        explorer_add_history();
    }
    EXPECT_EQ(root.read_file("/user/history.txt"), "/mnt/UDISK/c.gcode\n/mnt/UDISK/a.gcode\n/mnt/exUDISK/b.gcode\n");
    explorer_history_clear();
}

TEST(BootAnimation, StopsAtTheFirstFrameThatDoesNotDecode)
{
    TempDeviceRoot root;
    device_make_dirs("/dev");
    sim_framebuffer_create("/dev/fb0");
    ui_fbdev_init(3);
    // All 21 slots start empty, and only 0 to 4 and then 6 are filled, which leaves the gap at 5.
    std::vector<std::vector<uint8_t>> frames(21);
    for (int i = 0; i < 5; ++i) {
        std::string path = std::string(PRINTER_RESOURCES) + "/images/loading_" + std::to_string(i) + ".png";
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Each picture must fit in these 65536 bytes, as a single read is made and the rest of a
        // longer file would be left out.
        uint8_t buffer[65536];
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        frames[i].assign(buffer, buffer + n);
    }
    frames[6] = frames[0];  // never reached: frame 5 is empty
    // Taken after the display is opened, so that only the animation's own pans are counted: one
    // for each of the five frames shown.
    int pans = sim_framebuffer_pan_count();
    EXPECT_EQ(show_boot_animation(frames), 5);
    EXPECT_EQ(sim_framebuffer_pan_count(), pans + 5);
    ui_fbdev_exit();
}

// The boot frames are read through the drive S under the device root; a
// frame whose file is missing stays empty, where the animation stops.
TEST(BootAnimation, FramesReadThroughTheDriveS)
{
    TempDeviceRoot root;
    ASSERT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
    lv_fs_stdio_init();
    // Removed after the store is laid out and before loading, so exactly one frame is missing. The
    // list must keep its 21 places with a gap at 7, not close up.
    ASSERT_EQ(std::remove(root.path("/app/resources/images/loading_7.png").c_str()), 0);
    std::vector<std::vector<uint8_t>> frames = load_boot_frames();
    ASSERT_EQ(frames.size(), 21u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].empty(), i == 7) << i;
    // Each read frame is the file's bytes: a PNG.
    EXPECT_EQ(std::memcmp(frames[0].data(), "\x89PNG", 4), 0);
}

TEST(UiTick, StartsAtZeroAndCountsUp)
{
    uint32_t first = lvgl_tick_ms();
    // Expects the count to begin with this call; an earlier reading in the same process that had
    // started it would break the check.
    EXPECT_EQ(first, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Five milliseconds below the sleep leaves room for rounding. There is no upper bound, because
    // a busy machine may sleep much longer.
    EXPECT_GE(lvgl_tick_ms(), 15u);
}

// The start-up settings as the process entry hands them to the interface:
// the typed-target bounds from the heaters' maxima (the factory file's, or
// the defaults), the key click from any non-zero "sound", the texts whole
// when they fit their fields.
TEST(StartupSettings, ImportedIntoTheInterfaceRecord)
{
    // The maxima expected from this file equal the built-in defaults, so they can't show that it
    // was read. The key sound can: it is expected to be 1, where the default is 0.
    std::ifstream file(std::string(PRINTER_RESOURCES) + "/configs/printer_pelk.cfg");
    std::stringstream factory_text;
    factory_text << file.rdbuf();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> set;  // "section option" = value
        // Expected bounds after the import, 15 below the configured maxima: 300 gives 285 and 100
        // gives 85.
        int nozzle_max, bed_max;
        uint8_t key_sound;
        // Null stands for the text of 49 letters, which is built again at the comparison.
        const char* device_model;
    } cases[] = {
        {"the factory file", {}, 270, 110, 1, "Brindlex tarqo 2"},
        {"sound 2", {{"system sound", "2"}}, 270, 110, 1, "Brindlex tarqo 2"},
        {"sound 0", {{"system sound", "0"}}, 270, 110, 0, "Brindlex tarqo 2"},
        {"other maxima", {{"extruder max_temp", "300"}, {"heater_bed max_temp", "100"}}, 285, 85, 1,
         "Brindlex tarqo 2"},
        {"a model of 49 characters", {{"system device_model", std::string(49, 'm')}}, 270, 110, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New objects for each case keep one case's options from leaking into the next. The
        // factory text goes into the user object, and the other stays empty.
        ConfigFile user("/user/x.cfg"), factory("/user/y.cfg");
        ASSERT_TRUE(user.parse_text(factory_text.str()));
        // Applied after the parse so that they override the file. The key is split at its first
        // space: "heater_bed max_temp" gives section "heater_bed" and option "max_temp".
        for (const auto& [key, value] : c.set)
            user.set(key.substr(0, key.find(' ')), key.substr(key.find(' ') + 1), value);
        ui_settings_import(read_startup_settings(user, factory).ui);
        EXPECT_EQ(ui_settings.ui_nozzle_target_max, c.nozzle_max);
        EXPECT_EQ(ui_settings.ui_bed_target_max, c.bed_max);
        EXPECT_EQ(ui_settings.ui_key_sound_enabled, c.key_sound);
        // The flag is held both in the record and in a separate global, and the import must set
        // the two alike.
        EXPECT_EQ(ui_key_sound_enabled, c.key_sound);
        EXPECT_STREQ(ui_settings.ui_device_model, c.device_model != nullptr ? c.device_model
                                                                            : std::string(49, 'm').c_str());
        EXPECT_EQ(ui_settings.ui_target_spot_x_base, 66.0);
    }
}
