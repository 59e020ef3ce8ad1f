// The Print tab's pages on a temporary device root and the UI library's fake
// clock: the file browser's paging, folders, empty states, storage figure
// and history; the preview page's values, thumbnails, print start and the
// copy into the store; the printing page's progress, keypad clamps, runout
// monitor, cloud requests and completion.
#include "host/command_queues.h"
#include "jobs/file_explorer.h"
#include "jobs/gcode_preview.h"
#include "jobs/print_stats.h"
#include "platform/device_io.h"
#include "platform/device_path.h"
#include "screens/print/ui_files.h"
#include "screens/popups/ui_keypad.h"
#include "screens/ui_main_screen.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "sim/devices/sim_device_io.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/support/process_print_stats.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/statfs.h>
#include <vector>

namespace {

// Image sources are compared as whole strings, so the expected name gets the same drive letter and
// folder as the widget's source: "35.png" becomes "S:/app/resources/images/35.png".
std::string picture(const char* name)
{
    return std::string("S:/app/resources/images/") + name;
}

// The copy into a std::string makes comparisons go by content, and it stays as it was when the
// page rewrites the label later.
std::string text_of(lv_obj_t* label)
{
    return lv_label_get_text(label);
}

// The internal store's file system as a fixed size; other folders as they
// are. The test puts the simulated devices back afterwards.
struct StoreSpace : DeviceIo {
    // Both sizes are in GiB and may be fractions. A test installs a new StoreSpace for another
    // size rather than changing these.
    double total_gib;
    double free_gib;
    StoreSpace(double total, double available) : total_gib(total), free_gib(available) {}
    // Answers for paths that begin with /mnt/UDISK and hands others to the base class, so that a
    // page asking about another folder still gets that folder's own numbers.
    int statfs(const std::string& device_dir, struct statfs* info) override
    {
        // rfind with position 0 can match at the start alone, which makes it a "starts with" test.
        // Folders below the store are caught too.
        if (device_dir.rfind("/mnt/UDISK", 0) != 0)
            return DeviceIo::statfs(device_dir, info);
        *info = {};
        // With blocks of 1024 bytes one GiB is 1048576 blocks: 7.0 GiB gives 7340032 blocks, and
        // 3.25 GiB free gives 3407872.
        info->f_bsize = 1024;
        info->f_blocks = static_cast<decltype(info->f_blocks)>(total_gib * 1048576.0);
        // The cast drops the fraction, so a free size of 1e-9 GiB (about 0.001 block) becomes zero
        // blocks. The copy test uses this for a full store. Only f_bavail carries the free space;
        // f_bfree stays zero.
        info->f_bavail = static_cast<decltype(info->f_bavail)>(free_gib * 1048576.0);
        return 0;
    }
};

// The printer as the pages see it: the getters installed by the fixture read these fields at the
// time of the call, so a test changes a field and runs a pass to see the page follow.
struct FakePrint {
    int position = 0;
    int size = 0;
    double duration = 0;
    double bed = 0, bed_target = 0, nozzle = 0, nozzle_target = 0;
    int fan = 0;
    // The target setters append here in call order, as "bed 60" or "nozzle 200", so a test can
    // check both the value sent and that nothing else was sent.
    std::vector<std::string> calls;
};

// A function's static object, because the lambdas put into ui_printer_api capture nothing and have
// to reach the values by name. It outlives each test, so the fixture's constructor resets it.
FakePrint& fake_print()
{
    static FakePrint print;
    return print;
}

// Seconds on the clock that the printing page is given. It stands still until a test moves it, so
// time limits run out exactly when a test says so.
double& fake_now()
{
    static double now = 1000.0;
    return now;
}

// The filament sensor's reading. In the tests below a steady 1 leads to the runout pause, and 0
// takes the signal away.
std::atomic<int>& fake_sensor()
{
    static std::atomic<int> value{0};
    return value;
}

// gtest builds a new fixture object for each test, but the state used here is mostly global: the
// history, the API table, the queues, the flags. The constructor therefore sets it to known values
// and the destructor undoes what was installed.
class PrintPagesTest : public UiPopupFixture {
protected:
    // The fakes are reset before the hooks that read them are installed, and the queues are
    // emptied last, so that lines sent by the setup do not count in a test.
    PrintPagesTest()
    {
        device_make_dirs("/mnt/UDISK");
        device_make_dirs("/user");
        explorer_history_clear();
        fake_print() = FakePrint{};
        fake_now() = 1000.0;
        fake_sensor() = 0;
        // The page's timing now follows fake_now(). The hook stays installed until the destructor
        // passes null.
        ui_printing_set_clock([] { return fake_now(); });
        ui_printing_set_sensor([] { return fake_sensor().load(); });
        // The getters give their value through a pointer. Reading fake_print() inside the lambda,
        // instead of capturing a value, is what makes later changes visible.
        ui_printer_api.get_file_position = [](int* out) { *out = fake_print().position; };
        ui_printer_api.get_file_size = [](int* out) { *out = fake_print().size; };
        ui_printer_api.get_print_duration = [](double* out) { *out = fake_print().duration; };
        ui_printer_api.get_bed_temp = [](double* out) { *out = fake_print().bed; };
        ui_printer_api.get_bed_target = [](double* out) { *out = fake_print().bed_target; };
        ui_printer_api.get_nozzle_temp = [](double* out) { *out = fake_print().nozzle; };
        ui_printer_api.get_nozzle_target = [](double* out) { *out = fake_print().nozzle_target; };
        ui_printer_api.get_fan_percent = [](int* out) { *out = fake_print().fan; };
        // A setter records the target and does not change bed_target or nozzle_target: the fake
        // printer does not follow commands by itself.
        ui_printer_api.set_bed_target = [](const int* d) { fake_print().calls.push_back("bed " + std::to_string(*d)); };
        ui_printer_api.set_nozzle_target = [](const int* d) {
            fake_print().calls.push_back("nozzle " + std::to_string(*d));
        };
        // These flags are shared with the pages and keep their value between tests. A print left
        // marked as started, or a keypad field left set, would make the first pass act on it.
        ui_print_started = 0;
        ui_filament_detect_enabled = 0;
        ui_keypad_result_field = 0;
        // Called for its side effect: it takes out the lines sent so far, so that the next call
        // returns what the test itself caused.
        ui_sent_gcode();
        // Stop requests travel in this second queue, which ui_sent_gcode() does not cover, so it
        // needs its own clearing.
        highest_priority_command_queue.clear();
    }
    // The copy is joined first. It may still be running on its own thread, and it uses the
    // verifier and the device access that the next lines replace.
    ~PrintPagesTest() override
    {
        ui_preview_join_copy();
        ui_preview_set_copy_verifier(nullptr);
        ui_printing_set_clock(nullptr);
        ui_printing_set_sensor(nullptr);
        // A test may have left a StoreSpace installed, also by returning early from a failed
        // ASSERT. The simulated devices go back here in either case.
        set_device_io(make_sim_device_io());
        register_ui_callbacks();
        ui_print_started = 0;
        ui_keypad_result_field = 0;
        explorer_history_clear();
        highest_priority_command_queue.clear();
    }

