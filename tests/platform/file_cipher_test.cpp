/*
 * Checks AES-256-CBC encryption and decryption of files in three ways: by round trip, against
 * OpenSSL's EVP calls with padding turned off, and against the openssl command line. Inputs and
 * outputs are device paths under the fixture's temporary root. The plain decryption reports on
 * stdout what it found at the end of the data and keeps the data when that is no padding, so the
 * tests compare the printed text as well as the result. The checked decryption returns -1 in such
 * cases instead.
 */
#include "platform/file_cipher.h"
#include "platform/qm_utils.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both are hex text: 64 digits make the 32 bytes of an AES-256 key, and 32 digits make the 16
// bytes of the CBC start vector.
const char* const KEY = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char* const IV = "f0e0d0c0b0a090807060504030201000";

// The letters repeat every 26 bytes while a cipher block has 16, so neighbouring blocks differ and
// the pattern lines up with the blocks again only after 208 bytes. A lost or swapped block
// therefore shows up in a comparison.
std::string cipher_pattern(size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

// Runs the raw cipher without padding, as a foreign tool might.
std::string raw_cipher(const std::string& input, bool encrypt)
{
    unsigned char key[32], iv[16];
    qm_hex_to_bytes(KEY, 32, key);
    qm_hex_to_bytes(IV, 16, iv);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    // Without padding the final call fails unless the input is a multiple of 16 bytes, and no
    // result is checked here, so callers must pass whole blocks.
    EVP_CIPHER_CTX_set_padding(context, 0);
    // One block more than the input, because the update call may write up to that much, and so
    // that &out[n] is a valid position even for empty input.
    std::string out(input.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(&out[0]), &n,
                     reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()));
    // Continues right behind the n bytes already written; n + m is then the true length to cut the
    // buffer to.
    EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(&out[n]), &m);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

struct FileCipherTest : ::testing::Test {
    TempDeviceRoot root;

