/*
 * Checks how a MessageDictionary turns received bytes into named parameters. decode_message takes
 * a framed block and decodes its first message, decode_next reads one message from a bare payload
 * at a moving position, and decode_payload repeats that until the payload ends or a message fails.
 * Failures of the block and payload calls add to a counter in the dictionary, while a failed
 * decode_next leaves it alone. The encoder supplies payloads for the round trips, and
 * format_command_text turns results back into text.
 */
#include "mcu/message_dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Ints = std::map<std::string, int32_t>;
using FieldStrings = std::map<std::string, std::string>;

// A block as the link hands it over: length, sequence, payload, CRC, sync.
// The CRC bytes are left non-zero so that reading them would show.
Bytes make_reply_block(const Bytes& payload)
{
    Bytes block;
    // The length byte counts the whole block: five framing bytes plus the payload, so a two-byte
    // payload gives 7.
    block.push_back(static_cast<uint8_t>(payload.size() + 5));
    block.push_back(0x11);
    for (uint8_t byte : payload)
        block.push_back(byte);
    // With the payload {0x47}, a decoder that ran on into the CRC would take 0x01 as the missing
    // value and report Ok instead of Truncated.
    for (uint8_t byte : {0x01, 0x02, 0x7E})
        block.push_back(byte);
    return block;
}

// Decodes from a heap copy of exactly the block's size, so that any read past
// its end is caught by the address sanitizer.
DecodeStatus decode_exact(const MessageDictionary& dictionary, const Bytes& block, ParseResult& out)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[block.size() ? block.size() : 1]);
    std::copy(block.begin(), block.end(), copy.get());
    return dictionary.decode_message(copy.get(), block.size(), out);
}

// The test framework builds a new fixture for each test, so the rejection counter starts at zero
// every time.
class MessageDecode : public testing::Test {
protected:
    MessageDictionary dictionary;
};

TEST_F(MessageDecode, ReceivedBlocksToParseResults)
{
    // The first payload byte is the id, 0x47 being 71, and the values follow in format order. In
    // 0x81 0x00 the first byte adds 1 shifted by seven bits, giving 128. In 0x88 0x80 0x80 0x80
    // 0x00 the leading 8 is shifted by 28 bits, which sets just the top bit and reads as
    // INT32_MIN.
    const struct {
        Bytes payload;
        const char* name;
        Ints ints;
        FieldStrings strings;
    } cases[] = {
        {{0x47, 0x81, 0x80, 0x00}, "71", {{"1", 16384}}, {}},
        {{0x47, 0x7F}, "71", {{"1", -1}}, {}},  // all 32 bits set
        {{0x47, 0x88, 0x80, 0x80, 0x80, 0x00}, "71", {{"1", INT32_MIN}}, {}},
        {{0x44, 0x05, 0x03}, "68", {{"tick", 5}, {"sid", 3}}, {}},
        {{0x43, 0x81, 0x00, 0x02}, "67", {{"sid", 128}, {"args", 2}}, {}},
        {{0x4B, 0x01, 0x7D}, "75", {{"id", 1}, {"2", -3}}, {}},
        {{0x4D, 0x0C, 0x01, 0x00, 0x81, 0x00}, "77", {{"id", 12}, {"2", 1}, {"3", 0}, {"4", 128}}, {}},
        {{0x42}, "66", {}, {}},
        // The firmware's answer to a driver UART transfer.
        {{0x56, 0x02, 0x03, 'a', 0x00, 0xFF}, "86", {{"id", 2}}, {{"2", std::string("a\0\xFF", 3)}}},
        {{0x56, 0x02, 0x00}, "86", {{"id", 2}}, {{"2", ""}}},
        // Only the first message of a block is decoded.
        {{0x47, 0x05, 0x47, 0x06}, "71", {{"1", 5}}, {}},
    };
    for (const auto& c : cases) {
        ParseResult result;
        // The map comparison below fails if a leftover entry survives, so decoding has to clear a
        // reused result.
        result.int_params["stale"] = 1;
        ASSERT_EQ(decode_exact(dictionary, make_reply_block(c.payload), result), DecodeStatus::Ok) << c.name;
        EXPECT_EQ(result.name, c.name);
        EXPECT_EQ(result.int_params, c.ints) << c.name;
        EXPECT_EQ(result.string_params, c.strings) << c.name;
    }
    EXPECT_EQ(dictionary.rejected_message_count(), 0u);
}

