/*
 * Drives LogFile against a temporary device root and checks sizes, contents and the link after
 * each step. Two files take turns: the link names the one in use, and when it reaches 4194304
 * bytes the other is emptied, the link is moved and the rest of the data goes there. Tests prepare
 * the files and the link before open, and call sync before they read anything back.
 */
#include "platform/log_file.h"

#include "platform/device_path.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The root is declared first and so is destroyed last, after the LogFile that works inside it.
struct LogFileTest : ::testing::Test {
    TempDeviceRoot root;
    LogFile file;

    // readlink does not terminate its result, so the string is built from the returned length. A
    // plain file under the link's name gives the same answer as a missing one.
    std::string link_target()
    {
        char buffer[PATH_MAX];
        ssize_t n = ::readlink(root.path(LogFile::LINK).c_str(), buffer, sizeof buffer);
        return n < 0 ? "(no link)" : std::string(buffer, static_cast<size_t>(n));
    }

    long size_of(const char* device_file)
    {
        struct stat st;
        return ::stat(root.path(device_file).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }

    // A store where the link names log1, which holds the given bytes.
    void existing_log(long log1_bytes, const std::string& log2_content = "")
    {
        root.write_file(LogFile::FIRST, std::string(static_cast<size_t>(log1_bytes), 'a'));
        root.write_file(LogFile::SECOND, log2_content);
        // symlink fails if the name is already taken, so a test that calls this repeatedly has to
        // unlink the old link first.
        ASSERT_EQ(::symlink("log1", root.path(LogFile::LINK).c_str()), 0);
    }
};

} // namespace

TEST_F(LogFileTest, FirstStartCreatesBothFilesAndTheLinkToTheFirst)
{
    ASSERT_TRUE(file.open());
    EXPECT_EQ(size_of(LogFile::FIRST), 0);
    EXPECT_EQ(size_of(LogFile::SECOND), 0);
    EXPECT_EQ(link_target(), "log1");
    file.append("abc", 3);
    file.sync();
    EXPECT_EQ(root.read_file(LogFile::FIRST), "abc");
}

TEST_F(LogFileTest, RestartAppendsToTheFileTheLinkNames)
{
    existing_log(0, "older");
    ::unlink(root.path(LogFile::LINK).c_str());
    ::symlink("log2", root.path(LogFile::LINK).c_str());
    ASSERT_TRUE(file.open());
    file.append("+new", 4);
    file.sync();
    EXPECT_EQ(root.read_file(LogFile::SECOND), "older+new");
}

TEST_F(LogFileTest, SwitchAtFourMebibytes)
{
    struct Case {
        long before;
        size_t chunk;
        long first_after;
        long second_after;
        const char* link_after;
    };
    const Case cases[] = {
        {4194000, 1000, 4194304, 696, "log2"},  // the rest goes to the emptied second file
        {4194000, 304, 4194304, 0, "log2"},     // ending exactly at the mark switches to an empty file
        {4194000, 303, 4194303, 0, "log1"},     // one byte short: no switch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        ::unlink(root.path(LogFile::LINK).c_str());
        existing_log(c.before, "old junk");
        ASSERT_TRUE(file.open());
        std::string chunk(c.chunk, 'b');
        // Repeating digits make the position in the chunk visible: with 1000 bytes, 304 fill the
        // first file and the second must hold the chunk from offset 304 on.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>('0' + i % 10);
        file.append(chunk.data(), chunk.size());
        file.sync();
        // The same LogFile is opened again in the next round, on files rewritten in between.
        file.close();
        EXPECT_EQ(size_of(LogFile::FIRST), c.first_after);
        EXPECT_EQ(link_target(), c.link_after);
        if (c.first_after == LogFile::SWITCH_SIZE) {
            EXPECT_EQ(size_of(LogFile::SECOND), c.second_after);
            EXPECT_EQ(root.read_file(LogFile::SECOND), chunk.substr(c.chunk - static_cast<size_t>(c.second_after)));
        }
    }
}

TEST_F(LogFileTest, SwitchBackFromTheSecondFileAndFromALinkWithTheDevicePath)
{
    root.write_file(LogFile::FIRST, "stale");
    root.write_file(LogFile::SECOND, std::string(4194300, 'a'));
    ASSERT_EQ(::symlink("log2", root.path(LogFile::LINK).c_str()), 0);
    ASSERT_TRUE(file.open());
    // Four bytes bring the second file to the mark, and the last two go to the first file, whose
    // old content is dropped.
    file.append("123456", 6);
    file.sync();
    EXPECT_EQ(link_target(), "log1");
    EXPECT_EQ(root.read_file(LogFile::FIRST), "56");

    // A link written with the full device path is understood at the switch.
    file.append(std::string(4194301, 'c').data(), 4194301);
    ::unlink(root.path(LogFile::LINK).c_str());
    ::symlink(LogFile::FIRST, root.path(LogFile::LINK).c_str());
    // The first file holds 2 + 4194301 = 4194303 bytes, so x completes it and yz moves on.
    file.append("xyz", 3);
    file.sync();
    EXPECT_EQ(link_target(), "log2");
    EXPECT_EQ(root.read_file(LogFile::SECOND), "yz");
}

TEST_F(LogFileTest, AStrangeLinkBecomesAPlainFile)
{
    root.write_file("/mnt/UDISK/other", std::string(4194300, 'a'));
    ASSERT_EQ(::symlink("other", root.path(LogFile::LINK).c_str()), 0);
    ASSERT_TRUE(file.open());
    file.append("123456", 6);
    file.sync();
    // The target is neither of the two log files, so at the switch the link itself gives way to a
    // regular file that receives the rest.
    EXPECT_EQ(link_target(), "(no link)");
    EXPECT_EQ(root.read_file(LogFile::LINK), "56");
    // Later switches remove and recreate that plain file.
    file.append(std::string(4194301, 'c').data(), 4194301);
    // Again one byte is free: x fills it and y starts the recreated file.
    file.append("xy", 2);
    file.sync();
    EXPECT_EQ(root.read_file(LogFile::LINK), "y");
}
