// The file explorer over a temporary device root: what a folder lists, the
// sort orders, browsing, selection, sources, deletes (with the refusals that
// keep it inside the storage roots) and the history of printed files.
#include "host/command_queues.h"
#include "jobs/file_explorer.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/durable_file_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// The listener receives its event as a pointer to an int, and user is the notices vector given at
// registration, so both casts must match what SetUp passes.
void record_notice(void* event, void* user)
{
    static_cast<std::vector<int>*>(user)->push_back(*static_cast<int*>(event));
}

// Gives each test its own device root on disk. The explorer keeps its callback, queues and history
// outside the fixture, so SetUp and TearDown have to bring that shared state back to a known
// start.
class FileExplorer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callback outlives a single test, so the explorer is set up only when no earlier test
        // in this process has done it.
        if (explorer_callback == nullptr)
            explorer_init();
        explorer_add_listener(record_notice, &notices);
        device_make_dirs("/mnt/UDISK");
        device_make_dirs("/mnt/exUDISK");
        device_make_dirs("/user");
        // Lines or history left by an earlier test would show up in the exact comparisons below.
        ui_command_queue.clear();
        highest_priority_command_queue.clear();
        explorer_history_clear();
    }
    void TearDown() override
    {
        // The arguments must be the same as at registration. The notices vector dies with the
        // fixture, so a listener left behind would write to freed memory on the next delete.
        qm_callback_unregister(explorer_callback, record_notice, &notices);
        // The scan allocates the entries and the fixture owns the last listing. A test that
        // scanned nothing frees a null pointer, which is allowed.
        std::free(list.entries);
        // The source is shared too, and a later print would otherwise still use the function set
        // by an earlier test.
        ui_api_set_max_accel_source(nullptr);
    }

    void make_dir(const std::string& device) { device_make_dirs(device); }
    void make_file(const std::string& device, const std::string& content = "G28\n") { root.write_file(device, content); }
    // Only the link's own place is moved under the temporary root; the target is stored as given.
    // A relative target is resolved from the folder that holds the link, so "../elsewhere" in
    // /mnt/UDISK/box leads to /mnt/UDISK/elsewhere.
    void make_link(const std::string& target, const std::string& device)
    {
        ASSERT_EQ(::symlink(target.c_str(), root.path(device).c_str()), 0) << device;
    }
    // Scans into the fixture's list, so list.total, list.dirs and list.entries describe this
    // folder until the next scan.
    std::vector<std::string> listed(const char* dir)
    {
        explorer_scan_dir(dir, &list);
        return names();
    }
    // "name/" for a folder, "name" for a file, in list order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (int i = 0; i < list.total; ++i)
            result.push_back(std::string(list.entries[i].name) + (list.entries[i].is_dir ? "/" : ""));
        return result;
    }
    // Empties the inbox while reading it, so a second call on the same queue returns nothing.
    std::vector<std::string> queued(HostInbox<std::string>& inbox)
    {
        std::vector<std::string> lines;
        std::string line;
        while (inbox.pop_front(&line))
            lines.push_back(line);
        return lines;
    }

    TempDeviceRoot root;
    // Must start out zeroed, because a scan frees the entries of the previous listing before it
    // fills in new ones.
    ExplorerList list{};
    std::vector<int> notices;
};

// One directory entry and the way it should appear. In shown, a trailing slash marks a folder, as
// in names().
struct ListingCase {
    std::string name;
    std::string entry;  // created under the folder
    enum Kind { File, Folder, LinkToFolder, LinkToNothing } kind;
    std::string shown;  // "" when not listed
};

class ListingRule : public FileExplorer, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingRule, ListsFoldersAndGcodeFilesOnly)
{
    const ListingCase& c = GetParam();
    std::string path = "/mnt/UDISK/box/" + c.entry;
    make_dir("/mnt/UDISK/box");
    // Lies beside the scanned folder, so the links have a real target that does not itself appear
    // in the listing.
    make_dir("/mnt/UDISK/elsewhere");
    switch (c.kind) {
    case ListingCase::File:
        make_file(path);
        break;
    case ListingCase::Folder:
        make_dir(path);
        break;
    case ListingCase::LinkToFolder:
        make_link("../elsewhere", path);
        break;
    case ListingCase::LinkToNothing:
        make_link("../nothing", path);
        break;
    }
    std::vector<std::string> expected;
    if (!c.shown.empty())
        expected.push_back(c.shown);
    EXPECT_EQ(listed("/mnt/UDISK/box"), expected);
    // The folder count is derived from the expected text: "prints/" gives 1, while "part.gcode"
    // and an empty string give 0.
    EXPECT_EQ(list.dirs, !c.shown.empty() && c.shown.back() == '/' ? 1 : 0);
    // With nothing listed there is no entry to look at, so the full path is compared only when one
    // was found.
    if (list.total == 1) {
        EXPECT_STREQ(list.entries[0].path, path.c_str());
    }
}

