// This system's own messages (SPI, I2C, pulse counter) in the one message
// dictionary: their range of ids, their agreement with their descriptors,
// and commands whose byte strings are given apart from the text.
#include "mcu/mcu_command.h"
#include "mcu/message_dictionary.h"
#include "mcu/message_tables.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(OwnMessages, HaveARangeOfTheirOwnAndAgreeWithTheirDescriptors)
{
    // The firmware's messages are known by the first two characters of their format text, such as
    // "21". None of the names below may equal one of these.
    std::set<std::string> compact_names;
    for (const MessageFormat& format : message_formats)
        compact_names.insert(std::string(format.text).substr(0, 2));
    std::set<std::string> names;
    // Counts up with the table, so a gap, a duplicate or a swapped pair of ids fails at the entry
    // where it starts.
    int expected_id = OWN_MESSAGE_FIRST_ID;
    for (const MessageFormat& format : own_message_formats) {
        SCOPED_TRACE(format.text);
        EXPECT_EQ(format.id, expected_id++) << "one contiguous range";
        EXPECT_GE(format.id, MESSAGE_ID_COUNT) << "apart from the firmware's ids";
        const std::string text = format.text;
        // The name runs to the first space; a format without parameters would give the whole text,
        // since substr accepts npos as the length.
        const std::string name = text.substr(0, text.find(' '));
        EXPECT_TRUE(names.insert(name).second);
        EXPECT_EQ(compact_names.count(name), 0u);
        const MessageDescriptor* descriptor = find_message_descriptor(format.id);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->id, format.id);
        MessageDictionary::ParamList params = MessageDictionary::split_params(text);
        // This has to stop the test on a mismatch, because the loop below uses the index of the
        // text's parameters to read the descriptor's types.
        ASSERT_EQ(params.size(), descriptor->param_count);
        EXPECT_EQ(params[0].first, "id") << "every one addresses an object";
        for (size_t i = 0; i < params.size(); ++i)
            EXPECT_EQ(lookup_param_type(params[i].second), descriptor->param_types[i]) << i;
        // Addresses are compared: the lookup has to return the table's own entry and not merely
        // one with equal content.
        EXPECT_EQ(find_message_format(format.id), &format);
    }
    // The ids directly before and after the range must find nothing, which catches a lookup that
    // is off by one at either end.
    EXPECT_EQ(find_message_descriptor(OWN_MESSAGE_FIRST_ID - 1), nullptr);
    EXPECT_EQ(find_message_descriptor(OWN_MESSAGE_FIRST_ID + static_cast<int>(OWN_MESSAGE_COUNT)), nullptr);

    // The constructor checks the tables and prints what disagrees, so the capture has to start
    // before the dictionary is built.
    testing::internal::CaptureStdout();
    MessageDictionary dictionary;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the consistency check finds nothing";
    // Fixed numbers catch what the loop above cannot: a message inserted in the middle of the
    // table keeps the range contiguous but renumbers everything after it.
    const struct {
        const char* name;
        int id;
        MessageDirection direction;
    } named[] = {
        {"spi_send", 104, MessageDirection::HostToMcu},
        {"spi_transfer_response", 106, MessageDirection::McuToHost},
        {"i2c_read_response", 111, MessageDirection::McuToHost},
        {"counter_state", 115, MessageDirection::McuToHost},
        {"query_counter", 114, MessageDirection::HostToMcu},
    };
    for (const auto& n : named) {
        EXPECT_EQ(dictionary.id_of_name(n.name), n.id) << n.name;
        EXPECT_EQ(dictionary.direction_of(n.id), n.direction) << n.name;
    }
}

// The text carries the name and the plain parameters, and byte_strings fill the byte string
// parameters in the order of the format. For a refused command the expected bytes are empty.
struct PartsCase {
    const char* text;
    std::vector<std::string> byte_strings;
    EncodeStatus status;
    Bytes bytes;
};

