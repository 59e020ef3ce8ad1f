/*
 * Checks which files directly in /mnt/UDISK count as the printer's own, and how a finished file is
 * put in place there. The first test feeds a table of paths to store_own_file. The other two work
 * in a fresh TempDeviceRoot: they create a temporary file beside a target, fill it, ask for
 * placement, then look at both files. The temporary must be gone afterwards whether or not the
 * placement succeeded.
 */
#include "platform/store_files.h"

#include "platform/durable_file.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(StoreFiles, ThePrintersOwnFilesAreKnownByNameInTheStoreOnly)
{
    // The true rows show that letter case (LOG2) and doubled slashes (//log1) make no difference.
    // The false rows mark the limits: break_save needs a number before .gcode, log3 is outside the
    // set, and a known name in a subdirectory or without the store's directory does not count.
    const struct {
        const char* path;
        bool own;
    } cases[] = {
        {"/mnt/UDISK/log", true},
        {"/mnt/UDISK/log1", true},
        {"/mnt/UDISK/log2", true},
        {"/mnt/UDISK/LOG2", true},
        {"/mnt//UDISK//log1", true},
        {"/mnt/UDISK/update.bin", true},
        {"/mnt/UDISK/update_firmware.zip", true},
        {"/mnt/UDISK/update", true},
        {"/mnt/UDISK/download_test.gcode", true},
        {"/mnt/UDISK/test model", true},
        {"/mnt/UDISK/break_save0.gcode", true},
        {"/mnt/UDISK/break_save12.gcode", true},
        {"/mnt/UDISK/variables.cfg", true},
        {"/mnt/UDISK/part.gcode.tmp-a1B2c3", true},
        {"/mnt/UDISK/log3", false},
        {"/mnt/UDISK/log1.gcode", false},
        {"/mnt/UDISK/break_save.gcode", false},
        {"/mnt/UDISK/break_savex.gcode", false},
        {"/mnt/UDISK/small_part.gcode", false},
        {"/mnt/UDISK/part.tmp-1.gcode", false},
        {"/mnt/UDISK/jobs/log1", false},
        {"/mnt/UDISK/test model/cube.gcode", false},
        {"/mnt/exUDISK/log1", false},
        {"log1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store_own_file(c.path), c.own) << c.path;
}

TEST(StoreFiles, AFileIsPutOnlyInTheUsersPlaces)
{
    TempDeviceRoot root;
    root.write_file("/mnt/UDISK/mine.gcode", "mine");
    root.write_file("/mnt/UDISK/log1", "the running log\n");
    root.write_file("/mnt/UDISK/jobs/keep.gcode", "x");
    // The link names log1 relatively, so it resolves inside the temporary root. A placement that
    // wrote through the link would overwrite the log.
    ASSERT_EQ(::symlink("log1", root.path("/mnt/UDISK/link.gcode").c_str()), 0);
    const struct {
        const char* target;
        bool placed;
    } cases[] = {
        {"/mnt/UDISK/mine.gcode", true},
        {"/mnt/UDISK/new.gcode", true},
        {"/mnt/UDISK/log1", false},
        {"/mnt/UDISK/link.gcode", false},
        {"/mnt/UDISK/jobs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string temporary = durable_create_temporary(std::string(c.target) + "-part");
        // A failed ASSERT leaves the whole test, not just this row, because nothing below works
        // without a temporary file.
        ASSERT_FALSE(temporary.empty());
        root.write_file(temporary, "new");
        EXPECT_EQ(store_put_in_place(temporary, c.target), c.placed);
        // access returns 0 for a file that exists, so a nonzero result means it is gone. The
        // system call knows nothing of the temporary root, hence root.path.
        EXPECT_NE(::access(root.path(temporary).c_str(), F_OK), 0) << "the temporary file stays";
    }
    EXPECT_EQ(root.read_file("/mnt/UDISK/mine.gcode"), "new");
    EXPECT_EQ(root.read_file("/mnt/UDISK/new.gcode"), "new");
    EXPECT_EQ(root.read_file("/mnt/UDISK/log1"), "the running log\n");
    struct stat info;
    // lstat looks at the link itself; stat would follow it and report the regular file log1.
    ASSERT_EQ(::lstat(root.path("/mnt/UDISK/link.gcode").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(root.read_file("/mnt/UDISK/jobs/keep.gcode"), "x");
}

TEST(StoreFiles, ADownloadIsPlacedOnlyWithItsDigest)
{
    TempDeviceRoot root;
    // The digest of the text "abc", which is what each temporary file below contains.
    constexpr const char* MD5_OF_ABC = "900150983cd24fb0d6963f7d28e17f72";
    // The last two rows are the matching digest with one digit dropped and with its first digit
    // replaced by z. Malformed digests give the same result as a well-formed one that differs.
    const struct {
        const char* name;
        const char* md5;
        StorePlacement placement;
    } cases[] = {
        {"matching", MD5_OF_ABC, StorePlacement::Placed},
        {"upper-case digits", "900150983CD24FB0D6963F7D28E17F72", StorePlacement::Placed},
        {"another digest", "00112233445566778899aabbccddeeff", StorePlacement::DigestDiffers},
        {"too short", "900150983cd24fb0d6963f7d28e17f7", StorePlacement::DigestDiffers},
        {"no hexadecimal", "z00150983cd24fb0d6963f7d28e17f72", StorePlacement::DigestDiffers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, since a placed row leaves "abc" here and a refused row must
        // find "mine" untouched.
        root.write_file("/mnt/UDISK/part.gcode", "mine");
        const std::string temporary = durable_create_temporary("/mnt/UDISK/part.gcode");
        root.write_file(temporary, "abc");
        EXPECT_EQ(store_place_download(temporary, "/mnt/UDISK/part.gcode", c.md5, "test"), c.placement);
        EXPECT_EQ(root.read_file("/mnt/UDISK/part.gcode"),
                  c.placement == StorePlacement::Placed ? "abc" : "mine");
        EXPECT_NE(::access(root.path(temporary).c_str(), F_OK), 0);
    }
    // The store's own file: the digest matches, the name does not.
    root.write_file("/mnt/UDISK/log2", "the log before\n");
    const std::string temporary = durable_create_temporary("/mnt/UDISK/part.gcode");
    root.write_file(temporary, "abc");
    EXPECT_EQ(store_place_download(temporary, "/mnt/UDISK/log2", MD5_OF_ABC, "test"), StorePlacement::NotPlaced);
    EXPECT_EQ(root.read_file("/mnt/UDISK/log2"), "the log before\n");
    EXPECT_NE(::access(root.path(temporary).c_str(), F_OK), 0);
}

} // namespace