// A link is judged by its name first: "shortcut" is left out although it leads to a folder. With
// the .gcode ending its target decides, so "odd.gcode" is shown as a folder and a link to nothing
// is dropped. The suffix has to match in case, and a bare "gcode" has no suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListingRule,
    ::testing::Values(ListingCase{"gcode_file", "part.gcode", ListingCase::File, "part.gcode"},
                      ListingCase{"upper_case_suffix", "part.GCODE", ListingCase::File, ""},
                      ListingCase{"hidden_file", ".hidden.gcode", ListingCase::File, ""},
                      ListingCase{"bare_gcode", "gcode", ListingCase::File, ""},
                      ListingCase{"other_file", "notes.txt", ListingCase::File, ""},
                      ListingCase{"folder", "prints", ListingCase::Folder, "prints/"},
                      ListingCase{"folder_named_like_a_file", "old.gcode", ListingCase::Folder, "old.gcode/"},
                      ListingCase{"lost_and_found", "lost+found", ListingCase::Folder, ""},
                      ListingCase{"volume_information", "System Volume Information", ListingCase::Folder, ""},
                      ListingCase{"hidden_folder", ".trash", ListingCase::Folder, ""},
                      ListingCase{"link_to_a_folder", "shortcut", ListingCase::LinkToFolder, ""},
                      ListingCase{"link_to_a_folder_named_gcode", "odd.gcode", ListingCase::LinkToFolder,
                                  "odd.gcode/"},
                      ListingCase{"dangling_link", "gone.gcode", ListingCase::LinkToNothing, ""}),
    case_name<ListingCase>);

