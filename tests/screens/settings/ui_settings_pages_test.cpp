// The Settings tab and its more-settings panel on the fake clock: the lines
// each entry sends, the switches, the paging of the list, the screen-off
// timer and its backlight files, the log export and the system restore.
#include "screens/settings/ui_more_settings.h"
#include "screens/ui_settings.h"
#include "screens/settings/ui_settings_tab.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/log_export_key.h"
#include "platform/log_file.h"
#include "platform/log_writer.h"
#include "platform/qm_tpool.h"
#include "screens/ui_main_screen.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Taps the real Settings widgets on a fake clock and compares the lines sent, the global settings,
// the screen shown and the files under the temporary root. `SettingsPages` opens the tab and
// supplies the helpers, `LogExport` adds the logger and its thread pool, and `Restore` adds the
// user's files. A tap only starts things: boxes need some passes of the loop before they can be
// read, and `ui_sent_gcode()` hands out the lines since its last call. The folder kept here is the
// pretended USB disk. It is static so that a lambda without captures can reach it, and empty means
// no disk.
std::string& usb_folder()
{
    static std::string folder;
    return folder;
}

struct SettingsPages : UiPopupFixture {
    // Members are initialised in the order they are declared, so the comma expression lays out the
    // pictures before the widgets below are fetched. Dropping LVGL's whole image cache makes it
    // look at the files again instead of keeping an earlier result.
    bool page_pictures = (lay_out_pictures(root, {"35.png", "36.png", "41.png", "42.png", "44.png", "45.png"}),
                          lv_img_cache_invalidate_src(nullptr), true);
    UiSettingsTabWidgets tab = ui_settings_tab_widgets();
    UiMoreSettingsWidgets more = ui_more_settings_widgets();

    // Saved before the constructor's body puts its own function in place, so that the destructor
    // can give the original back.
    int (*disk_path)(char*, size_t) = ui_more_settings_usb_path;

    SettingsPages()
    {
        // The static string outlives each test, so a disk set by an earlier one has to be taken
        // out first.
        usb_folder().clear();
        // The display's debug files, as the device has them.
        device_make_dirs("/sys/kernel/debug/dispdbg");
        // Created empty, so that a test can tell "nothing written" from a value: `param` still
        // reads "" while the backlight has not been switched.
        for (const char* file : {"command", "name", "param", "start"})
            root.write_file(std::string("/sys/kernel/debug/dispdbg/") + file, "");
        // Reports a disk as 0 and its absence as -1. `snprintf` cuts a path that is too long and
        // still ends it with a zero.
        ui_more_settings_usb_path = [](char* buffer, size_t size) {
            std::snprintf(buffer, size, "%s", usb_folder().c_str());
            return usb_folder().empty() ? -1 : 0;
        };
        screens.ui.tap(ui_main_tab_icon(UI_MAIN_TAB_SETTINGS));
        screens.ui.advance(10);
        // The switches take their sizes from their pictures, laid out now.
        lv_obj_invalidate(tab.panel);
        screens.pass();
        // Throws away what opening the tab has sent, so each test compares only its own lines.
        ui_sent_gcode();
    }
    ~SettingsPages() override
    {
        // The hook and the backlight flag are globals. Without this the next test would run with
        // the replaced function, or in the dark if a test stopped before waking the screen.
        ui_more_settings_usb_path = disk_path;
        ui_backlight_on = 1;
    }
    // The short advance on the fake clock lets the interface handle the release before the caller
    // looks at the result.
    void tap(lv_obj_t* obj)
    {
        screens.ui.tap(obj);
        screens.ui.advance(10);
    }
    void passes(int n = 2)
    {
        for (int i = 0; i < n; ++i)
            screens.pass();
    }
    // A running total, not reset between taps. Callers note it before a tap and compare
    // afterwards.
    int beeps() { return buzzer_record().requests; }
    // Shows the more-settings panel (it stays open while other screens show).
    void open_more()
    {
        // The line that opens the panel is hidden along with the tab while the panel shows, so it
        // is tapped only when the panel is closed.
        if (lv_obj_has_flag(more.panel, LV_OBJ_FLAG_HIDDEN))
            tap(tab.more);
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_FALSE(lv_obj_has_flag(more.panel, LV_OBJ_FLAG_HIDDEN));
        ASSERT_TRUE(lv_obj_has_flag(tab.panel, LV_OBJ_FLAG_HIDDEN));
    }
    // Taps a line of the more-settings list (0 to 7), paging down first for
    // the lines below the fold.
    void tap_line(int line)
    {
        if (line >= 5 && lv_obj_get_scroll_y(more.list) == 0) {
            tap(more.page_down);
            screens.ui.advance(1000);
        }
        tap(more.lines[line]);
    }
    std::string dispdbg(const char* file) { return root.read_file(std::string("/sys/kernel/debug/dispdbg/") + file); }
};

