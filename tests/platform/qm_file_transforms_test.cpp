/*
 * Checks file helpers on real files below a temporary root: copying in steps, MD5 digests,
 * recognising zip and gzip data, and unpacking a gzip-compressed tar. Copy and unpack work alike:
 * create opens a job, the caller repeats the step call until nothing more moves or the state
 * leaves RUNNING, and destroy ends the job and nulls the pointer. The unpack tests build their own
 * archives with add_member, so the place of each header and each cut in the tar is known.
 */
#include "platform/qm_file_transforms.h"

#include "platform/device_path.h"
#include "tests/support/gzip_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// i * 7 modulo 256 repeats every 256 bytes; the slowly growing i / 251 breaks that repeat, so a
// block written twice or at the wrong place changes the content.
std::string transform_pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return text;
}

std::string hex(const unsigned char* bytes, size_t size)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

bool exists(const TempDeviceRoot& root, const std::string& device)
{
    return ::access(root.path(device).c_str(), F_OK) == 0;
}

} // namespace

TEST(QmCopy, StepCounts)
{
    TempDeviceRoot root;
    // In these cases the step is size / 128 rounded down from 4096 bytes on (4096 / 128 = 32),
    // while 4095 bytes go in one step. An empty file has a step of 0 and needs none.
    struct Case {
        size_t size;
        uint64_t step;
        int steps;
    } cases[] = {
        {4095, 4095, 1},
        {4096, 32, 128},
        {1024 * 1024, 8192, 128},
        {10000, 78, 129},  // 128 x 78 = 9984, then one step of 16
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string content = transform_pattern(c.size);
        root.write_file("/mnt/exUDISK/part.gcode", content);
        ::unlink(root.path("/mnt/UDISK/part.gcode").c_str());
        // Writing this file creates the target folder, which qm_copy_create does not do itself:
        // see the missing folder in the next test.
        root.write_file("/mnt/UDISK/.keep", "");
        qm_copy_t* copy = nullptr;
        ASSERT_EQ(qm_copy_create(&copy, "/mnt/exUDISK/part.gcode", "/mnt/UDISK/part.gcode"), 0) << c.size;
        EXPECT_EQ(copy->step, c.step) << c.size;
        // Both start at 1 so that the empty file, where 0 is expected, shows that the call writes
        // them.
        uint64_t total = 1, copied = 1;
        int steps = 0;
        uint64_t last_copied = 0;
        while (steps <= 200) {
            ASSERT_EQ(qm_copy_step(copy, &total, &copied), 0);
            if (copied == last_copied)
                break;  // a step at the end moves nothing
            last_copied = copied;
            ++steps;
        }
        EXPECT_EQ(steps, c.steps) << c.size;
        EXPECT_EQ(total, c.size);
        EXPECT_EQ(copied, c.size);
        // Stepping past the end is no error, and both outputs may be null.
        EXPECT_EQ(qm_copy_step(copy, nullptr, nullptr), 0);
        qm_copy_destroy(&copy);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(root.read_file("/mnt/UDISK/part.gcode"), content) << c.size;
        unsigned char a[16], b[16];
        ASSERT_EQ(qm_md5("/mnt/exUDISK/part.gcode", a), 0);
        ASSERT_EQ(qm_md5("/mnt/UDISK/part.gcode", b), 0);
        EXPECT_EQ(hex(a, 16), hex(b, 16));
    }
}

TEST(QmCopy, MissingSourceCreatesNothing)
{
    TempDeviceRoot root;
    root.write_file("/mnt/UDISK/.keep", "");
    qm_copy_t* copy = nullptr;
    EXPECT_EQ(qm_copy_create(&copy, "/mnt/exUDISK/none.gcode", "/mnt/UDISK/none.gcode"), -1);
    EXPECT_EQ(copy, nullptr);
    EXPECT_FALSE(exists(root, "/mnt/UDISK/none.gcode"));
    root.write_file("/mnt/exUDISK/a.gcode", "G28\n");
    EXPECT_EQ(qm_copy_create(&copy, "/mnt/exUDISK/a.gcode", "/no/such/folder/a.gcode"), -1);
}

