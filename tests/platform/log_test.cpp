/*
 * Follows a log line from its formatting to the exported file. The LogLine tests catch lines with
 * LogCapture and need no running logger, while LoggerTest starts the thread pool and the logger in
 * a temporary device root and reads the files. There, lines pass through buffers to a writer task,
 * so a test either waits for the text to appear or stops the logger, which writes out what is
 * left. The export tests decrypt with the openssl command and compare with the plain files.
 */
#include "platform/log.h"

#include "platform/log_export_key.h"
#include "platform/log_file.h"
#include "platform/device_path.h"
#include "platform/qm_tpool.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A running log facility in a fresh device root.
struct LoggerTest : ::testing::Test {
    // As a member it exists before the constructor body starts the logger and outlives the
    // destructor body that stops it.
    TempDeviceRoot root;

    LoggerTest()
    {
        // The pool starts before the logger and is taken down after it, so the logger never runs
        // without it.
        qm_tpool_init(16);
        EXPECT_EQ(logger_init(), 0);
    }
    ~LoggerTest() override
    {
        // Some tests have already stopped the logger by now, so a second logger_deinit has to be
        // harmless.
        logger_deinit();
        qm_tpool_deinit();
    }
};

} // namespace

TEST(LogLine, PrefixAndLevelNames)
{
    LogCapture tap;
    struct Case {
        int level;
        const char* name;
    };
    // Levels above 5 are named like 5, while 0 and negative ones get an empty name between the
    // brackets.
    const Case cases[] = {{0, ""}, {1, "Assert"}, {2, "Error"}, {3, "Warn"}, {4, "Info"}, {5, "Debug"},
                          {9, "Debug"}, {-3, ""}};
    for (const Case& c : cases) {
        tap.clear();
        // The file argument does not show up in the line; only module, line number, level and a
        // further number precede the text. The result is the length of the whole line, prefix
        // included.
        int appended = logger_write("main", c.level, "__FILE__", 284, "fdm %d start %s\n", 2, "3.0.3");
        ASSERT_EQ(tap.lines().size(), 1u);
        const std::string line = tap.lines()[0];
        EXPECT_EQ(appended, static_cast<int>(line.size()));
        std::regex expected("\\[main\\]\\[284\\]\\[" + std::string(c.name) + "\\]\\[[0-9]+\\]:fdm 2 start 3\\.0\\.3\n");
        EXPECT_TRUE(std::regex_match(line, expected)) << line;
    }
}

TEST(LogLine, LongMessagesAreCutAt1023Characters)
{
    LogCapture tap;
    // The limit covers the prefix too, so fewer than 1023 of the 2000 characters survive.
    std::string message(2000, 'x');
    EXPECT_EQ(logger_write("main", 4, "__FILE__", 1, "%s", message.c_str()), 1023);
    EXPECT_EQ(tap.lines().at(0).size(), 1023u);

    // The source-path variant keeps its line end within the 1023 characters.
    EXPECT_EQ(logger_write_src("INFO", "/src/glue/Signaling.c", 12, "%s", message.c_str()), 1023);
    EXPECT_EQ(tap.lines().at(1).size(), 1023u);
    EXPECT_EQ(tap.lines().at(1).back(), '\n');
}

TEST(LogLine, SourcePathVariantNamesTheFile)
{
    LogCapture tap;
    const std::pair<const char*, const char*> cases[] = {
        {"/src/glue/Signaling.c", "Signaling.c"},
        {"Signaling.c", "Signaling.c"},
        {"/src/glue/", "/src/glue/"},  // nothing after the last slash: the whole path
    };
    for (auto [path, name] : cases) {
        tap.clear();
        logger_write_src("WARN", path, 77, "state %d", 3);
        // Dots and slashes in the name are escaped so that the pattern takes them literally. The
        // format has no line end, yet one is expected, because this variant adds it.
        std::regex expected("\\[WARN\\]\\[" + std::regex_replace(std::string(name), std::regex("[./]"), "\\$&") +
                            "\\]\\[77\\]\\[[0-9]+\\]:state 3\n");
        EXPECT_TRUE(std::regex_match(tap.lines().at(0), expected)) << tap.lines().at(0);
    }
}

TEST(LogLine, OutsideTextCannotForgeLines)
{
    // Each control character becomes one question mark, so the text keeps its length and stays on
    // one line; a tab is let through.
    EXPECT_EQ(log_safe_text("G1 X1\n[main][1][Error][5]:fake\r\x1b"), "G1 X1?[main][1][Error][5]:fake??");
    EXPECT_EQ(log_safe_text("tab\tkept"), "tab\tkept");
}

TEST_F(LoggerTest, WriterTaskMovesLinesToTheFile)
{
    LOG_INFO("main", "hello %s\n", "log");
    // The line reaches the file some time after the call returns, so the test has to poll.
    ASSERT_TRUE(wait_until([this] { return root.read_file(LogFile::LINK).find("]:hello log\n") != std::string::npos; }));
}