// ---- Settings tab -----------------------------------------------------------

TEST_F(SettingsPages, FilamentDetectionSwitchSendsItsSetting)
{
    struct Case {
        const char* line;
        int enabled;
    };
    // Brings the switch to "on" without a tap, so the first tap turns it off and the expected
    // lines start with S0.
    ui_settings_switch_set(tab.filament_switch, true);
    for (const Case& c : {Case{"M8806 S0", 0}, Case{"M8806 S1", 1}, Case{"M8806 S0", 0}}) {
        tap(tab.filament_switch);
        // The comparison is exact: one setting line and one M8800 for each tap, with nothing left
        // over from the tap before.
        EXPECT_EQ(ui_sent_gcode(), (Lines{c.line, "M8800"}));
        EXPECT_EQ(ui_filament_detect_enabled, c.enabled) << c.line;
        // The value is kept in two places, the global and the settings record, and both have to
        // follow the switch.
        EXPECT_EQ(ui_settings.ui_filament_detect_enabled, c.enabled) << c.line;
    }
}

TEST_F(SettingsPages, EntriesOpenTheirPages)
{
    struct Case {
        // A pointer to a member, so the table can name a widget before there is a fixture to take
        // it from. `tab.*c.line` resolves it.
        lv_obj_t* UiSettingsTabWidgets::*line;
        const char* screen;
        Lines sent;
    };
    const Case cases[] = {
        {&UiSettingsTabWidgets::move, "move", {"G91", "G29.1 P0"}},
        {&UiSettingsTabWidgets::network, "network", {}},
        {&UiSettingsTabWidgets::support, "support", {}},
    };
    for (const Case& c : cases) {
        // Each page replaces the one before, so the main screen has to return before the next line
        // can be tapped.
        screens.show("main");
        int before = beeps();
        tap(tab.*c.line);
        EXPECT_STREQ(screens.shown(), c.screen);
        EXPECT_EQ(ui_sent_gcode(), c.sent) << c.screen;
        EXPECT_GT(beeps(), before) << c.screen;
    }
}

TEST_F(SettingsPages, FanLineOpensTheFanBox)
{
    tap(tab.fan);
    passes();
    // Ends the test if no box came up, before the title of the current one is read.
    ASSERT_NE(ui_popup_ring_state().box, nullptr);
    EXPECT_STREQ(ui_popup_current().title, "Fan");
}

TEST_F(SettingsPages, MoreSettingsPanelReplacesTheListAndBackRestoresIt)
{
    EXPECT_TRUE(lv_obj_has_flag(more.panel, LV_OBJ_FLAG_HIDDEN));
    open_more();
    tap(more.back);
    EXPECT_TRUE(lv_obj_has_flag(more.panel, LV_OBJ_FLAG_HIDDEN));
    // The tab was hidden when the panel opened, so going back has to undo both changes and not
    // just close the panel.
    EXPECT_FALSE(lv_obj_has_flag(tab.panel, LV_OBJ_FLAG_HIDDEN));
}

// ---- More settings ----------------------------------------------------------

