/*
 * Checks how the cloud registration, the print record, the report request and the boot variable
 * are stored and read back, comparing the functions' results with the raw bytes, file modes or
 * boot environment behind them. The registration tests share the cloud fixture, whose device root
 * holds the files, and choose the current slot through the app's settings. Small helpers build a
 * table with one filled slot and turn it into a file image, so a load can be fed files no save
 * wrote. The other tests do without the cloud client, and those touching device files make their
 * own temporary root first.
 */
#include "net/bx_connect_info.h"

#include "net/bx_app.h"
#include "net/bx_report.h"
#include "net/ota_install.h"
#include "sim/devices/sim_installer.h"
#include "tests/net/cloud_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Fills one slot of a zeroed table, so the other slots read as unregistered. The copies are
// unchecked: slot must lie in 0 to 3 and each text must fit 128 bytes with its terminator.
bx_connect_info_t registration_for(int slot, const char* id, const char* key, const char* code)
{
    bx_connect_info_t info{};
    std::strcpy(info.device_id[slot], id);
    std::strcpy(info.device_key[slot], key);
    std::strcpy(info.machine_code[slot], code);
    return info;
}

// The file is the struct's memory as it stands, so this image is exactly what a load expects to
// find on disk.
std::string bytes_of(const bx_connect_info_t& info)
{
    return std::string(reinterpret_cast<const char*>(&info), sizeof info);
}

// A failed stat leaves the zeroed status, so a missing file yields mode 0 and fails a comparison
// with 0600.
mode_t mode_of(const std::string& host_path)
{
    struct stat status{};
    stat(host_path.c_str(), &status);
    return status.st_mode & 0777;
}

using ConnectInfoTest = CloudClientFixture;

struct LoadCase {
    const char* name;
    int region;
    std::string file;  // empty: no file
    int result;
    // A load can succeed without a connect request: with only slot 2 filled the result is 0 in
    // both regions, but settings (0, 0, 0) leave the state idle while (1, 0, 0) select that slot.
    int state_after;  // connect requested only for the current slot's registration
    bool file_kept;
};

TEST_F(ConnectInfoTest, LoadingTakesOnlyWholeFilesAndConnectsOnlyForTheCurrentSlot)
{
    // A file of the wrong size is deleted by the load, while a whole table without a usable
    // registration is kept although the result is also -1. An id without its key does not count as
    // registered. The one case that requests a connection stands last, so no idle check follows
    // it.
    const LoadCase cases[] = {
        {"no file", 0, "", -1, BX_APP_STATE_IDLE, false},
        {"1000 bytes", 0, std::string(1000, 'x'), -1, BX_APP_STATE_IDLE, false},
        {"no slot registered", 0, bytes_of(bx_connect_info_t{}), -1, BX_APP_STATE_IDLE, true},
        {"region 1 only, UI on region 0", 0, bytes_of(registration_for(2, "id2", "key2", "code2")), 0,
         BX_APP_STATE_IDLE, true},
        {"id without key", 0, bytes_of(registration_for(0, "id0", "", "code0")), -1, BX_APP_STATE_IDLE, true},
        {"current slot", 1, bytes_of(registration_for(2, "id2", "key2", "code2")), 0,
         BX_APP_STATE_CONNECT_REQUESTED, true},
    };
    wan.store(0);  // requests are handled, nothing connects
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, so file_kept tells what this load did and not what an
        // earlier case left.
        remove_tree(root.path("/user"));
        if (!c.file.empty())
            root.write_file(BX_CONNECT_INFO_PATH, c.file);
        bx_app_set_settings(c.region, 0, 0);
        EXPECT_EQ(bx_app_load_connect_info(), c.result);
        // The request is carried out on another thread, so its state has to be waited for.
        if (c.state_after == BX_APP_STATE_CONNECT_REQUESTED)
            EXPECT_TRUE(wait_until([] { return bx_app_get_connect_state() == BX_APP_STATE_CONNECT_REQUESTED; }));
        else
            EXPECT_EQ(bx_app_get_connect_state(), c.state_after);
        struct stat status{};
        EXPECT_EQ(stat(root.path(BX_CONNECT_INFO_PATH).c_str(), &status) == 0, c.file_kept);
    }
}

