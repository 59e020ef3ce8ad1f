/*
 * Checks the unpacking of an update archive on a temporary device root. The fixture lays down
 * files that must survive; unpack() writes an archive, runs one task to its final state and
 * returns that state. store() lists everything whose name does not begin with "update", so
 * comparing it before and after a run shows whether anything else changed. Some cases swap the
 * writer or the device access, and TearDown() restores both.
 */
#include "net/zip_extract.h"

#include "platform/device_io.h"
#include "platform/qm_tpool.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"
#include "tests/support/zip_builder.h"

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// Reports a nearly full store.
class FullStore : public DeviceIo {
public:
    int statfs(const std::string&, struct statfs* info) override
    {
        *info = {};
        // Two free blocks of 4096 bytes leave 8192 bytes.
        info->f_bsize = 4096;
        info->f_bavail = 2;
        return 0;
    }
};

// Fails as a full disk does, with no byte written.
ssize_t failing_writer(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

// Every entry below a host folder: path -> content ("->target" for a link,
// "/" for a folder).
void snapshot(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>* out)
{
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened adds no entries.
    if (dir == nullptr)
        return;
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        // lstat describes a link itself; stat would follow it, and a link replaced by a file of
        // equal content would go unnoticed.
        struct stat st;
        ::lstat(path.c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            (*out)[prefix + name] = "->" + std::string(target, ::readlink(path.c_str(), target, sizeof target - 1));
        } else if (S_ISDIR(st.st_mode)) {
            (*out)[prefix + name] = "/";
            // The prefix grows with the depth, so keys are relative to the first folder:
            // "prints/", then "prints/part.gcode".
            snapshot(path, prefix + name + "/", out);
        } else {
            std::ifstream in(path);
            (*out)[prefix + name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    ::closedir(dir);
}

class ZipExtract : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write_file("/mnt/UDISK/prints/part.gcode", "G28\n");
        root.write_file("/mnt/UDISK/log1", "log lines\n");
        // The link is stored as "->log1", so a changed target shows up in store() as well as a
        // changed file.
        ASSERT_EQ(::symlink("log1", root.path("/mnt/UDISK/log").c_str()), 0);
        qm_tpool_init(2);
    }
    void TearDown() override
    {
        // Runs even when an ASSERT ended the case early, so a replaced writer or device access
        // does not leak into the next case.
        qm_tpool_deinit();
        qm_unz_set_writer(nullptr);
        if (replaced_io != nullptr)
            set_device_io(std::move(replaced_io));
    }

    // The device access a case replaced, put back when it ends.
    std::unique_ptr<DeviceIo> replaced_io;

    // The store without the archive and the unpacked folder.
    std::map<std::string, std::string> store()
    {
        std::map<std::string, std::string> files;
        snapshot(root.path("/mnt/UDISK"), "", &files);
        // erase() returns the following entry, so the loop advances on both branches. The prefix
        // test covers "update", "update/sub/notes" and the archive; "log", "log1" and
        // "prints/part.gcode" stay.
        for (auto it = files.begin(); it != files.end();)
            it = it->first == "update_firmware.zip" || it->first.compare(0, 6, "update") == 0 ? files.erase(it)
                                                                                            : std::next(it);
        return files;
    }

    // Unpacks the entries into "/mnt/UDISK": the final state.
    int unpack(const std::vector<ZipEntry>& entries, uint64_t* done = nullptr, uint64_t* total = nullptr)
    {
        EXPECT_TRUE(write_zip(root.path("/mnt/UDISK/update_firmware.zip"), entries));
        qm_unz_task_t* task = nullptr;
        // A refused archive gives -1 without a task to wait for or destroy.
        if (qm_unz_task_create(&task, "/mnt/UDISK/update_firmware.zip", "/mnt/UDISK", nullptr) != 0)
            return -1;
        // Any state from QM_UNZ_SUCCESS upwards ends the wait, which relies on the final states
        // being ordered after the running ones.
        EXPECT_TRUE(wait_until([&] { return qm_unz_task_get_progress(task, nullptr, nullptr) >= QM_UNZ_SUCCESS; }));
        // Read again once the task has ended, so the byte counts are the final ones.
        int state = qm_unz_task_get_progress(task, done, total);
        qm_unz_task_destory(&task);
        EXPECT_EQ(task, nullptr);
        return state;
    }

    bool exists(const std::string& device) { return ::access(root.path(device).c_str(), F_OK) == 0; }

    TempDeviceRoot root;
    LogCapture log;
};

TEST_F(ZipExtract, UnpacksTheUpdateFolderWithoutMovingTheWorkingDirectory)
{
    // The working directory belongs to the whole process, so changing it for an extraction would
    // redirect relative paths in every thread.
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    uint64_t done = 0, total = 0;
    ASSERT_EQ(unpack({{"update/", ""}, {"update/update.swu", std::string(20000, 's')}, {"update/sub/notes", "n"}},
                     &done, &total),
              QM_UNZ_SUCCESS);
    EXPECT_EQ(root.read_file("/mnt/UDISK/update/update.swu"), std::string(20000, 's'));
    EXPECT_EQ(root.read_file("/mnt/UDISK/update/sub/notes"), "n");
    // 20000 bytes of image plus 1 byte of notes; the folder entry adds nothing.
    EXPECT_EQ(total, 20001u);
    EXPECT_EQ(done, total);
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

TEST_F(ZipExtract, EntriesThatClimbOutFailBeforeAnythingIsWritten)
{
    const auto before = store();
    // From "/mnt/UDISK" the first two names both lead to "/mnt/escape", one by way of the update
    // folder; the third is absolute.
    for (const char* name : {"update/../../escape", "../escape", "/escape"}) {
        SCOPED_TRACE(name);
        // The valid entry comes first in the archive, so its absence afterwards shows that all
        // names are checked before the first write.
        EXPECT_EQ(unpack({{"update/update.swu", "image"}, {name, "evil"}}), QM_UNZ_FAILED);
        EXPECT_FALSE(exists("/mnt/UDISK/update/update.swu"));
        EXPECT_FALSE(exists("/mnt/escape"));
        EXPECT_FALSE(exists("/escape"));
        EXPECT_EQ(store(), before);
    }
}

TEST_F(ZipExtract, OtherEntriesAreSkippedAndLogged)
{
    const auto before = store();
    // Only the first entry is acceptable. The others are a link inside the folder, a link outside
    // it, a character device, a file outside "update/", and a plain file bearing the folder's own
    // name.
    ASSERT_EQ(unpack({{"update/update.swu", "image"},
                      {"update/log", "/mnt/UDISK/log1", S_IFLNK | 0777},
                      {"log", "../user/secret", S_IFLNK | 0777},
                      {"update/tty", "", S_IFCHR | 0600},
                      {"prints/part.gcode", "evil", S_IFREG | 0644},
                      {"update", "a file where the folder goes"}}),
              QM_UNZ_SUCCESS);
    EXPECT_EQ(root.read_file("/mnt/UDISK/update/update.swu"), "image");
    EXPECT_FALSE(exists("/mnt/UDISK/update/log"));
    EXPECT_FALSE(exists("/mnt/UDISK/update/tty"));
    EXPECT_EQ(store(), before);
    int skipped = 0;
    for (const std::string& line : log.messages("miniunz"))
        skipped += line.find("skipped") != std::string::npos;
    // Six entries less the one unpacked; a skipped entry does not fail the task.
    EXPECT_EQ(skipped, 5);
}

TEST_F(ZipExtract, AnArchiveLargerThanTheFreeSpaceWritesNothing)
{
    // set_device_io() hands back the previous access, which is kept for TearDown().
    replaced_io = set_device_io(std::make_unique<FullStore>());
    root.write_file("/mnt/UDISK/update/update.swu", "kept");
    // The image needs 12288 bytes against 8192 free. The old file surviving shows that space is
    // checked before an earlier attempt is cleared.
    EXPECT_EQ(unpack({{"update/update.swu", std::string(3 * 4096, 'x')}}), QM_UNZ_FAILED);
    EXPECT_EQ(root.read_file("/mnt/UDISK/update/update.swu"), "kept");
}

TEST_F(ZipExtract, FoldersAndReplacedFiles)
{
    // Starts at 1 so that the 0 expected below must have been written by the task.
    uint64_t total = 1;
    EXPECT_EQ(unpack({{"update/", ""}, {"update/a/", ""}}, nullptr, &total), QM_UNZ_SUCCESS);
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(exists("/mnt/UDISK/update/a"));

    // No folder entry: the file's folder is made; an earlier attempt's
    // files go, and one of the same name is replaced.
    remove_tree(root.path("/mnt/UDISK/update"));
    root.write_file("/mnt/UDISK/update/stale.swu", "old attempt");
    root.write_file("/mnt/UDISK/update/update.swu", "old");
    ASSERT_EQ(unpack({{"update/update.swu", "new"}}), QM_UNZ_SUCCESS);
    EXPECT_EQ(root.read_file("/mnt/UDISK/update/update.swu"), "new");
    EXPECT_FALSE(exists("/mnt/UDISK/update/stale.swu"));

    remove_tree(root.path("/mnt/UDISK/update"));
    // Neither "update" nor "deep" exists or has an entry, so both levels must be made for the
    // file.
    ASSERT_EQ(unpack({{"update/deep/update.swu", "image"}}), QM_UNZ_SUCCESS);
    EXPECT_EQ(root.read_file("/mnt/UDISK/update/deep/update.swu"), "image");
}

TEST_F(ZipExtract, FailuresEndInTheFailedState)
{
    // Here the archive is accepted and the failure comes while writing, so it shows up as the
    // task's state.
    qm_unz_set_writer(failing_writer);
    EXPECT_EQ(unpack({{"update/update.swu", "image"}}), QM_UNZ_FAILED);
    qm_unz_set_writer(nullptr);

    // Starts with a zip's letters but has no zip structure, so creation itself is refused and no
    // task starts.
    root.write_file("/mnt/UDISK/not-a-zip", "PK but not really");
    qm_unz_task_t* task = nullptr;
    EXPECT_EQ(qm_unz_task_create(&task, "/mnt/UDISK/not-a-zip", "/mnt/UDISK", nullptr), -1);
    EXPECT_EQ(qm_unz_task_create(&task, nullptr, "/mnt/UDISK", nullptr), -1);
    // A refused creation leaves the caller's pointer null.
    EXPECT_EQ(task, nullptr);
}

} // namespace