// A file copied into the store is data, never a program: read-write for the
// owner and readable for the rest, whatever the source's mode, even where the
// process runs without a umask.
TEST(QmCopy, TheCopyIsAPlainFileOfMode0644)
{
    TempDeviceRoot root;
    root.write_file("/mnt/UDISK/.keep", "");
    // With no umask the mode asked for at creation reaches the file unchanged, so one that is too
    // wide would show. The mask belongs to the whole process and is put back at the end.
    const mode_t saved_umask = ::umask(0);
    for (mode_t source_mode : {0644, 0755, 0600}) {
        SCOPED_TRACE(source_mode);
        root.write_file("/mnt/exUDISK/part.gcode", "G28\n");
        ASSERT_EQ(::chmod(root.path("/mnt/exUDISK/part.gcode").c_str(), source_mode), 0);
        ::unlink(root.path("/mnt/UDISK/part.gcode").c_str());
        qm_copy_t* copy = nullptr;
        ASSERT_EQ(qm_copy_create(&copy, "/mnt/exUDISK/part.gcode", "/mnt/UDISK/part.gcode"), 0);
        // No step is taken: the mode must be right from creation, before any data is copied.
        qm_copy_destroy(&copy);
        struct stat info;
        ASSERT_EQ(::stat(root.path("/mnt/UDISK/part.gcode").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    ::umask(saved_umask);
}

TEST(QmMd5, WholeFileAndTail)
{
    TempDeviceRoot root;
    root.write_file("/tmp/abc", "abc");
    root.write_file("/tmp/xyzabc", "xyzabc");
    const std::string big = transform_pattern(10000);
    root.write_file("/tmp/big", big);
    unsigned char digest[16];
    ASSERT_EQ(qm_md5("/tmp/abc", digest), 0);
    EXPECT_EQ(hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_EQ(qm_md5_from_offset("/tmp/xyzabc", digest, 3), 0);
    EXPECT_EQ(hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    unsigned char whole[16], from_zero[16];
    ASSERT_EQ(qm_md5("/tmp/big", whole), 0);
    ASSERT_EQ(qm_md5_from_offset("/tmp/big", from_zero, 0), 0);
    EXPECT_EQ(hex(whole, 16), hex(from_zero, 16));
    ASSERT_EQ(qm_md5_from_offset("/tmp/big", digest, 10000), 0);
    EXPECT_EQ(hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");  // nothing left: the empty digest
    // Filled first, so the zeros expected below prove that a failed call clears the digest.
    std::memset(digest, 0xAA, sizeof digest);
    EXPECT_EQ(qm_md5("/tmp/none", digest), -1);
    EXPECT_EQ(hex(digest, 16), std::string(32, '0'));
}

TEST(QmFileMagic, ZipAtAnOffsetAndGzip)
{
    TempDeviceRoot root;
    std::string container = std::string(100, 'E') + "PK\x03\x04" + std::string(50, 'z');
    root.write_file("/mnt/UDISK/update.bin", container);
    // The container is 100 + 4 + 50 = 154 bytes: the signature starts at 100, 101 is one byte into
    // it, 152 leaves 2 bytes, too few for a signature, and 1000 is past the end. The zip check
    // gives -1 for other content and for a missing file alike, while the gzip check below tells 0
    // (other content) from -1 (no file).
    struct Case {
        uint64_t offset;
        int result;
    } cases[] = {{0, -1}, {100, 0}, {101, -1}, {152, -1}, {1000, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(qm_file_is_zip("/mnt/UDISK/update.bin", c.offset), c.result) << c.offset;
    EXPECT_EQ(qm_file_is_zip("/mnt/UDISK/none.bin", 0), -1);
    root.write_file("/tmp/a.gz", std::string("\x1f\x8b\x08", 3));
    EXPECT_EQ(qm_file_is_gzip("/tmp/a.gz"), 1);
    EXPECT_EQ(qm_file_is_gzip("/mnt/UDISK/update.bin"), 0);
    root.write_file("/tmp/short", "\x1f");
    EXPECT_EQ(qm_file_is_gzip("/tmp/short"), 0);
    EXPECT_EQ(qm_file_is_gzip("/tmp/none"), -1);
}

namespace {

// One tar member: a header block, the data, padding to 512 bytes.
void add_member(std::string& tar, const std::string& name, const std::string& data, char type = '0')
{
    char header[512] = {};
    std::strncpy(header, name.c_str(), 99);
    std::snprintf(header + 100, 8, "%07o", 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    // Tar keeps numbers as octal text: 27 bytes become 00000000033.
    std::snprintf(header + 124, 12, "%011o", static_cast<unsigned>(data.size()));
    std::snprintf(header + 136, 12, "%011o", 0);
    header[156] = type;
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum is taken with its own field filled with spaces, so this comes after the other
    // fields are set. The six digits and the zero written afterwards leave the last of the 8
    // spaces in place.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    tar.append(header, sizeof header);
    tar += data;
    // Pads to the next block: 27 bytes get 485. The outer % 512 gives 0 instead of 512 when the
    // data already ends on a block.
    tar.append((512 - data.size() % 512) % 512, '\0');
}

void write_gzip(const std::string& host_path, const std::string& content)
{
    gzFile out = gzopen(host_path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
    gzclose(out);
}

// 0 leaves the member out, any other value extracts it.
int extract_all_but_skip_me(const char* header)
{
    return std::strcmp(header, "skip.me") == 0 ? 0 : 1;
}

} // namespace

TEST(QmDecompression, ExtractsSafeMembersStepByStep)
{
    TempDeviceRoot root;
    const std::string big = transform_pattern(20000);  // spans several 8 KiB steps
    std::string tar;
    add_member(tar, "a.txt", "first file, 27 bytes long.\n");
    add_member(tar, "sub/", "", '5');
    add_member(tar, "sub/big.bin", big);
    // This name and the next two would land outside the target folder, the third by way of a .. in
    // the middle. They, the symbolic link (type 2) and the filtered member are passed over without
    // ending the run.
    add_member(tar, "/etc/absolute", "absolute");
    add_member(tar, "../escaped", "up one");
    add_member(tar, "sub/../../escaped2", "up two");
    add_member(tar, "link", "", '2');
    add_member(tar, "skip.me", "filtered");
    add_member(tar, "empty", "");
    tar.append(1024, '\0');  // the end of the archive
    root.write_file("/mnt/UDISK/.keep", "");
    write_gzip(root.path("/mnt/UDISK/pack.tar.gz"), tar);

    LogCapture log;
    qm_decompression_t* d = nullptr;
    ASSERT_EQ(qm_decompression_create(&d, "/mnt/UDISK/pack.tar.gz", "/mnt/UDISK/out/pack", extract_all_but_skip_me),
              0);
    EXPECT_TRUE(exists(root, "/mnt/UDISK/out/pack"));
    int state = QM_DECOMPRESSION_RUNNING;
    int steps = 0;
    uint64_t total = 0, done = 0, last_done = 0;
    while (state == QM_DECOMPRESSION_RUNNING && steps < 100) {
        state = qm_decompression_step(d);
        ++steps;
        EXPECT_EQ(qm_decompression_progress(d, &total, &done), state);
        // One step handles at most 8 KiB of the unpacked tar, which is also what total and done
        // are counted in, not the size of the compressed file.
        EXPECT_LE(done - last_done, 8192u);
        last_done = done;
    }
    EXPECT_EQ(state, QM_DECOMPRESSION_FINISHED);
    EXPECT_EQ(total, tar.size());
    EXPECT_EQ(done, tar.size());
    // The tar is 28672 bytes long, 3.5 steps of 8192, so four steps are the least.
    EXPECT_GT(steps, 3);
    EXPECT_EQ(qm_decompression_step(d), QM_DECOMPRESSION_FINISHED);
    qm_decompression_destroy(&d);
    EXPECT_EQ(d, nullptr);

    EXPECT_EQ(root.read_file("/mnt/UDISK/out/pack/a.txt"), "first file, 27 bytes long.\n");
    EXPECT_EQ(root.read_file("/mnt/UDISK/out/pack/sub/big.bin"), big);
    EXPECT_TRUE(exists(root, "/mnt/UDISK/out/pack/empty"));
    EXPECT_EQ(root.read_file("/mnt/UDISK/out/pack/empty"), "");
    for (const char* skipped : {"/etc/absolute", "/mnt/UDISK/out/escaped", "/mnt/UDISK/out/pack/etc/absolute",
                                "/mnt/UDISK/escaped2", "/mnt/UDISK/out/escaped2", "/mnt/UDISK/out/pack/link",
                                "/mnt/UDISK/out/pack/skip.me"})
        EXPECT_FALSE(exists(root, skipped)) << skipped;

    std::vector<std::string> messages = log.messages("qm_decompression");
    // Nine members give one line each, skipped ones too, and the end gives the tenth. Sizes are
    // printed in octal: 27 as 33, 8 as 10.
    ASSERT_EQ(messages.size(), 10u);
    EXPECT_EQ(messages[0].rfind("Info:tar name a.txt size 00000000033 skip 0--- ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[3].rfind("Info:tar name /etc/absolute size 00000000010 skip 1--- ", 0), 0u) << messages[3];
    EXPECT_EQ(messages[4].rfind("Info:tar name ../escaped size", 0), 0u) << messages[4];
    EXPECT_NE(messages[4].find("skip 1"), std::string::npos);
    EXPECT_NE(messages[7].find("skip.me size 00000000010 skip 1"), std::string::npos) << messages[7];
    EXPECT_EQ(messages[9], "Info:tar done\n");
}

TEST(QmDecompression, ACutArchiveFailsAndLeavesNothingHalfWritten)
{
    // Data that does not compress, stored (level 0), so that a cut in the
    // compressed file falls where it is made in the tar stream.
    std::string noise(20000, '\0');
    uint32_t seed = 12345;
    for (char& byte : noise) {
        // A fixed seed makes the same bytes on each run; uint32_t wraps by definition, and the
        // upper bits are taken since the low ones of such a generator repeat soon.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 16);
    }
    std::string tar;
    add_member(tar, "a.txt", "first file, 27 bytes long.\n");
    const size_t last_header = tar.size();
    add_member(tar, "last.bin", noise);
    tar.append(1024, '\0');
    const std::string whole = gzip_bytes(tar, 0);
    // last_header is 1024, one header and one block of data for a.txt. The tar cuts fall after
    // 9000 of 20000 data bytes, 300 bytes into the header, and between header and data. The last
    // case loses only the 8 bytes of checksum and length that end gzip data: the member is whole
    // and replaced, yet the run still fails.
    const struct {
        const char* name;
        std::string archive;
        bool last_replaced;  // the cut left the last member whole
    } cases[] = {
        {"compressed file cut in the last member", whole.substr(0, whole.size() / 2), false},
        {"tar cut in the last member", gzip_bytes(tar.substr(0, last_header + 512 + 9000), 0), false},
        {"tar cut in the last header", gzip_bytes(tar.substr(0, last_header + 300)), false},
        {"tar cut after the last header", gzip_bytes(tar.substr(0, last_header + 512)), false},
        {"gzip trailer missing", whole.substr(0, whole.size() - 8), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDeviceRoot root;
        root.write_file("/mnt/UDISK/pack.tar.gz", c.archive);
        // The user's file of the same name as the member that is cut.
        root.write_file("/mnt/UDISK/out/last.bin", "the user's own file");
        qm_decompression_t* d = nullptr;
        ASSERT_EQ(qm_decompression_create(&d, "/mnt/UDISK/pack.tar.gz", "/mnt/UDISK/out", nullptr), 0);
        int state = QM_DECOMPRESSION_RUNNING;
        for (int steps = 0; state == QM_DECOMPRESSION_RUNNING && steps < 100; ++steps)
            state = qm_decompression_step(d);
        qm_decompression_destroy(&d);
        EXPECT_EQ(state, QM_DECOMPRESSION_FAILED);
        // Members finished before the cut stay; only the unfinished one must leave no trace.
        EXPECT_EQ(root.read_file("/mnt/UDISK/out/a.txt"), "first file, 27 bytes long.\n");
        const std::string last = root.read_file("/mnt/UDISK/out/last.bin");
        // Compared inside EXPECT_TRUE, so a failure prints the size and not 20000 bytes of noise.
        EXPECT_TRUE(last == (c.last_replaced ? noise : "the user's own file")) << last.size() << " bytes";
        std::vector<std::string> names;
        // Listing the folder shows leftovers under any other name, such as a partly written file.
        for (const auto& entry : std::filesystem::directory_iterator(root.path("/mnt/UDISK/out")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "last.bin"}));
    }
}

TEST(QmDecompression, MissingArchiveFails)
{
    TempDeviceRoot root;
    qm_decompression_t* d = nullptr;
    EXPECT_EQ(qm_decompression_create(&d, "/mnt/UDISK/none.tar.gz", "/mnt/UDISK/out", nullptr), -1);
    EXPECT_EQ(d, nullptr);
}
