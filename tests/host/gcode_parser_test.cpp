/*
 * Checks how a G-code line is split into a command name, the line as kept and a map of text
 * parameters. Classic lines, a letter followed directly by digits, are upper-cased and cut at
 * their letters; other lines are read as a name with KEY=VALUE words whose case is kept. When a
 * key repeats, the last value wins.
 */
#include "host/gcode_parser.h"

#include <gtest/gtest.h>

namespace {

using Params = std::map<std::string, std::string>;

struct ParseCase {
    const char* line;
    // Empty when a line number is not followed by a numbered command, as in "N12 G".
    const char* name;
    // The whole line after parsing: upper-cased in the classic form, even inside a comment, and
    // otherwise unchanged.
    const char* kept_line;
    Params parameters;
};

} // namespace

TEST(GCodeParser, LinesGiveNamesAndParameters)
{
    // Comments end the parameters only in the KEY=VALUE form. In a classic line the letters of ";
    // MOVE" are cut like any others, giving M=O and V=E. A KEY=VALUE word with no '=' becomes its
    // own value, as VERBOSE does.
    const ParseCase cases[] = {
        // Classic form: every letter names the run after it, spaces kept.
        {"G1 X10 Y20", "G1", "G1 X10 Y20", {{"G", "1 "}, {"X", "10 "}, {"Y", "20"}}},
        {"g1 x10", "G1", "G1 X10", {{"G", "1 "}, {"X", "10"}}},
        {"m104 s200", "M104", "M104 S200", {{"M", "104 "}, {"S", "200"}}},
        {"G1 X-2.5", "G1", "G1 X-2.5", {{"G", "1 "}, {"X", "-2.5"}}},
        // Line numbers and checksums are parameters, not checked.
        {"N12 G1 X5*33", "G1", "N12 G1 X5*33", {{"N", "12 "}, {"G", "1 "}, {"X", "5"}, {"*", "33"}}},
        {"N7 G1 X5*71", "G1", "N7 G1 X5*71", {{"N", "7 "}, {"G", "1 "}, {"X", "5"}, {"*", "71"}}},
        {"N12", "", "N12", {{"N", "12"}}},
        {"N12 G", "", "N12 G", {{"N", "12 "}, {"G", " "}}},
        // A bare letter gets one space; a letter after a letter is its value.
        {"G28 X", "G28", "G28 X", {{"G", "28 "}, {"X", " "}}},
        {"G28 XY", "G28", "G28 XY", {{"G", "28 "}, {"X", "Y"}}},
        {"G28 X Y", "G28", "G28 X Y", {{"G", "28 "}, {"X", " "}, {"Y", " "}}},
        {"G1 X1 X2", "G1", "G1 X1 X2", {{"G", "1 "}, {"X", "2"}}},
        {"G1 X1 ; move", "G1", "G1 X1 ; MOVE", {{"G", "1 "}, {"X", "1 ; "}, {"M", "O"}, {"V", "E"}}},
        {"M117 A_B/C", "M117", "M117 A_B/C", {{"M", "117 "}, {"A", "_"}, {"B", "/"}, {"C", " "}}},
        // KEY=VALUE form keeps its case.
        {"SET_GCODE_OFFSET Z=0.1 MOVE=1", "SET_GCODE_OFFSET", "SET_GCODE_OFFSET Z=0.1 MOVE=1",
         {{"Z", "0.1"}, {"MOVE", "1"}}},
        {"set_gcode_offset z=0.1", "set_gcode_offset", "set_gcode_offset z=0.1", {{"z", "0.1"}}},
        {"G 1", "G", "G 1", {{"1", "1"}}},
        {"SDCARD_PRINT_FILE FILENAME=\"a b.gcode\"", "SDCARD_PRINT_FILE", "SDCARD_PRINT_FILE FILENAME=\"a b.gcode\"",
         {{"FILENAME", "a b.gcode"}}},
        {"CMD A=\"x y\" B=2", "CMD", "CMD A=\"x y\" B=2", {{"A", "x y"}, {"B", "2"}}},
        {"CMD A=\"one\"", "CMD", "CMD A=\"one\"", {{"A", "one"}}},
        {"CMD A=\"open ended", "CMD", "CMD A=\"open ended", {{"A", "open ended"}}},
        {"CMD A=1 ; note B=2", "CMD", "CMD A=1 ; note B=2", {{"A", "1"}}},
        {"CMD A=1 #x", "CMD", "CMD A=1 #x", {{"A", "1"}}},
        {"CMD *12 A=1", "CMD", "CMD *12 A=1", {}},
        {"CMD VERBOSE", "CMD", "CMD VERBOSE", {{"VERBOSE", "VERBOSE"}}},
        {"CMD   A=1    B=2", "CMD", "CMD   A=1    B=2", {{"A", "1"}, {"B", "2"}}},
        {"CMD A=b=c", "CMD", "CMD A=b=c", {{"A", "b=c"}}},
        {"CMD A=1 A=2", "CMD", "CMD A=1 A=2", {{"A", "2"}}},
        {"CMD =X=5 =Y === Z=", "CMD", "CMD =X=5 =Y === Z=", {{"X", "5"}, {"Y", ""}, {"Z", ""}}},
        // A comment line is not recognised as one.
        {"; note", ";", "; note", {{"note", "note"}}},
    };
    for (const ParseCase& c : cases) {
        // Adds the input line to each failure message, as all rows share one test.
        SCOPED_TRACE(c.line);
        ParsedGCode parsed = parse_gcode_line(c.line);
        EXPECT_EQ(parsed.name, c.name);
        EXPECT_EQ(parsed.line, c.kept_line);
        EXPECT_EQ(parsed.parameters, c.parameters);
    }
}

TEST(GCodeParser, ClassicTestUpperCasesInPlace)
{
    const std::pair<const char*, bool> cases[] = {
        {"g1 x10", true}, {"N7 G28", true}, {"SET_X A=1", false}, {"G 1", false}, {"G", false}, {"", false},
        {"1G", false},
    };
    for (auto [text, classic] : cases) {
        // The function changes its argument, so it needs a string of its own. "G 1" is not classic
        // because a space follows the letter, and "1G" because it starts with a digit.
        std::string line = text;
        EXPECT_EQ(gcode_is_classic(line), classic) << text;
        for (char c : line)
            EXPECT_FALSE(c >= 'a' && c <= 'z') << text;
    }
}

TEST(GCodeParser, LookupNameDropsWhiteSpaceAndNul)
{
    EXPECT_EQ(gcode_lookup_name(std::string("G1\t\n ", 5)), "G1");
    // The length is given because a NUL would end a plain C string. The literal is split because
    // "\004" would be read as one octal escape; as written it holds the five characters M, 1, NUL,
    // 0, 4.
    EXPECT_EQ(gcode_lookup_name(std::string("M1\0" "04", 5)), "M104");
    // Parsing drops a space after the name but keeps a tab, so the name has to go through
    // gcode_lookup_name before it can match "G1".
    EXPECT_EQ(parse_gcode_line("G1\tX1").name, "G1\t");
}
