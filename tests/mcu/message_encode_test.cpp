/*
 * Checks the way from a command text to the bytes of a message. The text is split into words at
 * blanks, the words are paired with the parameters of the format, and the values are written
 * behind the id. encode_command returns just the bytes, empty when there is nothing to send, while
 * encode_command_checked also gives a status and an error text. The splitting and pairing steps
 * are tested on their own at the end.
 */
#include "mcu/command_text.h"
#include "mcu/message_dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Lets a row show a byte string as readable text between its leading bytes and any values after
// it.
Bytes with_text(Bytes head, const std::string& text, const Bytes& tail = {})
{
    head.insert(head.end(), text.begin(), text.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class MessageEncode : public testing::Test {
protected:
    MessageDictionary dictionary;
};

struct EncodeCase {
    std::string text;
    Bytes bytes;  // empty: nothing to send
};

TEST_F(MessageEncode, CommandTextsToMessageBytes)
{
    // Pin numbers advance by 32 per port, so PB2 is 32 + 2 = 34, sent as 0x22; a name that is not
    // known, such as PZ9, is sent as 0. The clock value 1000005 splits into the groups 61, 4 and
    // 69: 61 * 16384 + 4 * 128 + 69.
    const EncodeCase cases[] = {
        {"40", {0x28}},
        {"36", {0x24}},
        {"63", {0x3F}},
        {"63 id=5 2=1234567 3=1", {0x3F, 0x05, 0xCB, 0xAD, 0x07, 0x01}},
        // Values travel as 32 bits: all bits set is the one-byte -1.
        {"63 id=5 2=4294967295 3=1", {0x3F, 0x05, 0x7F, 0x01}},
        {"63 id=5 2=-1 3=1", {0x3F, 0x05, 0x7F, 0x01}},
        {"63 id=5 2=2147483648 3=1", {0x3F, 0x05, 0x88, 0x80, 0x80, 0x80, 0x00, 0x01}},
        // Only the low 32 bits of a 64-bit clock travel.
        {"25 id=3 2=4294967296", {0x19, 0x03, 0x00}},
        {"25 id=3 2=12884901893", {0x19, 0x03, 0x05}},
        {"25 id=3 2=1000005", {0x19, 0x03, 0xBD, 0x84, 0x45}},
        // Names do not reorder values.
        {"63 id=5 3=7 2=9", {0x3F, 0x05, 0x07, 0x09}},
        // Short values in other bases and with trailing text.
        {"63 id=5 2=0x10 3=010", {0x3F, 0x05, 0x10, 0x08}},
        {"63 id=5 2=2.9 3=0.5", {0x3F, 0x05, 0x02, 0x00}},
        // Pin names where the format has a number.
        {"62 id=4 2=PB2", {0x3E, 0x04, 0x22}},
        {"62 id=4 2=PA3", {0x3E, 0x04, 0x03}},
        {"51 id=1 2=ADC_TEMPERATURE", {0x33, 0x01, 0x81, 0x7E}},
        {"62 id=4 2=PZ9", {0x3E, 0x04, 0x00}},
        {"62 id=4 2=00", {0x3E, 0x04, 0x00}},
        // Byte strings: length byte, bytes; blanks inside are kept.
        {"86 id=2 2=ab cd", with_text({0x56, 0x02, 0x05}, "ab cd")},
        {"86 id=2 2=a  b", with_text({0x56, 0x02, 0x04}, "a  b")},
        {"41 id=1 2=x y 3=10", with_text({0x29, 0x01, 0x03}, "x y", {0x0A})},
        // A string whose length one byte cannot count is not sent cut.
        {"86 id=2 2=" + std::string(256, 'x'), {}},
        {"86 id=2 2=", {0x56, 0x02, 0x00}},
        // Named commands outside the dictionary.
        {"config_buttons id=3 pin=PA1 pull_up=0", {}},
        {"spi_flash id=1 data=ab", {}},
        {"", {}},
    };
    for (const EncodeCase& c : cases) {
        // Keeps anything the encoder prints out of the test log; the printed text is not checked
        // here.
        testing::internal::CaptureStdout();
        EXPECT_EQ(dictionary.encode_command(c.text), c.bytes) << c.text;
        testing::internal::GetCapturedStdout();
    }
}

// Whole-text reading of long values: negative, long hexadecimal and long octal
// values keep their meaning instead of being split into decimal pieces.
TEST_F(MessageEncode, LongValuesAreReadWholeInTheirBase)
{
    // 04000000 is octal, 4 * 8^6 = 1048576, and a fraction is cut off, so 1234567.8 gives 1234567.
    // Values wider than 32 bits keep their low half: 0x1000000005 is sent as 5.
    const EncodeCase cases[] = {
        {"75 id=1 2=-1000000", {0x4B, 0x01, 0xFF, 0xC2, 0xFB, 0x40}},
        {"75 id=1 2=-2147483648", {0x4B, 0x01, 0x88, 0x80, 0x80, 0x80, 0x00}},
        {"63 id=5 2=0x12345678 3=0", {0x3F, 0x05, 0x81, 0x91, 0xD1, 0xAC, 0x78, 0x00}},
        {"63 id=5 2=0xFFFFFFFF 3=0", {0x3F, 0x05, 0x7F, 0x00}},
        {"63 id=5 2=0x1000000005 3=0", {0x3F, 0x05, 0x05, 0x00}},
        {"63 id=5 2=04000000 3=0", {0x3F, 0x05, 0xC0, 0x80, 0x00, 0x00}},
        {"63 id=5 2=18446744073709551615 3=0", {0x3F, 0x05, 0x7F, 0x00}},
        {"63 id=5 2=1234567.8 3=0", {0x3F, 0x05, 0xCB, 0xAD, 0x07, 0x00}},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(dictionary.encode_command(c.text), c.bytes) << c.text;
}

TEST_F(MessageEncode, ValuesThatCannotBePairedAreReportedAndNotSent)
{
    // The printed line holds the id, the name and a count. "63 id=5 2=1" supplies two values for
    // three parameters. "40 " fails too, because the blank yields one empty word where the format
    // takes none. The count is not always the number of words, as "40 x y" also prints 1.
    const struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"63 id=5 2=1", "-gggg--63--63---2----\n"},
        {"40 ", "-gggg--40--40---1----\n"},
        {"40 x y", "-gggg--40--40---1----\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EncodedCommand encoded = dictionary.encode_command_checked(c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.text;
        EXPECT_EQ(encoded.status, EncodeStatus::ParamCountMismatch) << c.text;
        EXPECT_TRUE(encoded.bytes.empty()) << c.text;
        EXPECT_NE(encoded.error_text(), "");
    }
}

TEST_F(MessageEncode, MessagesThatOutgrowABlockAreRefusedNotCut)
{
    // The largest message is 59 bytes, a 64-byte block less five bytes of framing. For 86, id, oid
    // and count byte plus 56 characters make exactly 59, and one more is refused. For 41 the last
    // integer takes another byte, so 56 characters already give 60. With 256 characters the count
    // byte would wrap to 0, yet the result must still be TooLong.
    const struct {
        std::string text;
        EncodeStatus status;
        size_t size;
    } cases[] = {
        // id, oid, count byte, 53 bytes, the last int: 57 bytes fit.
        {"41 id=1 2=" + std::string(53, 'a') + " 3=5", EncodeStatus::Ok, 57},
        {"41 id=1 2=" + std::string(56, 'a') + " 3=5", EncodeStatus::TooLong, 0},
        {"41 id=1 2=" + std::string(256, 'a') + " 3=5", EncodeStatus::TooLong, 0},
        {"86 id=1 2=" + std::string(56, 'b'), EncodeStatus::Ok, 59},
        {"86 id=1 2=" + std::string(57, 'b'), EncodeStatus::TooLong, 0},
    };
    for (const auto& c : cases) {
        EncodedCommand encoded = dictionary.encode_command_checked(c.text);
        EXPECT_EQ(encoded.status, c.status) << c.text.size();
        EXPECT_EQ(encoded.bytes.size(), c.size) << c.text.size();
        if (c.status != EncodeStatus::Ok) {
            EXPECT_NE(encoded.error_text().find("not sent"), std::string::npos);
        }
    }
}

TEST_F(MessageEncode, UnknownMessageNameIsAVisibleResult)
{
    // A number without a format, such as 99, is treated like an unknown name. Unlike a parameter
    // mismatch, this case prints nothing, so the status and the error text are the only signs of
    // it.
    for (const char* text : {"config_buttons id=0 pin=4", "i2c_scan id=1 data=ab", "99 id=1"}) {
        testing::internal::CaptureStdout();
        EncodedCommand encoded = dictionary.encode_command_checked(text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << text;
        EXPECT_EQ(encoded.status, EncodeStatus::UnknownMessage) << text;
        EXPECT_TRUE(encoded.bytes.empty());
        EXPECT_NE(encoded.error_text().find(encoded.message_name), std::string::npos);
        EXPECT_NE(encoded.error_text().find("not sent"), std::string::npos);
    }
    // The counterpart: a successful encoding leaves the error text empty.
    EncodedCommand ok = dictionary.encode_command_checked("40");
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.error_text(), "");
}

// With more words than parameters (blanks in a byte string), values are found
// by parameter name; the rules for words in the wrong place are kept.
TEST(CommandPairs, PairingByFormatWhenByteStringsHoldBlanks)
{
    using Pairs = std::vector<CommandPair>;
    const std::vector<std::string> names = {"id", "2", "3"};
    // A value runs until the word that starts with the next expected name. Words before the first
    // name are dropped, and words after the last name join its value. If "2" never appears, the
    // search does not skip ahead to "3": id takes all the rest, and the other two get empty
    // values.
    const struct {
        const char* text;
        Pairs pairs;
    } cases[] = {
        {"41 id=1 2=a b 3=4", {{"id", "1"}, {"2", "a b"}, {"3", "4"}}},
        {"41 junk id=1 2=a 3=4 tail", {{"id", "1"}, {"2", "a"}, {"3", "4 tail"}}},
        {"41 id=1 2=a b c", {{"id", "1"}, {"2", "a b c"}, {"3", ""}}},
        {"41 id=1 3=4 x y", {{"id", "1 3=4 x y"}, {"2", ""}, {"3", ""}}},
        {"41 a b c d", {{"id", ""}, {"2", ""}, {"3", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pair_command_values(split_command_words(c.text), names), c.pairs) << c.text;
    // Three words for three names are not too many, so the search by name does not apply. "x" has
    // no equals sign and gives no pair, which leaves the result one short instead of filling it
    // with an empty value.
    EXPECT_EQ(pair_command_values(split_command_words("41 id=1 x 2=3"), names),
              (Pairs{{"id", "1"}, {"2", "3"}}));
}

TEST(CommandWords, SplitAtEveryBlank)
{
    using Words = std::vector<std::string>;
    // Empty words are kept so that a byte string can be put together again exactly: "a  b" gives
    // three words, and joining them with single blanks restores both blanks.
    EXPECT_EQ(split_command_words("63 id=5"), (Words{"63", "id=5"}));
    EXPECT_EQ(split_command_words("40 "), (Words{"40", ""}));
    EXPECT_EQ(split_command_words("a  b"), (Words{"a", "", "b"}));
    EXPECT_EQ(split_command_words(""), (Words{""}));
}

} // namespace
