/*
 * Runs the firmware package decryption task on files in a temporary device root and checks its
 * final state, its output file and its log lines. SetUp lays down the plain archive that packages
 * are built from, each test writes an update.bin from it, and decrypt() takes one task from
 * creation to destruction. A package can fail at two points: creation refuses a bad header with
 * -1, while a bad payload is accepted first and ends in OTA_DEC_ERROR.
 */
#include "net/ota_dec.h"

#include "platform/qm_file_transforms.h"
#include "tests/support/firmware_package.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class OtaDecrypt : public ::testing::Test {
protected:
    void SetUp() override
    {
        qm_tpool_init(2);
        ASSERT_TRUE(device_make_dirs("/mnt/UDISK"));
        ASSERT_TRUE(write_zip(root.path("/mnt/UDISK/firmware.zip"),
                              {{"update/update.swu", std::string(5000, 'i')}}));
    }
    void TearDown() override { qm_tpool_deinit(); }

    // The final state of a decryption of /mnt/UDISK/update.bin, or -1 when
    // create refused the package.
    int decrypt()
    {
        ota_dec_thread_t* task = nullptr;
        if (ota_dec_thread_create(&task, "/mnt/UDISK/update.bin", "/mnt/UDISK/update_firmware.zip") != 0)
            return -1;
        // The state is read for good only once it has left OTA_DEC_RUNNING. EXPECT rather than
        // ASSERT lets a timeout still reach the destroy call below.
        EXPECT_TRUE(wait_until([&] { return ota_dec_thread_get_state(&task) != OTA_DEC_RUNNING; }));
        int state = ota_dec_thread_get_state(&task);
        ota_dec_thread_destory(&task);
        EXPECT_EQ(task, nullptr);
        return state;
    }

    void alter_byte(size_t offset)
    {
        // Flipping the lowest bit changes the byte whatever it held, and the file keeps its
        // length, so only the content check can object.
        std::string package = root.read_file("/mnt/UDISK/update.bin");
        package[offset] = static_cast<char>(package[offset] ^ 0x01);
        root.write_file("/mnt/UDISK/update.bin", package);
    }

    bool logged(const std::string& message)
    {
        for (const std::string& line : log.messages("ota_update"))
            if (line == message)
                return true;
        return false;
    }

    TempDeviceRoot root;
    LogCapture log;
};

TEST_F(OtaDecrypt, PackageDecryptsToTheArchive)
{
    ASSERT_TRUE(make_firmware_package("/mnt/UDISK/firmware.zip", "/mnt/UDISK/update.bin"));
    EXPECT_EQ(decrypt(), OTA_DEC_SUCCESS);
    EXPECT_EQ(root.read_file("/mnt/UDISK/update_firmware.zip"), root.read_file("/mnt/UDISK/firmware.zip"));
    EXPECT_EQ(qm_file_is_zip("/mnt/UDISK/update_firmware.zip", 0), 0);
}

TEST_F(OtaDecrypt, HeaderChecksRefuseThePackage)
{
    // The last argument is the target the package is built for; the log line expected below
    // reports it as 1 against the current 2.
    ASSERT_TRUE(make_firmware_package("/mnt/UDISK/firmware.zip", "/mnt/UDISK/other-target.bin", 1));
    struct Case {
        const char* name;
        std::string content;
        const char* logged;
    } cases[] = {
        {"target 1", root.read_file("/mnt/UDISK/other-target.bin"), "Error:error cur: 2 target: 1\n"},
        {"plain zip", root.read_file("/mnt/UDISK/firmware.zip"), "Error:firmware file magic error\n"},
        {"short header", std::string("\x14\x17\x0b\x17", 4), "Error:read firmware file fail\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.write_file("/mnt/UDISK/update.bin", c.content);
        // Without this, a line logged by an earlier case could satisfy the check of a later one.
        log.clear();
        EXPECT_EQ(decrypt(), -1);
        EXPECT_TRUE(logged(c.logged));
    }
}

TEST_F(OtaDecrypt, DamagedOrForeignPayloadsEndInError)
{
    const char* const OTHER_KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    // An altered payload is caught by its digest, before any decryption.
    ASSERT_TRUE(make_firmware_package("/mnt/UDISK/firmware.zip", "/mnt/UDISK/update.bin"));
    // The offset lies past the header, so creation still accepts the package and the failure
    // appears in the task's state instead.
    alter_byte(OTA_PACKAGE_HEADER_SIZE + 100);
    EXPECT_EQ(decrypt(), OTA_DEC_ERROR);
    EXPECT_TRUE(logged("Error:firmware file md5 error\n"));
    // A missing output file confirms that the task stopped before writing anything.
    EXPECT_NE(::access(root.path("/mnt/UDISK/update_firmware.zip").c_str(), F_OK), 0);

    // Packed with another key: the digest holds, the padding does not.
    ASSERT_TRUE(make_firmware_package("/mnt/UDISK/firmware.zip", "/mnt/UDISK/update.bin", 2, OTHER_KEY));
    EXPECT_EQ(decrypt(), OTA_DEC_ERROR);
    EXPECT_TRUE(logged("Error:firmware file decrypt error\n"));
}

} // namespace