TEST_F(FileExplorer, EmptyAndMissingFolders)
{
    make_dir("/mnt/UDISK/empty");
    make_file("/mnt/UDISK/others/readme.txt");
    make_file("/mnt/UDISK/full/a.gcode");
    // Fills the list first, so that the next scan has old entries to get rid of.
    EXPECT_TRUE(listed("/mnt/UDISK/full").size() == 1);
    EXPECT_TRUE(listed("/mnt/UDISK/empty").empty()) << "the previous listing is freed and replaced";
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_TRUE(listed("/mnt/UDISK/others").empty());
    testing::internal::CaptureStdout();
    // A missing folder gives an empty list and a line on standard output, unlike an empty folder,
    // which is listed without complaint.
    EXPECT_TRUE(listed("/mnt/UDISK/missing").empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open file fail!\n");
    EXPECT_EQ(list.total, 0);
    EXPECT_EQ(list.dirs, 0);
    // Passing no list must simply return; there is nothing to compare afterwards.
    explorer_scan_dir("/mnt/UDISK/full", nullptr);
}

TEST_F(FileExplorer, APathThatDoesNotFitIsNotListedRatherThanCut)
{
    std::string folder = "/mnt/UDISK";
    // Four names of 200 characters build a long path while each name stays below the 255 bytes
    // that common file systems allow.
    for (int i = 0; i < 4; ++i)
        folder += "/" + std::string(200, 'd');
    make_dir(folder);
    // The folder is 10 + 4 * 201 = 814 characters long, so this name gets 1023 - 814 - 1 - 6 =
    // 202, the 1 for the slash and the 6 for ".gcode". The full path is then exactly 1023, and the
    // extra "x" in the second file makes 1024, which is left out.
    std::string fits(1023 - folder.size() - 1 - 6, 'f');
    make_file(folder + "/" + fits + ".gcode");
    make_file(folder + "/" + fits + "x.gcode");
    EXPECT_EQ(listed(folder.c_str()), std::vector<std::string>{fits + ".gcode"});
    EXPECT_EQ(std::string(list.entries[0].path).size(), 1023u);
}

// Takes a host path, so callers translate the device path first. Access and modification time are
// set alike.
void set_times(const std::string& host_path, long seconds)
{
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(host_path.c_str(), times);
}

// Order 0 sorts upwards and 1 downwards; key 0 is the name, 1 the time and 2 the size. Other
// values leave the list as it is.
struct SortCase {
    std::string name;
    int order, key;
    std::vector<std::string> expected;
};

class Sorting : public FileExplorer, public ::testing::WithParamInterface<SortCase> {};

TEST_P(Sorting, FoldersStayFirst)
{
    make_dir("/mnt/UDISK/s/beta");
    make_dir("/mnt/UDISK/s/Alpha");
    make_file("/mnt/UDISK/s/c.gcode", std::string(30, 'x'));
    make_file("/mnt/UDISK/s/a.gcode", std::string(10, 'x'));
    make_file("/mnt/UDISK/s/B.gcode", std::string(20, 'x'));
    make_file("/mnt/UDISK/s/_x.gcode", std::string(40, 'x'));
    // Fixed times keep the result independent of how fast the files were created. By time the
    // files run c, B, a, _x, which differs from their order by name.
    set_times(root.path("/mnt/UDISK/s/c.gcode"), 1000);
    set_times(root.path("/mnt/UDISK/s/a.gcode"), 3000);
    set_times(root.path("/mnt/UDISK/s/B.gcode"), 2000);
    set_times(root.path("/mnt/UDISK/s/_x.gcode"), 4000);
    // "beta" is made older than "Alpha", so sorting by time swaps the folders compared with
    // sorting by name.
    set_times(root.path("/mnt/UDISK/s/beta"), 10);
    set_times(root.path("/mnt/UDISK/s/Alpha"), 20);
    explorer_scan_dir("/mnt/UDISK/s", &list);
    // A directory is read in no particular order, so the cases that expect no change need this
    // starting point.
    explorer_sort_list(0, 0, &list);  // a known order first
    explorer_sort_list(GetParam().order, GetParam().key, &list);
    EXPECT_EQ(names(), GetParam().expected);
    EXPECT_EQ(list.dirs, 2);
}

// The folders are sorted as a group of their own: descending by name puts "beta/" before "Alpha/",
// yet both stay ahead of the files. By size they keep the order of the first sort. The last case
// passes order 1 with an unknown key, which must not reverse the list either.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sorting,
    ::testing::Values(
        // "_" (0x5F) sorts after the upper-cased letters.
        SortCase{"name_ascending", 0, 0, {"Alpha/", "beta/", "a.gcode", "B.gcode", "c.gcode", "_x.gcode"}},
        SortCase{"name_descending", 1, 0, {"beta/", "Alpha/", "_x.gcode", "c.gcode", "B.gcode", "a.gcode"}},
        SortCase{"time_ascending", 0, 1, {"beta/", "Alpha/", "c.gcode", "B.gcode", "a.gcode", "_x.gcode"}},
        SortCase{"size_descending", 1, 2, {"Alpha/", "beta/", "_x.gcode", "c.gcode", "B.gcode", "a.gcode"}},
        SortCase{"order_2_unchanged", 2, 0, {"Alpha/", "beta/", "a.gcode", "B.gcode", "c.gcode", "_x.gcode"}},
        SortCase{"key_3_unchanged", 1, 3, {"Alpha/", "beta/", "a.gcode", "B.gcode", "c.gcode", "_x.gcode"}}),
    case_name<SortCase>);

TEST_F(FileExplorer, RefreshedListsAreCopiedOut)
{
    make_file("/mnt/UDISK/one.gcode");
    make_file("/mnt/exUDISK/two.gcode");
    make_file("/mnt/exUDISK/three.gcode");
    explorer_local_refresh();
    explorer_usb_refresh();
    // Zeroed because taking a copy frees whatever entries the target already holds.
    ExplorerList local{}, usb{};
    explorer_get_local_list(&local);
    explorer_get_usb_list(&usb);
    ASSERT_EQ(local.total, 1);
    EXPECT_STREQ(local.entries[0].path, "/mnt/UDISK/one.gcode");
    EXPECT_EQ(usb.total, 2);
    // Neither value can be negative on a real disk, so the checks below show that both were filled
    // in.
    float capacity = -5, free_space = -5;
    EXPECT_EQ(explorer_get_local_space(&capacity, &free_space), 0);
    EXPECT_GT(capacity, 0.0f);
    EXPECT_GE(free_space, 0.0f);
    EXPECT_LE(free_space, capacity);

    // The copies are their holder's own: a refresh that frees the shared
    // list and reads it again leaves them as they were.
    make_file("/mnt/UDISK/zero.gcode");
    explorer_local_refresh();
    ASSERT_EQ(local.total, 1);
    EXPECT_STREQ(local.entries[0].path, "/mnt/UDISK/one.gcode");
    // Taken again over the earlier copy (which it frees): the new listing.
    explorer_get_local_list(&local);
    EXPECT_EQ(local.total, 2);
    // The two copies belong to this test; TearDown frees only the fixture's own list.
    std::free(local.entries);
    std::free(usb.entries);
}

