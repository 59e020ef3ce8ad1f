/*
 * Checks how a configuration file is parsed, edited in memory and written back, with all paths
 * kept under a temporary device root. load() saves a text as a file and reads it into a model; the
 * tests then query or set values, write the model out, and compare the bytes on disk or a second
 * model read from them. Other tests cover reads that fail, a write cut short, a missing user file
 * restored from a factory copy, and one thread setting values while another saves.
 */
#include "host/config_file.h"

#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using Names = std::vector<std::string>;

struct ConfigFileTest : ::testing::Test {
    // As a member it is constructed before the constructor body runs, so the root exists by the
    // time /user is made.
    TempDeviceRoot root;

    ConfigFileTest() { device_make_dirs("/user"); }

    // Each call overwrites the same /user/test.cfg, so a second load() in one test replaces the
    // file of the first. Pass expect_ok as false for a text holding a line the reader must report;
    // the model is returned either way, with whatever could be read.
    ConfigFile load(const std::string& text, bool expect_ok = true)
    {
        root.write_file("/user/test.cfg", text);
        ConfigFile file("/user/test.cfg");
        EXPECT_EQ(file.read(), expect_ok) << text;
        return file;
    }
};

} // namespace

TEST_F(ConfigFileTest, WrittenBackAsTheModelReads)
{
    // The unnamed section is written first, as "[]", and a separator becomes a colon with a space
    // on both sides. Only the first colon of a line separates, so "value : more" stays one value.
    // When a file repeats an option the first value wins: x: 1 followed by x: 9 is written as x :
    // 1, the opposite of set(), which overwrites.
    const struct {
        const char* input;
        const char* written;
    } cases[] = {
        // A comment line and a blank line become the header's leading text.
        {"# printer\n\n[printer]\nkinematics: cartesian ; note\n",
         "[]\n\n\n[printer]\nkinematics : cartesian\n"},
        {"[a]\nkey:\nkey2 : value : more\n", "[]\n[a]\nkey : \nkey2 : value : more\n"},
        // Options before any header and under "[]" are ignored.
        {"loose: 1\n[]\nalso: 2\n[s]\nx: 1\n", "[]\n[s]\nx : 1\n"},
        // One-character lines are ignored; blank lines before options are kept.
        {"[s]\nq\n\n  \nx: 1\n", "[]\n[s]\n\n  \nx : 1\n"},
        // A repeated header continues its section and drops the blank lines before it.
        {"[s]\nx: 1\n\n[t]\ny: 2\n\n[s]\nx: 9\nz: 3\n", "[]\n[s]\nx : 1\nz : 3\n\n[t]\ny : 2\n"},
        {"[[fan]]\nspeed: 1\n[ fan ]\nspeed: 2\n", "[]\n[fan]\nspeed : 1\n[ fan ]\nspeed : 2\n"},
        // Carriage returns are cut; trailing blank lines are dropped.
        {"[s]\r\nx: 1\r\n\r\n\r\n", "[]\n[s]\nx : 1\n"},
        {"", "[]\n"},
    };
    for (const auto& c : cases) {
        ConfigFile file = load(c.input);
        ASSERT_TRUE(file.write("/user/out.cfg"));
        EXPECT_EQ(root.read_file("/user/out.cfg"), c.written) << c.input;
        // What was written reads back to the same text.
        ConfigFile again("/user/out.cfg");
        // The written text starts with "[]", which must map back to the unnamed section; if it
        // added a section, each read and write would make the file grow.
        EXPECT_TRUE(again.read());
        EXPECT_EQ(again.render(), c.written);
    }
}