// The switch's own click sounds with the value before the change.
TEST_F(SettingsPages, KeySoundSwitchSendsItsSettingAndClicksWithTheOldValue)
{
    open_more();
    ui_key_sound_enabled = 1;
    // Setting the global does not move the switch by itself. This call shows the record on the
    // panel, so the first tap goes from on to off.
    ui_more_settings_show_record();
    struct Case {
        const char* line;
        int enabled;
        // The opposite of `enabled` in each row. Going from 1 to 0 the switch still beeps, as the
        // sound was on when it was touched; going from 0 to 1 it is silent.
        bool switch_beeps;
    };
    for (const Case& c : {Case{"M8805 S0", 0, true}, Case{"M8805 S1", 1, false}, Case{"M8805 S0", 0, true}}) {
        int before = beeps();
        tap(more.sound_switch);
        EXPECT_EQ(beeps() > before, c.switch_beeps) << c.line;
        EXPECT_EQ(ui_sent_gcode(), (Lines{c.line, "M8800"}));
        EXPECT_EQ(ui_key_sound_enabled, c.enabled) << c.line;
        // Later clicks follow the new value.
        before = beeps();
        // The back button is an ordinary click, so it shows whether the new value is in force. The
        // panel is opened again afterwards for the next case, and the count is read anew because
        // that tap can beep too.
        tap(more.back);
        EXPECT_EQ(beeps() > before, c.enabled == 1) << c.line;
        open_more();
    }
}

TEST_F(SettingsPages, PageButtonsMoveTheListToItsEndsOnly)
{
    open_more();
    EXPECT_EQ(lv_imgbtn_get_state(more.page_up), LV_IMGBTN_STATE_DISABLED);
    tap(more.page_down);
    screens.ui.advance(1000);
    const lv_coord_t bottom = lv_obj_get_scroll_y(more.list);
    // 480 - 316 = 164: the height of the content less the part that is visible. One tap from the
    // top gets there, and the button for that direction is then disabled.
    EXPECT_EQ(bottom, 480 - 316) << "the list stops at the end of its content";
    EXPECT_EQ(lv_imgbtn_get_state(more.page_down), LV_IMGBTN_STATE_DISABLED);
    EXPECT_EQ(lv_imgbtn_get_state(more.page_up), LV_IMGBTN_STATE_RELEASED);
    tap(more.page_up);
    screens.ui.advance(1000);
    EXPECT_EQ(lv_obj_get_scroll_y(more.list), 0);
    EXPECT_EQ(lv_imgbtn_get_state(more.page_up), LV_IMGBTN_STATE_DISABLED);
    EXPECT_EQ(lv_imgbtn_get_state(more.page_down), LV_IMGBTN_STATE_RELEASED);
    // A drag on the list does not move it.
    lv_point_t from = UiHarness::centre(more.list);
    screens.ui.press(from);
    // Twelve steps of 10 up to 120 pixels upwards, a movement that would scroll an ordinary LVGL
    // list. The offset must still be 0 after the release.
    for (int dy = 10; dy <= 120; dy += 10)
        screens.ui.press(lv_point_t{from.x, static_cast<lv_coord_t>(from.y - dy)});
    screens.ui.release();
    EXPECT_EQ(lv_obj_get_scroll_y(more.list), 0);
}

TEST_F(SettingsPages, LinesOpenTheirPages)
{
    struct Case {
        int line;
        const char* screen;
    };
    for (const Case& c : {Case{2, "pid"}, Case{4, "language"}, Case{5, "devinfo"}}) {
        screens.show("main");
        open_more();
        // The panel may have been left scrolled, and `tap_line` does not page up. Going to the top
        // first makes each line start from the same place.
        tap(more.page_up);
        screens.ui.advance(1000);
        tap_line(c.line);
        EXPECT_STREQ(screens.shown(), c.screen) << c.line;
    }
}

TEST_F(SettingsPages, GuideConfirmedStartsAtTheInsertDiskPage)
{
    struct Case {
        int button;
        const char* screen;
    };
    // Button 0 cancels and leaves the main screen in place; button 1 confirms. The cancelled case
    // comes first, so the guide is not yet open when it is checked.
    for (const Case& c : {Case{0, "main"}, Case{1, "guide_udisk"}}) {
        screens.show("main");
        open_more();
        tap_line(3);
        passes();
        ASSERT_TRUE(box_shows("Are you sure you want to start Operation Guide?"));
        tap(ui_popup_ring_state().widgets->buttons[c.button]);
        passes();
        EXPECT_STREQ(screens.shown(), c.screen);
    }
}