TEST_F(FileExplorer, BrowsingTheUsbDisk)
{
    EXPECT_STREQ(explorer_get_usb_cwd(), "/mnt/exUDISK");
    explorer_usb_go_up();
    EXPECT_STREQ(explorer_get_usb_cwd(), "/mnt/exUDISK") << "the root has no parent here";
    // No such folder was created: entering one only extends the path text, provided the result
    // fits.
    EXPECT_EQ(explorer_usb_enter_dir("a"), 0);
    EXPECT_EQ(explorer_usb_enter_dir("b"), 0);
    EXPECT_STREQ(explorer_get_usb_cwd(), "/mnt/exUDISK/a/b");
    explorer_usb_go_up();
    EXPECT_STREQ(explorer_get_usb_cwd(), "/mnt/exUDISK/a");
    EXPECT_EQ(explorer_usb_enter_dir(std::string(1100, 'n').c_str()), -1);
    EXPECT_STREQ(explorer_get_usb_cwd(), "/mnt/exUDISK/a") << "a folder that does not fit leaves it unchanged";
    // Climbs back to the root. The current folder is kept between tests and SetUp does not reset
    // it, so leaving it at "a" would break the first check if this test ran again in the same
    // process.
    explorer_usb_go_up();
    explorer_local_enter_dir("x");
    EXPECT_STREQ(explorer_get_local_cwd(), "/mnt/UDISK/x");
    explorer_local_go_up();
    EXPECT_STREQ(explorer_get_local_cwd(), "/mnt/UDISK");
}

TEST_F(FileExplorer, Selection)
{
    // The file does not exist; selecting stores the path and takes the name from after the last
    // slash. Without a slash, name and path are the same.
    EXPECT_EQ(explorer_set_file("/mnt/UDISK/dir/cube.gcode"), 0);
    EXPECT_STREQ(explorer_get_file_name(), "cube.gcode");
    EXPECT_EQ(explorer_set_file("cube.gcode"), 0);
    EXPECT_STREQ(explorer_get_file_name(), "cube.gcode");
    EXPECT_STREQ(explorer_get_file_path(), "cube.gcode");
    // The refused path also clears the selection made before it, so "cube.gcode" cannot be printed
    // by mistake afterwards.
    EXPECT_EQ(explorer_set_file(("/mnt/UDISK/" + std::string(1100, 'n')).c_str()), -1);
    EXPECT_STREQ(explorer_get_file_path(), "") << "refused, not cut";
}

struct SourceCase {
    std::string name;
    std::string path;
    int source;
};

// Needs no device root, as the source is told from the path text and none of these files is
// created.
class FileSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(FileSource, ClassifiesByRoot)
{
    EXPECT_EQ(explorer_get_file_source(GetParam().path.c_str()), GetParam().source);
}

// The test model folder lies inside the local root but has its own number, 4 instead of 0, so it
// has to be recognised before the general local rule applies.
INSTANTIATE_TEST_SUITE_P(Cases, FileSource,
                         ::testing::Values(SourceCase{"test_model", "/mnt/UDISK/test model/cube.gcode", 4},
                                           SourceCase{"local", "/mnt/UDISK/dir/cube.gcode", 0},
                                           SourceCase{"usb", "/mnt/exUDISK/cube.gcode", 1},
                                           SourceCase{"elsewhere", "/tmp/cube.gcode", 3}),
                         case_name<SourceCase>);

// A path that must be refused and the folder flag to pass with it: 1 asks for a folder with its
// contents, 0 for a single entry.
struct DeleteRefusalCase {
    std::string name;
    std::string path;
    int dir;
};

class DeleteRefusal : public FileExplorer, public ::testing::WithParamInterface<DeleteRefusalCase> {};