TEST_F(MessageDecode, UndecodableMessagesAreDroppedCountedAndLoggedOnce)
{
    // UnknownId means the id was read but has no format; Truncated means the bytes ran out, even
    // before an id could be read, as with an empty payload.
    const struct {
        Bytes block;
        DecodeStatus status;
    } cases[] = {
        {make_reply_block({0x00, 0x01}), DecodeStatus::UnknownId},  // id known to the firmware, no format
        {make_reply_block({0x5F}), DecodeStatus::UnknownId},
        {make_reply_block({0x81, 0x00}), DecodeStatus::UnknownId},
        {make_reply_block({0x47, 0x81}), DecodeStatus::Truncated},  // integer cut off before the CRC
        {make_reply_block({0x47}), DecodeStatus::Truncated},
        {make_reply_block({0x4D, 0x01, 0x01, 0x02}), DecodeStatus::Truncated},
        {make_reply_block({0x56, 0x02, 0x05, 'a'}), DecodeStatus::Truncated},  // byte string longer than the block
        {make_reply_block({}), DecodeStatus::Truncated},
        {Bytes{0x06, 0x11, 0x47}, DecodeStatus::Truncated},  // shorter than its framing
        {Bytes{}, DecodeStatus::Truncated},
    };
    // One capture spans the whole loop, so the single log line is checked across every failure and
    // both kinds of status.
    testing::internal::CaptureStderr();
    uint64_t count = 0;
    for (const auto& c : cases) {
        ParseResult result;
        EXPECT_EQ(decode_exact(dictionary, c.block, result), c.status) << count;
        EXPECT_EQ(result.name, "");
        EXPECT_TRUE(result.int_params.empty());
        EXPECT_EQ(dictionary.rejected_message_count(), ++count);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("dropped a received message"), std::string::npos);
    // Equal first and last positions mean exactly one occurrence; the check above rules out that
    // both are npos.
    EXPECT_EQ(log.find("dropped a received message"), log.rfind("dropped a received message"));
}

TEST_F(MessageDecode, DecodeNextMovesOnlyPastADecodedMessage)
{
    // The second message, 0x4B 0x01, has its id parameter but lacks the value for "2". The
    // position therefore stays at 2, the start of that message, and the result still holds the
    // first one.
    const Bytes payload = {0x47, 0x05, 0x4B, 0x01};
    size_t position = 0;
    ParseResult result;
    ASSERT_EQ(dictionary.decode_next(payload.data(), payload.size(), position, result), DecodeStatus::Ok);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(dictionary.decode_next(payload.data(), payload.size(), position, result), DecodeStatus::Truncated);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(result.name, "71");
    EXPECT_EQ(dictionary.rejected_message_count(), 0u);
}

TEST_F(MessageDecode, PayloadOfSeveralHostMessages)
{
    // Messages are joined without separators; the decoder knows where one ends only from the
    // parameters its format lists. "40" has none and takes a single byte.
    Bytes payload;
    for (const char* text : {"63 id=5 2=1234567 3=1", "40", "17 id=2 2=100 3=7 4=-3"}) {
        Bytes message = dictionary.encode_command(text);
        payload.insert(payload.end(), message.begin(), message.end());
    }
    std::vector<ParseResult> messages;
    ASSERT_EQ(dictionary.decode_payload(payload.data(), payload.size(), messages), DecodeStatus::Ok);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].int_params, (Ints{{"id", 5}, {"2", 1234567}, {"3", 1}}));
    EXPECT_EQ(messages[1].name, "40");
    EXPECT_EQ(messages[2].int_params.at("4"), -3);

    // The three messages before it stay in the output, and the failure counts as one rejection.
    payload.push_back(0x00);  // an id without a format ends the run
    messages.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dictionary.decode_payload(payload.data(), payload.size(), messages), DecodeStatus::UnknownId);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(dictionary.rejected_message_count(), 1u);
}

// What a simulator needs: every message decodes back into the text that was
// encoded, with the same tables.
TEST_F(MessageDecode, EveryFormatRoundTripsThroughItsText)
{
    // The values probe each specifier: 4000000000 is above INT32_MAX, so it is stored as
    // -294967296 and comes back right only if the text is written as unsigned. "a b" checks that a
    // blank inside a byte string survives pairing.
    const std::map<std::string, std::string> sample = {
        {"%u", "4000000000"}, {"%i", "-5"}, {"%hu", "65535"}, {"%hi", "-3"}, {"%c", "200"}, {"%*s", "a b"},
    };
    for (const MessageFormat& format : message_formats) {
        // Only the two-digit name is kept; the trailing blank of a format such as "40 " would make
        // the encoder refuse the text.
        std::string text = std::string(format.text).substr(0, 2);
        // at() throws for a specifier without a sample, so a format with a new specifier fails
        // here instead of going untested.
        for (const auto& param : MessageDictionary::split_params(format.text))
            text += " " + param.first + "=" + sample.at(param.second);
        std::vector<ParseResult> messages;
        Bytes bytes = dictionary.encode_command(text);
        ASSERT_FALSE(bytes.empty()) << text;
        ASSERT_EQ(dictionary.decode_payload(bytes.data(), bytes.size(), messages), DecodeStatus::Ok) << text;
        ASSERT_EQ(messages.size(), 1u) << text;
        EXPECT_EQ(dictionary.format_command_text(messages[0]), text);
    }
}

TEST_F(MessageDecode, FormatCommandTextOfUnknownNameIsEmpty)
{
    ParseResult result;
    result.name = "config_buttons";
    EXPECT_EQ(dictionary.format_command_text(result), "");
    EXPECT_EQ(dictionary.format_command_text(ParseResult()), "");
}

TEST(DumpMessageHex, NameOrIdThenBytes)
{
    // Bytes print as lower-case hex without a leading zero, each followed by a blank, so 0x0A
    // shows as "a ".
    const Bytes bytes = {0x47, 0x81, 0x0A};
    const struct {
        int id;
        const char* printed;
    } cases[] = {
        {71, "71 :  47 81 a \n"},
        {0, "0 :  47 81 a \n"},
        {120, "120 :  47 81 a \n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        dump_message_hex(bytes.data(), static_cast<int>(bytes.size()), c.id);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

} // namespace
