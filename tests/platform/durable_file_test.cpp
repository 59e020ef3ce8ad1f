/*
 * Checks the functions that replace whole files: which mode the result gets, how symbolic links
 * are followed or refused, what a write cut short leaves behind, and how the temporary file beside
 * a target is named. The functions under test take device paths, while chmod, symlink and stat
 * work on the host paths that root.path() gives for them. The two small helpers look at a file
 * from opposite sides: one reads the mode behind a link, the other asks whether the link itself is
 * still there.
 */
#include "platform/durable_file.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// stat() follows links, so for a link this is the mode of its target. The mask keeps the
// permission bits with setuid, setgid and sticky, and drops the file type. A missing file fails
// the test but does not stop it, and reads as mode 0 because info starts zeroed.
mode_t mode_of(const std::string& host_path)
{
    struct stat info {};
    EXPECT_EQ(::stat(host_path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// lstat() looks at the link itself, where stat() would report its target. A path that does not
// exist gives false.
bool is_link(const std::string& host_path)
{
    struct stat info {};
    return ::lstat(host_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

TEST(DurableFileTest, ReplacedFileKeepsItsModeAndANewFileGetsTheUsualOne)
{
    TempDeviceRoot root;
    // chmod() is not subject to the umask, so each round starts from exactly this mode. None of
    // the three is 0644, the mode a new file gets, so a replacement that forgot the old mode would
    // show.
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
    // Here the old mode must not carry over: 0644 and 0666 both have to end as 0600.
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
    // 0600 differs from the 0644 of a new file, so the mode check at the end proves that the mode
    // was taken from the file behind both links.
    ASSERT_EQ(::chmod(root.path("/data/real.cfg").c_str(), 0600), 0);
    root.write_file("/cfg/keep", "");
    // A relative link, and a link to that link by its device path.
    ASSERT_EQ(::symlink("../data/real.cfg", root.path("/cfg/printer.cfg").c_str()), 0);
    // The path to follow is "/cfg/alias.cfg", then "/cfg/printer.cfg", then "../data/real.cfg"
    // read from "/cfg", which is "/data/real.cfg". The absolute target only works when it is taken
    // from the device root.
    ASSERT_EQ(::symlink("/cfg/printer.cfg", root.path("/cfg/alias.cfg").c_str()), 0);
    ASSERT_TRUE(durable_write_file("/cfg/alias.cfg", "new"));
    EXPECT_TRUE(is_link(root.path("/cfg/printer.cfg")));
    EXPECT_TRUE(is_link(root.path("/cfg/alias.cfg")));
    EXPECT_EQ(root.read_file("/data/real.cfg"), "new");
    EXPECT_EQ(mode_of(root.path("/data/real.cfg")), mode_t(0600));

    // A dangling link names the file to create; a loop is refused.
    ASSERT_EQ(::symlink("made.cfg", root.path("/cfg/dangling.cfg").c_str()), 0);
    // The target "made.cfg" is relative to the link's folder, so the new file appears as
    // "/cfg/made.cfg" and the link stays.
    ASSERT_TRUE(durable_write_file("/cfg/dangling.cfg", "made"));
    EXPECT_TRUE(is_link(root.path("/cfg/dangling.cfg")));
    EXPECT_EQ(root.read_file("/cfg/made.cfg"), "made");
    ASSERT_EQ(::symlink("loop.cfg", root.path("/cfg/loop.cfg").c_str()), 0);
    EXPECT_FALSE(durable_write_file("/cfg/loop.cfg", "x"));
}

// Files of "/tmp" are replaced without forcing them to storage, but as
// whole as the forced ones: through a link its target gets the content, and a
// write cut short leaves the old file.
TEST(DurableFileTest, AnUnforcedReplaceIsWholeOrNothingAndKeepsTheLink)
{
    TempDeviceRoot root;
    root.write_file("/tmp/real.conf", "old");
    ASSERT_EQ(::symlink("real.conf", root.path("/tmp/ts.conf").c_str()), 0);
    ASSERT_TRUE(replace_file_unforced("/tmp/ts.conf", "new"));
    EXPECT_TRUE(is_link(root.path("/tmp/ts.conf")));
    EXPECT_EQ(root.read_file("/tmp/real.conf"), "new");

    // The injected fault stays set until -1 replaces it. The check in between is an EXPECT, which
    // does not leave the test, so the reset is reached even when it fails.
    durable_file_inject_fault_after(2);
    EXPECT_FALSE(replace_file_unforced("/tmp/ts.conf", "newer"));
    durable_file_inject_fault_after(-1);
    EXPECT_EQ(root.read_file("/tmp/real.conf"), "new");
}

TEST(DurableFileTest, ALinkLeadingOutOfTheRootIsRefused)
{
    TempDeviceRoot root;
    root.write_file("/cfg/keep", "");
    // From "/cfg" the first ".." reaches the root and the second leaves it, so the first target
    // below would land exactly here.
    const std::string outside = root.host_path() + "/../outside.cfg";
    // symlink() fails on a name that exists, so each round first unlinks the link of the round
    // before. In the first round there is nothing to unlink, and that result is ignored. The
    // second target also names a folder that does not exist.
    for (const char* target : {"../../outside.cfg", "../../missing/outside.cfg"}) {
        ::unlink(root.path("/cfg/printer.cfg").c_str());
        ASSERT_EQ(::symlink(target, root.path("/cfg/printer.cfg").c_str()), 0);
        EXPECT_FALSE(durable_write_file("/cfg/printer.cfg", "new")) << target;
        EXPECT_FALSE(replace_file_unforced("/cfg/printer.cfg", "new")) << target;
        EXPECT_FALSE(durable_copy_file("/cfg/printer.cfg", "/cfg/copy.cfg")) << target;
    }
    struct stat info {};
    EXPECT_NE(::stat(outside.c_str(), &info), 0) << "written outside the root";
    EXPECT_TRUE(is_link(root.path("/cfg/printer.cfg")));
}

// A target name too long for the temporary's suffix (245 to 255 bytes) still
// gets a temporary file beside it: of the name's first bytes, never splitting
// a character of several bytes, and renamed over the whole name.
TEST(DurableFileTest, TheLongestNamesGetATemporaryFile)
{
    TempDeviceRoot root;
    root.write_file("/mnt/UDISK/.keep", "");
    const std::string two_bytes = "\xc3\xa9";  // é
    // The suffix takes 11 bytes, so at most 244 bytes of the name fit into 255: 244 + 11 and, for
    // longer names, the same. In the last case 244 bytes would be the 243 d's and half of the
    // first é, so only the d's are kept: 243 + 11 = 254.
    const struct {
        std::string name;
        size_t temporary_length;
    } cases[] = {
        {std::string(244, 'a'), 255},
        {std::string(245, 'b'), 255},
        {std::string(255, 'c'), 255},
        // The cut would fall inside the last é: it goes before it.
        {std::string(243, 'd') + two_bytes + two_bytes + "x", 254},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string target = "/mnt/UDISK/" + c.name;
        const std::string temporary = durable_create_temporary(target);
        ASSERT_FALSE(temporary.empty());
        const std::string temporary_name = temporary.substr(temporary.rfind('/') + 1);
        EXPECT_EQ(temporary_name.size(), c.temporary_length);
        // The suffix is ".tmp-" followed by six more characters, 11 in all; what stands before it
        // must equal the start of the target's name.
        EXPECT_EQ(temporary_name.compare(temporary_name.size() - 11, 5, ".tmp-"), 0) << temporary_name;
        EXPECT_EQ(c.name.compare(0, temporary_name.size() - 11, temporary_name, 0, temporary_name.size() - 11), 0);
        ASSERT_TRUE(durable_replace_with(temporary, target));
        // Nothing was written into the temporary, so the target reads empty: creating it already
        // made the file.
        EXPECT_EQ(root.read_file(target), "");
        EXPECT_EQ(durable_remove_stale_temporaries("/mnt/UDISK"), 0);
    }
}