    // Decrypts and returns what it printed.
    std::string decrypt(const char* in, const char* out, uint64_t offset, int* result)
    {
        // The capture begins just before the call, so the returned text holds nothing from earlier
        // steps.
        testing::internal::CaptureStdout();
        *result = qm_aes_decrypt_file(in, out, KEY, IV, offset);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(FileCipherTest, EveryLengthRoundTripsWithPkcs7Padding)
{
    // Padding adds 1 to 16 bytes and is never left out: 16 bytes grow by a whole block to 32, and
    // even an empty file becomes 16. 5000 is 312 blocks and 8 bytes, so 8 more make 5008.
    const std::pair<size_t, size_t> cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {20, 32}, {32, 48}, {5000, 5008}};
    for (auto [plain_length, cipher_length] : cases) {
        std::string plain = cipher_pattern(plain_length);
        root.write_file("/data/plain", plain);
        ASSERT_EQ(qm_aes_encrypt_file("/data/plain", "/data/cipher", KEY, IV), 0);
        EXPECT_EQ(root.read_file("/data/cipher").size(), cipher_length) << plain_length;
        int result = -1;
        std::string printed = decrypt("/data/cipher", "/data/back", 0, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(root.read_file("/data/back"), plain) << plain_length;
        size_t pad = cipher_length - plain_length;
        EXPECT_EQ(printed, "padding = " + std::to_string(pad) + "\nremove padding\n");
    }
}

TEST_F(FileCipherTest, TwentyBytesEndInTwelvePaddingBytesOfTwelve)
{
    root.write_file("/data/plain", cipher_pattern(20));
    ASSERT_EQ(qm_aes_encrypt_file("/data/plain", "/data/cipher", KEY, IV), 0);
    std::string cipher = root.read_file("/data/cipher");
    ASSERT_EQ(cipher.size(), 32u);
    // Deciphered without taking the padding off, the last block is the four
    // remaining bytes and twelve bytes of 12.
    std::string plain = raw_cipher(cipher, false);
    ASSERT_EQ(plain.size(), 32u);
    EXPECT_EQ(plain.substr(16), cipher_pattern(20).substr(16) + std::string(12, '\x0c'));
}

TEST_F(FileCipherTest, DecryptionKeepsDataWhoseTailIsNoPadding)
{
    struct Case {
        std::string plain;
        std::string printed;
    };
    // The last byte is read as the padding count. A count of 0, or 120 for 'x', lies outside 1 to
    // 16 and is only printed. A count of 3 is plausible, but the three last bytes are 3, 2, 3 and
    // not all 3, hence the error text. In each case the call still returns 0 and the output keeps
    // every byte.
    const Case cases[] = {
        {std::string(31, 'x') + '\0', "padding = 0\n"},
        {std::string(29, 'x') + "\x03\x02\x03", "padding = 3\npadding error\n"},
        {std::string(32, 'x'), "padding = 120\n"},
    };
    for (const Case& c : cases) {
        root.write_file("/data/cipher", raw_cipher(c.plain, true));
        int result = -1;
        EXPECT_EQ(decrypt("/data/cipher", "/data/back", 0, &result), c.printed);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(root.read_file("/data/back"), c.plain);
    }
}

TEST_F(FileCipherTest, DecryptionStartsAtTheOffsetAndPassesAShortTailThrough)
{
    root.write_file("/data/plain", cipher_pattern(40));
    ASSERT_EQ(qm_aes_encrypt_file("/data/plain", "/data/cipher", KEY, IV), 0);
    // "HEADER--" is 8 bytes long, matching the offset of 8 given below.
    root.write_file("/data/container", "HEADER--" + root.read_file("/data/cipher"));
    int result = -1;
    decrypt("/data/container", "/data/back", 8, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(root.read_file("/data/back"), cipher_pattern(40));

    // A damaged file with a tail shorter than a block keeps that tail as read.
    root.write_file("/data/cipher", raw_cipher(std::string(16, 'y'), true) + "abc");
    decrypt("/data/cipher", "/data/back", 0, &result);
    EXPECT_EQ(root.read_file("/data/back"), std::string(16, 'y') + "abc");
}

TEST_F(FileCipherTest, FailuresAreReportedAndReturnMinusOne)
{
    struct Case {
        const char* input;
        const char* output;
        const char* key;
        const char* printed;
    };
    root.write_file("/data/plain", "text");
    // A USB folder whose link climbs out of the device root.
    ::mkdir(root.path("/mnt").c_str(), 0755);
    // From "/mnt" the first ".." is the device root and the second lies above it, so paths through
    // this link are refused and reported like files that cannot be opened.
    ASSERT_EQ(::symlink("../..", root.path("/mnt/exUDISK").c_str()), 0);
    // In the two key rows both files are usable, so the message can only come from the key: "0011"
    // is hex but too short, while the other has the right length but starts with digits that are
    // not hex.
    const Case cases[] = {
        {"/data/missing", "/data/out", KEY, "Input file opening failed\n"},
        {"/mnt/exUDISK/plain", "/data/out", KEY, "Input file opening failed\n"},
        {"/data/plain", "/mnt/exUDISK/out", KEY, "Output file opening failed\n"},
        {"/data/plain", "/no/such/folder/out", KEY, "Output file opening failed\n"},
        {"/data/plain", "/data/out", "0011", "Invalid key or IV\n"},
        {"/data/plain", "/data/out", "zz0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "Invalid key or IV\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(qm_aes_encrypt_file(c.input, c.output, c.key, IV), -1) << c.printed;
        EXPECT_EQ(qm_aes_decrypt_file(c.input, c.output, c.key, IV, 0), -1) << c.printed;
        std::fflush(stdout);
        // The message is expected twice, once from encrypting and once from decrypting.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.printed) + c.printed);
    }
}

TEST_F(FileCipherTest, OpensslCommandLineDecryptsEveryLength)
{
    for (size_t length : {0, 7, 16, 32, 1000, 4096}) {
        std::string plain = cipher_pattern(length);
        root.write_file("/data/plain", plain);
        ASSERT_EQ(qm_aes_encrypt_file("/data/plain", "/data/cipher", KEY, IV), 0);
        // -K and -iv take the same hex text directly, so no key is derived from a password. The
        // quotes keep a host path with blanks in one piece. The test needs the openssl program on
        // the PATH, as the command otherwise fails and the assertion with it.
        std::string command = std::string("openssl enc -d -aes-256-cbc -K ") + KEY + " -iv " + IV + " -in '" +
                              root.path("/data/cipher") + "' -out '" + root.path("/data/openssl") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << length;
        EXPECT_EQ(root.read_file("/data/openssl"), plain) << length;
    }
}

namespace {

// The checked decryption refuses what the plain one lets through with a
// "padding error": a wrong key, a cut or damaged tail, a ragged length.
TEST_F(FileCipherTest, CheckedDecryptionRefusesAnUnpaddedResult)
{
    const std::string plain = cipher_pattern(1000);
    root.write_file("/plain", plain);
    ASSERT_EQ(qm_aes_encrypt_file("/plain", "/sealed", KEY, IV), 0);
    const std::string sealed = root.read_file("/sealed");
    // A wrong key can by chance produce an ending that looks like padding, about once in 256
    // tries. Key, vector and text are fixed here, so the outcome is the same on every run; after
    // changing one of them this row may need another key.
    const char* const OTHER_KEY = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";
    std::string damaged_tail = sealed;
    // Changing one byte of the last cipher block scrambles that whole block when it is deciphered,
    // including the padding at its end.
    damaged_tail[damaged_tail.size() - 1] ^= 0x55;
    // The sealed text has 1008 bytes, so cutting 5 leaves 1003, which is no multiple of 16. Empty
    // input is refused as well, since even an empty file is sealed into 16 bytes.
    struct Case {
        const char* name;
        std::string input;
        const char* key;
        int expected;
    } cases[] = {
        {"whole", sealed, KEY, 0},
        {"wrong key", sealed, OTHER_KEY, -1},
        {"damaged tail", damaged_tail, KEY, -1},
        {"ragged length", sealed.substr(0, sealed.size() - 5), KEY, -1},
        {"empty", "", KEY, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The four bytes of "HEAD" are skipped by the offset of 4 in the call below.
        root.write_file("/in", "HEAD" + c.input);
        EXPECT_EQ(qm_aes_decrypt_file_checked("/in", "/out", c.key, IV, 4), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(root.read_file("/out"), plain);
        }
    }
}

} // namespace
