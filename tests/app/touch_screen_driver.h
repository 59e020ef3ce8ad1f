// A person at the running printer's touch screen, through the operator
// channel: what the screen shows ("ui texts": each visible text or picture
// with its place on the 272 x 480 screen), the status fields, and taps at
// the centre of what is shown. Every wait is for a condition; its bound only
// keeps a broken run from hanging.
#pragma once

#include "sim/operator/operator_channel.h"
#include "sim/pictures/picture_table.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace touch_screen {

inline std::string ask(const std::string& words, int timeout_ms = 5000)
{
    return operator_request(words, timeout_ms);
}
inline bool ok(const std::string& answer) { return answer.rfind("ok", 0) == 0; }
inline std::string texts() { return ask("ui texts"); }
inline bool shows(const std::string& what) { return texts().find(what) != std::string::npos; }

// A word "KEY=VALUE" of the operator's status line: its value, or "".
inline std::string field(const std::string& key)
{
    std::istringstream words(ask("status"));
    for (std::string word; words >> word;)
        if (word.rfind(key + "=", 0) == 0)
            return word.substr(key.size() + 1);
    return "";
}
inline bool screen_is(const std::string& name) { return field("screen") == name; }

// A getter slot of the call table, read on the interface's thread as the
// screens read it ("ui slot N" answers "N VALUE").
inline double slot_value(int slot)
{
    const std::string answer = ask("ui slot " + std::to_string(slot));
    return std::atof(answer.substr(answer.find(' ') + 1).c_str());
}

// A picture of the interface by its file name, as "ui texts" names it.
inline std::string image(const std::string& name) { return "S:/app/resources/images/" + name; }

struct Entry {
    int x = 0, y = 0, width = 0, height = 0;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// One entry of "ui texts": "text" or "image", its place, and its words (a
// label's text, a picture's file).
struct Shown {
    std::string kind;
    Entry place;
    std::string words;
};

inline std::vector<Shown> shown_entries(const std::string& all)
{
    std::vector<Shown> shown;
    std::istringstream entries(all + " |");
    for (std::string entry; std::getline(entries, entry, '|');) {
        std::istringstream fields(entry);
        Shown s;
        if (!(fields >> s.kind >> s.place.x >> s.place.y >> s.place.width >> s.place.height))
            continue;
        std::getline(fields >> std::ws, s.words);
        while (!s.words.empty() && s.words.back() == ' ')
            s.words.pop_back();
        shown.push_back(s);
    }
    return shown;
}

// The entry whose words are exactly `what`: the first one drawn, or the
// last (popups are drawn after the page).
inline bool find_entry(const std::string& all, const std::string& what, bool last, Entry* found)
{
    bool any = false;
    for (const Shown& s : shown_entries(all)) {
        if (s.words != what)
            continue;
        *found = s.place;
        any = true;
        if (!last)
            return true;
    }
    return any;
}

// The words of the first text whose top edge is at `y` and whose left edge
// lies in [x_from, x_to) (a label aligned to the right moves as it grows).
inline std::string text_in(int x_from, int x_to, int y)
{
    for (const Shown& s : shown_entries(texts()))
        if (s.kind == "text" && s.place.y == y && s.place.x >= x_from && s.place.x < x_to)
            return s.words;
    return "";
}

// A tap at the centre of what the screen shows: "ok ..." or the error.
inline std::string tap(const std::string& what, bool last = true)
{
    Entry e;
    if (!find_entry(texts(), what, last, &e))
        return "error nothing shown is '" + what + "'";
    return ask("ui tap " + std::to_string(e.centre_x()) + " " + std::to_string(e.centre_y()));
}

inline bool wait_shows(const std::string& what, double seconds = 10)
{
    return wait_until([&] { return shows(what); }, seconds, 50);
}
inline bool wait_gone(const std::string& what, double seconds = 10)
{
    return wait_until([&] { return !shows(what); }, seconds, 50);
}
inline bool wait_screen(const std::string& name, double seconds = 10)
{
    return wait_until([&] { return screen_is(name); }, seconds, 50);
}
inline bool wait_field(const std::string& key, const std::string& value, double seconds = 60)
{
    return wait_until([&] { return field(key) == value; }, seconds, 50);
}

// Taps `what` once the screen shows it.
inline void tap_when_shown(const std::string& what, double seconds = 10)
{
    ASSERT_TRUE(wait_shows(what, seconds)) << what << "\n" << texts();
    ASSERT_TRUE(ok(tap(what))) << what << "\n" << texts();
}

// The interface's pictures, as ./run.sh lays them out.
inline void lay_out_pictures(const TempDeviceRoot& root)
{
    size_t count = 0;
    const sim_pictures::PictureSpec* table = sim_pictures::picture_table(&count);
    std::filesystem::create_directories(root.path("/app/resources/images"));
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(sim_pictures::write_picture(table[i], root.path(image(table[i].name).substr(2))))
            << table[i].name;
}

} // namespace touch_screen
