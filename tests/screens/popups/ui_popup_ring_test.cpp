// The popup ring on the UI loop of the test harness: the order in which
// requests become boxes, what ends them, and what is dropped.
#include "screens/popups/ui_popup.h"

#include "jobs/print_task.h"
#include "screens/popups/ui_popup_dialogs.h"
#include "screens/ui_runtime.h"
#include "screens/ui_texts.h"
#include "tests/screens/ui_popup_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct UiPopupRingTest : UiPopupFixture {};

// Seventeen notices posted before the first pass: sixteen are kept, and each
// is shown only once the one before it ended, in posting order.
TEST_F(UiPopupRingTest, SeventeenthPostIsDroppedAndTheOthersShowInOrder)
{
    for (int i = 0; i < 17; ++i)
        ui_popup_show_notice(nullptr, ("notice " + std::to_string(i)).c_str(), record_choice);
    EXPECT_EQ(ui_popup_ring_state().waiting, 16u);
    for (int i = 0; i < 16; ++i) {
        screens.pass();
        const std::string text = "notice " + std::to_string(i);
        ASSERT_TRUE(box_shows(text.c_str())) << i;
        EXPECT_FALSE(box_shows(("notice " + std::to_string(i + 1)).c_str())) << "two boxes at once at " << i;
        screens.pass();  // a pass with a box open builds nothing more
        EXPECT_EQ(open_boxes(), 1) << i;
        ASSERT_TRUE(screens.tap_text(ui_text(91))) << i;
        EXPECT_EQ(open_boxes(), 0) << i;
    }
    screens.pass();
    EXPECT_EQ(open_boxes(), 0);
    ASSERT_EQ(choices.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(choices[i].text, "notice " + std::to_string(i));
        EXPECT_EQ(choices[i].choice, 0);
    }
}

// A result callback that posts: its box is built at the next pass, after
// the one that posted it has gone.
TEST_F(UiPopupRingTest, RequestPostedByAResultCallbackShowsAtTheNextPass)
{
    ui_popup_show_confirm(nullptr, "first", [](PopupRequest* request, int choice) {
        record_choice(request, choice);
        ui_popup_show_notice(nullptr, "second", record_choice);
    }, nullptr, nullptr);
    screens.pass();
    ASSERT_TRUE(screens.tap_text(ui_text(91)));
    EXPECT_EQ(open_boxes(), 0);
    EXPECT_FALSE(box_shows("second"));
    screens.pass();
    EXPECT_TRUE(box_shows("second"));
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].choice, 1);
}

TEST_F(UiPopupRingTest, DismissAllWithAnEmptyRingChangesNothing)
{
    ui_popup_dismiss_all();
    PopupRingState s = ui_popup_ring_state();
    EXPECT_TRUE(s.exists);
    EXPECT_TRUE(s.ready);
    EXPECT_EQ(s.waiting, 0u);
    EXPECT_EQ(s.box, nullptr);
    ui_popup_show_notice(nullptr, "after", record_choice);
    screens.pass();
    EXPECT_TRUE(box_shows("after"));
}

// A box on screen and three waiting: all go without a choice, and the next
// post shows at the following pass.
TEST_F(UiPopupRingTest, DismissAllDropsTheShownBoxAndTheWaitingOnes)
{
    for (const char* text : {"shown", "w1", "w2", "w3"})
        ui_popup_show_notice(nullptr, text, record_choice);
    screens.pass();
    ASSERT_TRUE(box_shows("shown"));
    ui_popup_dismiss_all();
    EXPECT_EQ(open_boxes(), 0);
    EXPECT_EQ(ui_popup_ring_state().waiting, 0u);
    screens.pass();
    EXPECT_EQ(open_boxes(), 0);
    EXPECT_TRUE(choices.empty());
    ui_popup_show_notice(nullptr, "next", record_choice);
    screens.pass();
    EXPECT_TRUE(box_shows("next"));
}

// Close waiting before the wait box exists does nothing: the box is built
// afterwards and stays until everything is dismissed. The slot is cleared
// with the box, so a later close reaches no freed object.
TEST_F(UiPopupRingTest, CloseWaitingBeforeTheWaitBoxIsBuiltDoesNothing)
{
    ui_popup_show_wait(nullptr, "waiting", record_choice, &ui_popup_close_slot);
    ui_popup_close_waiting();
    screens.pass();
    ASSERT_TRUE(box_shows("waiting"));
    ASSERT_NE(ui_popup_close_slot, nullptr);
    for (int i = 0; i < 5; ++i)
        screens.pass();
    EXPECT_TRUE(box_shows("waiting"));
    ui_popup_dismiss_all();
    EXPECT_EQ(ui_popup_close_slot, nullptr);
    EXPECT_EQ(open_boxes(), 0);
    ui_popup_close_waiting();
    screens.pass();
    EXPECT_TRUE(choices.empty());
}