TEST_F(ConnectInfoTest, SaveWritesTheTableAndThreePemFilesOwnerOnly)
{
    wan.store(0);
    root.write_file(BX_CLIENT_KEY_PATH, "old key\n");
    // The old key starts out readable by others; the 0600 check below therefore shows that a save
    // does not carry over the replaced file's mode.
    chmod(root.path(BX_CLIENT_KEY_PATH).c_str(), 0644);
    bx_app_set_settings(1, 1, 0);  // slot 3
    ASSERT_EQ(bx_app_save_connect_info("id3", "key3", "code3", "CA PEM\n", "CERT PEM\n", "KEY PEM\n"), 0);

    std::string table = root.read_file(BX_CONNECT_INFO_PATH);
    // Three arrays of four 128-byte texts make 3 * 4 * 128 = 1536 bytes. Slot 3 starts 384 bytes
    // into each array, so its id is at 384, its key at 896 and its machine code at 1408.
    ASSERT_EQ(table.size(), 1536u);
    EXPECT_EQ(std::string(table.c_str() + 3 * 128), "id3");
    EXPECT_EQ(std::string(table.c_str() + 512 + 3 * 128), "key3");
    EXPECT_EQ(std::string(table.c_str() + 1024 + 3 * 128), "code3");
    EXPECT_EQ(root.read_file(BX_CA_PATH), "CA PEM\n");
    EXPECT_EQ(root.read_file(BX_CLIENT_CERT_PATH), "CERT PEM\n");
    EXPECT_EQ(root.read_file(BX_CLIENT_KEY_PATH), "KEY PEM\n");
    for (const char* path : {BX_CONNECT_INFO_PATH, BX_CA_PATH, BX_CLIENT_CERT_PATH, BX_CLIENT_KEY_PATH})
        EXPECT_EQ(mode_of(root.path(path)), 0600u) << path;
    char code[128];
    ASSERT_EQ(bx_app_get_machine_code(code), 0);
    EXPECT_STREQ(code, "code3");
    EXPECT_EQ(bx_app_get_machine_code(nullptr), -1);
}

TEST_F(ConnectInfoTest, SaveRefusesMissingTextsAndUnwritableFilesLeavingTheOldSet)
{
    wan.store(0);
    ASSERT_EQ(bx_app_save_connect_info("id0", "key0", "code0", "CA\n", "CERT\n", "KEY\n"), 0);
    const char* good[6] = {"id1", "key1", "code1", "CA1\n", "CERT1\n", "KEY1\n"};
    for (int missing = 0; missing < 6; missing++) {
        const char* texts[6];
        std::copy(good, good + 6, texts);
        // Alternates the two forms of a missing text: null for indexes 0, 2 and 4, empty for 1, 3
        // and 5. The fresh copy above keeps it to one missing text per call.
        texts[missing] = missing % 2 == 0 ? nullptr : "";
        EXPECT_EQ(bx_app_save_connect_info(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]), -1) << missing;
    }
    // A folder where a new file must go: that file cannot be written.
    mkdir((root.path(BX_CLIENT_CERT_PATH) + ".new").c_str(), 0700);
    // The certificate is neither the first nor the last of the set, so the old table, CA and key
    // checked below show that one failed file keeps the others from being replaced.
    EXPECT_EQ(bx_app_save_connect_info(good[0], good[1], good[2], good[3], good[4], good[5]), -1);
    // Slot 0's id opens the table, so reading up to the first zero byte gives just that id.
    EXPECT_EQ(std::string(root.read_file(BX_CONNECT_INFO_PATH).c_str()), "id0");
    EXPECT_EQ(root.read_file(BX_CA_PATH), "CA\n");
    EXPECT_EQ(root.read_file(BX_CLIENT_KEY_PATH), "KEY\n");
}

TEST_F(ConnectInfoTest, ASaveCutBeforeItsRenamesLeavesTheOldRegistration)
{
    wan.store(0);
    ASSERT_EQ(bx_app_save_connect_info("old-id", "old-key", "old-code", "OLD CA\n", "OLD CERT\n", "OLD KEY\n"), 0);
    // The gate is asked before the renames; refusing here stands for a power cut when the new
    // files are written but not yet in place.
    bx_connect_info_set_rename_gate([] { return false; });
    EXPECT_EQ(bx_app_save_connect_info("new-id", "new-key", "new-code", "NEW CA\n", "NEW CERT\n", "NEW KEY\n"), -1);
    // The gate outlives the call, so it must be taken out again or later saves would fail too.
    bx_connect_info_set_rename_gate(nullptr);

    bx_connect_info_t info{};
    ASSERT_EQ(bx_connect_info_read(&info), BxLoadResult::Loaded);
    EXPECT_STREQ(info.device_id[0], "old-id");
    EXPECT_STREQ(info.device_key[0], "old-key");
    EXPECT_EQ(root.read_file(BX_CA_PATH), "OLD CA\n");
    EXPECT_EQ(root.read_file(BX_CLIENT_CERT_PATH), "OLD CERT\n");
    EXPECT_EQ(root.read_file(BX_CLIENT_KEY_PATH), "OLD KEY\n");
    // Goes through the app's own load as well, showing the kept files still work as a
    // registration.
    EXPECT_EQ(bx_app_load_connect_info(), 0);
    char code[128];
    ASSERT_EQ(bx_app_get_machine_code(code), 0);
    EXPECT_STREQ(code, "old-code");
}