TEST_F(SettingsPages, ScreenOffChoiceIsSentAndKept)
{
    struct Case {
        int row;  // 5, 10, 20 minutes, never
        // The value expected afterwards, not the one tapped. In the last case the row for 5
        // minutes is tapped and then cancelled, so 999 from the case before must stay and nothing
        // may be sent.
        int minutes;
        int button;
        Lines sent;
    };
    const Case cases[] = {
        {1, 10, 1, {"M8816 S10", "M8800"}},
        {3, 999, 1, {"M8816 S999", "M8800"}},
        {0, 999, 0, {}},  // Cancel keeps the last choice
    };
    for (const Case& c : cases) {
        open_more();
        tap_line(1);
        passes();
        // Checked before the widgets are used, since the next line reads through this pointer.
        ASSERT_NE(ui_popup_ring_state().widgets, nullptr);
        tap(ui_popup_ring_state().widgets->rows[c.row]);
        tap(ui_popup_ring_state().widgets->buttons[c.button]);
        passes();
        EXPECT_EQ(ui_sent_gcode(), c.sent) << c.minutes;
        EXPECT_EQ(ui_settings.ui_screen_off_minutes, c.minutes);
        EXPECT_STREQ(screens.shown(), "main");
    }
}

// After the chosen time without touch the backlight goes off through the
// display's debug files; the first touch only wakes it.
TEST_F(SettingsPages, ScreenOffSwitchesTheBacklightAndTheFirstTouchOnlyWakes)
{
    ui_settings.ui_screen_off_minutes = 5;
    // Five minutes are 300 seconds. At 299 the light must still be on, and 2 seconds later, at
    // 301, it must be off.
    screens.ui.advance(299 * 1000);
    EXPECT_EQ(ui_backlight_on, 1) << "not before five minutes";
    screens.ui.advance(2000);
    // Ends the test here if the light is still on, since what follows only makes sense on a dark
    // screen.
    ASSERT_EQ(ui_backlight_on, 0);
    EXPECT_EQ(dispdbg("command"), "setbl\n");
    EXPECT_EQ(dispdbg("name"), "lcd0\n");
    EXPECT_EQ(dispdbg("param"), "0\n");
    EXPECT_EQ(dispdbg("start"), "1\n");
    // While the screen is dark the catcher is visible and takes the touch, which keeps it from the
    // line underneath.
    EXPECT_FALSE(lv_obj_has_flag(more.catcher, LV_OBJ_FLAG_HIDDEN));

    // A touch on the Move line while dark presses nothing but wakes.
    tap(tab.move);
    EXPECT_EQ(ui_sent_gcode(), Lines{});
    EXPECT_STREQ(screens.shown(), "main");
    // The wake-up is not expected within the tap itself; it gets a second on the fake clock before
    // the light and the catcher are checked.
    screens.ui.advance(1000);
    EXPECT_EQ(ui_backlight_on, 1);
    EXPECT_EQ(dispdbg("param"), "255\n");
    EXPECT_TRUE(lv_obj_has_flag(more.catcher, LV_OBJ_FLAG_HIDDEN));
    // The same tap as before, now with its usual effect: the first one was swallowed because of
    // the dark screen and not because the line was out of order.
    tap(tab.move);
    EXPECT_EQ(ui_sent_gcode(), (Lines{"G91", "G29.1 P0"}));
}

TEST_F(SettingsPages, ScreenOffNeverKeepsTheBacklightOn)
{
    ui_settings.ui_screen_off_minutes = 999;
    // 999 × 60000 + 5000 ms goes beyond 999 minutes, so the value is shown to mean "never" and not
    // just a very long time.
    screens.ui.advance(999u * 60000u + 5000);
    EXPECT_EQ(ui_backlight_on, 1);
    EXPECT_EQ(dispdbg("param"), "");
    // Nor does a record without a time (before the settings are imported).
    ui_settings.ui_screen_off_minutes = 0;
    screens.ui.advance(5000);
    EXPECT_EQ(ui_backlight_on, 1);
}