TEST(OwnMessages, ByteStringsGivenApartFromTheText)
{
    MessageDictionary dictionary;
    // The encoded form is message id, then the parameters in format order, each byte string behind
    // its length: "ab" for object 3 gives 104, 3, 2, 'a', 'b'. In i2c_read the byte string belongs
    // between id and read_len, so its length 1 and 0x0F come before the 6. A pull_up of -1 takes
    // the single byte 0x7F. Wrong names and wrong order are reported as ParamCountMismatch too. A
    // string of 60 bytes is already too long, although its length would fit into one byte.
    const PartsCase cases[] = {
        {"spi_send id=3", {"ab"}, EncodeStatus::Ok, {104, 3, 2, 'a', 'b'}},
        // Bytes that would read as parameter text stay bytes.
        {"spi_send id=3", {" x=1 id=9"}, EncodeStatus::Ok, {104, 3, 9, ' ', 'x', '=', '1', ' ', 'i', 'd', '=', '9'}},
        {"spi_send id=3", {std::string("\0\x7e", 2)}, EncodeStatus::Ok, {104, 3, 2, 0x00, 0x7E}},
        {"spi_send id=3", {""}, EncodeStatus::Ok, {104, 3, 0}},
        {"i2c_read id=2 read_len=6", {"\x0f"}, EncodeStatus::Ok, {110, 2, 1, 0x0F, 6}},
        {"i2c_modify_bits id=1", {"r", "cs"}, EncodeStatus::Ok, {112, 1, 1, 'r', 2, 'c', 's'}},
        {"config_counter id=0 pin=PA1 pull_up=-1", {}, EncodeStatus::Ok, {113, 0, 1, 0x7F}},
        // What does not match the format is not sent.
        {"spi_send id=3", {}, EncodeStatus::ParamCountMismatch, {}},
        {"spi_send id=3", {"a", "b"}, EncodeStatus::ParamCountMismatch, {}},
        {"spi_send id=3 data=ab", {"ab"}, EncodeStatus::ParamCountMismatch, {}},
        {"spi_send oid=3", {"ab"}, EncodeStatus::ParamCountMismatch, {}},
        {"i2c_read read_len=6 id=2", {"r"}, EncodeStatus::ParamCountMismatch, {}},
        {"spi_send", {"ab"}, EncodeStatus::ParamCountMismatch, {}},
        {"spi_flash id=3", {"ab"}, EncodeStatus::UnknownMessage, {}},
        {"spi_send id=3", {std::string(256, 'x')}, EncodeStatus::TooLong, {}},
        {"spi_send id=3", {std::string(60, 'x')}, EncodeStatus::TooLong, {}},
    };
    for (const PartsCase& c : cases) {
        SCOPED_TRACE(c.text);
        EncodedCommand encoded = dictionary.encode_command_parts(c.text, c.byte_strings);
        EXPECT_EQ(encoded.status, c.status) << encoded.error_text();
        EXPECT_EQ(encoded.bytes, c.bytes);
    }
}

TEST(OwnMessages, RepliesAndReportsDecodeUnderTheirNames)
{
    MessageDictionary dictionary;
    // Bytes come back as they are after "response=", even a space or an equals sign. Clocks travel
    // as unsigned 32-bit values: 4000000000, above the signed maximum, survives, while 4294967296
    // is 2 to the power of 32 and arrives as 0.
    const struct {
        McuCommand sent;
        const char* text;  // as the receiver writes it back
    } cases[] = {
        {McuCommand("spi_transfer_response id=4", {"\x01 ="}), "spi_transfer_response id=4 response=\x01 ="},
        {McuCommand("i2c_read_response id=1", {"xy"}), "i2c_read_response id=1 response=xy"},
        {McuCommand("counter_state id=2 next_clock=4000000000 count=7 count_clock=5"),
         "counter_state id=2 next_clock=4000000000 count=7 count_clock=5"},
        {McuCommand("query_counter id=2 clock=4294967296 poll_ticks=300000 sample_ticks=200000000"),
         "query_counter id=2 clock=0 poll_ticks=300000 sample_ticks=200000000"},
    };
    for (const auto& c : cases) {
        EncodedCommand encoded = encode_mcu_command(dictionary, c.sent);
        // Encoding must have succeeded before the bytes are decoded, and the size check below
        // guards the access to the first message.
        ASSERT_TRUE(encoded.ok()) << c.sent.describe() << ": " << encoded.error_text();
        std::vector<ParseResult> messages;
        ASSERT_EQ(dictionary.decode_payload(encoded.bytes.data(), encoded.bytes.size(), messages), DecodeStatus::Ok);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(dictionary.format_command_text(messages[0]), c.text);
    }
}

TEST(OwnMessages, DescribedWithTheirBytesInHexadecimal)
{
    // The explicit length 4 keeps the leading zero byte, at which a plain literal would end. The
    // space is data (20) and also ends the escape: without it, the a would be read as a further
    // hexadecimal digit of \xff. An empty byte string is shown as <>, so the place of the others
    // stays visible.
    EXPECT_EQ(McuCommand("spi_send id=3", {std::string("\x00\xff a", 4)}).describe(), "spi_send id=3 <00ff2061>");
    EXPECT_EQ(McuCommand("i2c_modify_bits id=1", {"", "\x0f\x30"}).describe(), "i2c_modify_bits id=1 <> <0f30>");
    EXPECT_EQ(McuCommand("62 id=1 2=0").describe(), "62 id=1 2=0");
}

} // namespace
