/*
 * Tests a ring of records kept in a file, using saved network names as the records. Helpers open
 * the file, push or read names through the ring the database hands out, and close it again, so
 * each check sees what reached the file and not what was in memory. The tests pin down the header
 * layout and its MD5 digest, and require a damaged or mismatched file to be replaced by an empty
 * one. They also require an interrupted flush to leave the earlier contents whole.
 */
#include "platform/qm_ring_db.h"

#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t RECORD = 133;
constexpr uint32_t SLOTS = 50;
const char* const PATH = "/user/wlan_entry";

struct Network {
    char bytes[RECORD];
};

Network network(const std::string& name)
{
    Network n = {};
    // At most 132 characters are copied into a zeroed record, so its last byte stays 0.
    // names_in_file() relies on that terminator when it makes a string of the record.
    std::strncpy(n.bytes, name.c_str(), RECORD - 1);
    return n;
}

uint32_t u32_at(const std::string& file, size_t offset)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(file.data()) + offset;
    // Puts the number together from its lowest byte up, whatever the byte order of the host. The
    // top byte is widened first because a value of 128 or more shifted by 24 does not fit an int.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Opens the saved networks, gives their names, closes them again.
std::vector<std::string> names_in_file(uint32_t size = RECORD, uint32_t slots = SLOTS)
{
    qm_ringbuffer_db_t* db = nullptr;
    EXPECT_EQ(qm_ringbuffer_db_open(PATH, &db, size, slots), 0);
    std::vector<std::string> names;
    // A failed EXPECT does not leave the function, so a failed open has to return here before the
    // null handle is used.
    if (db == nullptr)
        return names;
    qm_ringbuffer_t* ring = qm_ringbuffer_db_get_ringbuffer(db);
    std::vector<char> record(size);
    for (uint32_t i = 0; i < qm_ringbuffer_count(ring); ++i) {
        qm_ringbuffer_get(ring, i, record.data());
        names.push_back(record.data());
    }
    qm_ringbuffer_db_close(&db);
    EXPECT_EQ(db, nullptr);
    return names;
}

void save_networks(const std::vector<std::string>& names)
{
    qm_ringbuffer_db_t* db = nullptr;
    ASSERT_EQ(qm_ringbuffer_db_open(PATH, &db, RECORD, SLOTS), 0);
    for (const std::string& name : names) {
        Network n = network(name);
        qm_ringbuffer_push(qm_ringbuffer_db_get_ringbuffer(db), &n);
        // Flushes after each push, so saving three names writes the file three times and also
        // covers replacing an existing one.
        EXPECT_EQ(qm_ringbuffer_db_flush(db), 0);
    }
    qm_ringbuffer_db_close(&db);
}

class QmRingbufferDb : public ::testing::Test {
protected:
    // The temporary root is a member and so exists before this runs; the folder is made inside it,
    // where the database file will go.
    void SetUp() override { device_make_dirs("/user"); }
    TempDeviceRoot root;
};

} // namespace

TEST_F(QmRingbufferDb, NewFileAndItsHeader)
{
    EXPECT_TRUE(names_in_file().empty());
    std::string file = root.read_file(PATH);
    // A header of 32 bytes and 50 slots of 133 bytes make 32 + 6650 = 6682. The file has its full
    // size even without records.
    ASSERT_EQ(file.size(), 6682u);
    EXPECT_EQ(u32_at(file, 0), 0u);
    EXPECT_EQ(u32_at(file, 4), 0u);
    EXPECT_EQ(u32_at(file, 8), 50u);
    EXPECT_EQ(u32_at(file, 12), 133u);
    // The digest covers the header with its own field zeroed and the slots.
    std::string zeroed = file;
    // The digest sits in bytes 16 to 31 and cannot cover itself, so it is computed with those
    // bytes at 0.
    std::memset(&zeroed[16], 0, 16);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(zeroed.data(), zeroed.size(), digest, &length, EVP_md5(), nullptr);
    EXPECT_EQ(file.substr(16, 16), std::string(reinterpret_cast<char*>(digest), 16));
}

