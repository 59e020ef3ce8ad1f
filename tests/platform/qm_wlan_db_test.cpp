#include "platform/qm_wlan_db.h"

#include "platform/device_path.h"
#include "platform/qm_ring_db.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

wlan_connection_entry_t entry(const std::string& ssid, const std::string& psk, int key_mgmt = 2)
{
    wlan_connection_entry_t e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.ssid, ssid.data(), ssid.size());
    std::memcpy(e.psk, psk.data(), psk.size());
    e.key_mgmt = key_mgmt;
    return e;
}

int append(const wlan_connection_entry_t& e)
{
    return wlan_db_append_entry(&e);
}

std::vector<std::string> names_newest_first()
{
    std::vector<std::string> names;
    wlan_db_each_newest_first([&](const wlan_connection_entry_t& e, int) { names.push_back(e.ssid); });
    return names;
}

class SavedNetworks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device_make_dirs("/user"));
        ASSERT_EQ(wlan_db_open(WLAN_ENTRY_FILE_PATH), 0);
    }
    void TearDown() override { wlan_db_close(); }
    TempDeviceRoot root;
};

} // namespace

// A name saved again (the router's pass phrase changed) keeps only its
// latest entry: the lookup finds it, and the older pass phrase leaves the
// file.
TEST_F(SavedNetworks, ANameSavedAgainKeepsOnlyItsLatestPassPhrase)
{
    append(entry("home", "first-pass"));
    append(entry("other", "other-pass"));
    append(entry("home", "second-pass"));
    wlan_connection_entry_t found;
    ASSERT_EQ(wlan_db_find("home", &found), 0);
    EXPECT_STREQ(found.psk, "second-pass");
    EXPECT_EQ(wlan_db_count(), 2);
    EXPECT_EQ(names_newest_first(), (std::vector<std::string>{"home", "other"}));
    EXPECT_EQ(root.read_file(WLAN_ENTRY_FILE_PATH).find("first-pass"), std::string::npos);
    EXPECT_EQ(wlan_db_find("absent", &found), -1);
}

TEST_F(SavedNetworks, AnIdenticalEntryMovesToNewest)
{
    append(entry("home", "home-pass"));
    append(entry("lab", "lab-pass"));
    append(entry("home", "home-pass"));
    EXPECT_EQ(names_newest_first(), (std::vector<std::string>{"home", "lab"}));
    // Another key management replaces the name's entry too.
    append(entry("lab", "lab-pass", 1));
    EXPECT_EQ(names_newest_first(), (std::vector<std::string>{"lab", "home"}));
    wlan_connection_entry_t found;
    ASSERT_EQ(wlan_db_find("lab", &found), 0);
    const int32_t key_mgmt = found.key_mgmt;  // a packed field: read, not referred to
    EXPECT_EQ(key_mgmt, 1);
}

TEST_F(SavedNetworks, TheFiftyFirstReplacesTheOldestAndSurvivesAReopen)
{
    for (int i = 0; i <= WLAN_ENTRY_FILE_MAX_NUM; ++i)
        append(entry("net" + std::to_string(i), "pass-" + std::to_string(i)));
    EXPECT_EQ(wlan_db_count(), WLAN_ENTRY_FILE_MAX_NUM);
    wlan_connection_entry_t found;
    EXPECT_EQ(wlan_db_find("net0", &found), -1);
    EXPECT_EQ(wlan_db_find("net50", &found), 0);

    wlan_db_close();
    ASSERT_EQ(wlan_db_open(WLAN_ENTRY_FILE_PATH), 0);
    EXPECT_EQ(wlan_db_count(), WLAN_ENTRY_FILE_MAX_NUM);
    EXPECT_EQ(names_newest_first().front(), "net50");
    // The file: the ring database header, then 50 slots of 133 bytes.
    EXPECT_EQ(root.read_file(WLAN_ENTRY_FILE_PATH).size(), QM_RINGBUFFER_DB_HEADER + 50u * 133u);
}

TEST_F(SavedNetworks, RecordsAreTheFileLayout)
{
    append(entry("abc", "12345678", 2));
    std::string file = root.read_file(WLAN_ENTRY_FILE_PATH);
    ASSERT_GE(file.size(), QM_RINGBUFFER_DB_HEADER + 133u);
    const char* record = file.data() + QM_RINGBUFFER_DB_HEADER;
    EXPECT_STREQ(record, "abc");
    EXPECT_STREQ(record + 65, "12345678");
    EXPECT_EQ(std::string(record + 129, 4), std::string("\x02\x00\x00\x00", 4));
}

TEST_F(SavedNetworks, RemoveAndClear)
{
    LogCapture log;
    append(entry("home", "old-pass"));
    append(entry("lab", "lab-pass"));
    append(entry("home", "new-pass"));
    EXPECT_EQ(wlan_db_remove_entry("home"), 0);
    wlan_connection_entry_t found;
    EXPECT_EQ(wlan_db_find("home", &found), -1);
    ASSERT_EQ(wlan_db_find("lab", &found), 0);
    EXPECT_EQ(wlan_db_remove_entry("absent"), -1);
    wlan_db_clear_entries();
    EXPECT_EQ(wlan_db_count(), 0);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("-pass"), std::string::npos) << line;
}

