#include "platform/durable_file.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

mode_t mode_of(const std::string& host_path)
{
    struct stat info {};
    EXPECT_EQ(::stat(host_path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

bool is_link(const std::string& host_path)
{
    struct stat info {};
    return ::lstat(host_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

TEST(DurableFileTest, ReplacedFileKeepsItsModeAndANewFileGetsTheUsualOne)
{
    TempDeviceRoot root;
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        root.write_file("/cfg/printer.cfg", "old");
        ASSERT_EQ(::chmod(root.path("/cfg/printer.cfg").c_str(), mode), 0);
        ASSERT_TRUE(durable_write_file("/cfg/printer.cfg", "new"));
        EXPECT_EQ(root.read_file("/cfg/printer.cfg"), "new");
        EXPECT_EQ(mode_of(root.path("/cfg/printer.cfg")), mode);
    }
    ASSERT_TRUE(durable_write_file("/cfg/fresh.cfg", "x"));
    EXPECT_EQ(mode_of(root.path("/cfg/fresh.cfg")), mode_t(0644));
}

TEST(DurableFileTest, AnOwnerOnlyFileIsTheOwnersWhateverItWasBefore)
{
    TempDeviceRoot root;
    for (mode_t mode : {mode_t(0644), mode_t(0666), mode_t(0600)}) {
        root.write_file("/user/secret", "old");
        ASSERT_EQ(::chmod(root.path("/user/secret").c_str(), mode), 0);
        ASSERT_TRUE(durable_write_file("/user/secret", "new", DurableAccess::OwnerOnly));
        EXPECT_EQ(root.read_file("/user/secret"), "new");
        EXPECT_EQ(mode_of(root.path("/user/secret")), mode_t(0600)) << std::oct << mode;
    }
    ASSERT_TRUE(durable_write_file("/user/fresh", "x", DurableAccess::OwnerOnly));
    EXPECT_EQ(mode_of(root.path("/user/fresh")), mode_t(0600));
}

TEST(DurableFileTest, WritingThroughALinkReplacesItsTargetAndKeepsTheLink)
{
    TempDeviceRoot root;
    root.write_file("/data/real.cfg", "old");
    ASSERT_EQ(::chmod(root.path("/data/real.cfg").c_str(), 0600), 0);
    root.write_file("/cfg/keep", "");
    // A relative link, and a link to that link by its device path.
    ASSERT_EQ(::symlink("../data/real.cfg", root.path("/cfg/printer.cfg").c_str()), 0);
    ASSERT_EQ(::symlink("/cfg/printer.cfg", root.path("/cfg/alias.cfg").c_str()), 0);
    ASSERT_TRUE(durable_write_file("/cfg/alias.cfg", "new"));
    EXPECT_TRUE(is_link(root.path("/cfg/printer.cfg")));
    EXPECT_TRUE(is_link(root.path("/cfg/alias.cfg")));
    EXPECT_EQ(root.read_file("/data/real.cfg"), "new");
    EXPECT_EQ(mode_of(root.path("/data/real.cfg")), mode_t(0600));

    // A dangling link names the file to create; a loop is refused.
    ASSERT_EQ(::symlink("made.cfg", root.path("/cfg/dangling.cfg").c_str()), 0);
    ASSERT_TRUE(durable_write_file("/cfg/dangling.cfg", "made"));
    EXPECT_TRUE(is_link(root.path("/cfg/dangling.cfg")));
    EXPECT_EQ(root.read_file("/cfg/made.cfg"), "made");
    ASSERT_EQ(::symlink("loop.cfg", root.path("/cfg/loop.cfg").c_str()), 0);
    EXPECT_FALSE(durable_write_file("/cfg/loop.cfg", "x"));
}

TEST(DurableFileTest, ALinkLeadingOutOfTheRootIsRefused)
{
    TempDeviceRoot root;
    root.write_file("/cfg/keep", "");
    const std::string outside = root.host_path() + "/../outside.cfg";
    for (const char* target : {"../../outside.cfg", "../../missing/outside.cfg"}) {
        ::unlink(root.path("/cfg/printer.cfg").c_str());
        ASSERT_EQ(::symlink(target, root.path("/cfg/printer.cfg").c_str()), 0);
        EXPECT_FALSE(durable_write_file("/cfg/printer.cfg", "new")) << target;
        EXPECT_FALSE(durable_copy_file("/cfg/printer.cfg", "/cfg/copy.cfg")) << target;
    }
    struct stat info {};
    EXPECT_NE(::stat(outside.c_str(), &info), 0) << "written outside the root";
    EXPECT_TRUE(is_link(root.path("/cfg/printer.cfg")));
}