    // Takes a path as the device sees it and writes it below the temporary root. Callers pass
    // nested paths without making the folders first, so this relies on write_file to create them.
    void make_file(const std::string& device, const std::string& content = "G28\n") { root.write_file(device, content); }
    // Sends the tap and then runs one pass, in which the page can react. A test that must check
    // the state between the two calls screens.ui.tap itself.
    void tap(lv_obj_t* obj)
    {
        screens.ui.tap(obj);
        screens.pass();
    }
    // Loads the main screen first, since the browser is part of it and a test before may have left
    // the printing screen up. The lists are not refreshed here: callers that changed files do that
    // themselves.
    void open_browser()
    {
        lv_disp_load_scr(ui_main_screen_obj());
        ui_files_show_browser();
        screens.pass();
    }
    // The rows of a list page as shown: names, or "-" for a hidden row.
    static std::vector<std::string> rows(const UiFileListPage& p)
    {
        // Hidden rows are left out, so the length of the result is the number of rows shown: the
        // third page of twelve files gives two names. Names that linger in hidden rows do not
        // disturb a comparison.
        std::vector<std::string> shown;
        for (int i = 0; i < UI_FILES_ROWS; ++i)
            if (!hidden(p.rows[i]))
                shown.push_back(text_of(p.names[i]));
        return shown;
    }
    // Gives an empty string when no box is open, so that a comparison with an expected text fails
    // cleanly instead of reading a popup that is not there.
    std::string open_text() const
    {
        PopupRingState state = ui_popup_ring_state();
        if (state.box == nullptr)
            return "";
        return ui_popup_current().text;
    }
    // The open box's one button: back to the main screen's start panel.
    void close_the_box_to_the_start_panel()
    {
        // An ASSERT in a helper leaves the helper alone, not the test that called it. It keeps the
        // next lines from reading a button through a null pointer.
        ASSERT_NE(ui_popup_ring_state().widgets, nullptr);
        lv_obj_t* button = ui_popup_ring_state().widgets->buttons[0];
        ASSERT_NE(button, nullptr);
        tap(button);
        // The second pass after the tap, which already ran one: closing the box and changing the
        // screen may take effect in different passes.
        screens.pass();
        EXPECT_STREQ(screens.shown(), "main");
        EXPECT_FALSE(hidden(ui_files.start_panel));
        EXPECT_TRUE(hidden(ui_files.browser));
    }
};

// ---- File lists ----

TEST_F(PrintPagesTest, LocalListPagesFiveRowsWithThePageButtonsStates)
{
    // One row of the table: how many files there are, which page buttons are clicked, and the page
    // expected at the end.
    struct Case {
        const char* what;
        int files;
        std::vector<int> clicks;  // +1 next, -1 previous, in order
        int page;
        int rows_shown;
        bool prev_usable;
        bool next_usable;
    };
    const Case cases[] = {
        {"twelve files, first page", 12, {}, 1, 5, false, true},
        {"twelve files, second page", 12, {1}, 2, 5, true, true},
        {"twelve files, last page of two rows", 12, {1, 1}, 3, 2, true, false},
        {"a click on the unusable next button is ignored", 12, {1, 1, 1}, 3, 2, true, false},
        {"and back to the first page", 12, {1, 1, -1, -1}, 1, 5, false, true},
        {"exactly five files: one page", 5, {1}, 1, 5, false, false},
        {"six files: a second page of one row", 6, {1}, 2, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from an empty store. Otherwise the six files of the last case would be
        // added to the twelve of the first ones.
        remove_tree(root.path("/mnt/UDISK"));
        device_make_dirs("/mnt/UDISK");
        // Numbers start at 10 so that all names have two digits and their alphabetical order is
        // their numeric order: part10 to part21 for twelve files.
        for (int i = 0; i < c.files; ++i)
            make_file("/mnt/UDISK/part" + std::to_string(10 + i) + ".gcode");
        // The expected names below rise from part10, which is the order that key 0 and order 0
        // give. The files are written within moments of each other, so their times would be a poor
        // basis for a fixed order.
        ui_files_local_sort_key = 0;
        ui_files_local_sort_order = 0;
        open_browser();
        ui_files_refresh_local_page();
        UiFileListPage& p = ui_files.local;
        // Steps are tapped even when the button is not usable. With twelve files the third "next"
        // arrives on page 3 and has to leave it there.
        for (int step : c.clicks)
            tap(step > 0 ? p.next_button : p.prev_button);
        EXPECT_EQ(p.page_number, c.page);
        // Rounds up to whole pages of five: 12 files give 16 / 5 = 3, 5 files give 9 / 5 = 1, 6
        // files give 10 / 5 = 2.
        EXPECT_EQ(p.page_count, (c.files + 4) / 5);
        std::vector<std::string> shown = rows(p);
        // An ASSERT, because the next line reads the first row and an empty list would have none.
        ASSERT_EQ(static_cast<int>(shown.size()), c.rows_shown);
        // The first row tells whether the page starts at the right file: page 3 starts after ten
        // files, so 10 + 2 * 5 gives part20.gcode.
        EXPECT_EQ(shown[0], "part" + std::to_string(10 + (c.page - 1) * 5) + ".gcode");
        // Picture and clickable state are checked apart, since they are two settings of the widget
        // and could drift apart: a button that looks usable but ignores taps, or the reverse.
        EXPECT_EQ(src_of(p.prev_button), picture(c.prev_usable ? "35.png" : "44.png"));
        EXPECT_EQ(src_of(p.next_button), picture(c.next_usable ? "36.png" : "45.png"));
        EXPECT_EQ(clickable(p.prev_button), c.prev_usable);
        EXPECT_EQ(clickable(p.next_button), c.next_usable);
    }
    // The sort choice is global and the fixture does not reset it, so the test leaves key 1 and
    // order 1 behind for the tests after it.
    ui_files_local_sort_key = 1;
    ui_files_local_sort_order = 1;
}

TEST_F(PrintPagesTest, TwoFoldersDeepAndBack)
{
    // Two files are enough for three levels: the root shows just "outer", which holds a folder and
    // a file, and "inner" holds a single file.
    make_file("/mnt/UDISK/outer/inner/deep.gcode");
    make_file("/mnt/UDISK/outer/middle.gcode");
    open_browser();
    ui_files_refresh_local_page();
    UiFileListPage& p = ui_files.local;
    // The steps are one walk and depend on their order: each starts in the folder where the one
    // before ended.
    struct Step {
        const char* what;
        lv_obj_t** target;  // null: the row named `row`
        const char* row;
        int depth;
        std::vector<std::string> rows;
    };
    // A copy of the widget pointer, so that steps can point at it. It is read once, which works
    // because the same button serves all levels.
    lv_obj_t* up = p.up_button;
    const Step steps[] = {
        {"the root", nullptr, nullptr, 0, {"outer"}},
        {"into outer", nullptr, "outer", 1, {"inner", "middle.gcode"}},
        {"into inner", nullptr, "inner", 2, {"deep.gcode"}},
        {"up once", &up, nullptr, 1, {"inner", "middle.gcode"}},
        {"up twice", &up, nullptr, 0, {"outer"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.target != nullptr) {
            tap(*s.target);
        } else if (s.row != nullptr) {
            lv_obj_t* row = nullptr;
            // The row is looked up by its name, so the step does not depend on where sorting puts
            // it. Hidden rows are skipped since they may still hold a name from another folder.
            for (int i = 0; i < UI_FILES_ROWS; ++i)
                if (!hidden(p.rows[i]) && text_of(p.names[i]) == s.row)
                    row = p.rows[i];
            ASSERT_NE(row, nullptr);
            tap(row);
        }
        EXPECT_EQ(p.depth, s.depth);
        EXPECT_EQ(rows(p), s.rows);
        // The two buttons share one role in turn: at the root the back button shows, and below it
        // the up button does. The depth decides, never both at once.
        EXPECT_EQ(hidden(p.up_button), s.depth == 0);
        EXPECT_EQ(hidden(p.back_button), s.depth != 0);
        for (int i = 0; i < UI_FILES_ROWS; ++i) {
            if (hidden(p.rows[i]))
                continue;
            // Tells folders from files by the name, which works because the files made in this
            // test end in .gcode and its folders do not.
            bool folder = text_of(p.names[i]).find(".gcode") == std::string::npos;
            EXPECT_EQ(src_of(p.icons[i]), picture(folder ? "33.png" : "32.png"));
            EXPECT_EQ(hidden(p.arrows[i]), !folder);
        }
    }
    // Going up has to restore the very string of the root, not just an equal listing: a trailing
    // slash left over would show here.
    EXPECT_STREQ(explorer_get_local_cwd(), explorer_get_local_root());
}

TEST_F(PrintPagesTest, EmptyStoreAndNoUsbDiskShowTheirEmptyStates)
{
    open_browser();
    // Both lists are refreshed although nothing was made: the empty state is the result of a
    // refresh that finds no entries.
    ui_files_refresh_local_page();
    ui_files_refresh_usb();
    struct Case {
        const char* what;
        UiFileListPage* page;
        const char* picture;
    };
    const Case cases[] = {{"empty store", &ui_files.local, "70.png"}, {"no USB disk", &ui_files.usb, "39.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiFileListPage& p = *c.page;
        EXPECT_FALSE(hidden(p.empty_image));
        EXPECT_EQ(src_of(p.empty_image), picture(c.picture));
        EXPECT_FALSE(hidden(p.empty_text));
        // Both pages use the same text and differ in their picture, so the picture is what tells
        // the user which of the two is empty.
        EXPECT_EQ(text_of(p.empty_text), ui_text(34));
        EXPECT_TRUE(rows(p).empty());
        EXPECT_EQ(src_of(p.sort_button), picture("58.png"));
        // With no entries there is nothing to sort or page through, so all three buttons have to
        // be dead, not merely grey.
        EXPECT_FALSE(clickable(p.sort_button));
        EXPECT_FALSE(clickable(p.prev_button));
        EXPECT_FALSE(clickable(p.next_button));
    }
    // Without a disk the total is unknown and shows as a dash, while the used part is still
    // written as a number. The bar is at zero.
    EXPECT_EQ(text_of(ui_files.usb.storage_figure), "0.00GB/-GB");
    EXPECT_EQ(lv_bar_get_value(ui_files.usb.storage_bar), 0);
}

// The figure shows used space, that is total less available. For 7.00 and 3.25 GiB this is 3.75,
// so the bar stands at 375 of 700. The second case has nothing used, which must give a zero bar on
// a range of 1600.
TEST_F(PrintPagesTest, StorageFigureAndBarInHundredthsOfAGib)
{
    struct Case {
        double total, available;
        const char* figure;
        int bar, range;
    };
    const Case cases[] = {
        {7.0, 3.25, "3.75GB/7.00GB", 375, 700},
        {16.0, 16.0, "0.00GB/16.00GB", 0, 1600},
    };
    make_file("/mnt/UDISK/a.gcode");
    open_browser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figure);
        // The device is replaced before the refresh, because the refresh is what asks for the
        // sizes. The figures on the page do not follow the change alone.
        set_device_io(std::make_unique<StoreSpace>(c.total, c.available));
        ui_files_refresh_local_page();
        EXPECT_EQ(text_of(ui_files.local.storage_figure), c.figure);
        EXPECT_EQ(lv_bar_get_value(ui_files.local.storage_bar), c.bar);
        EXPECT_EQ(lv_bar_get_max_value(ui_files.local.storage_bar), c.range);
    }
}

TEST_F(PrintPagesTest, DeletedHistoryFileIsGreyWithItsHint)
{
    // The history lists two paths and just one of the files is made, so one load gives both kinds
    // of row.
    make_file("/mnt/UDISK/kept.gcode");
    // One path per line. The constructor has cleared the history before, so the load below brings
    // in these two entries and no others.
    make_file("/user/history.txt", "/mnt/UDISK/kept.gcode\n/mnt/UDISK/gone.gcode\n");
    explorer_load_history();
    open_browser();
    ui_files_refresh_history();
    UiHistoryPage& h = ui_files.history;
    EXPECT_TRUE(hidden(h.empty_image));
    struct Row {
        const char* name;
        bool exists;
    };
    const Row expected[] = {{"kept.gcode", true}, {"gone.gcode", false}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_FALSE(hidden(h.rows[i]));
        EXPECT_EQ(text_of(h.names[i]), expected[i].name);
        EXPECT_EQ(src_of(h.icons[i]), picture(expected[i].exists ? "32.png" : "73.png"));
        // Colours are compared by their raw value. lv_color_hex uses the low 24 bits, so the
        // leading FF has no effect: white for a file that exists, grey 6F6F6F for one that does
        // not.
        EXPECT_EQ(lv_obj_get_style_text_color(h.names[i], 0).full,
                  lv_color_hex(expected[i].exists ? 0xFFFFFFFF : 0xFF6F6F6F).full);
        EXPECT_EQ(hidden(h.hint_buttons[i]), expected[i].exists);
        EXPECT_EQ(clickable(h.rows[i]), expected[i].exists);
    }
    // The row after the last entry must be hidden, which shows that the page does not draw more
    // rows than it has entries.
    EXPECT_TRUE(hidden(h.rows[2]));
    // The grey row's button shows the hint picture; a tap on it hides it.
    lv_tabview_set_act(ui_files.browser, UI_FILES_TAB_HISTORY, LV_ANIM_OFF);
    screens.pass();
    // Sent straight to the button's handler, without looking for the widget under a touch point.
    lv_event_send(h.hint_buttons[1], LV_EVENT_CLICKED, nullptr);
    EXPECT_FALSE(hidden(h.hints[1]));
    EXPECT_EQ(src_of(h.hint_images[1]), picture("238.png"));
    // The hint is tapped through the screen, so it also has to be visible and clickable where it
    // is drawn.
    tap(h.hints[1]);
    EXPECT_TRUE(hidden(h.hints[1]));
    // A click on the missing file's row opens nothing.
    lv_event_send(h.rows[1], LV_EVENT_CLICKED, nullptr);
    // The row is not clickable, but an event sent to it directly still reaches its handler. The
    // handler too must not open the preview.
    EXPECT_TRUE(hidden(ui_preview.page));
}

TEST_F(PrintPagesTest, PathThatDoesNotFitIsRefusedWithNothingOpened)
{
    make_file("/mnt/UDISK/chosen.gcode");
    // A file that fits is opened first, so the explorer already holds a valid path. A refused path
    // must not take its place.
    ASSERT_TRUE(ui_files_open("/mnt/UDISK/chosen.gcode"));
    ui_files_show_browser();
    struct Case {
        const char* what;
        size_t length;
        bool opens;
    };
    const Case cases[] = {
        {"1023 bytes fit", 1023, true},
        {"1024 bytes do not", 1024, false},
        {"1030 bytes do not", 1030, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file that is there, in folders of 100 characters (a name
        // takes 255 at most): only its path's length refuses it.
        std::string path = "/mnt/UDISK/";
        // What is left for folders and the name once "/mnt/UDISK/" (11 bytes) and ".gcode" (6
        // bytes) are taken off: 1023 - 11 - 6 = 1006.
        size_t left = c.length - path.size() - 6;
        // Each turn adds 100 characters and a slash. For 1023 bytes nine turns use 909 and leave
        // 97 for the name; for 1030 ten turns leave 3. Stopping at 101 keeps at least one
        // character, so the name is never empty.
        for (; left > 101; left -= 101)
            path += std::string(100, 'n') + "/";
        path += std::string(left, 'n') + ".gcode";
        // Guards the arithmetic above: with a path one byte off, the cases at the limit would test
        // something else than they say.
        ASSERT_EQ(path.size(), c.length);
        make_file(path);
        // Goes back to the browser before each open, so that the preview opened by the case before
        // does not count as this one's.
        ui_files_show_browser();
        EXPECT_EQ(ui_files_open(path.c_str()), c.opens);
        EXPECT_EQ(hidden(ui_preview.page), !c.opens);
        if (!c.opens) {
            // A refused path must leave no trace in the explorer, or a later print would take a
            // path that was never opened.
            EXPECT_STRNE(explorer_get_file_path(), path.c_str());
        }
    }
}

// ---- Preview page ----

TEST_F(PrintPagesTest, PreviewShowsValuesOrTheirMissingMarks)
{
    struct Case {
        const char* what;
        // Zero for a temperature and an empty string for a text mean that the file did not give
        // the value; the page shows dashes for it.
        int nozzle, bed;
        const char* time;
        const char* filament;
        const char* nozzle_text;
        const char* bed_text;
        const char* time_text;
        const char* filament_text;
    };
    const Case cases[] = {
        {"all given", 220, 60, "1h5m", "PLA", "220°C", "60°C", "1h5m", "PLA"},
        {"nothing given", 0, 0, "", "", "--°C", "--°C", "-h-min", "---"},
        {"bed missing", 200, 0, "", "PETG", "200°C", "--°C", "-h-min", "PETG"},
    };
    make_file("/mnt/UDISK/values.gcode");
    // The name on the page comes from the explorer's chosen file, while the values come from
    // fileprop. Filling the page needs both.
    explorer_set_file("/mnt/UDISK/values.gcode");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // fileprop is global, so values of the case before would otherwise stay. The fields are
        // then set by hand, which tests the page apart from the reading of a file.
        gcode_preview_reset();
        fileprop.temperature = c.nozzle;
        fileprop.bed_temperature = c.bed;
        fileprop.estimated_time_text = c.time;
        fileprop.filament_type = c.filament;
        ui_preview_fill();
        // The label shows the file's name without its folder.
        EXPECT_EQ(text_of(ui_preview.name), "values.gcode");
        EXPECT_EQ(text_of(ui_preview.nozzle_value), c.nozzle_text);
        EXPECT_EQ(text_of(ui_preview.bed_value), c.bed_text);
        EXPECT_EQ(text_of(ui_preview.time_value), c.time_text);
        EXPECT_EQ(text_of(ui_preview.filament_value), c.filament_text);
    }
    gcode_preview_reset();
}

TEST_F(PrintPagesTest, ThumbnailZoomAndSourceButtons)
{
    struct Zoom {
        int width, height, zoom;
    };
    // In LVGL 256 is full size, so 128 is half and 64 a quarter. The cases agree with a space of
    // 230 by 110: 230x110 stays whole, 231x110 is one pixel too wide and is halved, and 300x400 is
    // still 200 high when halved, so it goes to 75x100.
    const Zoom zooms[] = {{460, 110, 128}, {100, 50, 256}, {230, 110, 256}, {231, 110, 128}, {300, 400, 64}};
    for (const Zoom& z : zooms)
        EXPECT_EQ(ui_preview_thumbnail_zoom(z.width, z.height), z.zoom) << z.width << "x" << z.height;

    make_file("/mnt/UDISK/thumb.gcode");
    explorer_set_file("/mnt/UDISK/thumb.gcode");
    struct Source {
        int source;
        bool more_shown;
        bool hint_shown;
    };
    // Source 0 offers the "more" button, source 1 the copy hint, and source 4 neither. The two are
    // never shown together in these cases.
    const Source sources[] = {{0, true, false}, {1, false, true}, {4, false, false}};
    for (const Source& s : sources) {
        SCOPED_TRACE(s.source);
        gcode_preview_reset();
        // A size other than zero marks the file as having a thumbnail. The 460x110 picture then
        // has to be shown at half size, zoom 128.
        fileprop.thumbnails_size = 100;
        fileprop.thumbnails_x = 460;
        fileprop.thumbnails_y = 110;
        ui_print_source = s.source;
        ui_preview_fill();
        EXPECT_EQ(src_of(ui_preview.thumbnail), "S:/user/thumbnail.png");
        EXPECT_EQ(lv_img_get_zoom(ui_preview.thumbnail), 128);
        EXPECT_EQ(!hidden(ui_preview.more_button), s.more_shown);
        EXPECT_EQ(!hidden(ui_preview.copy_hint), s.hint_shown);
    }
    gcode_preview_reset();
    ui_preview_fill();
    EXPECT_EQ(src_of(ui_preview.thumbnail), picture("90.png"));
    EXPECT_EQ(lv_img_get_zoom(ui_preview.thumbnail), 256);
}

TEST_F(PrintPagesTest, PrintStartsOnlyWhenTheHostTookTheCommand)
{
    struct Case {
        const char* what;
        const char* file;
        bool starts;
        // The whole line expected at the host, with the path in double quotes. This quoting is why
        // a name that holds a double quote cannot be sent: it would end the path early.
        std::string line;
    };
    const Case cases[] = {
        {"a file of a sub-folder prints itself", "/mnt/UDISK/models/part.gcode", true,
         "SDCARD_PRINT_FILE FILENAME=\"/mnt/UDISK/models/part.gcode\""},
        {"a file at the root", "/mnt/UDISK/part.gcode", true, "SDCARD_PRINT_FILE FILENAME=\"/mnt/UDISK/part.gcode\""},
        {"a double quote in the name is refused", "/mnt/UDISK/say\"hi.gcode", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_file(c.file);
        // A second file of the same name at the root. If the page sent the bare name or the wrong
        // folder, a file would still be found there, so the test compares the full path.
        make_file("/mnt/UDISK/part.gcode");
        lv_disp_load_scr(ui_main_screen_obj());
        ui_print_started = 0;
        ASSERT_TRUE(ui_files_open(c.file));
        screens.pass();
        // Opening the file may send lines of its own; they are dropped so that the list below
        // belongs to the tap on Print.
        ui_sent_gcode();
        tap(ui_preview.print_button);
        std::vector<std::string> lines = ui_sent_gcode();
        // Screen, flag, preview and sent line have to agree: a refused start must not leave the
        // page showing a print that the host never got.
        EXPECT_STREQ(screens.shown(), c.starts ? "printing" : "main");
        EXPECT_EQ(ui_print_started.load(), c.starts ? 1 : 0);
        EXPECT_EQ(hidden(ui_preview.page), c.starts);
        // Looks for the command's name alone, so a refused case fails on any print line, whatever
        // path it carries.
        bool sent = false;
        for (const std::string& line : lines)
            sent = sent || line.rfind("SDCARD_PRINT_FILE", 0) == 0;
        EXPECT_EQ(sent, c.starts);
        if (c.starts) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        }
        // The refused start may leave a notice open, which would lie over the buttons of the next
        // case.
        ui_popup_dismiss_all();
    }
}

// A file deleted since its list was drawn (by the cloud, by a stick pulled
// and put back, at a terminal) is refused where the user meets it: its row,
// or Print on its preview. A notice says why, nothing is sent to the host,
// the history keeps no line for it, and the list is drawn again without it.
TEST_F(PrintPagesTest, AFileDeletedSinceItsListWasDrawnIsRefused)
{
    const char* const FILE = "/mnt/UDISK/gone.gcode";
    struct Case {
        const char* what;
        bool preview_open;  // deleted after its preview was opened
    };
    const Case cases[] = {
        {"its row tapped", false},
        {"Print tapped on its preview", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_file(FILE);
        make_file("/mnt/UDISK/kept.gcode");
        lv_disp_load_scr(ui_main_screen_obj());
        open_browser();
        ui_files_refresh_local_page();
        ASSERT_EQ(rows(ui_files.local).size(), 2U);
        // Finds the file by name, since the sort order may put either of the two files first.
        int row = text_of(ui_files.local.names[0]) == "gone.gcode" ? 0 : 1;
        if (c.preview_open) {
            tap(ui_files.local.rows[row]);
            ASSERT_FALSE(hidden(ui_preview.page));
            // Removed behind the page's back: no event tells the list or the preview, so the check
            // has to happen at the tap on Print.
            device_remove(FILE);
            tap(ui_preview.print_button);
        } else {
            device_remove(FILE);
            tap(ui_files.local.rows[row]);
        }
        screens.pass();
        EXPECT_EQ(open_text(), ui_text(235));
        EXPECT_TRUE(hidden(ui_preview.page));
        EXPECT_FALSE(hidden(ui_files.browser));
        // The list was drawn with two rows and nothing here refreshes it, so the single row shows
        // that the refusal itself redrew it.
        EXPECT_EQ(rows(ui_files.local), std::vector<std::string>{"kept.gcode"});
        EXPECT_STREQ(screens.shown(), "main");
        EXPECT_EQ(ui_print_started.load(), 0);
        // Each line is checked by its start, since other lines may rightly be sent when the page
        // changes.
        for (const std::string& line : ui_sent_gcode())
            EXPECT_NE(line.rfind("SDCARD_PRINT_FILE", 0), 0u) << line;
        EXPECT_TRUE(explorer_history().empty());
        ui_popup_dismiss_all();
    }
}

// A copy check the test holds until it lets it answer.
struct HeldVerifier {
    // Guards the three plain fields below, which the test and the copy's thread both use.
    std::mutex lock;
    // Used in both directions: the check announces that it was called, and the test announces the
    // release. The wait's condition tells them apart.
    std::condition_variable changed;
    // Stays true once set, so it has to be put back to false before each copy, or the next check
    // would not be held.
    bool release = false;
    bool answer = true;
    int calls = 0;
};

HeldVerifier& held()
{
    static HeldVerifier verifier;
    return verifier;
}

// Runs on the copy's thread and blocks there until the test sets release, which keeps the copy in
// its running state for as long as the test needs. The answer it then gives decides whether the
// copy counts as good.
bool held_verify(const char*, const char*)
{
    HeldVerifier& v = held();
    std::unique_lock<std::mutex> guard(v.lock);
    ++v.calls;
    v.changed.notify_all();
    // The wait gives up the lock, so the test can read calls and set release meanwhile. The
    // condition also covers a release set before the wait began and wake-ups without cause.
    v.changed.wait(guard, [&] { return v.release; });
    return v.answer;
}

TEST_F(PrintPagesTest, CopyIntoTheStoreBeforePrinting)
{
    struct Case {
        const char* what;
        double free_gib;      // < 0: the real file system
        bool old_copy;        // a different file of the same name in the store
        bool verified;
        bool second_print;    // Print tapped again while the copy runs
        const char* notice;   // text of the notice at the end, or null
        bool printed;
    };
    // Four ways for a copy to go: refused before it starts, done over an old file, rejected by the
    // check, and asked for twice. The notice is null where the print starts.
    const Case cases[] = {
        {"too little space", 1e-9, false, true, false, ui_text(163), false},
        {"an old copy is replaced", -1, true, true, false, nullptr, true},
        {"an MD5 mismatch removes the copy", -1, false, false, false, ui_text(230), false},
        {"a second Print is ignored while copying", -1, false, true, true, nullptr, true},
    };
    // The source lies outside the store, so opening it gives print source 3, and Print first has
    // to bring it to the path below.
    const std::string source = "/user/models/cube.gcode";
    const std::string copy = "/mnt/UDISK/cube.gcode";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_file(source, "G28\nG1 X10\n");
        // A copy left by the case before would make the final check on the file's presence
        // meaningless.
        device_remove(copy);
        if (c.old_copy)
            make_file(copy, "old\n");
        if (c.free_gib >= 0)
            set_device_io(std::make_unique<StoreSpace>(8.0, c.free_gib));
        {
            // Reset under the lock and before Print is tapped. The block ends at once, since the
            // check needs the same lock to report its call.
            std::lock_guard<std::mutex> guard(held().lock);
            held().release = false;
            held().answer = c.verified;
            held().calls = 0;
        }
        ui_preview_set_copy_verifier(held_verify);
        lv_disp_load_scr(ui_main_screen_obj());
        ui_print_started = 0;
        ASSERT_TRUE(ui_files_open(source.c_str()));
        EXPECT_EQ(ui_print_source, 3);
        ui_sent_gcode();
        tap(ui_preview.print_button);
        if (c.free_gib < 0) {
            // The copy runs and waits in its check; the wait box is shown.
            ASSERT_TRUE(wait_until([] {
                std::lock_guard<std::mutex> guard(held().lock);
                return held().calls == 1;
            }));
            // While the check is held the copy counts as running for a print. This state is what
            // the second tap on Print runs into.
            EXPECT_EQ(ui_copy.state.load(), UI_COPY_FOR_PRINT);
            screens.pass();
            EXPECT_EQ(open_text(), ui_text(162));
            if (c.second_print) {
                // Sent straight to the button, because the open wait box may cover it on the
                // screen. The page must refuse the second start by its own state, not by the box.
                lv_event_send(ui_preview.print_button, LV_EVENT_CLICKED, nullptr);
                screens.pass();
            }
            {
                // release is changed under the lock and announced after it, so the check cannot
                // miss the change between testing its condition and going to sleep.
                std::lock_guard<std::mutex> guard(held().lock);
                held().release = true;
            }
            held().changed.notify_all();
            // The copy's thread sets the state back without any pass of the screen. The page
            // learns the result in the passes that follow.
            ASSERT_TRUE(wait_until([] { return ui_copy.state.load() == UI_COPY_IDLE; }));
            for (int i = 0; i < 3; ++i)
                screens.pass();
        } else {
            screens.pass();
        }
        {
            std::lock_guard<std::mutex> guard(held().lock);
            // Zero calls for a full store show that no copy was begun. One call with the second
            // Print shows that no second copy was started behind the first.
            EXPECT_EQ(held().calls, c.free_gib < 0 ? 1 : 0) << "one copy, one check";
        }
        if (c.notice != nullptr) {
            EXPECT_EQ(open_text(), c.notice);
        }
        EXPECT_STREQ(screens.shown(), c.printed ? "printing" : "main");
        EXPECT_EQ(ui_print_started.load(), c.printed ? 1 : 0);
        // The store keeps the file just when it is printed: a copy that failed its check is
        // removed, and one that did not fit was never written.
        EXPECT_EQ(device_file_exists(copy), c.printed);
        if (c.printed) {
            // The contents are the source's, so an old file of the same name was replaced and not
            // printed in its place.
            EXPECT_EQ(root.read_file(copy), "G28\nG1 X10\n");
            std::vector<std::string> lines = ui_sent_gcode();
            int prints = 0;
            // Counts exact matches and expects one. A start sent twice would pass a mere search
            // for the line.
            for (const std::string& line : lines)
                prints += line == "SDCARD_PRINT_FILE FILENAME=\"/mnt/UDISK/cube.gcode\"" ? 1 : 0;
            EXPECT_EQ(prints, 1);
        }
        ui_popup_dismiss_all();
        // Back to the real file system before the next case, which may want its true free space.
        set_device_io(make_sim_device_io());
    }
}

// A file named like one of the printer's own files in the store (the log's,
// say) is never copied over it: the copy fails before it starts.
TEST_F(PrintPagesTest, AFileNamedAsTheStoresOwnIsNeverCopiedOverIt)
{
    // This file exists in the store while update.bin does not, so the two names show that the
    // refusal goes by the name and not by finding something to overwrite.
    root.write_file("/mnt/UDISK/log1", "the running log\n");
    for (const char* name : {"log1", "update.bin"}) {
        SCOPED_TRACE(name);
        const std::string source = std::string("/user/models/") + name;
        make_file(source, "G28\n");
        lv_disp_load_scr(ui_main_screen_obj());
        ui_print_started = 0;
        ASSERT_TRUE(ui_files_open(source.c_str()));
        ASSERT_EQ(ui_print_source, 3);
        tap(ui_preview.print_button);
        screens.pass();
        // Idle right after the tap: the copy was refused at once, so there is nothing to wait for.
        // The notice is the one that a failed check gives too.
        EXPECT_EQ(ui_copy.state.load(), UI_COPY_IDLE);
        EXPECT_EQ(open_text(), ui_text(230));
        EXPECT_EQ(ui_print_started.load(), 0);
        ui_popup_dismiss_all();
    }
    // Neither side effect may occur: the existing file keeps its contents, and the name that was
    // free stays free.
    EXPECT_EQ(root.read_file("/mnt/UDISK/log1"), "the running log\n");
    EXPECT_FALSE(device_file_exists("/mnt/UDISK/update.bin"));
}

// ---- Printing page ----

TEST_F(PrintPagesTest, ProgressAndTimeOfTheRunningPrint)
{
    struct Case {
        int position, size;
        double duration;
        const char* progress;
        int bar;
        const char* time;
    };
    // 2500000 of 10000000 bytes is 25.00%, on a bar of 1000 steps 250; 3725 s is 1h2m5s. At
    // position 0 the time stays at zero although the duration is 3725. Past the end the text goes
    // on to 120.00% while the bar stops at 1000.
    const Case cases[] = {
        {2500000, 10000000, 3725, "25.00%", 250, "1h2m5s"},
        {0, 10000000, 3725, "0.00%", 0, "0h0m0s"},
        {10000000, 10000000, 59, "100.00%", 1000, "0h0m59s"},
        {12000000, 10000000, 3600, "120.00%", 1000, "1h0m0s"},
    };
    lv_disp_load_scr(ui_printing.screen);
    ui_print_started = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        fake_print().position = c.position;
        fake_print().size = c.size;
        fake_print().duration = c.duration;
        screens.pass();
        EXPECT_EQ(text_of(ui_printing.progress), c.progress);
        EXPECT_EQ(lv_bar_get_value(ui_printing.bar), c.bar);
        EXPECT_EQ(text_of(ui_printing.time), c.time);
    }
}

TEST_F(PrintPagesTest, KeypadTargetsAreClampedToTheirLimits)
{
    UiStartupSettings settings{};
    settings.sound = 1;
    settings.nozzle_max_temp = 260 + 0;
    settings.bed_max_temp = 110;
    ui_settings_import(settings);
    struct Case {
        int field;
        int entry;
        std::string call;
    };
    // The upper limits are read back after the import, so the cases hold for whatever the settings
    // make of the imported maxima.
    const int nozzle_max = ui_settings.ui_nozzle_target_max;
    const int bed_max = ui_settings.ui_bed_target_max;
    // For each heater one entry above the range, one below and one inside it. Low entries are
    // raised, 100 to 185 for the nozzle and 0 to 45 for the bed, so a bed entry of 0 does not
    // switch the bed off here.
    const Case cases[] = {
        {UI_KEYPAD_FIELD_PRINT_NOZZLE, 300, "nozzle " + std::to_string(nozzle_max)},
        {UI_KEYPAD_FIELD_PRINT_NOZZLE, 100, "nozzle 185"},
        {UI_KEYPAD_FIELD_PRINT_NOZZLE, 200, "nozzle 200"},
        {UI_KEYPAD_FIELD_PRINT_BED, 0, "bed 45"},
        {UI_KEYPAD_FIELD_PRINT_BED, 500, "bed " + std::to_string(bed_max)},
        {UI_KEYPAD_FIELD_PRINT_BED, 60, "bed 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        fake_print().calls.clear();
        // The keypad hands over its entry through these two globals: the value first, then the
        // field that says whose it is. The next pass takes it and sets the field back to 0, so
        // that the entry is applied once.
        ui_keypad_result = c.entry;
        ui_keypad_result_field = c.field;
        screens.pass();
        EXPECT_EQ(fake_print().calls, std::vector<std::string>{c.call});
        EXPECT_EQ(ui_keypad_result_field, 0);
    }
}

TEST_F(PrintPagesTest, RunoutPausesAfterAboutChecksTimesInterval)
{
    UiStartupSettings settings{};
    settings.sound = 1;
    ui_settings_import(settings);
    // Three checks 2.0 s apart make the 6 s of the first case. They are set after the import, so
    // the import cannot replace them.
    ui_settings.ui_runout_checks = 3;
    ui_settings.ui_runout_interval = 2.0;
    ui_filament_detect_enabled = 1;
    make_file("/mnt/UDISK/runout.gcode");
    explorer_set_file("/mnt/UDISK/runout.gcode");
    struct Step {
        double at;       // seconds after the start
        int sensor;
        bool paused;     // PAUSE sent at this step
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the first case the checks fall at 2.5, 4.6 and 6.7 s; the pass at 1 s is inside the
    // interval and does not count. In the second the 0 at 5.0 s drops two checks already made, so
    // three new ones are needed, at 7.1, 9.2 and 11.3 s.
    const Case cases[] = {
        {"a steady signal pauses after about 6 s",
         {{0, 1, false}, {1, 1, false}, {2.5, 1, false}, {4.6, 1, false}, {6.7, 1, true}}},
        {"a short gap resets the count",
         {{0, 1, false}, {2.5, 1, false}, {4.6, 1, false}, {5.0, 0, false}, {7.1, 1, false}, {9.2, 1, false},
          {11.3, 1, true}}},
        {"no signal, no pause", {{0, 0, false}, {3, 0, false}, {9, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock goes back to its start before the page is prepared, so that a count or a check
        // time of the case before cannot carry over.
        fake_now() = 1000.0;
        fake_sensor() = 0;
        ui_printing_prepare_page();
        lv_disp_load_scr(ui_printing.screen);
        ui_print_started = 1;
        ui_sent_gcode();
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.at);
            fake_now() = 1000.0 + s.at;
            fake_sensor() = s.sensor;
            screens.pass();
            std::vector<std::string> lines = ui_sent_gcode();
            // Compares the complete list, so a step passes as paused just when PAUSE was the one
            // line sent. A step not marked as paused must not have sent it.
            EXPECT_EQ(lines == std::vector<std::string>{"PAUSE"}, s.paused);
            EXPECT_EQ(hidden(ui_printing.pause_button), s.paused);
            if (s.paused) {
                // The box appears one pass after the command, so its texts are read after another
                // pass.
                screens.pass();
                EXPECT_EQ(std::string(ui_popup_current().title), ui_text(136));
                EXPECT_EQ(open_text(), ui_text(137));
                break;
            }
        }
        ui_popup_dismiss_all();
    }
}

TEST_F(PrintPagesTest, CloudRequestsCloseOpenBoxes)
{
    // A print in the state each request acts on: its wait box stays until
    // the host answers.
    ProcessPrintStats print;
    // The state is set before the page is prepared, so the first pass finds a print that runs.
    print.stats->mark_printing();
    lv_disp_load_scr(ui_printing.screen);
    ui_printing_prepare_page();
    ui_print_started = 1;
    screens.pass();
    struct Case {
        const char* what;
        void (*request)();
        // A member function pointer that puts the print into the state the request needs, for a
        // resume a paused one.
        void (PrintStats::*state)();
        const char* line;
        // Stop goes through the highest priority queue and the other two through the normal one.
        // The line is looked for in the queue named here.
        bool urgent;
        int wait_text;
        bool resume_shown;
        const char* screen_after;
        int started_after;
    };
    // The stop has to be the last case, since it leaves the printing screen and clears the started
    // flag that the others rely on.
    const Case cases[] = {
        {"pause", ui_printing_request_pause, &PrintStats::mark_printing, "PAUSE", false, 103, true, "printing", 1},
        {"resume", ui_printing_request_resume, &PrintStats::mark_paused, "RESUME", false, 125, false, "printing", 1},
        {"stop", ui_printing_request_stop, &PrintStats::mark_printing, "CANCEL_PRINT", true, 104, false, "main", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (print.stats->*c.state)();
        screens.pass();
        ui_popup_show_fan(nullptr, nullptr, nullptr);
        screens.pass();
        ASSERT_NE(ui_popup_ring_state().box, nullptr);
        // Makes sure that the fan box is really the open one, or the check that it was closed
        // would prove nothing.
        ASSERT_EQ(ui_popup_current().builder, &ui_popup_build_fan);
        ui_sent_gcode();
        c.request();
        screens.pass();
        screens.pass();
        EXPECT_EQ(ui_popup_current().builder, &ui_popup_build_wait) << "the fan box is closed";
        // One entry in the ring: the wait box replaced the fan box and is not queued behind it.
        EXPECT_EQ(ui_popup_ring_state().waiting, 1U);
        EXPECT_EQ(open_text(), ui_text(c.wait_text));
        std::vector<std::string> lines = c.urgent ? take_lines(highest_priority_command_queue) : ui_sent_gcode();
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(!hidden(ui_printing.resume_button), c.resume_shown);
        EXPECT_STREQ(screens.shown(), c.screen_after);
        EXPECT_EQ(ui_print_started.load(), c.started_after);
        ui_popup_dismiss_all();
    }
}

// A wait box of the page closes once the print's state says that what it
// waits on is over, whether the host's answer comes or not: done, refused
// (a pause of a print already paused, a resume of one that is not, a stop
// with no print running) or made moot by the print's end.
TEST_F(PrintPagesTest, AWaitBoxClosesWhenWhatItWaitsOnIsOverOrRefused)
{
    ProcessPrintStats print;
    PrintStats* stats = print.stats;
    lv_disp_load_scr(ui_printing.screen);
    ui_printing_prepare_page();
    using Mark = void (PrintStats::*)();
    struct Case {
        const char* what;
        void (*request)();
        // Applied in order with a pass after them, so the page has seen the state before the
        // request is made.
        std::vector<Mark> before;  // the print's states when it is asked
        // Applied together after the request, without a pass between them: the page may see just
        // the last one and still has to close its box.
        std::vector<Mark> after;   // what the host makes of it
        bool stays;
    };
    const Mark printing = &PrintStats::mark_printing;
    const Mark pausing = &PrintStats::mark_pausing;
    const Mark paused = &PrintStats::mark_paused;
    const Mark resuming = &PrintStats::mark_resuming;
    const Mark cancelling = &PrintStats::mark_cancelling;
    const Mark cancelled = &PrintStats::mark_cancelled;
    const Mark complete = &PrintStats::mark_complete;
    const Mark standby = &PrintStats::reset;
    // Each request is tried done and under way, and where its state makes it pointless. Pausing,
    // resuming and cancelling are in-between states and keep the box; so does a pause that the
    // host has not taken up yet.
    const Case cases[] = {
        {"pause done", ui_printing_request_pause, {printing}, {pausing, paused}, false},
        {"pause under way", ui_printing_request_pause, {printing}, {pausing}, true},
        {"pause not yet taken", ui_printing_request_pause, {printing}, {}, true},
        {"pause of a paused print", ui_printing_request_pause, {printing, paused}, {}, false},
        {"pause of a print that completed", ui_printing_request_pause, {printing}, {complete}, false},
        {"resume done", ui_printing_request_resume, {printing, paused}, {resuming, printing}, false},
        {"resume under way", ui_printing_request_resume, {printing, paused}, {resuming}, true},
        {"resume of a printing print", ui_printing_request_resume, {printing}, {}, false},
        {"stop done", ui_printing_request_stop, {printing}, {cancelling, cancelled}, false},
        {"stop under way", ui_printing_request_stop, {printing}, {cancelling}, true},
        {"stop with no print", ui_printing_request_stop, {standby}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stats->reset();
        for (Mark mark : c.before)
            (stats->*mark)();
        screens.pass();
        // Changing the state may itself open a box. It is removed here so that what is open later
        // comes from the request.
        ui_popup_dismiss_all();
        c.request();
        screens.pass();
        for (Mark mark : c.after)
            (stats->*mark)();
        screens.pass();
        screens.pass();
        // The check for an open box comes first, since the current popup has a meaning just while
        // one is open.
        const bool waiting = ui_popup_ring_state().box != nullptr && ui_popup_current().builder == &ui_popup_build_wait;
        EXPECT_EQ(waiting, c.stays) << open_text();
        if (!c.stays) {
            // A box that is gone must not leave its close slot set, or a later close would act on
            // it.
            EXPECT_EQ(ui_popup_close_slot, nullptr);
        }
        ui_popup_dismiss_all();
        // A stop's line lies in the urgent queue and a pause's or resume's in the normal one; both
        // are emptied for the next case.
        take_lines(highest_priority_command_queue);
        ui_sent_gcode();
    }
    ui_print_started = 0;
}

// A box opened for a print goes with the print's end, however it ends: its
// confirms, its value boxes and its wait boxes, and nothing else. A box of a
// print that ended goes when the next one starts: it never covers a running
// print's Pause and Stop.
TEST_F(PrintPagesTest, APrintsBoxesGoWithItsEndAndEndedPrintsBoxesWithTheNextStart)
{
    ProcessPrintStats print;
    PrintStats* stats = print.stats;
    lv_disp_load_scr(ui_printing.screen);
    ui_printing_prepare_page();
    struct Case {
        const char* what;
        lv_obj_t* button;  // the page's button that opens the print's box
        void (PrintStats::*end)();
        // Null where the end leaves no box: a cancelled print has no result to show, so closing
        // the notice leaves the screen free.
        void (*end_box)();  // the box the end leaves: its builder
    };
    const Case cases[] = {
        {"pause confirm, complete", ui_printing.pause_button, &PrintStats::mark_complete,
         ui_popup_build_print_complete},
        {"stop confirm, cancelled elsewhere", ui_printing.stop_button, &PrintStats::mark_cancelled, nullptr},
        {"fan box, complete", ui_printing.fan_button, &PrintStats::mark_complete, ui_popup_build_print_complete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset and then printing makes a new print of it; the pass lets the page see the start
        // before the box is opened.
        stats->reset();
        stats->mark_printing();
        screens.pass();
        tap(c.button);
        // A notice of its own behind it: no print's box.
        ui_popup_show_notice(nullptr, "unrelated", nullptr);
        screens.pass();
        ASSERT_NE(ui_popup_ring_state().box, nullptr);
        (stats->*c.end)();
        screens.pass();
        screens.pass();
        // An ASSERT, since the notice must have survived: removing all boxes at the print's end
        // would be as wrong as removing none.
        ASSERT_NE(ui_popup_ring_state().box, nullptr);
        EXPECT_EQ(open_text(), "unrelated") << "the print's box went with its end";
        // Closes the notice, after which the box waiting behind it, if there is one, comes up.
        ASSERT_TRUE(screens.tap_text(ui_text(91)));
        screens.pass();
        if (c.end_box == nullptr) {
            EXPECT_EQ(ui_popup_ring_state().box, nullptr);
            continue;
        }
        ASSERT_NE(ui_popup_ring_state().box, nullptr);
        EXPECT_EQ(ui_popup_current().builder, c.end_box);
        // The next print starts (from the cloud, say) with the box still up:
        // the box goes, and the page's Stop is there to tap.
        lv_disp_load_scr(ui_printing.screen);
        stats->reset();
        stats->mark_printing();
        screens.pass();
        screens.pass();
        EXPECT_EQ(ui_popup_ring_state().box, nullptr) << open_text();
        // Nothing may wait in the ring either, or the ended print's box would come back once
        // another one closes.
        EXPECT_EQ(ui_popup_ring_state().waiting, 0U);
        // A tap through the screen, so it fails if anything still covers the button.
        tap(ui_printing.stop_button);
        screens.pass();
        EXPECT_EQ(ui_popup_current().builder, &ui_popup_build_stop_confirm);
        ui_popup_dismiss_all();
    }
    ui_print_started = 0;
}

// A confirm answered in the pass in which its print ended (before the page
// saw the end) acts on nothing: no pause or cancel of a finished print, no
// wait box with nothing to wait on, no jump to the main screen.
TEST_F(PrintPagesTest, AConfirmAnsweredAfterItsPrintEndedActsOnNothing)
{
    ProcessPrintStats print;
    PrintStats* stats = print.stats;
    struct Case {
        const char* what;
        lv_obj_t* button;
        void (PrintStats::*end)();
    };
    const Case cases[] = {
        {"pause, print complete", ui_printing.pause_button, &PrintStats::mark_complete},
        {"stop, print complete", ui_printing.stop_button, &PrintStats::mark_complete},
        {"stop, print cancelled elsewhere", ui_printing.stop_button, &PrintStats::mark_cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lv_disp_load_scr(ui_printing.screen);
        ui_printing_prepare_page();
        // The page is prepared and the print started anew for each case, because the case before
        // ended its print.
        stats->reset();
        stats->mark_printing();
        screens.pass();
        ui_sent_gcode();
        tap(c.button);
        ASSERT_NE(ui_popup_ring_state().widgets, nullptr);
        // The second button is the one that confirms. It is fetched before the print ends, while
        // the box is known to be open.
        lv_obj_t* confirm = ui_popup_ring_state().widgets->buttons[1];
        (stats->*c.end)();
        // The tap reaches the box before the page's next pass.
        screens.ui.tap(confirm);
        // Both queues are checked before any pass: the confirm's own handler has to look at the
        // print's state and must not leave that to the page.
        EXPECT_TRUE(ui_sent_gcode().empty());
        EXPECT_TRUE(take_lines(highest_priority_command_queue).empty());
        screens.pass();
        screens.pass();
        // The stop is the telling case: a confirmed stop of a running print goes to the main
        // screen, so staying here shows that it was not carried out.
        EXPECT_STREQ(screens.shown(), "printing");
        EXPECT_NE(ui_popup_current().builder, &ui_popup_build_wait);
        ui_popup_dismiss_all();
    }
    ui_print_started = 0;
}

// The box of an ended print closed while another print runs leaves that
// print's page in place.
TEST_F(PrintPagesTest, ClosingAnEndedPrintsBoxKeepsTheRunningPrintsPage)
{
    ProcessPrintStats print;
    print.stats->mark_printing();
    lv_disp_load_scr(ui_printing.screen);
    ui_printing_prepare_page();
    screens.pass();
    // The complete event of the print before, taken after this one started.
    ui_printing_state_changed(PRINT_STATE_COMPLETE);
    // The event says complete while the print's state still says printing. The box is shown all
    // the same, and the state decides where closing it leads.
    screens.pass();
    screens.pass();
    ASSERT_EQ(ui_popup_current().builder, &ui_popup_build_print_complete);
    ASSERT_TRUE(screens.tap_text(ui_text(38)));
    screens.pass();
    // With no print running the same kind of box leads to the start panel, as the test of a
    // completed print shows.
    EXPECT_STREQ(screens.shown(), "printing");
    ui_print_started = 0;
}

// The cloud's resume comes through the page: while the filament has run out
// it is refused as the user's would be, and nothing is sent.
TEST_F(PrintPagesTest, ACloudResumeDuringARunoutIsRefusedByThePage)
{
    lv_disp_load_scr(ui_printing.screen);
    ui_printing_prepare_page();
    ui_print_started = 1;
    ui_filament_detect_enabled = 1;
    // The clock stands still in this test, so the runout monitor cannot reach its number of
    // checks. The box seen below comes from the refused resume.
    fake_sensor() = 1;
    screens.pass();
    ui_sent_gcode();
    ui_printing_request_resume();
    screens.pass();
    screens.pass();
    EXPECT_TRUE(ui_sent_gcode().empty());
    // The refusal shows the same title and text as the pause made by the runout monitor.
    EXPECT_EQ(std::string(ui_popup_current().title), ui_text(136));
    EXPECT_EQ(open_text(), ui_text(137));
    ui_popup_dismiss_all();
    // With the signal gone the same request goes through, so it was the sensor that held it back
    // and not the page's state.
    fake_sensor() = 0;
    ui_printing_request_resume();
    screens.pass();
    EXPECT_EQ(ui_sent_gcode(), std::vector<std::string>{"RESUME"});
    ui_popup_dismiss_all();
}

TEST_F(PrintPagesTest, CompletedPrintShowsItsBoxAndReturnsToTheStartPanel)
{
    lv_disp_load_scr(ui_printing.screen);
    ui_printing_prepare_page();
    ui_print_started = 1;
    // Half way, so the progress stands at 50 percent before the end. The page has to set "100%"
    // itself on completion, since the position never gets there.
    fake_print().position = 500;
    fake_print().size = 1000;
    fake_print().duration = 65;
    screens.pass();
    ui_printing_state_changed(PRINT_STATE_COMPLETE);
    screens.pass();
    screens.pass();
    EXPECT_EQ(ui_print_started.load(), 0);
    EXPECT_EQ(text_of(ui_printing.progress), "100%");
    EXPECT_EQ(std::string(ui_popup_current().title), ui_text(109));
    // The box shows the print's duration: 65 s is 0h1m5s.
    EXPECT_EQ(open_text(), "0h1m5s");
    close_the_box_to_the_start_panel();
}

// A print that ended in error (its file had lines the machine could not do)
// is no complete print: the short fault box tells its reason, and its button
// goes back to the start panel.
TEST_F(PrintPagesTest, APrintEndedInErrorShowsItsReasonAndReturnsToTheStartPanel)
{
    ProcessPrintStats print;
    PrintStats* stats = print.stats;
    lv_disp_load_scr(ui_printing.screen);
    ui_printing_prepare_page();
    ui_print_started = 1;
    stats->mark_printing();
    // The reason is stored before the event is sent, because the event carries the state alone and
    // the box takes its text from the print's stats.
    stats->mark_error("Must home axis first: 12 10 0 0");
    ui_printing_state_changed(PRINT_STATE_ERROR);
    screens.pass();
    screens.pass();
    EXPECT_EQ(ui_print_started.load(), 0);
    EXPECT_EQ(ui_popup_current().builder, &ui_popup_build_fault_short);
    // The message is shown word for word, numbers included.
    EXPECT_EQ(open_text(), "Must home axis first: 12 10 0 0");
    EXPECT_EQ(std::string(ui_popup_current().title), "") << "no \"Print Complete\"";
    close_the_box_to_the_start_panel();
}

// While a print runs, a file deleted (by the cloud, say) refreshes the lists
// only: the printing page stays with Pause and Stop at hand, and no tab
// change sends an extrusion mode line between the file's lines.
TEST_F(PrintPagesTest, DeletesDuringAPrintRefreshTheListsOnly)
{
    make_file("/mnt/UDISK/local.gcode");
    lv_disp_load_scr(ui_printing.screen);
    ui_printing_prepare_page();
    ui_print_started = 1;
    screens.pass();
    ui_sent_gcode();
    struct Case {
        const char* what;
        int deleted;  // the explorer's event: 0 on the USB disk, 1 on the store
        // The storage figure of the list that the event concerns; it serves as the sign that this
        // list was refreshed.
        lv_obj_t* figure;
    };
    const Case cases[] = {
        {"a USB file deleted", 0, ui_files.usb.storage_figure},
        {"a local file deleted", 1, ui_files.local.storage_figure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A text that no refresh writes, so any other text afterwards proves that the list was
        // drawn again.
        lv_label_set_text(c.figure, "stale");
        // The callback takes a plain pointer to the event's number, while the table is const,
        // hence the cast.
        ui_printing_on_file_event(const_cast<int*>(&c.deleted), nullptr);
        screens.pass();
        EXPECT_NE(text_of(c.figure), "stale");
        EXPECT_STREQ(screens.shown(), "printing");
        EXPECT_FALSE(hidden(ui_printing.pause_button));
        // Checked after the pass, so lines sent by a tab change that follows the event would be
        // seen as well.
        EXPECT_TRUE(ui_sent_gcode().empty());
    }
    ui_print_started = 0;
}

TEST_F(PrintPagesTest, DiskAndDeleteEventsRefreshTheListsAndShowThem)
{
    make_file("/mnt/UDISK/local.gcode");
    struct Case {
        const char* what;
        std::function<void()> event;
        bool browser_shown;
        int files_tab;  // -1: unchanged
    };
    // The lambdas below capture these by reference and pass their addresses, so they have to live
    // as long as the table.
    int mounted = 0;
    int removed = 1;
    int usb_delete = 0;
    int local_delete = 1;
    const Case cases[] = {
        {"a USB disk mounted", [&] { ui_printing_on_disk_event(&mounted, nullptr); }, false, -1},
        {"a USB disk removed", [&] { ui_printing_on_disk_event(&removed, nullptr); }, false, -1},
        {"a USB file deleted", [&] { ui_printing_on_file_event(&usb_delete, nullptr); }, true, UI_FILES_TAB_USB},
        {"a local file deleted", [&] { ui_printing_on_file_event(&local_delete, nullptr); }, true, UI_FILES_TAB_LOCAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the start panel with the history tab selected, a place that no
        // event leads to. Any change seen afterwards was made by the event.
        ui_files_show_start_panel();
        lv_tabview_set_act(ui_files.browser, UI_FILES_TAB_HISTORY, LV_ANIM_OFF);
        // Stale figures that only a refresh replaces.
        lv_label_set_text(ui_files.usb.storage_figure, "stale");
        lv_label_set_text(ui_files.local.storage_figure, "stale");
        c.event();
        screens.pass();
        // Every event but a local delete refreshes the U-disk page.
        EXPECT_EQ(text_of(ui_files.usb.storage_figure), c.files_tab == UI_FILES_TAB_LOCAL ? "stale" : "0.00GB/-GB");
        EXPECT_EQ(!hidden(ui_files.browser), c.browser_shown);
        EXPECT_EQ(hidden(ui_files.start_panel), c.browser_shown);
        if (c.files_tab >= 0) {
            // Two levels of tabs have to be right: the list inside the browser, and the Print tab
            // of the main screen that holds the browser.
            EXPECT_EQ(lv_tabview_get_tab_act(ui_files.browser), c.files_tab);
            EXPECT_EQ(lv_tabview_get_tab_act(ui_main_screen), UI_MAIN_TAB_PRINT);
        }
        if (c.files_tab == UI_FILES_TAB_LOCAL) {
            EXPECT_NE(text_of(ui_files.local.storage_figure), "stale");
        }
    }
    // Other disk events are not the page's.
    int other = 2;
    lv_label_set_text(ui_files.usb.storage_figure, "stale");
    ui_printing_on_disk_event(&other, nullptr);
    screens.pass();
    // The stale text is still there after a pass, so an event number other than 0 and 1 did not
    // lead to a refresh.
    EXPECT_EQ(text_of(ui_files.usb.storage_figure), "stale");
}

} // namespace