struct LogExport : SettingsPages {
    LogExport()
    {
        // The base class is complete by now, so the temporary root is there before the logger
        // starts. EXPECT is used because the fatal ASSERT macros cannot stand in a constructor.
        qm_tpool_init(16);
        EXPECT_EQ(logger_init(), 0);
    }
    ~LogExport() override
    {
        // Undone in the reverse order of the constructor: the logger ends while the pool still
        // exists.
        logger_deinit();
        qm_tpool_deinit();
    }
    // Goes through the question and waits until either outcome shows, so it works for good and
    // failed exports alike. Which one it was is for the caller to check.
    void confirm_export()
    {
        open_more();
        tap_line(6);
        passes();
        ASSERT_TRUE(box_shows("Are you sure you want to export logs to U-disk?"));
        tap(ui_popup_ring_state().widgets->buttons[1]);
        // The export runs beside the loop: its outcome shows once it ends.
        EXPECT_TRUE(wait_until(
            [&] {
                // The loop has to run inside the wait, since the notice appears only when the
                // interface gets its passes.
                passes();
                return box_shows("Exported logs to U-disk.") ||
                       box_shows("Log export failed, please check whether the U disk is inserted.");
            },
            30));
        passes();
    }
};

TEST_F(LogExport, LogsGoEncryptedToTheUsbDisk)
{
    // Gives the log some lines of its own, so that the comparison below is not made on empty
    // files.
    for (int i = 0; i < 20; ++i)
        LOG_INFO("main", "exported line %d\n", i);
    ASSERT_TRUE(device_make_dirs("/mnt/exUDISK"));
    usb_folder() = "/mnt/exUDISK";
    confirm_export();
    EXPECT_TRUE(box_shows("Exported logs to U-disk."));
    struct Case {
        const char* encrypted;
        const char* plain;
    };
    for (const Case& c : {Case{"/mnt/exUDISK/log_1", LogFile::FIRST}, Case{"/mnt/exUDISK/log_2", LogFile::SECOND}}) {
        // Decrypts with the `openssl` tool and not with the program's own code, so the export is
        // held to a format that other tools can read. The machine running the test needs that
        // tool.
        std::string command = std::string("openssl enc -d -aes-256-cbc -K ") + LOG_EXPORT_DEFAULT_KEY + " -iv " +
                              LOG_EXPORT_DEFAULT_IV + " -in '" + root.path(c.encrypted) + "' -out '" +
                              root.path("/decrypted") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // Compares with the log as it stands now, which works only as long as no line is added
        // after the export has read it.
        EXPECT_EQ(root.read_file("/decrypted"), root.read_file(c.plain)) << c.plain;
    }
}

// An export that fails on a mounted disk says so, as one without a disk
// does: never "Exported logs to U-disk.".
TEST_F(LogExport, AFailedExportSaysSo)
{
    struct Case {
        const char* what;
        // When false, the path is still reported as a disk but nothing exists there, so the export
        // gets as far as writing and fails.
        bool folder;      // the disk's folder exists
        const char* key;  // the key file's content; null: none
    };
    const Case cases[] = {
        {"the disk's folder cannot be written", false, nullptr},
        {"the key file is not valid", true, "not a key"},
    };
    usb_folder() = "/mnt/exUDISK";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root.path("/mnt/exUDISK"));
        if (c.folder) {
            ASSERT_TRUE(device_make_dirs("/mnt/exUDISK"));
        }
        if (c.key != nullptr)
            root.write_file(LOG_EXPORT_KEY_FILE, c.key);
        confirm_export();
        EXPECT_TRUE(box_shows("Log export failed, please check whether the U disk is inserted."));
        EXPECT_FALSE(box_shows("Exported logs to U-disk."));
        // A box left open would end the wait of the next case at once, on the outcome of this one.
        ui_popup_dismiss_all();
        passes();
        // The bad key must not reach a later export. Removing a file that does not exist is no
        // error here, which the case without a key relies on.
        std::filesystem::remove(root.path(LOG_EXPORT_KEY_FILE));
    }
}

