#include "platform/qm_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(QmReadLine, WalksTheText)
{
    struct Case {
        const char* text;
        size_t buffer_size;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\n\nb", 16, {"a", "", "b"}},       // an empty line, no final newline
        {"a\n", 16, {"a"}},                  // a final newline adds no line
        {"", 16, {}},
        {"abcdef\ngh", 4, {"abc", "def", "gh"}},  // a long line comes in pieces
        {"abc\nd", 4, {"abc", "d"}},         // a piece exactly filling the buffer
        {"xy", 1, {""}},                     // room for the terminator only: no progress
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        std::vector<std::string> lines;
        std::vector<char> buffer(c.buffer_size);
        while (lines.size() < 10 && qm_read_line(buffer.data(), buffer.size(), &cursor) == 1)
            lines.push_back(buffer.data());
        if (c.buffer_size > 1) {
            EXPECT_EQ(lines, c.lines) << c.text;
            EXPECT_EQ(cursor, c.text + std::strlen(c.text)) << c.text;
            EXPECT_EQ(qm_read_line(buffer.data(), buffer.size(), &cursor), 0);
        } else {
            EXPECT_EQ(lines.front(), "");  // never overruns, even when it cannot move
        }
    }
}

TEST(QmUsbIds, BothSeparators)
{
    uint16_t vendor = 0, product = 0;
    EXPECT_EQ(qm_parse_usb_product("abcd/1234/100", &vendor, &product), 0);
    EXPECT_EQ(vendor, 0xabcd);
    EXPECT_EQ(product, 0x1234);
    EXPECT_EQ(qm_parse_usb_product("bda/b812/210", &vendor, &product), 0);
    EXPECT_EQ(vendor, 0x0bda);
    EXPECT_EQ(product, 0xb812);
    EXPECT_EQ(qm_parse_usb_id("0bda:f179", &vendor, &product), 0);
    EXPECT_EQ(vendor, 0x0bda);
    EXPECT_EQ(product, 0xf179);
    EXPECT_EQ(qm_parse_usb_product("abcd", &vendor, &product), -1);
    EXPECT_EQ(qm_parse_usb_id("abcd/1234", &vendor, &product), -1);
    EXPECT_EQ(qm_parse_usb_id("", &vendor, &product), -1);
}

TEST(QmVersion, CompareAndNormalize)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"3.0.10", "3.0.9", 1},  // numbers, not text
        {"3.0.9", "3.0.10", -1},
        {"2.9.9", "3.0.0", -1},
        {"3.1.0", "3.0.99", 1},
        {"1.2.3", "1.2.3", 0},
        {"3.1", "3.0.0", 0},     // two numbers only: no answer
        {"V3.1.0", "3.0.0", 0},
        {"", "1.0.0", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qm_version_compare(c.a, c.b), c.result) << c.a << " vs " << c.b;

    struct Normal {
        const char* text;
        const char* expected;
    } normals[] = {
        {"V1.2.3", "1.2.3"}, {"1.2", "1.2.0"}, {"", "0.0.0"}, {"v2.x7.1-beta", "2.7.1"}, {"10.20.30.40", "10.20.30"},
    };
    for (const Normal& n : normals) {
        char buffer[32];
        EXPECT_EQ(qm_version_normalize(n.text, buffer, sizeof buffer), static_cast<int>(std::strlen(n.expected)));
        EXPECT_STREQ(buffer, n.expected) << n.text;
    }
}

TEST(QmHex, ConversionsAndTheirRefusals)
{
    unsigned char bytes[4] = {};
    EXPECT_EQ(qm_hex_to_bytes("00ff7A", 3, bytes), 0);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xff);
    EXPECT_EQ(bytes[2], 0x7a);
    struct Refusal {
        const char* text;
        int count;
    } refusals[] = {
        {nullptr, 2}, {"00", 0}, {"00", -1}, {"0g", 1}, {"abc", 2}, {"ab", 2},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(qm_hex_to_bytes(r.text, r.count, bytes), -1) << (r.text ? r.text : "null") << " " << r.count;
    EXPECT_EQ(qm_hex_to_bytes("00", 1, nullptr), -1);

    char text[9];
    const unsigned char source[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(qm_bytes_to_hex(source, 4, text), 0);
    EXPECT_STREQ(text, "000fa0ff");
    EXPECT_EQ(qm_bytes_to_hex(source, 0, text), -1);
    EXPECT_EQ(qm_bytes_to_hex(nullptr, 1, text), -1);
    EXPECT_EQ(qm_bytes_to_hex(source, 1, nullptr), -1);

    unsigned char decoded[4] = {};
    EXPECT_EQ(qm_hex_decode("0aFf", decoded, 2), 1);
    EXPECT_EQ(decoded[0], 0x0a);
    EXPECT_EQ(decoded[1], 0xff);
    EXPECT_EQ(qm_hex_decode("zz", decoded, 1), 0);
    EXPECT_EQ(qm_hex_decode("", decoded, 1), -1);
}

TEST(QmPathBasename, LastComponent)
{
    const char* path = "/mnt/UDISK/update.bin";
    EXPECT_EQ(qm_path_basename(path), path + 11);
    EXPECT_STREQ(qm_path_basename("/mnt/UDISK/"), "");
    EXPECT_STREQ(qm_path_basename("/update.bin"), "update.bin");
    EXPECT_EQ(qm_path_basename("update.bin"), nullptr);
    EXPECT_EQ(qm_path_basename(""), nullptr);
    EXPECT_EQ(qm_path_basename(nullptr), nullptr);
}