TEST_P(DeleteRefusal, NothingIsRemoved)
{
    make_file("/mnt/UDISK/keep.gcode");
    make_file("/mnt/UDISK/test model/cube.gcode");
    // Its path begins with the text "/mnt/UDISK" without lying in that folder, so comparing
    // beginnings without the following slash would let it through.
    make_file("/mnt/UDISKX/other.gcode");
    make_file("/user/secret.cfg");
    make_link("/user", "/mnt/exUDISK/to_user");
    make_link("../test model", "/mnt/UDISK/tm");
    LogCapture log;
    EXPECT_EQ(explorer_delete_path(GetParam().path.c_str(), GetParam().dir), -1);
    EXPECT_TRUE(device_file_exists("/mnt/UDISK/keep.gcode"));
    EXPECT_TRUE(device_file_exists("/mnt/UDISK/test model/cube.gcode"));
    EXPECT_TRUE(device_file_exists("/mnt/UDISKX/other.gcode"));
    EXPECT_TRUE(device_file_exists("/user/secret.cfg"));
    // Listeners hear only of deletes that took place, so a refusal must leave this empty.
    EXPECT_TRUE(notices.empty());
    std::vector<std::string> messages = log.messages("explorer");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Info:不允许删除根目录以外的内容。\n"), messages.end());
}

// Paths have to be resolved before they are judged. "/mnt/exUDISK/../UDISK" becomes the local root
// itself, and "/mnt/UDISK/../../user/secret.cfg" becomes "/user/secret.cfg". Going up from "/"
// stays at "/", so "/../../mnt/UDISK/../../user" ends at "/user". A relative path is refused even
// when it names a file that would be allowed with a leading slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRefusal,
    ::testing::Values(DeleteRefusalCase{"local_root", "/mnt/UDISK", 1},
                      DeleteRefusalCase{"local_root_slash", "/mnt/UDISK/", 1},
                      DeleteRefusalCase{"usb_root", "/mnt/exUDISK", 1},
                      DeleteRefusalCase{"dot_in_root", "/mnt/UDISK/.", 1},
                      DeleteRefusalCase{"root_of_everything", "/", 1},
                      DeleteRefusalCase{"climbs_back_to_the_root", "/mnt/exUDISK/../UDISK", 1},
                      DeleteRefusalCase{"test_model_file", "/mnt/UDISK/test model/cube.gcode", 0},
                      DeleteRefusalCase{"test_model_folder", "/mnt/UDISK/test model", 1},
                      DeleteRefusalCase{"double_slash_test_model", "/mnt/UDISK//test model", 1},
                      DeleteRefusalCase{"dot_dot_test_model", "/mnt/UDISK/a/../test model", 1},
                      DeleteRefusalCase{"link_to_test_model", "/mnt/UDISK/tm/cube.gcode", 0},
                      DeleteRefusalCase{"sibling_folder", "/mnt/UDISKX/other.gcode", 0},
                      DeleteRefusalCase{"climbs_out", "/mnt/UDISK/../../user/secret.cfg", 0},
                      DeleteRefusalCase{"above_the_top", "/../../mnt/UDISK/../../user", 1},
                      DeleteRefusalCase{"through_a_link_out_of_the_disk", "/mnt/exUDISK/to_user/secret.cfg", 0},
                      DeleteRefusalCase{"relative", "mnt/UDISK/keep.gcode", 0}),
    case_name<DeleteRefusalCase>);

TEST_F(FileExplorer, ANullPathIsRefused)
{
    EXPECT_EQ(explorer_delete_path(nullptr, 0), -1);
}

TEST_F(FileExplorer, DeletesNotifyWhichRoot)
{
    make_file("/mnt/exUDISK/a.gcode");
    make_file("/mnt/UDISK/b.gcode");
    make_file("/mnt/UDISK/tree/sub/c.gcode");
    make_dir("/mnt/UDISK/empty");
    EXPECT_EQ(explorer_delete_path("/mnt/exUDISK/a.gcode", 0), 0);
    // A dot inside the path is harmless once resolved; it is refused only where the result is a
    // root.
    EXPECT_EQ(explorer_delete_path("/mnt/UDISK/./b.gcode", 0), 0);
    EXPECT_EQ(explorer_delete_path("/mnt/UDISK/tree", 1), 0);
    EXPECT_EQ(explorer_delete_path("/mnt/UDISK/empty", 0), 0) << "an empty folder goes like a file";
    // A notice carries 0 for the USB disk and 1 for the local one, in the order of the deletes.
    // The whole tree counts as one delete and gives one notice.
    EXPECT_EQ(notices, (std::vector<int>{0, 1, 1, 1}));
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK/a.gcode"));
    EXPECT_FALSE(device_file_exists("/mnt/UDISK/tree"));
    EXPECT_FALSE(device_file_exists("/mnt/UDISK/empty"));
    // Starts afresh, so the failed deletes below can be shown to send nothing.
    notices.clear();
    EXPECT_EQ(explorer_delete_path("/mnt/UDISK/missing.gcode", 0), -1);
    make_file("/mnt/UDISK/full/x.gcode");
    EXPECT_EQ(explorer_delete_path("/mnt/UDISK/full", 0), -1) << "a folder that is not empty needs the folder flag";
    EXPECT_TRUE(notices.empty());
}