// Boxes tied to what they belong to go with it, without a choice, and
// nothing else moves: the untied ones keep their order, a box on screen
// that is not tied stays, and a tied wait box takes its close slot along.
TEST_F(UiPopupRingTest, DismissTiedEndsOnlyTheTiedBoxes)
{
    struct Post {
        const char* text;
        unsigned tie;
        bool wait;
    };
    struct Case {
        const char* what;
        std::vector<Post> posts;  // the first is on screen when the ties go
        unsigned dismissed;
        std::vector<std::string> shown_after;  // in order, each ended by its button
    };
    const unsigned CONTROL = UI_POPUP_TIED_PRINT_CONTROL;
    const unsigned END = UI_POPUP_TIED_PRINT_END;
    const unsigned WAIT = UI_POPUP_TIED_PRINT_WAIT;
    const Case cases[] = {
        {"the shown box tied", {{"confirm", CONTROL, false}, {"other", 0, false}, {"fan", CONTROL, false}}, CONTROL,
         {"other"}},
        {"the shown box untied", {{"other", 0, false}, {"complete", END, false}, {"after", 0, false}}, END,
         {"other", "after"}},
        {"only the bits asked", {{"confirm", CONTROL, false}, {"complete", END, false}}, CONTROL | WAIT,
         {"complete"}},
        {"a tied wait box", {{"waiting", WAIT, true}, {"other", 0, false}}, WAIT, {"other"}},
        {"nothing tied", {{"one", 0, false}, {"two", 0, false}}, CONTROL | WAIT | END, {"one", "two"}},
        {"an empty ring", {}, CONTROL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        choices.clear();
        for (const Post& post : c.posts) {
            UiPopupTie tie(post.tie);
            if (post.wait)
                ui_popup_show_wait(nullptr, post.text, record_choice, &ui_popup_close_slot);
            else
                ui_popup_show_notice(nullptr, post.text, record_choice);
        }
        screens.pass();
        ui_popup_dismiss_tied(c.dismissed);
        EXPECT_EQ(ui_popup_close_slot, nullptr);
        EXPECT_EQ(ui_popup_ring_state().waiting, c.shown_after.size());
        for (const std::string& text : c.shown_after) {
            screens.pass();
            ASSERT_TRUE(box_shows(text.c_str())) << text;
            ASSERT_TRUE(screens.tap_text(ui_text(91))) << text;
        }
        screens.pass();
        EXPECT_EQ(open_boxes(), 0);
        // Only the boxes ended by their buttons chose.
        ASSERT_EQ(choices.size(), c.shown_after.size());
        for (size_t i = 0; i < choices.size(); ++i)
            EXPECT_EQ(choices[i].text, c.shown_after[i]);
    }
    // The tie is the poster's while it lives, then gone.
    {
        UiPopupTie tie(CONTROL);
        ui_popup_show_notice(nullptr, "tied", record_choice);
    }
    ui_popup_show_notice(nullptr, "untied", record_choice);
    ui_popup_dismiss_tied(CONTROL);
    screens.pass();
    EXPECT_TRUE(box_shows("untied"));
    ui_popup_dismiss_all();
}

// A wait box closed from code ends with choice 0, and its slot is emptied.
TEST_F(UiPopupRingTest, WaitBoxClosedFromCodeEndsWithTheFirstChoice)
{
    ui_popup_show_wait(nullptr, "waiting", record_choice, &ui_popup_close_slot);
    ui_popup_show_notice(nullptr, "behind", nullptr);
    screens.pass();
    ASSERT_TRUE(box_shows("waiting"));
    ui_popup_close_waiting();
    EXPECT_EQ(ui_popup_close_slot, nullptr);
    EXPECT_EQ(open_boxes(), 0);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].choice, 0);
    screens.pass();
    EXPECT_TRUE(box_shows("behind"));
    // A notice without a callback closes on its button with nothing else.
    ASSERT_TRUE(screens.tap_text(ui_text(91)));
    EXPECT_EQ(open_boxes(), 0);
    EXPECT_EQ(choices.size(), 1u);
}

// Texts are cut to their fields: 255 characters of the text and 127 of a
// button's caption reach the box; nothing past them.
TEST_F(UiPopupRingTest, LongTextsAreCutToTheirFields)
{
    const std::string text(300, 't');
    const std::string button(300, 'b');
    ui_popup_show_confirm(std::string(300, 'x').c_str(), text.c_str(), record_choice, button.c_str(),
                          nullptr);
    EXPECT_EQ(std::string(ui_popup_ring_state().exists ? "" : "no ring"), "");
    screens.pass();
    EXPECT_EQ(std::string(ui_popup_current().title), std::string(255, 'x'));
    EXPECT_TRUE(box_shows(std::string(255, 't').c_str()));
    EXPECT_TRUE(box_shows(std::string(127, 'b').c_str()));
    EXPECT_TRUE(box_shows(ui_text(91)));  // an empty second caption: the kind's own
}