// A removed network leaves none of its bytes in the file: its slot and the
// slot the moved records gave up are cleared, the others are kept.
TEST_F(SavedNetworks, ARemovedNetworksNameAndPassPhraseLeaveTheFile)
{
    struct Case {
        const char* what;
        std::vector<std::string> saved;  // oldest first; each name's pass phrase is "<name>-secret"
        std::string removed;             // "" clears them all
    };
    const Case cases[] = {
        {"the newest", {"oldnet", "midnet", "newnet"}, "newnet"},
        {"the oldest", {"oldnet", "midnet", "newnet"}, "oldnet"},
        {"one in the middle", {"oldnet", "midnet", "newnet"}, "midnet"},
        {"the only one", {"onlynet"}, "onlynet"},
        {"all", {"oldnet", "midnet", "newnet"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wlan_db_clear_entries();
        for (const std::string& name : c.saved)
            append(entry(name, name + "-secret"));
        if (c.removed.empty())
            wlan_db_clear_entries();
        else
            ASSERT_EQ(wlan_db_remove_entry(c.removed.c_str()), 0);
        std::string file = root.read_file(WLAN_ENTRY_FILE_PATH);
        ASSERT_EQ(file.size(), QM_RINGBUFFER_DB_HEADER + 50u * 133u);
        for (const std::string& name : c.saved) {
            bool gone = c.removed.empty() || name == c.removed;
            size_t one = file.find(name + '\0');
            EXPECT_EQ(one == std::string::npos, gone) << name;
            EXPECT_EQ(file.find(name + "-secret") == std::string::npos, gone) << name;
            if (!gone) {
                EXPECT_EQ(file.find(name + '\0', one + 1), std::string::npos) << name << " saved once";
            }
        }
        // What the file holds is what a reopen finds.
        wlan_db_close();
        ASSERT_EQ(wlan_db_open(WLAN_ENTRY_FILE_PATH), 0);
        EXPECT_EQ(wlan_db_count(), static_cast<int>(c.saved.size()) - (c.removed.empty() ? 3 : 1));
    }
}

// A file an earlier program wrote may hold a name twice (each pass phrase
// it was joined with): forgetting the name removes every record of it, and
// no byte of either pass phrase stays.
TEST_F(SavedNetworks, ForgettingANameRemovesEveryRecordOfItFromAnOlderFile)
{
    wlan_db_close();
    qm_ringbuffer_db_t* older = nullptr;
    ASSERT_EQ(qm_ringbuffer_db_open(WLAN_ENTRY_FILE_PATH, &older, sizeof(wlan_connection_entry_t),
                                    WLAN_ENTRY_FILE_MAX_NUM),
              0);
    for (const wlan_connection_entry_t& e :
         {entry("netBeta", "beta-pass-A"), entry("lab", "lab-pass"), entry("netBeta", "beta-pass-B")})
        qm_ringbuffer_push(qm_ringbuffer_db_get_ringbuffer(older), &e);
    ASSERT_EQ(qm_ringbuffer_db_flush(older), 0);
    qm_ringbuffer_db_close(&older);
    ASSERT_EQ(wlan_db_open(WLAN_ENTRY_FILE_PATH), 0);
    ASSERT_EQ(wlan_db_count(), 3);

    EXPECT_EQ(wlan_db_remove_entry("netBeta"), 0);
    wlan_connection_entry_t found;
    EXPECT_EQ(wlan_db_find("netBeta", &found), -1);
    EXPECT_EQ(names_newest_first(), std::vector<std::string>{"lab"});
    const std::string file = root.read_file(WLAN_ENTRY_FILE_PATH);
    for (const char* gone : {"netBeta", "beta-pass-A", "beta-pass-B"})
        EXPECT_EQ(file.find(gone), std::string::npos) << gone;
    EXPECT_EQ(wlan_db_remove_entry("netBeta"), -1);
}

TEST_F(SavedNetworks, TheFileOfPassPhrasesIsTheOwnersAlone)
{
    auto mode_of = [&] {
        struct stat info;
        EXPECT_EQ(::stat(root.path(WLAN_ENTRY_FILE_PATH).c_str(), &info), 0);
        return info.st_mode & 07777;
    };
    // Created by the open, rewritten by each change.
    EXPECT_EQ(mode_of(), 0600u);
    append(entry("home", "home-pass"));
    EXPECT_EQ(mode_of(), 0600u);

    // A file an earlier program left readable to all is narrowed when it
    // is opened, and its networks stay.
    wlan_db_close();
    ASSERT_EQ(::chmod(root.path(WLAN_ENTRY_FILE_PATH).c_str(), 0644), 0);
    ASSERT_EQ(wlan_db_open(WLAN_ENTRY_FILE_PATH), 0);
    EXPECT_EQ(mode_of(), 0600u);
    append(entry("lab", "lab-pass"));
    EXPECT_EQ(mode_of(), 0600u);
    EXPECT_EQ(names_newest_first(), (std::vector<std::string>{"lab", "home"}));
}