TEST_F(FileExplorer, LinksInATreeAreRemovedNotFollowed)
{
    make_file("/user/secret.cfg");
    make_file("/mnt/exUDISK/models/cube.gcode");
    make_link("/user", "/mnt/exUDISK/models/to_user");
    make_link("/user/secret.cfg", "/mnt/exUDISK/models/secret_link");
    make_link("/user", "/mnt/exUDISK/lone_link");
    EXPECT_EQ(explorer_delete_path("/mnt/exUDISK/models", 1), 0);
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK/models"));
    EXPECT_EQ(explorer_delete_path("/mnt/exUDISK/lone_link", 1), 0) << "a link given as a folder goes as a link";
    struct stat info;
    // lstat looks at the link itself. stat would follow it and could fail because of a missing
    // target while the link was still there.
    EXPECT_NE(::lstat(root.path("/mnt/exUDISK/lone_link").c_str(), &info), 0);
    EXPECT_EQ(root.read_file("/user/secret.cfg"), "G28\n");
    EXPECT_EQ(notices, (std::vector<int>{0, 0}));
}

// Builds both the file to load and the text expected back: a count of 3 gives old0, old1 and old2,
// each with a line end.
std::string history_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "/mnt/UDISK/old" + std::to_string(i) + ".gcode\n";
    return text;
}

// The sizes of the list before and after adding one new file: 29 and 40 entries stay that many,
// while 3 grow to 4.
struct HistoryCase {
    std::string name;
    int lines_before;
    int entries_after;
};

