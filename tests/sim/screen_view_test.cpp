// The mouse over the viewer's window as a finger on the panel: window points
// turn into panel samples by the display's one mapping, at the window's
// scale, held to the screen's edges.
#include "sim/devices/screen_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plays scripted mouse events through a SimViewPointer and compares the samples it appends with a
// written-out string; a second table checks how the scale option is parsed. samples() makes one
// pointer a case, so the press state and the last point carry over between events but not between
// cases. A call that returns false adds nothing, which is how a dropped move shows. The expected
// numbers fit a screen 272 wide and 480 high: the window point is divided by the scale, held to
// the edges, and screen (x, y) becomes panel (479 - y, x).
enum class Mouse { Press, Move, Release };

struct Event {
    Mouse what;
    int x, y;
};

// The samples the events append, as "x y pressure" apart by ", ".
std::string samples(int scale, const std::vector<Event>& events)
{
    SimViewPointer pointer(scale);
    std::string appended;
    for (const Event& e : events) {
        SimTouchSample s{-1, -1, -1};
        // A release passes no position: the lift is reported at the last sampled point, so the
        // coordinates of a Release event are ignored.
        bool touched = e.what == Mouse::Press  ? pointer.press(e.x, e.y, &s)
                       : e.what == Mouse::Move ? pointer.move(e.x, e.y, &s)
                                               : pointer.release(&s);
        if (touched)
            appended += (appended.empty() ? "" : ", ") + std::to_string(s.x) + " " + std::to_string(s.y) + " " +
                        std::to_string(s.pressure);
    }
    return appended;
}

TEST(SimViewPointer, MouseBecomesPanelSamples)
{
    using M = Mouse;
    struct Case {
        const char* name;
        int scale;
        std::vector<Event> events;
        const char* appended;
    };
    // At scale 2, (21, 41) and (20, 40) both come to screen (10, 20), so the first move adds
    // nothing; (22, 40) is screen (11, 20) and gives "459 11 200".
    const Case cases[] = {
        // Screen (10, 20) is panel (479 - 20, 10), as a scripted tap there.
        {"a click", 1, {{M::Press, 10, 20}, {M::Release, 0, 0}}, "459 10 200, 459 10 0"},
        {"a drag lifts where it ends",
         1,
         {{M::Press, 10, 20}, {M::Move, 10, 20}, {M::Move, 11, 25}, {M::Release, 0, 0}},
         "459 10 200, 454 11 200, 454 11 0"},
        {"moves and lifts without a press touch nothing",
         1,
         {{M::Move, 5, 5}, {M::Release, 0, 0}, {M::Press, 0, 0}, {M::Release, 0, 0}, {M::Release, 0, 0},
          {M::Move, 9, 9}},
         "479 0 200, 479 0 0"},
        {"a second press while down is a move", 1, {{M::Press, 0, 0}, {M::Press, 0, 1}}, "479 0 200, 478 0 200"},
        {"scale 2: window pixels of one screen pixel are one point",
         2,
         {{M::Press, 21, 41}, {M::Move, 20, 40}, {M::Move, 22, 40}, {M::Release, 0, 0}},
         "459 10 200, 459 11 200, 459 11 0"},
        {"corners", 1, {{M::Press, 0, 479}, {M::Move, 271, 0}, {M::Release, 0, 0}}, "0 0 200, 479 271 200, 479 271 0"},
        {"a drag out of the window holds to the edge",
         3,
         {{M::Press, -5, 2000}, {M::Move, 9000, -1}, {M::Release, 0, 0}},
         "0 0 200, 479 271 200, 479 271 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(samples(c.scale, c.events), c.appended) << c.name;
}

TEST(SimViewOptions, ParsesTheScale)
{
    struct Case {
        std::vector<std::string> words;
        int scale;  // 0: refused
    };
    const Case cases[] = {
        {{}, 1},
        {{"--scale", "2"}, 2},
        {{"--scale", "4"}, 4},
        {{"--scale", "0"}, 0},
        {{"--scale", "5"}, 0},
        {{"--scale", "2x"}, 0},
        {{"--scale"}, 0},
        {{"--fullscreen"}, 0},
    };
    // Taken by copy because argv needs pointers to writable characters, and the words have to
    // outlive the parse.
    for (Case c : cases) {
        std::vector<char*> argv;
        std::string all;
        for (std::string& word : c.words) {
            argv.push_back(&word[0]);
            all += word + " ";
        }
        SimViewOptions options;
        // No case expects 9, so the case without words proves that the parser itself sets 1.
        options.scale = 9;
        std::string error;
        bool parsed = sim_view_parse(static_cast<int>(argv.size()), argv.data(), &options, &error);
        EXPECT_EQ(parsed, c.scale != 0) << all << error;
        if (parsed)
            EXPECT_EQ(options.scale, c.scale) << all;
        else
            EXPECT_FALSE(error.empty()) << all;
    }
}

} // namespace