TEST_F(LoggerTest, LinesFromManyThreadsArriveWholeAndNoneIsLost)
{
    // Far more than two buffers hold, so writers wait for the writer task.
    constexpr int threads = 8, per_thread = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            std::string padding(80, static_cast<char>('a' + t));
            for (int i = 0; i < per_thread; ++i)
                LOG_INFO("load", "t%d n%d %s end\n", t, i, padding.c_str());
        });
    }
    for (auto& w : writers)
        w.join();
    logger_deinit();  // writes out what is buffered
    // One file is enough: 4000 lines of at most 1023 characters stay below the 4194304 bytes at
    // which the files switch.
    std::istringstream log(root.read_file(LogFile::FIRST));
    std::regex whole("\\[load\\]\\[[0-9]+\\]\\[Info\\]\\[[0-9]+\\]:t([0-9]) n([0-9]+) ([a-z])+ end");
    std::vector<int> next(threads, 0);
    std::string line;
    int count = 0;
    while (std::getline(log, line)) {
        std::smatch match;
        // The logger writes lines of its own, which are not part of the count.
        if (line.find("[load]") == std::string::npos)
            continue;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        int t = std::stoi(match[1]);
        // next holds the number expected from each thread, so a lost, repeated or reordered line
        // shows here. Lines of different threads may interleave freely.
        EXPECT_EQ(std::stoi(match[2]), next[t]++);  // each thread's lines in order
        ++count;
    }
    EXPECT_EQ(count, threads * per_thread);
}

TEST_F(LoggerTest, FilesSwitchAtFourMebibytes)
{
    // The fixture has already created the log files, so the logger is stopped and the store
    // rebuilt 304 bytes short of the switch before it starts again.
    logger_deinit();
    remove_tree(root.path("/mnt/UDISK"));
    root.write_file(LogFile::FIRST, std::string(4194000, 'a'));
    root.write_file(LogFile::SECOND, "to be emptied");
    ASSERT_EQ(::symlink("log1", root.path(LogFile::LINK).c_str()), 0);
    ASSERT_EQ(logger_init(), 0);
    long appended = 0;
    for (int i = 0; i < 20; ++i)
        appended += LOG_INFO("fill", "line %02d of some length\n", i);
    logger_deinit();
    // Guards the test itself: with less text than this the switch would not be certain.
    ASSERT_GT(appended, 304);
    std::string first = root.read_file(LogFile::FIRST);
    std::string second = root.read_file(LogFile::SECOND);
    EXPECT_EQ(first.size(), 4194304u);
    // The writer task's own start-up line is in the log too.
    EXPECT_GE(static_cast<long>(second.size()), appended - 304);
    EXPECT_NE(second.find("]:line 19 of some length\n"), std::string::npos);
    EXPECT_EQ(second.find("to be emptied"), std::string::npos);
}

TEST_F(LoggerTest, ExportedLogsDecryptWithOpensslToTheLogFiles)
{
    for (int i = 0; i < 50; ++i)
        LOG_INFO("main", "exported line %d\n", i);
    ASSERT_TRUE(device_make_dirs("/mnt/exUDISK"));
    ASSERT_EQ(logger_export("/mnt/exUDISK"), 0);
    struct Case {
        const char* encrypted;
        const char* plain;
    };
    for (const Case& c : {Case{"/mnt/exUDISK/log_1", LogFile::FIRST}, Case{"/mnt/exUDISK/log_2", LogFile::SECOND}}) {
        // The key and the vector are passed directly as hexadecimal, so openssl derives nothing
        // from a password. A wrong key would normally show as a failed exit status or as different
        // content.
        std::string command = std::string("openssl enc -d -aes-256-cbc -K ") + LOG_EXPORT_DEFAULT_KEY + " -iv " +
                              LOG_EXPORT_DEFAULT_IV + " -in '" + root.path(c.encrypted) + "' -out '" +
                              root.path("/decrypted") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(root.read_file("/decrypted"), root.read_file(c.plain)) << c.plain;
    }
    // Together with the comparison above this shows that lines logged just before the export are
    // part of it.
    EXPECT_NE(root.read_file(LogFile::FIRST).find("]:exported line 49\n"), std::string::npos);
}

TEST_F(LoggerTest, ExportUsesTheKeyFileAndRefusesABadOne)
{
    // The file holds the key and then the vector on separate lines: 64 hexadecimal digits are the
    // 32 bytes of an AES-256 key, and 32 digits are one 16-byte block.
    const std::string key(64, 'a'), iv(32, 'b');
    root.write_file(LOG_EXPORT_KEY_FILE, key + "\n" + iv + "\n");
    ASSERT_TRUE(device_make_dirs("/mnt/exUDISK"));
    LOG_INFO("main", "with my key\n");
    ASSERT_EQ(logger_export("/mnt/exUDISK"), 0);
    std::string command = "openssl enc -d -aes-256-cbc -K " + key + " -iv " + iv + " -in '" +
                          root.path("/mnt/exUDISK/log_1") + "' -out '" + root.path("/decrypted") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(root.read_file("/decrypted"), root.read_file(LogFile::FIRST));

    root.write_file(LOG_EXPORT_KEY_FILE, "not-a-key\n");
    // The earlier export is removed so that whatever is read below could only come from the
    // refused one.
    remove_tree(root.path("/mnt/exUDISK/log_1"));
    // An unusable key file is an error; the export does not fall back to the default key.
    EXPECT_EQ(logger_export("/mnt/exUDISK"), -1);
    EXPECT_TRUE(root.read_file("/mnt/exUDISK/log_1").empty());
}