class History : public FileExplorer, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(History, AddingPutsTheFileFirstAndDropsTheOldest)
{
    const HistoryCase& c = GetParam();
    root.write_file("/user/history.txt", history_lines(c.lines_before));
    explorer_load_history();
    ASSERT_EQ(explorer_history().size(), static_cast<size_t>(c.lines_before));
    // Adding to the history takes the current selection, so the file has to be selected first.
    explorer_set_file("/mnt/exUDISK/new.gcode");
    explorer_add_history();
    // The history file is written in the background; reading it before the writes have settled
    // could still find the old contents.
    durable_writes_settle();
    const std::vector<HistoryEntry>& history = explorer_history();
    ASSERT_EQ(history.size(), static_cast<size_t>(c.entries_after));
    EXPECT_EQ(history.front().path, "/mnt/exUDISK/new.gcode");
    EXPECT_EQ(history.front().name, "new.gcode");
    // The flag is set on adding, not read from the disk: this test does not create the file.
    EXPECT_TRUE(history.front().exists);
    // The new file takes the first place, which leaves entries_after - 1 old ones, numbered from
    // 0. For 29 the last is old27 and old28 has dropped out; for 3 it is old2.
    EXPECT_EQ(history.back().path, "/mnt/UDISK/old" + std::to_string(c.entries_after - 2) + ".gcode");
    std::string expected = "/mnt/exUDISK/new.gcode\n" + history_lines(c.entries_after - 1);
    EXPECT_EQ(root.read_file("/user/history.txt"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, History,
                         ::testing::Values(HistoryCase{"of_29", 29, 29}, HistoryCase{"of_40", 40, 40},
                                           HistoryCase{"of_3", 3, 4}),
                         case_name<HistoryCase>);

TEST_F(FileExplorer, HistoryFileForms)
{
    root.write_file("/user/history.txt", "/mnt/UDISK/a.gcode\n\nbare.gcode");
    explorer_load_history();
    const std::vector<HistoryEntry>& history = explorer_history();
    ASSERT_EQ(history.size(), 3u) << "an empty line and a last line without its line end count";
    EXPECT_EQ(history[0].name, "a.gcode");
    EXPECT_EQ(history[1].path, "");
    EXPECT_EQ(history[2].name, "bare.gcode");
    // Created only after loading, so the flag can become true only through the check that follows.
    // The reference taken above sees the change because the entries are updated in place.
    make_file("/mnt/UDISK/a.gcode");
    explorer_check_history();
    EXPECT_TRUE(history[0].exists);
    EXPECT_FALSE(history[2].exists);
}

// No history yet is normal and says nothing; a history file that is there
// but cannot be opened is reported. Either way the list stays as it was.
TEST_F(FileExplorer, AHistoryFileThatCannotBeReadLeavesTheListAlone)
{
    struct Case {
        const char* name;
        bool looping_link;  // else: no file at all
        const char* complaint;
    };
    // The case without a file comes first, as the link made by the second one stays at that path.
    for (const Case& c : {Case{"no history yet", false, ""},
                          Case{"a link to itself", true, "cannot open history file.\n"}}) {
        SCOPED_TRACE(c.name);
        if (c.looping_link) {
            // A link to itself fails to open for any user, whereas removing read permission would
            // not stop a test run as root.
            ASSERT_EQ(::symlink(root.path("/user/history.txt").c_str(), root.path("/user/history.txt").c_str()), 0);
        }
        testing::internal::CaptureStderr();
        explorer_load_history();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.complaint);
        EXPECT_TRUE(explorer_history().empty());
    }
}

TEST_F(FileExplorer, APowerCutWhileWritingTheHistoryKeepsTheOldFile)
{
    root.write_file("/user/history.txt", history_lines(5));
    explorer_load_history();
    explorer_set_file("/mnt/UDISK/new.gcode");
    durable_file_inject_fault_after(30);
    explorer_add_history();
    durable_writes_settle();
    // Switched off only after the writes have settled, since the background write must still meet
    // the fault.
    durable_file_inject_fault_after(-1);
    // The old file is complete, not cut short or mixed with new lines. Memory holds 5 + 1 = 6
    // entries, so the two differ at this point.
    EXPECT_EQ(root.read_file("/user/history.txt"), history_lines(5));
    EXPECT_EQ(explorer_history().size(), 6u) << "the list in memory is updated";
}

TEST_F(FileExplorer, PrintQueuesTheCommandAndRecordsTheHistory)
{
    // A fraction is used to show the formatting: 1234.5 is sent with two decimals, as S1234.50.
    ui_api_set_max_accel_source([] { return 1234.5; });
    ui_api_send_gcode("G1 X5");  // still waiting: dropped by the print
    // The space in the name shows why the command puts the file name in quotes.
    explorer_set_file("/mnt/UDISK/my part.gcode");
    EXPECT_EQ(explorer_print_file(), 0);
    // The acceleration goes to the queue of highest priority and the print command to the ordinary
    // one, so each is drained and compared separately.
    EXPECT_EQ(queued(highest_priority_command_queue), std::vector<std::string>{"M204 S1234.50"});
    EXPECT_EQ(queued(ui_command_queue),
              std::vector<std::string>{"SDCARD_PRINT_FILE FILENAME=\"/mnt/UDISK/my part.gcode\""});
    ASSERT_FALSE(explorer_history().empty());
    EXPECT_EQ(explorer_history().front().path, "/mnt/UDISK/my part.gcode");
    durable_writes_settle();
    EXPECT_EQ(root.read_file("/user/history.txt"), "/mnt/UDISK/my part.gcode\n");
}

TEST_F(FileExplorer, APathThatCannotBeCarriedIsNotPrinted)
{
    // A quote would end the quoted file name early, and a line break would turn the rest, M112,
    // into a command of its own. The empty path stands for no selection.
    for (const char* path : {"/mnt/UDISK/a\".gcode", "/mnt/UDISK/a\nM112.gcode", ""}) {
        explorer_set_file(path);
        EXPECT_EQ(explorer_print_file(), -1) << path;
    }
    // The check has to come before anything is queued: not even the acceleration line may go out
    // for a refused file.
    EXPECT_EQ(ui_command_queue.size(), 0u);
    EXPECT_EQ(highest_priority_command_queue.size(), 0u);
    EXPECT_TRUE(explorer_history().empty());
    // Without waiting here, a history write still under way could create the file after the check.
    durable_writes_settle();
    EXPECT_FALSE(device_file_exists("/user/history.txt"));
}

} // namespace
