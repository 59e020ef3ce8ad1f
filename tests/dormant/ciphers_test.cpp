// The cipher, hash and checksum routines against published vectors, their
// edges (lengths that are no whole block, short base64 groups, chained CBC)
// and a randomized run of the base64 decoder (under the sanitizers it shows
// any read or write outside the buffers).
#include "dormant/ciphers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes two digits at a time, so an odd last digit is dropped: "abc" gives the single byte 0xab. A
// pair without any hex digit, such as "zz", makes std::stoul throw.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// High four bits first and lower-case letters, to match the spelling of the expected strings,
// which are compared as text.
std::string to_hex(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string to_hex(const std::vector<uint8_t>& bytes)
{
    return to_hex(bytes.data(), bytes.size());
}

std::string sha256_hex(const std::string& message)
{
    Sha256Context context;
    uint8_t digest[32];
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value; a failure still marks the test that called.
    EXPECT_EQ(sha256_begin(&context), 0);
    EXPECT_EQ(sha256_add(&context, message.data(), message.size()), 0);
    EXPECT_EQ(sha256_finish(&context, digest), 0);
    return to_hex(digest, sizeof digest);
}

std::string base64_of(const std::string& message)
{
    // One place more than the encoded length leaves room for the terminating zero. The 'x' filling
    // proves that the encoder wrote that zero, even for an empty message, where the buffer is a
    // single character.
    std::vector<char> out(base64_encoded_length(message.size()) + 1, 'x');
    size_t written = base64_encode(out.data(), out.size(), reinterpret_cast<const uint8_t*>(message.data()),
                                   message.size());
    EXPECT_EQ(out[written], '\0');
    return std::string(out.data(), written);
}

// The cipher works in place, so the block is taken by value and the caller's bytes stay as they
// were.
std::string aes256_ecb_hex(const std::vector<uint8_t>& key, std::vector<uint8_t> block)
{
    Aes256Context context;
    aes256_init(&context, key.data());
    EXPECT_EQ(aes256_encrypt_block(&context, block.data()), 0);
    return to_hex(block);
}

// Also in place on a copy. The length must be a multiple of 16, since the call adds no padding and
// refuses anything else.
std::string aes256_cbc_hex(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, std::vector<uint8_t> data)
{
    Aes256Context context;
    aes256_init_iv(&context, key.data(), iv.data());
    EXPECT_EQ(aes256_cbc_encrypt(&context, data.data(), data.size()), 0);
    return to_hex(data);
}

std::string sm4_ecb_hex(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> out(plain.size());
    // The first argument picks the direction, 1 to encrypt and 0 to decrypt. The output is as long
    // as the input because no padding is added.
    EXPECT_EQ(sm4_ecb_oneshot(1, key.data(), plain.data(), out.data(), static_cast<int>(plain.size())), 0);
    return to_hex(out);
}

std::string crc_hex(const std::string& message)
{
    char text[8];
    // The width of four keeps leading zeros, so a checksum of 0 reads "0000"; the buffer has room
    // for the four digits and the terminator.
    std::snprintf(text, sizeof text, "%04x",
                  crc16_kermit(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    return text;
}

// A 32-byte key, a 16-byte IV and four blocks of text, 64 bytes. The SM4 tests borrow the text and
// the IV as plain sample data, without a published result for them.
const std::string SP800_38A_KEY = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string SP800_38A_IV = "000102030405060708090a0b0c0d0e0f";
const std::string SP800_38A_PLAIN = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::string SP800_38A_CIPHER = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
// Serves as both key and plaintext in the SM4 vector.
const std::string SM4_EXAMPLE = "0123456789abcdeffedcba9876543210";

} // namespace

TEST(Ciphers, PublishedVectors)
{
    // 56 bytes long: with the 0x80 byte and the 8-byte length that SHA-256 appends this makes 65,
    // one more than a block, so the padding spills into a second one.
    const std::string long_sha_input = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The computed column is filled while the table is built, so a failure inside a helper is
    // reported before the loop and without the case's name.
    const struct {
        const char* name;
        std::string computed;
        std::string expected;
    } cases[] = {
        {"SHA-256 empty", sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-256 abc", sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256 two blocks", sha256_hex(long_sha_input),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"base64 empty", base64_of(""), ""},
        {"base64 f", base64_of("f"), "Zg=="},
        {"base64 fo", base64_of("fo"), "Zm8="},
        {"base64 foo", base64_of("foo"), "Zm9v"},
        {"base64 foob", base64_of("foob"), "Zm9vYg=="},
        {"base64 fooba", base64_of("fooba"), "Zm9vYmE="},
        {"base64 foobar", base64_of("foobar"), "Zm9vYmFy"},
        {"AES-256 FIPS-197 C.3",
         aes256_ecb_hex(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                        hex("00112233445566778899aabbccddeeff")),
         "8ea2b7ca516745bfeafc49904b496089"},
        {"AES-256 CBC SP 800-38A F.2.5", aes256_cbc_hex(hex(SP800_38A_KEY), hex(SP800_38A_IV), hex(SP800_38A_PLAIN)),
         SP800_38A_CIPHER},
        {"SM4 GB/T 32907 example", sm4_ecb_hex(hex(SM4_EXAMPLE), hex(SM4_EXAMPLE)), "681edf34d206965e86b3e94f536e4246"},
        {"CRC-16/KERMIT check", crc_hex("123456789"), "2189"},
        {"CRC-16/KERMIT empty", crc_hex(""), "0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.computed, c.expected) << c.name;
    // A null pointer gives 0 whatever length comes with it, so the bytes are not read.
    EXPECT_EQ(crc16_kermit(nullptr, 9), 0);
}

TEST(Ciphers, DecryptionUndoesEachCipher)
{
    std::vector<uint8_t> key = hex(SP800_38A_KEY), iv = hex(SP800_38A_IV);
    // AES-256: the block cipher and CBC.
    std::vector<uint8_t> block = hex("8ea2b7ca516745bfeafc49904b496089");
    Aes256Context aes;
    // The key is a temporary that ends with this statement, so aes256_init must take what it needs
    // from it before it returns.
    aes256_init(&aes, hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f").data());
    ASSERT_EQ(aes256_decrypt_block(&aes, block.data()), 0);
    EXPECT_EQ(to_hex(block), "00112233445566778899aabbccddeeff");
    std::vector<uint8_t> data = hex(SP800_38A_CIPHER);
    aes256_init_iv(&aes, key.data(), iv.data());
    ASSERT_EQ(aes256_cbc_decrypt(&aes, data.data(), data.size()), 0);
    EXPECT_EQ(to_hex(data), SP800_38A_PLAIN);
    // Decryption leaves the last ciphertext block (the final 32 hex digits) in the context's IV,
    // which is what a following call needs to go on with the chain.
    EXPECT_EQ(to_hex(aes.iv, 16), SP800_38A_CIPHER.substr(SP800_38A_CIPHER.size() - 32));

    // SM4: ECB through a decryption context, CBC both ways; the IV stays the caller's.
    std::vector<uint8_t> sm4_key = hex(SM4_EXAMPLE), plain = hex(SP800_38A_PLAIN);
    std::vector<uint8_t> sealed(plain.size()), opened(plain.size());
    Sm4Context sm4;
    sm4_encrypt_key_init(&sm4, sm4_key.data());
    ASSERT_EQ(sm4_ecb_crypt(&sm4, 1, static_cast<int>(plain.size()), plain.data(), sealed.data()), 0);
    // SM4 decrypts with the round keys in reverse order, so the context is set up again for the
    // other direction before the next call.
    sm4_decrypt_key_init(&sm4, sm4_key.data());
    ASSERT_EQ(sm4_ecb_crypt(&sm4, 0, static_cast<int>(sealed.size()), sealed.data(), opened.data()), 0);
    EXPECT_EQ(opened, plain);
    std::vector<uint8_t> sm4_iv = iv;
    // The context still holds the decryption keys from the ECB step; encrypting with them would
    // give a wrong result.
    sm4_encrypt_key_init(&sm4, sm4_key.data());
    ASSERT_EQ(sm4_cbc_encrypt(&sm4, static_cast<int>(plain.size()), sm4_iv.data(), plain.data(), sealed.data()), 0);
    // Unlike the AES context, which moves its own IV on, this call leaves the IV alone. A caller
    // who splits an SM4 message must pass the last ciphertext block as the next IV itself.
    EXPECT_EQ(sm4_iv, iv);
    // CBC chains: the second block differs from ECB's of the same plaintext.
    std::vector<uint8_t> ecb(plain.size());
    ASSERT_EQ(sm4_ecb_oneshot(1, sm4_key.data(), plain.data(), ecb.data(), static_cast<int>(plain.size())), 0);
    // The first block would differ from ECB's through the IV alone; a difference in the second
    // shows that ciphertext is fed forward.
    EXPECT_NE(std::vector<uint8_t>(sealed.begin() + 16, sealed.begin() + 32),
              std::vector<uint8_t>(ecb.begin() + 16, ecb.begin() + 32));
    ASSERT_EQ(sm4_cbc_oneshot(0, sm4_key.data(), iv.data(), sealed.data(), opened.data(), static_cast<int>(plain.size())),
              0);
    EXPECT_EQ(opened, plain);
}

TEST(Ciphers, ChainedCbcEqualsOneCall)
{
    std::vector<uint8_t> key = hex(SP800_38A_KEY), iv = hex(SP800_38A_IV);
    std::vector<uint8_t> data = hex(SP800_38A_PLAIN);
    Aes256Context context;
    aes256_init_iv(&context, key.data(), iv.data());
    // One block first, then the other three. The second call must start from the IV that the first
    // one left; starting from the original IV would change the second block and all that follow.
    ASSERT_EQ(aes256_cbc_encrypt(&context, data.data(), 16), 0);
    ASSERT_EQ(aes256_cbc_encrypt(&context, data.data() + 16, data.size() - 16), 0);
    EXPECT_EQ(to_hex(data), SP800_38A_CIPHER);

    // Decryption chains the same way.
    aes256_set_iv(&context, iv.data());
    ASSERT_EQ(aes256_cbc_decrypt(&context, data.data(), 32), 0);
    ASSERT_EQ(aes256_cbc_decrypt(&context, data.data() + 32, 32), 0);
    EXPECT_EQ(to_hex(data), SP800_38A_PLAIN);
}

TEST(Ciphers, LengthsThatAreNoWholeBlockWriteNothing)
{
    std::vector<uint8_t> key = hex(SP800_38A_KEY), iv = hex(SP800_38A_IV);
    // Lengths just below and above one and two blocks, plus a single byte, so a routine that
    // handled the whole blocks first and then failed would be caught at 17, 31 and 33.
    for (int length : {1, 15, 17, 31, 33}) {
        SCOPED_TRACE(length);
        // The caller's buffers are exactly the length given: a guard byte
        // beyond them must stay, and nothing before it may change.
        std::vector<uint8_t> input(static_cast<size_t>(length) + 1, 0x5a), output(static_cast<size_t>(length) + 1, 0xa5);
        const std::vector<uint8_t> untouched = output;
        Sm4Context sm4;
        sm4_encrypt_key_init(&sm4, key.data());
        EXPECT_EQ(sm4_ecb_crypt(&sm4, 1, length, input.data(), output.data()), -1);
        EXPECT_EQ(sm4_cbc_encrypt(&sm4, length, iv.data(), input.data(), output.data()), -1);
        EXPECT_EQ(sm4_ecb_oneshot(0, key.data(), input.data(), output.data(), length), -1);
        EXPECT_EQ(sm4_cbc_oneshot(1, key.data(), iv.data(), input.data(), output.data(), length), -1);
        EXPECT_EQ(output, untouched);

        Aes256Context aes;
        aes256_init_iv(&aes, key.data(), iv.data());
        // The AES calls work in place, so the untouched output buffer is handed in as the data.
        EXPECT_EQ(aes256_cbc_encrypt(&aes, output.data(), static_cast<size_t>(length)), -1);
        EXPECT_EQ(aes256_cbc_decrypt(&aes, output.data(), static_cast<size_t>(length)), -1);
        EXPECT_EQ(output, untouched);
        // A refused call must not move the IV either, or the next valid call would chain from the
        // wrong block.
        EXPECT_EQ(to_hex(aes.iv, 16), SP800_38A_IV);
    }
    // A length of zero (or less) is nothing to do.
    std::vector<uint8_t> output(16, 0xa5);
    Sm4Context sm4;
    sm4_encrypt_key_init(&sm4, key.data());
    // Input and output are the same 16 bytes here, so processing even one block would change the
    // pattern checked at the end.
    EXPECT_EQ(sm4_ecb_crypt(&sm4, 1, 0, output.data(), output.data()), 0);
    // -16 is a whole multiple of the block size, so the test for partial blocks lets it through
    // and only the sign can stop it.
    EXPECT_EQ(sm4_ecb_crypt(&sm4, 1, -16, output.data(), output.data()), 0);
    EXPECT_EQ(sm4_cbc_encrypt(&sm4, 0, iv.data(), output.data(), output.data()), 0);
    EXPECT_EQ(output, std::vector<uint8_t>(16, 0xa5));
}

TEST(Ciphers, Sha256TakesTheMessageInAnyPieces)
{
    const std::string message(200, 'q');
    Sha256Context context;
    ASSERT_EQ(sha256_begin(&context), 0);
    // Pieces of 7 do not divide the 64-byte block, so one straddles the first boundary (bytes 63
    // to 69). The message takes 28 full pieces and a last one of 4 bytes, which the min provides
    // for.
    for (size_t at = 0; at < message.size(); at += 7)
        ASSERT_EQ(sha256_add(&context, message.data() + at, std::min<size_t>(7, message.size() - at)), 0);
    uint8_t digest[32];
    ASSERT_EQ(sha256_finish(&context, digest), 0);
    EXPECT_EQ(to_hex(digest, 32), sha256_hex(message));
    // A finished context takes nothing more until it is begun again.
    EXPECT_EQ(sha256_add(&context, "x", 1), -1);
    EXPECT_EQ(sha256_finish(&context, digest), -1);
}

TEST(Base64, GroupsLengthsAndCapacity)
{
    const struct {
        const char* text;
        size_t capacity;
        std::string bytes;  // what is written
    } decodes[] = {
        {"Zm9v", 16, "foo"},
        {"Zm8=", 16, "fo"},
        {"Zg==", 16, "f"},
        {"Zm9vYg", 16, "foo"},         // a two-character group at the end is ignored
        {"Zm9vYmE", 16, "foo"},        // and a three-character one
        {"Zm8=Zm9v", 16, "fo"},        // a padded group ends the text
        {"Zm8*Zm9v", 16, "fo"},        // any character outside the alphabet there too
        {"Zm9vYmFy", 4, "foo"},        // the second group does not fit
        {"Zm9v", 2, ""},               // nor the first
    };
    for (const auto& c : decodes) {
        SCOPED_TRACE(c.text);
        // The byte past the capacity is a guard, and it also keeps out[written] readable when the
        // output fills the capacity exactly.
        std::vector<uint8_t> out(c.capacity + 1, 0xee);
        size_t length = std::strlen(c.text);
        size_t written = base64_decode(out.data(), c.capacity, c.text, length);
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(written)), c.bytes);
        // A terminating zero when there is room, never past the capacity.
        EXPECT_EQ(out[written], written < c.capacity ? 0 : 0xee);
        EXPECT_EQ(out[c.capacity], 0xee);
    }
    // Each group of four counts three bytes, less one for each padding sign: "Zm8=" gives 2 and
    // "Zg==" gives 1.
    EXPECT_EQ(base64_decoded_length("Zm8=", 4), 2u);
    EXPECT_EQ(base64_decoded_length("Zg==", 4), 1u);
    EXPECT_EQ(base64_decoded_length("Zm9v", 4), 3u);
    EXPECT_EQ(base64_decoded_length("=", 1), 0u);
    // Five bytes need two groups, the second one padded, so the length is 8. The terminating zero
    // is not counted.
    EXPECT_EQ(base64_encoded_length(5), 8u);
    EXPECT_EQ(base64_encoded_length(0), 0u);

    // Encoding writes whole groups only, and the zero only with room for it.
    const uint8_t three[] = {'f', 'o', 'o'};
    char out[8];
    std::memset(out, 'x', sizeof out);
    // The capacity is exactly one group, so no zero is written and the fifth character keeps its
    // 'x'. A caller who wants a C string must offer one place more.
    EXPECT_EQ(base64_encode(out, 4, three, 3), 4u);
    EXPECT_EQ(std::string(out, 5), "Zm9vx");
    // Three places cannot hold a group, so nothing is encoded and the result is an empty string.
    EXPECT_EQ(base64_encode(out, 3, three, 3), 0u);
    EXPECT_EQ(out[0], '\0');
    const uint8_t six[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    std::memset(out, 'x', sizeof out);
    // The second group would need eight places, so encoding stops after four and the zero follows.
    // The return value is the only sign that the output was cut short.
    EXPECT_EQ(base64_encode(out, 7, six, 6), 4u);
    // The length is given because the zero is part of the comparison; without it the literal would
    // end at the "v".
    EXPECT_EQ(std::string(out, 5), std::string("Zm9v\0", 5));
}

TEST(Base64, RandomTextStaysInsideTheBuffersAndRoundTrips)
{
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(20261215);
    // Beyond the base64 letters it holds padding, a star, a newline and a blank, so groups also
    // end early in the even rounds.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=*\n ";
    for (int round = 0; round < 3000; ++round) {
        // Any text, any capacity: exact-size heap buffers let the sanitizers see a stray byte.
        size_t length = random() % 40;
        std::unique_ptr<char[]> text(new char[length + 1]);
        // Odd rounds use any byte value, which tries characters above 127 as well; even rounds
        // draw from the alphabet and so get further into the decoding.
        for (size_t i = 0; i < length; ++i)
            text[i] = round % 2 ? static_cast<char>(random() & 0xFF) : alphabet[random() % alphabet.size()];
        // Up to 39 characters decode to at most 27 bytes, so capacities from 0 to 33 cover both
        // too little room and more than enough.
        size_t capacity = random() % 34;
        std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + 1]);
        size_t written = base64_decode(out.get(), capacity, text.get(), length);
        ASSERT_LE(written, capacity);
        // Only whole groups of four count, three bytes each: 39 characters hold nine groups, hence
        // 27 bytes at most.
        ASSERT_LE(written, length / 4 * 3);

        // What is encoded decodes back to the same bytes.
        std::vector<uint8_t> message(random() % 30);
        for (uint8_t& byte : message)
            byte = static_cast<uint8_t>(random() & 0xFF);
        size_t encoded_length = base64_encoded_length(message.size());
        // Exactly the encoded length, with no place for a zero: the encoder must still write every
        // group and leave the terminator out.
        std::unique_ptr<char[]> encoded(new char[encoded_length]);
        ASSERT_EQ(base64_encode(encoded.get(), encoded_length, message.data(), message.size()), encoded_length);
        size_t decoded_length = base64_decoded_length(encoded.get(), encoded_length);
        ASSERT_EQ(decoded_length, message.size());
        std::unique_ptr<uint8_t[]> decoded(new uint8_t[decoded_length + 1]);
        // The capacity is the decoded length itself, so a padded last group has to fit by its real
        // bytes and not by a full three.
        ASSERT_EQ(base64_decode(decoded.get(), decoded_length, encoded.get(), encoded_length), decoded_length);
        ASSERT_EQ(std::vector<uint8_t>(decoded.get(), decoded.get() + decoded_length), message);
    }
}
