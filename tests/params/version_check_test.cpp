// Keeping both configuration files at the factory version, without ever
// losing the user's files to a factory copy that cannot be read or copied.
#include "tests/params/params_fixture.h"
#include "tests/support/log_capture.h"

#include <sys/stat.h>

namespace {

// The version matches the factory's, but language is 0 where the factory has 1, so the value read
// back tells which file was kept.
constexpr const char* USER_PRINTER = "[system]\ndevice_cfg_version: 1.0.1\nlanguage: 0\n";
// The target is 70 against the factory's 60, for the same purpose. There is no version in this
// text: the printer file's version decides for both files.
constexpr const char* USER_PROTECTED = "[auto_leveling]\ntarget_spot_x: 70\n";

using VersionCheck = ParamsFixture;

TEST_F(VersionCheck, MissingUserFilesComeFromTheFactoryCopies)
{
    start();
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), FACTORY_PRINTER_TEXT);
    EXPECT_EQ(root.read_file(ConfigFile::PROTECTED_CONFIG), FACTORY_PROTECTED_TEXT);
    // Reads through the loaded configuration too, since a file restored on disk after loading
    // would still leave old values in memory.
    EXPECT_EQ(protected_config().read_float("auto_leveling", "target_spot_x", 0), 60);
}

TEST_F(VersionCheck, EqualVersionsKeepTheUserFiles)
{
    root.write_file(ConfigFile::USER_CONFIG, USER_PRINTER);
    root.write_file(ConfigFile::PROTECTED_CONFIG, USER_PROTECTED);
    start();
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), USER_PRINTER);
    EXPECT_EQ(config().read_int("system", "language", 1), 0);
    EXPECT_EQ(protected_config().read_float("auto_leveling", "target_spot_x", 0), 70);
}

// A missing version is no reason to restore by itself. The user's file is readable and lacks the
// version just as the factory's does, so language stays 0.
TEST_F(VersionCheck, TwoMissingVersionsCompareEqual)
{
    root.write_file(ConfigFile::FACTORY_USER_CONFIG, "[system]\nlanguage: 1\n");
    root.write_file(ConfigFile::USER_CONFIG, "[system]\nlanguage: 0\n");
    start();
    EXPECT_EQ(config().read_int("system", "language", 1), 0);
}

// A user file that cannot tell its version is restored alone: the
// protected file and its calibration stay.
struct UnreadableUserFileCase {
    const char* name;
    // A std::string and not a plain C text, because one case holds a zero byte.
    std::string user_text;
};

class UnreadableUserFile : public ParamsFixture, public ::testing::WithParamInterface<UnreadableUserFileCase> {};

TEST_P(UnreadableUserFile, IsRestoredAndTheProtectedFileKept)
{
    root.write_file(ConfigFile::USER_CONFIG, GetParam().user_text);
    root.write_file(ConfigFile::PROTECTED_CONFIG, USER_PROTECTED);
    LogCapture log;
    start();
    // The printer file takes the factory text while the protected one keeps its 70. A version that
    // is readable but different replaces both, as AVersionOneCharacterLongerReplacesBothFiles
    // shows.
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), FACTORY_PRINTER_TEXT);
    EXPECT_EQ(root.read_file(ConfigFile::PROTECTED_CONFIG), USER_PROTECTED);
    EXPECT_EQ(protected_config().read_float("auto_leveling", "target_spot_x", 0), 70);
    EXPECT_EQ(config().read_int("system", "language", 0), 1);
    bool reported = false;
    for (const std::string& line : log.lines())
        reported = reported || line.find("empty or damaged") != std::string::npos;
    EXPECT_TRUE(reported);
}

// Garbage passes its length of 5, as the text would otherwise end at the zero byte after two
// characters. EmptyVersion has the option but no value and counts as damaged, unlike a version
// that is absent from both files.
INSTANTIATE_TEST_SUITE_P(Params, UnreadableUserFile,
                         ::testing::Values(UnreadableUserFileCase{"Empty", ""},
                                           UnreadableUserFileCase{"Truncated", "[system]\ndevice_cfg_ver"},
                                           UnreadableUserFileCase{"Garbage", std::string("\x01\xff\0[\x7f", 5)},
                                           UnreadableUserFileCase{"EmptyVersion", "[system]\ndevice_cfg_version:\n"}),
                         [](const ::testing::TestParamInfo<UnreadableUserFileCase>& info) { return info.param.name; });

// The version is compared as a whole text. A comparison over the length of "1.0.1" alone would
// find "1.0.1a" equal and keep the old files.
TEST_F(VersionCheck, AVersionOneCharacterLongerReplacesBothFiles)
{
    root.write_file(ConfigFile::USER_CONFIG, "[system]\ndevice_cfg_version: 1.0.1a\nlanguage: 0\n");
    root.write_file(ConfigFile::PROTECTED_CONFIG, USER_PROTECTED);
    start();
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), FACTORY_PRINTER_TEXT);
    EXPECT_EQ(root.read_file(ConfigFile::PROTECTED_CONFIG), FACTORY_PROTECTED_TEXT);
    EXPECT_EQ(config().read_int("system", "language", 0), 1);
    EXPECT_EQ(protected_config().read_float("auto_leveling", "target_spot_x", 0), 60);
}

TEST_F(VersionCheck, AFactoryCopyThatCannotBeReadLeavesTheUserFilesIntact)
{
    // Version 0.9 differs from the factory's, so both files would be replaced if the factory copy
    // could be read.
    root.write_file(ConfigFile::USER_CONFIG, "[system]\ndevice_cfg_version: 0.9\nlanguage: 0\n");
    root.write_file(ConfigFile::PROTECTED_CONFIG, USER_PROTECTED);
    // A folder where the factory copy should be reads as nothing at all.
    remove_tree(root.path(ConfigFile::FACTORY_USER_CONFIG));
    // The old file has to be removed first, because mkdir fails on a path that exists.
    ASSERT_EQ(::mkdir(root.path(ConfigFile::FACTORY_USER_CONFIG).c_str(), 0755), 0);
    LogCapture log;
    start();
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), "[system]\ndevice_cfg_version: 0.9\nlanguage: 0\n");
    EXPECT_EQ(root.read_file(ConfigFile::PROTECTED_CONFIG), USER_PROTECTED);
    // The user's values are also the ones in use: language is 0, not the factory's 1.
    EXPECT_EQ(config().read_int("system", "language", 1), 0);
    bool reported = false;
    for (const std::string& line : log.lines())
        reported = reported || line.find("version check skipped") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(VersionCheck, AFactoryCopyThatCannotBeCopiedKeepsThatUserFile)
{
    root.write_file(ConfigFile::USER_CONFIG, "[system]\ndevice_cfg_version: 0.9\n");
    root.write_file(ConfigFile::PROTECTED_CONFIG, USER_PROTECTED);
    // Only the protected factory copy is gone. The printer file is still replaced, so the two
    // copies succeed or fail separately.
    remove_tree(root.path(ConfigFile::FACTORY_PROTECTED_CONFIG));
    start();
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), FACTORY_PRINTER_TEXT);
    // The old content can survive only if the copy is known to work before the user's file is
    // given up.
    EXPECT_EQ(root.read_file(ConfigFile::PROTECTED_CONFIG), USER_PROTECTED) << "never deleted first";
    EXPECT_EQ(protected_config().read_float("auto_leveling", "target_spot_x", 0), 70);
}

} // namespace
