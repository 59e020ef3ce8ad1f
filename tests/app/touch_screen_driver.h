// A person at the running printer's touch screen, through the operator
// channel: what the screen shows ("ui texts": each visible text or picture
// with its place on the 272 x 480 screen), the status fields, and taps at
// the centre of what is shown. Every wait is for a condition; its bound only
// keeps a broken run from hanging.
#pragma once

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "sim/pictures/picture_table.h"
#include "tests/support/reference_image.h"
#include "tests/support/status_words.h"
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

inline std::string ask(const std::string& words, int timeout_ms = OPERATOR_ANSWER_TIMEOUT_MS)
{
    return operator_request(words, timeout_ms);
}
inline bool ok(const std::string& answer) { return answer.rfind("ok", 0) == 0; }
inline std::string texts() { return ask("ui texts"); }
inline bool shows(const std::string& what) { return texts().find(what) != std::string::npos; }

// A word "KEY=VALUE" of the operator's status line: its value, or "".
inline std::string field(const std::string& key) { return status_word(ask("status"), key); }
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

// How an entry's words answer to what is sought.
enum class Words {
    exactly,  // they are `what`
    ending,   // they are `what`, or end with a space and `what` (a label "Start Print" ends with "Print")
};
inline bool words_match(const std::string& words, const std::string& what, Words how)
{
    if (words == what)
        return true;
    return how == Words::ending && words.size() > what.size() &&
           words.compare(words.size() - what.size() - 1, std::string::npos, " " + what) == 0;
}

// The entry whose words match `what`: the first one drawn, or the last.
inline bool find_entry(const std::string& all, const std::string& what, Words how, bool last, Entry* found)
{
    bool any = false;
    for (const Shown& s : shown_entries(all)) {
        if (!words_match(s.words, what, how))
            continue;
        *found = s.place;
        any = true;
        if (!last)
            return true;
    }
    return any;
}

// A tap at the centre of the first or last entry whose words match `what`.
inline std::string tap(const std::string& what, Words how, bool last)
{
    Entry e;
    if (!find_entry(texts(), what, how, last, &e))
        return "error nothing shown is '" + what + "'";
    return ask("ui tap " + std::to_string(e.centre_x()) + " " + std::to_string(e.centre_y()));
}

// A tap at the centre of the first shown label whose text is `text`, as the
// interface itself finds it ("ui tap-text"): "ok ..." or the error.
inline std::string tap_text(const std::string& text) { return ask("ui tap-text " + text); }

// The words of the first entry of `kind` ("text" or "image") drawn with its
// top-left corner at (x, y), or "".
inline std::string words_at(const std::string& kind, int x, int y)
{
    for (const Shown& s : shown_entries(texts()))
        if (s.kind == kind && s.place.x == x && s.place.y == y)
            return s.words;
    return "";
}

// How many times `what` stands in `all` (a "ui texts" answer).
inline int occurrences(const std::string& all, const std::string& what)
{
    int n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
        ++n;
    return n;
}

// A number of the status line; -1000 where the key is missing or "none".
inline double status_number(const std::string& key)
{
    const std::string value = field(key);
    return value.empty() || value == "none" ? -1000 : std::stod(value);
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

// Taps the label `text` (as tap_text does) once the screen shows it.
inline void tap_text_when_shown(const std::string& text, double seconds = 10)
{
    ASSERT_TRUE(wait_shows(text, seconds)) << text << "\n" << texts();
    ASSERT_TRUE(ok(tap_text(text))) << text << "\n" << texts();
}

// True once the interface's loop has run `more` passes after the call: what
// changed before it is drawn.
inline bool wait_passes(long long more = 3, double seconds = 10)
{
    auto passes = [] { return std::atoll(field("ui.passes").c_str()); };
    const long long from = passes();
    return wait_until([&] { return passes() >= from + more; }, seconds, 20);
}

// Saves what the panel shows, as the user sees it (upright, 272 x 480), as
// the PNG file `path`.
inline bool save_screenshot(const std::string& path)
{
    return sim_framebuffer_save_png(device_path("/dev/fb0"), path);
}

// Keeps what the panel shows as <folder>/<name>.png beside the test program,
// and checks it reads back as the whole upright screen.
inline void keep_screenshot(const std::string& folder, const std::string& name)
{
    std::filesystem::create_directories(folder);
    const std::string shot = folder + "/" + name + ".png";
    ASSERT_TRUE(save_screenshot(shot)) << shot;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(reference_image::read_png(shot, &pixels, &width, &height)) << shot;
    EXPECT_EQ(width, 272) << shot;
    EXPECT_EQ(height, 480) << shot;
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
