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
#include <filesystem>
#include <sstream>
#include <string>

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

// A picture of the interface by its file name, as "ui texts" names it.
inline std::string image(const std::string& name) { return "S:/app/resources/images/" + name; }

struct Entry {
    int x = 0, y = 0, width = 0, height = 0;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// The entry whose words (a label's text, a picture's file) are exactly
// `what`: the first one drawn, or the last (popups are drawn after the page).
inline bool find_entry(const std::string& all, const std::string& what, bool last, Entry* found)
{
    std::istringstream entries(all + " |");
    bool any = false;
    for (std::string entry; std::getline(entries, entry, '|');) {
        std::istringstream fields(entry);
        std::string kind, words;
        Entry e;
        if (!(fields >> kind >> e.x >> e.y >> e.width >> e.height))
            continue;
        std::getline(fields >> std::ws, words);
        while (!words.empty() && words.back() == ' ')
            words.pop_back();
        if (words != what)
            continue;
        *found = e;
        any = true;
        if (!last)
            return true;
    }
    return any;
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