TEST_F(ConfigFileTest, ValuesAndNames)
{
    ConfigFile file = load("[printer]\nkinematics: cartesian ; note\nmax_accel: 3000 # c\n"
                           "inner name : a: b: c\n\xc3\xa9t\xc3\xa9: \xe4\xb8\xad\n[Stepper_X]\n");
    // The value ends before the ';' or '#' of a note, and the spaces around it are trimmed.
    EXPECT_EQ(file.read_string("printer", "kinematics", "?"), "cartesian");
    EXPECT_EQ(file.read_string("printer", "max_accel", "?"), "3000");
    EXPECT_EQ(file.read_string("printer", "inner name", "?"), "a: b: c");
    // Bytes outside ASCII pass through unchanged in both names and values.
    EXPECT_EQ(file.read_string("printer", "\xc3\xa9t\xc3\xa9", "?"), "\xe4\xb8\xad");
    // A header without options still makes a section, and its name is compared with case.
    EXPECT_TRUE(file.has_section("Stepper_X"));
    EXPECT_FALSE(file.has_section("stepper_x"));
    // Names come back in file order, not sorted.
    EXPECT_EQ(file.get_option_names("printer"),
              (Names{"kinematics", "max_accel", "inner name", "\xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(file.get_option_names("missing"), Names{});
    EXPECT_TRUE(file.has_option("printer", "kinematics"));
    EXPECT_EQ(file.option_names_with_prefix("printer", "max"), Names{"max_accel"});
}

TEST_F(ConfigFileTest, SectionsWithPrefix)
{
    ConfigFile file = load("[printer]\n[stepper_x]\n[extruder]\n[stepper_y]\n[stepper_z]\n");
    // The empty prefix matches every section, including the unnamed one that read() puts first.
    EXPECT_EQ(file.sections_with_prefix(""), (Names{"", "printer", "stepper_x", "extruder", "stepper_y", "stepper_z"}));
    EXPECT_EQ(file.sections_with_prefix("stepper"), (Names{"stepper_x", "stepper_y", "stepper_z"}));
    file.remove_section("extruder");
    // Removing a section that does not exist must leave the others alone.
    file.remove_section("nothing");
    EXPECT_EQ(file.sections_with_prefix("e"), Names{});
}

TEST_F(ConfigFileTest, UnreadModelHasNoUnnamedSection)
{
    ConfigFile file("/user/new.cfg");
    // The unnamed section comes from read(), so a model filled only by setters is written without
    // a "[]" line. Once that file is read back, the section is there.
    EXPECT_FALSE(file.has_section(""));
    file.set("b", "x", "1");
    file.set_int("a", "n", -3);
    file.set_float("a", "f", 0.1);
    file.set_bool("a", "on", true);
    // Setting an existing option replaces its value in place: b stays ahead of a, the order in
    // which the sections were first set.
    file.set("b", "x", "2");
    ASSERT_TRUE(file.write("/user/new.cfg"));
    // set_float() writes six decimals, so 0.1 becomes 0.100000, and set_bool() writes true as 1.
    EXPECT_EQ(root.read_file("/user/new.cfg"), "[b]\nx : 2\n[a]\nn : -3\nf : 0.100000\non : 1\n");
    ConfigFile read_back("/user/new.cfg");
    EXPECT_TRUE(read_back.read());
    EXPECT_TRUE(read_back.has_section(""));
}

TEST_F(ConfigFileTest, SetterAppendsNewSectionLastAndKeepsLeadingText)
{
    ConfigFile file = load("[a]\n\nx: 1\n");
    // Only the value of x changes; the blank line under the header belongs to the text before x
    // and must survive the set.
    file.set_float("a", "x", 3000);
    file.set("z", "y", "v");
    ASSERT_TRUE(file.write("/user/test.cfg"));
    EXPECT_EQ(root.read_file("/user/test.cfg"), "[]\n[a]\n\nx : 3000.000000\n[z]\ny : v\n");
}

TEST_F(ConfigFileTest, ReadFailures)
{
    ConfigFile missing("/user/none.cfg");
    EXPECT_FALSE(missing.read());
    EXPECT_EQ(missing.read_outcome(), ConfigFile::READ_NO_FILE);
    // Even a read that finds no file leaves a usable model: the unnamed section exists and getters
    // answer with their defaults.
    EXPECT_TRUE(missing.has_section(""));
    EXPECT_EQ(missing.read_int("a", "b", 7), 7);

    // '=' is no separator and ":x" has an empty name: both lines are skipped
    // and reported, and every later option is still read.
    ConfigFile bad = load("[s]\nmax_accel=3000\n:x\nafter: 1\n[t]\ny: 2\n", false);
    EXPECT_EQ(bad.read_outcome(), ConfigFile::READ_BAD_LINE);
    EXPECT_EQ(bad.read_string("s", "after", "?"), "1");
    EXPECT_EQ(bad.read_string("t", "y", "?"), "2");
    EXPECT_EQ(bad.get_option_names("s"), Names{"after"});

    // The longest accepted name is 2047 characters and the longest value 8191. One character more
    // and the whole option is dropped and reported, not cut to fit, while the next line is still
    // read.
    ConfigFile long_name = load("[s]\n" + std::string(2048, 'n') + ": 1\nok: 2\n", false);
    EXPECT_EQ(long_name.get_option_names("s"), Names{"ok"});
    ConfigFile long_value = load("[s]\nv: " + std::string(8192, 'v') + "\n", false);
    EXPECT_FALSE(long_value.has_option("s", "v"));
    ConfigFile fits = load("[s]\n" + std::string(2047, 'n') + ": " + std::string(8191, 'v') + "\n");
    EXPECT_EQ(fits.read_string("s", std::string(2047, 'n'), ""), std::string(8191, 'v'));
}

TEST_F(ConfigFileTest, ReadReplacesEarlierContent)
{
    ConfigFile file = load("[a]\nx: 1\n");
    // This change is never written, so the second read() must drop b along with the old section a.
    file.set("b", "y", "2");
    root.write_file("/user/test.cfg", "[c]\n");
    EXPECT_TRUE(file.read());
    EXPECT_EQ(file.sections_with_prefix(""), (Names{"", "c"}));
}

TEST_F(ConfigFileTest, InterruptedWriteLeavesTheOldFile)
{
    ConfigFile file = load("[printer]\nmax_velocity: 300\n");
    const std::string before = root.read_file("/user/test.cfg");
    file.set("printer", "max_velocity", "500");
    // The fault has to be used up by the first write, because the same call is expected to succeed
    // right after it. The failed write must leave the old bytes on disk and the new value 500 in
    // the model, so that saving again is enough.
    durable_file_inject_fault_after(5);
    EXPECT_FALSE(file.write("/user/test.cfg"));
    EXPECT_EQ(root.read_file("/user/test.cfg"), before);
    EXPECT_TRUE(file.write("/user/test.cfg"));
    ConfigFile after("/user/test.cfg");
    after.read();
    EXPECT_EQ(after.read_string("printer", "max_velocity", ""), "500");
}

TEST_F(ConfigFileTest, WriteToAnImpossiblePathFails)
{
    ConfigFile file = load("[a]\n");
    EXPECT_FALSE(file.write("/no/such/folder/x.cfg"));
}

TEST_F(ConfigFileTest, MissingUserFileIsRestoredFromTheFactoryCopy)
{
    root.write_file("/app/resources/configs/printer_pelk.cfg", "[system]\nwifi: 0\n");
    auto user = ConfigFile::open_user_file("/user/printer_pelk.cfg");
    // The default of 1 differs from the stored 0, so a 0 here can only have come from the restored
    // file.
    EXPECT_EQ(user->read_int("system", "wifi", 1), 0);
    EXPECT_EQ(root.read_file("/user/printer_pelk.cfg"), "[system]\nwifi: 0\n");

    // An existing user file is never replaced.
    root.write_file("/app/resources/configs/printer_pelk.cfg", "[system]\nwifi: 5\n");
    // The factory copy now says 5 and the default is 1, so reading 0 shows that the user's own
    // file was used.
    auto again = ConfigFile::open_user_file("/user/printer_pelk.cfg");
    EXPECT_EQ(again->read_int("system", "wifi", 1), 0);

    // Other paths are not restored.
    root.write_file("/user/other.cfg.factory", "[x]\n");
    auto other = ConfigFile::open_user_file("/user/other.cfg");
    EXPECT_EQ(other->read_outcome(), ConfigFile::READ_NO_FILE);
}

// The screen sets and saves the configurations on its thread while host
// modules set and save them on the host thread: every file on disk must be
// one the model could have held, never a half-changed render.
TEST_F(ConfigFileTest, ConcurrentSetsAndWritesLeaveTheFileWhole)
{
    constexpr int OPTIONS = 40;
    // With 40 options, 3000 rounds set each one 75 times. MIN_WRITES keeps the loop saving even if
    // the setter finishes early.
    constexpr int SETS = 3000;
    constexpr int MIN_WRITES = 20;
    std::string text = "[extruder]\n";
    for (int i = 0; i < OPTIONS; ++i)
        text += "option" + std::to_string(i) + ": start-" + std::string(20, 'x') + "\n";
    ConfigFile file = load(text);

    // Values of one fixed width, so a torn or truncated value shows.
    auto value_of = [](int round) {
        char value[32];
        std::snprintf(value, sizeof value, "round-%08d-%s", round, "end");
        return std::string(value);
    };
    std::atomic<int> sets_done{0};
    std::atomic<int> writes_done{0};
    std::atomic<bool> write_failed{false};
    std::thread setter([&] {
        for (int round = 0; round < SETS; ++round) {
            file.set("extruder", "option" + std::to_string(round % OPTIONS), value_of(round));
            // The printer section is not in the loaded text, so the model also gains a section and
            // seven options while it is being saved.
            file.set_float("printer", "new_option" + std::to_string(round % 7), round);
            sets_done.store(round + 1);
        }
    });
    std::vector<std::string> problems;
    // Runs until both the sets and the minimum number of writes are done.
    while (sets_done.load() < SETS || writes_done.load() < MIN_WRITES) {
        if (!file.write("/user/test.cfg"))
            write_failed.store(true);
        writes_done.fetch_add(1);
        // A new model for each pass, so the checks see only what reached the disk.
        ConfigFile disk("/user/test.cfg");
        if (!disk.read())
            problems.push_back("unreadable file after write " + std::to_string(writes_done.load()));
        for (int i = 0; i < OPTIONS; ++i) {
            // The default "" matches neither accepted form, so an option missing from the file is
            // reported too.
            std::string value = disk.read_string("extruder", "option" + std::to_string(i), "");
            bool start = value == "start-" + std::string(20, 'x');
            bool round = value.size() == value_of(0).size() && value.compare(0, 6, "round-") == 0 &&
                         value.compare(value.size() - 4, 4, "-end") == 0;
            if (!start && !round)
                problems.push_back("option" + std::to_string(i) + " = '" + value + "'");
        }
        // Problems are collected and the loop left with break, so that join() is still reached;
        // returning while the thread is joinable would end the program through std::terminate.
        if (problems.size() > 5)
            break;
    }
    setter.join();
    EXPECT_FALSE(write_failed.load());
    // The streamed part is evaluated only when the expectation fails, so front() is never called
    // on an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    // The last write after the last set holds every final value.
    ASSERT_TRUE(file.write("/user/test.cfg"));
    ConfigFile disk("/user/test.cfg");
    ASSERT_TRUE(disk.read());
    // The last round is 2999, and 2999 % 40 is 39, so option39 must hold round-00002999-end.
    EXPECT_EQ(disk.read_string("extruder", "option" + std::to_string((SETS - 1) % OPTIONS), ""), value_of(SETS - 1));
    EXPECT_EQ(disk.render(), file.render());
}