TEST_F(QmRingbufferDb, RecordsSurviveAReopen)
{
    save_networks({"home", "office", "phone"});
    EXPECT_EQ(names_in_file(), (std::vector<std::string>{"home", "office", "phone"}));
    std::string file = root.read_file(PATH);
    EXPECT_EQ(u32_at(file, 0), 3u);
    EXPECT_EQ(u32_at(file, 4), 3u);
}

TEST_F(QmRingbufferDb, DamagedOrForeignFilesStartEmpty)
{
    struct Case {
        const char* what;
        void (*damage)(std::string& file);
        // The last two cases leave the bytes alone and ask for other dimensions instead: an intact
        // file must be given up as well when its record size or capacity differs.
        uint32_t size, slots;  // what the next open asks for
    } cases[] = {
        {"one changed byte of the slots", [](std::string& f) { f[32 + 133 + 5] ^= 1; }, RECORD, SLOTS},
        {"one changed byte of the header", [](std::string& f) { f[0] ^= 1; }, RECORD, SLOTS},
        {"cut short", [](std::string& f) { f.resize(6000); }, RECORD, SLOTS},
        {"shorter than a header", [](std::string& f) { f.resize(20); }, RECORD, SLOTS},
        {"another record size", [](std::string&) {}, 100, SLOTS},
        {"another capacity", [](std::string&) {}, RECORD, 40},
    };
    for (const Case& c : cases) {
        save_networks({"home", "office"});
        std::string file = root.read_file(PATH);
        c.damage(file);
        root.write_file(PATH, file);
        EXPECT_TRUE(names_in_file(c.size, c.slots).empty()) << c.what;
        // Rewritten at once, empty, with the dimensions asked for.
        std::string rewritten = root.read_file(PATH);
        // The size follows the new request, not the old file: 100-byte records in 50 slots give
        // 5032 bytes, 133-byte records in 40 slots 5352.
        EXPECT_EQ(rewritten.size(), 32u + c.size * c.slots) << c.what;
        EXPECT_EQ(u32_at(rewritten, 4), 0u) << c.what;
        EXPECT_EQ(u32_at(rewritten, 12), c.size) << c.what;
        root.write_file(PATH, "");  // the next case starts afresh
    }
}

TEST_F(QmRingbufferDb, AFlushCutShortLeavesThePreviousRecords)
{
    save_networks({"home", "office"});
    qm_ringbuffer_db_t* db = nullptr;
    ASSERT_EQ(qm_ringbuffer_db_open(PATH, &db, RECORD, SLOTS), 0);
    qm_ringbuffer_t* ring = qm_ringbuffer_db_get_ringbuffer(db);
    qm_ringbuffer_remove(ring, 0);
    Network n = network("cafe");
    // The ring in memory now holds office and cafe. The reopened file must still give home and
    // office, so the two states cannot be confused.
    qm_ringbuffer_push(ring, &n);
    LogCapture log;
    durable_file_inject_fault_after(1000);  // the power goes mid-write, before the rename
    EXPECT_EQ(qm_ringbuffer_db_flush(db), -1);
    std::vector<std::string> messages = log.messages("qm_ringbuffer");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("flush"), std::string::npos) << messages[0];
    qm_ringbuffer_db_close(&db);
    EXPECT_EQ(names_in_file(), (std::vector<std::string>{"home", "office"}));
    EXPECT_EQ(durable_remove_stale_temporaries("/user"), 0);  // nothing half-written left beside it
}

TEST_F(QmRingbufferDb, AFolderThatCannotBeWrittenFailsTheOpen)
{
    qm_ringbuffer_db_t* db = nullptr;
    EXPECT_EQ(qm_ringbuffer_db_open("/no/such/folder/wlan_entry", &db, RECORD, SLOTS), -1);
    // The handle stays null when the open fails, so there is nothing to close.
    EXPECT_EQ(db, nullptr);
}