// Without a ring (its allocation failed) posts are ignored and nothing is
// ever shown; the pump, Dismiss all and Close waiting do nothing.
TEST_F(UiPopupRingTest, WithoutARingNothingIsShown)
{
    ui_popup_ring_destroy();
    ui_popup_show_notice(nullptr, "lost", record_choice);
    ui_popup_show_wait(nullptr, "lost too", record_choice, &ui_popup_close_slot);
    screens.pass();
    ui_popup_dismiss_all();
    ui_popup_close_waiting();
    PopupRingState s = ui_popup_ring_state();
    EXPECT_FALSE(s.exists);
    EXPECT_EQ(s.waiting, 0u);
    EXPECT_EQ(open_boxes(), 0);
    EXPECT_EQ(ui_popup_close_slot, nullptr);
    ui_popup_ring_init();
    screens.pass();
    EXPECT_EQ(open_boxes(), 0);
    EXPECT_TRUE(choices.empty());
}

TEST_F(UiPopupRingTest, RequestTextsWithNullAreEmptyAndTerminated)
{
    PopupRequest request = ui_popup_request(ui_popup_build_notice, nullptr, nullptr, nullptr);
    EXPECT_STREQ(request.text, "");
    EXPECT_STREQ(request.title, "");
    char field[4];
    ui_popup_copy_text(field, sizeof field, "abcdef");
    EXPECT_STREQ(field, "abc");
}

// Eight threads post while the UI thread pumps and ends each box: every box
// shown is one that was posted, whole, and each thread's requests appear in
// the order it posted them. Run under ThreadSanitizer as well.
TEST_F(UiPopupRingTest, EightThreadsPostWhileTheUiThreadPumps)
{
    constexpr int THREADS = 8;
    constexpr int POSTS = 200;
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([t, &finished] {
            for (int i = 0; i < POSTS; ++i) {
                char text[64];
                std::snprintf(text, sizeof text, "thread %d post %03d", t, i);
                ui_popup_show_wait(nullptr, text, record_choice, &ui_popup_close_slot);
                std::this_thread::yield();
            }
            finished.fetch_add(1);
        });
    }
    int last[THREADS];
    for (int& l : last)
        l = -1;
    int shown = 0;
    while (finished.load() < THREADS || ui_popup_ring_state().waiting > 0) {
        ui_popup_pump();
        if (ui_popup_ring_state().box == nullptr)
            continue;
        int t = -1, i = -1;
        const char* text = ui_popup_current().text;
        ASSERT_EQ(std::sscanf(text, "thread %d post %d", &t, &i), 2) << text;
        ASSERT_TRUE(t >= 0 && t < THREADS && i >= 0 && i < POSTS) << text;
        EXPECT_GT(i, last[t]) << text;
        last[t] = i;
        ++shown;
        ui_popup_close_waiting();
        ASSERT_EQ(ui_popup_ring_state().box, nullptr);
    }
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_GT(shown, 0);
    EXPECT_EQ(static_cast<int>(choices.size()), shown);
}

} // namespace

namespace {

// The print-task service's notice reaches the screen as a notice box in the
// user's language: a cloud task for a file the internal store has no room
// for shows text 163, and Confirm closes it.
struct UiPrintTaskNoticeTest : UiPopupFixture {
    ~UiPrintTaskNoticeTest() override
    {
        print_task_set_downloader({});
        print_task_init();
    }
};

TEST_F(UiPrintTaskNoticeTest, NoRoomForACloudTaskShowsTheNoticeInTheUsersLanguage)
{
    PrintTaskDownloader full{};
    full.free_space = [](const char*, uint64_t) { return -1; };
    print_task_set_downloader(full);
    for (int language : {UI_LANGUAGE_ENGLISH, UI_LANGUAGE_CHINESE}) {
        SCOPED_TRACE(language);
        ui_language = language;
        ui_runtime_note_language(language);
        RemotePrintTask task{};
        std::snprintf(task.taskid, sizeof task.taskid, "T-full-%d", language);
        std::snprintf(task.url, sizeof task.url, "https://files.example/part.gcode");
        std::snprintf(task.filename, sizeof task.filename, "part.gcode");
        std::snprintf(task.md5, sizeof task.md5, "%032d", 0);
        task.filetype = PRINT_TASK_FILE_DOWNLOAD;
        task.filesize = 1000;
        ASSERT_EQ(print_task_post(PRINT_TASK_START, &task), 1);
        screens.pass();  // the task is handled: the notice is posted
        screens.pass();  // and shown
        ASSERT_TRUE(box_shows(ui_text_table[language][163]));
        ASSERT_TRUE(screens.tap_text(ui_text_table[language][91]));
        EXPECT_EQ(open_boxes(), 0);
    }
}

} // namespace

namespace {

// A print started for the cloud takes the screen: the box shown and those
// waiting go without a choice.
TEST_F(UiPrintTaskNoticeTest, APrintStartDismissesEveryPopup)
{
    root.write_file("/mnt/UDISK/part.gcode", "G28\n");
    for (const char* text : {"shown", "waiting"})
        ui_popup_show_notice(nullptr, text, record_choice);
    screens.pass();
    ASSERT_TRUE(box_shows("shown"));
    ASSERT_EQ(print_start_file("/mnt/UDISK/part.gcode"), 0);
    EXPECT_EQ(open_boxes(), 0);
    screens.pass();
    EXPECT_EQ(open_boxes(), 0);
    EXPECT_TRUE(choices.empty());
}

} // namespace
