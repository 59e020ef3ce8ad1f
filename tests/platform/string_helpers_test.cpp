/*
 * Pins the edge cases of small helpers for numbers and text: bit length, prefixes and suffixes,
 * stripping, splitting and bounded upper-casing. The tests compare results with fixed
 * expectations, some of them in tables. One test splits text in two threads at once, which would
 * go wrong if string_split kept its position in storage shared between calls.
 */
#include "platform/string_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

// The result is how often the value can be halved, rounding toward zero, until it is 0: 5, 2, 1, 0
// makes three, and so does -5, -2, -1, 0. An arithmetic right shift would leave -1 at -1 forever.
TEST(BitLength, CountsHalvingsTowardZero)
{
    const struct {
        int64_t value;
        int bits;
    } cases[] = {{0, 0}, {1, 1}, {-1, 1}, {5, 3}, {-5, 3}, {255, 8}, {256, 9}, {INT_MIN, 32}};
    for (const auto& c : cases)
        EXPECT_EQ(bit_length(c.value), c.bits) << c.value;
}

TEST(StringAffixes, PrefixAndSuffixRules)
{
    EXPECT_TRUE(string_starts_with("found:mcu", "found"));
    EXPECT_TRUE(string_starts_with("", ""));
    EXPECT_FALSE(string_starts_with("fo", "found"));
    EXPECT_TRUE(string_ends_with("model.gcode", ".gcode"));
    EXPECT_FALSE(string_ends_with("code", ".gcode"));
    EXPECT_TRUE(string_ends_with("anything", ""));
    EXPECT_TRUE(string_ends_with("open:xMCU", "MCU"));
}

TEST(StringStrip, RemovesSetCharactersAtTheEnds)
{
    const struct {
        const char* text;
        const char* set;
        const char* both;
        const char* left;
        const char* right;
    } cases[] = {
        {"  G28 X  ", " ", "G28 X", "G28 X  ", "  G28 X"},
        {"    ", " ", "", "", ""},
        {"", " ", "", "", ""},
        {"xxaxx", "x", "a", "axx", "xxa"},
        {" keep ", "", " keep ", " keep ", " keep "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_strip(c.text, c.set), c.both) << '"' << c.text << '"';
        EXPECT_EQ(string_lstrip(c.text, c.set), c.left) << '"' << c.text << '"';
        EXPECT_EQ(string_rstrip(c.text, c.set), c.right) << '"' << c.text << '"';
    }
    // The middle argument selects the side: 0 strips the left end, 1 the right, 2 both.
    EXPECT_EQ(string_trim("--a--", 0, "-"), "a--");
    EXPECT_EQ(string_trim("--a--", 1, "-"), "--a");
    EXPECT_EQ(string_trim("--a--", 2, "-"), "a");
}

TEST(StringSplit, NeverYieldsEmptyPieces)
{
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(string_split("fan_generic  chamber", " "), (Pieces{"fan_generic", "chamber"}));
    EXPECT_EQ(string_split(",a,,b,", ","), (Pieces{"a", "b"}));
    // Each character of the second argument is a separator by itself, not part of one longer
    // separator.
    EXPECT_EQ(string_split("a b,c", " ,"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(string_split("", " "), Pieces{});
    EXPECT_EQ(string_split("   ", " "), Pieces{});
    EXPECT_EQ(string_split_regex("a1b22c", "[0-9]+"), (Pieces{"a", "b", "c"}));
}

TEST(StringSplit, ThreadsSplitIndependently)
{
    // Each thread writes a flag of its own, and the flags are read after both joins, so they need
    // no lock.
    auto worker = [](std::string text, std::string expected_first, bool* ok) {
        for (int i = 0; i < 2000; ++i) {
            auto pieces = string_split(text, " ");
            if (pieces.size() != 3 || pieces[0] != expected_first) {
                *ok = false;
                return;
            }
        }
    };
    bool ok_a = true, ok_b = true;
    std::thread a(worker, "alpha beta gamma", "alpha", &ok_a);
    std::thread b(worker, "one two three", "one", &ok_b);
    a.join();
    b.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
}

TEST(CopyUpperBounded, StaysInsideTheBuffer)
{
    std::string name(300, 'a');
    char buffer[260];
    std::memset(buffer, '#', sizeof buffer);
    copy_upper_bounded(name.c_str(), buffer, 256);
    EXPECT_EQ(std::strlen(buffer), 255u);
    EXPECT_EQ(buffer[0], 'A');
    EXPECT_EQ(buffer[254], 'A');
    // The limit of 256 includes the terminating null: 255 of the 300 letters fit, and the four
    // bytes beyond must keep their '#'.
    for (size_t i = 256; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], '#');
    copy_upper_bounded("model.gcode", buffer, 256);
    EXPECT_STREQ(buffer, "MODEL.GCODE");
}