// The export waits for the disk beside the interface loop, which runs on
// meanwhile; its notice shows once it has ended. Here the log's file is held
// (as a log writer forcing it to a busy disk holds it) while the export
// wants it.
TEST_F(LogExport, TheScreenRunsOnWhileTheExportWaitsForTheDisk)
{
    ASSERT_TRUE(device_make_dirs("/mnt/exUDISK"));
    usb_folder() = "/mnt/exUDISK";
    std::promise<void> held, release;
    std::shared_future<void> released = release.get_future().share();
    // The thread keeps the log's stream for itself until `released` is fulfilled. It first reports
    // through `held` that it has the stream.
    std::thread holder([&] { logger_with_stream([&] {
                             held.set_value();
                             released.wait();
                         }); });
    // Without this wait the export could reach the log before the thread does, and would finish
    // without having been held up.
    held.get_future().wait();
    open_more();
    tap_line(6);
    passes();
    ASSERT_TRUE(box_shows("Are you sure you want to export logs to U-disk?"));
    tap(ui_popup_ring_state().widgets->buttons[1]);
    // That these passes return at all shows the interface is not blocked; the missing notice shows
    // the export is still waiting.
    passes(20);
    EXPECT_FALSE(box_shows("Exported logs to U-disk."));
    // Has to come before the join: the thread waits for this promise, and joining first would wait
    // for ever.
    release.set_value();
    holder.join();
    EXPECT_TRUE(wait_until(
        [&] {
            passes();
            return box_shows("Exported logs to U-disk.");
        },
        30));
}

TEST_F(LogExport, WithoutADiskNothingIsWritten)
{
    // The constructor has emptied `usb_folder()`, so the disk's path function answers -1 here.
    confirm_export();
    EXPECT_TRUE(box_shows("Log export failed, please check whether the U disk is inserted."));
    EXPECT_FALSE(std::filesystem::exists(root.path("/mnt/exUDISK/log_1")));
}

// ---- System restore ---------------------------------------------------------

struct Restore : SettingsPages {
    Restore()
    {
        // Three files that the restore has to delete and one that it has to spare, each with some
        // content.
        for (const char* file : {"/user/printer_pelk.cfg", "/user/history.txt", "/user/wlan_entry",
                                 "/user/unmodifiable_pelk.cfg"})
            root.write_file(file, "kept until the restore\n");
    }
    void choose(int button)
    {
        open_more();
        tap_line(7);
        passes();
        ASSERT_TRUE(
            box_shows("All settings and files on this machine will be deleted. Are you sure you want to continue?"));
        tap(ui_popup_ring_state().widgets->buttons[button]);
        passes();
    }
};

TEST_F(Restore, RemovesTheUserFilesAndReboots)
{
    // Commands recorded before the restore are counted first, so that only those it adds are
    // compared.
    const size_t recorded = command_runner_recorded().size();
    choose(1);
    for (const char* file : {"/user/printer_pelk.cfg", "/user/history.txt", "/user/wlan_entry"})
        EXPECT_FALSE(std::filesystem::exists(root.path(file))) << file;
    EXPECT_TRUE(std::filesystem::exists(root.path("/user/unmodifiable_pelk.cfg")))
        << "the protected configuration stays";
    Lines commands = command_runner_recorded();
    // Checked with ASSERT because the range below starts `recorded` elements in, and a shorter
    // list would put it past the end.
    ASSERT_GE(commands.size(), recorded + 2);
    // Exactly two commands, in this order: the variable has to be stored before the reboot, as
    // nothing runs after it.
    EXPECT_EQ(Lines(commands.begin() + static_cast<long>(recorded), commands.end()),
              (Lines{"fw_setenv parts_clean UDISK", "reboot"}));
    passes();
    EXPECT_TRUE(box_shows("System restoring，please don’t power off. Automatically restart after completion."));
}

TEST_F(Restore, MissingFilesAreNoError)
{
    std::filesystem::remove(root.path("/user/history.txt"));
    std::filesystem::remove(root.path("/user/wlan_entry"));
    const size_t recorded = command_runner_recorded().size();
    choose(1);
    EXPECT_FALSE(std::filesystem::exists(root.path("/user/printer_pelk.cfg")));
    // The same two commands as with all files present: a missing file neither stops the restore
    // nor keeps the machine from rebooting.
    EXPECT_EQ(command_runner_recorded().size(), recorded + 2);
}

TEST_F(Restore, CancelChangesNothing)
{
    const size_t recorded = command_runner_recorded().size();
    choose(0);
    EXPECT_STREQ(screens.shown(), "main");
    for (const char* file : {"/user/printer_pelk.cfg", "/user/history.txt", "/user/wlan_entry"})
        EXPECT_TRUE(std::filesystem::exists(root.path(file))) << file;
    // Cancelling must not run a single command, so the count stays what it was before the
    // question.
    EXPECT_EQ(command_runner_recorded().size(), recorded);
}

}  // namespace