TEST(PrintRecordTest, RoundTripsItsFixedLayoutAndTreatsAShortFileAsEmpty)
{
    TempDeviceRoot root;
    bx_print_record_t record{};
    std::strcpy(record.taskid, "task-1");
    record.progress = -999;
    record.total_layers = 12;
    record.remain_time = 3.5;
    ASSERT_TRUE(bx_print_record_write(record));
    std::string bytes = root.read_file(BX_PRINT_RECORD_PATH);
    ASSERT_EQ(bytes.size(), 432u);
    int32_t progress;
    // Copies the field out of its fixed offset, 64 for the progress and 408 for the layer count,
    // so a change in the record's layout fails here even if writing and reading still agree with
    // each other.
    std::memcpy(&progress, bytes.data() + 64, 4);
    EXPECT_EQ(progress, -999);
    int32_t layers;
    std::memcpy(&layers, bytes.data() + 408, 4);
    EXPECT_EQ(layers, 12);
    bx_print_record_t back{};
    ASSERT_TRUE(bx_print_record_read(&back));
    EXPECT_STREQ(back.taskid, "task-1");
    EXPECT_EQ(back.remain_time, 3.5);

    // back still holds "task-1" from the read above, so the empty taskid afterwards proves that a
    // refused read clears the record.
    root.write_file(BX_PRINT_RECORD_PATH, std::string(100, 'x'));
    EXPECT_FALSE(bx_print_record_read(&back));
    EXPECT_STREQ(back.taskid, "");
}

TEST(ReportRequestTest, FullFieldsAreAlwaysTerminatedAndMissingKeysRefused)
{
    bx_report_t report;
    std::string long_text(600, 'a');
    ASSERT_EQ(bx_report_fill(&report, long_text.c_str(), "t", "a", "s", 7, long_text.c_str(), long_text.c_str(),
                             long_text.c_str()),
              0);
    // A length of exactly size - 1 means the 600-character text was cut to fill the field and the
    // last byte kept for the terminator.
    EXPECT_EQ(std::strlen(report.kind), sizeof report.kind - 1);
    EXPECT_EQ(std::strlen(report.msg), sizeof report.msg - 1);
    EXPECT_EQ(std::strlen(report.data), sizeof report.data - 1);
    EXPECT_EQ(std::strlen(report.msgid), sizeof report.msgid - 1);
    EXPECT_EQ(report.code, 7);
    // Reuses the filled report: the empty texts below show that null overwrites what the previous
    // fill left. Only the first four texts are required.
    ASSERT_EQ(bx_report_fill(&report, "k", "t", "a", "s", 0, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(report.msg, "");
    EXPECT_STREQ(report.data, "");
    for (int missing = 0; missing < 4; missing++) {
        const char* keys[4] = {"k", "t", "a", "s"};
        keys[missing] = "";
        EXPECT_EQ(bx_report_fill(&report, keys[0], keys[1], keys[2], keys[3], 0, "", "", ""), -1) << missing;
    }
}

// The update's outcome crosses the reboot in the boot environment: what the
// firmware-update page writes there is what the connected sequence reads,
// and its clearing leaves nothing for the next start.
TEST(BootVariableTest, IsTheBootEnvironmentTheUpdatePageWrites)
{
    TempDeviceRoot root;
    ASSERT_TRUE(sim_lay_out_updater());
    // ota_env_get hands over an allocated text that the caller frees. Null becomes "", so an unset
    // variable and an emptied one look the same here.
    auto environment = [](const char* name = "ota_update_status") {
        char* value = ota_env_get(name);
        std::string text = value != nullptr ? value : "";
        std::free(value);
        return text;
    };
    EXPECT_EQ(bx_boot_variable_get(), "");
    // First the page's side writes and the client reads; after the loop the client writes and the
    // environment is read, so both directions are covered.
    for (const char* value : {"BX_APP_OTA_STATE_UPDATING", "BX_APP_OTA_STATE_UPDATE_SUCCESS"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(ota_env_set("ota_update_status", value), 0);
        EXPECT_EQ(bx_boot_variable_get(), value);
    }
    bx_boot_variable_set("BX_APP_OTA_STATE_UPDATE_FAIL");
    EXPECT_EQ(environment(), "BX_APP_OTA_STATE_UPDATE_FAIL");
    bx_boot_variable_set("");
    EXPECT_EQ(environment(), "");
    EXPECT_EQ(bx_boot_variable_get(), "");
    EXPECT_EQ(environment("boot_partition"), "bootA") << "the other variables stay";
}

} // namespace
