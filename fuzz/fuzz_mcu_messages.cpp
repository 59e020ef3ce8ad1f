// Treats arbitrary bytes as what an MCU link receives: the block checker cuts
// them into blocks, and the message dictionary decodes each block's payload
// (and the whole input as one payload). Invariants: a block taken as valid
// frames back to the same bytes, and a decoded message encodes back to the
// bytes it came from (when its integers were written the one way an encoder
// writes them) and decodes again to the same values.
#include "fuzz/fuzz_root.h"
#include "mcu/link/block_frame.h"
#include "mcu/link/wire_codec.h"
#include "mcu/message_dictionary.h"
#include "mcu/message_tables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const MessageDictionary& dictionary()
{
    static MessageDictionary instance;
    return instance;
}

// True when every integer of the message at payload[start .. end) is written
// the one way an encoder writes it.
bool integers_shortest(const uint8_t* payload, size_t start, size_t end, const MessageDictionary::ParamList& params)
{
    size_t pos = start + 1;
    for (const auto& param : params) {
        int type = lookup_param_type(param.second);
        if (param_type_is_integer(type)) {
            size_t before = pos;
            int32_t value = 0;
            if (!wire_get_int(payload, end, &pos, &value))
                return false;
            // The wire also carries longer forms of a value (leading groups,
            // or bits above 32 that reading drops); an encoder writes one.
            uint8_t shortest[5];
            size_t length = 0;
            wire_put_int(shortest, sizeof shortest, &length, value);
            if (pos - before != length || std::memcmp(shortest, payload + before, length) != 0)
                return false;
        } else if (param_type_is_bytes(type)) {
            const uint8_t* bytes = nullptr;
            size_t count = 0;
            if (!wire_get_bytes(payload, end, &pos, &bytes, &count))
                return false;
        }
    }
    return true;
}

void check_message(const uint8_t* payload, size_t start, size_t end, const ParseResult& message)
{
    const MessageDictionary& dict = dictionary();
    const std::string* format = dict.format_of(payload[start]);
    FUZZ_CHECK(format != nullptr, "decoded a message of an unknown id");
    MessageDictionary::ParamList params = MessageDictionary::split_params(*format);
    std::string text = message.name;
    std::vector<std::string> byte_strings;
    for (const auto& param : params) {
        int type = lookup_param_type(param.second);
        if (param_type_is_integer(type)) {
            auto found = message.int_params.find(param.first);
            FUZZ_CHECK(found != message.int_params.end(), "decoded message lacks an integer parameter");
            text += " " + param.first + "=" + std::to_string(static_cast<uint32_t>(found->second));
        } else if (param_type_is_bytes(type)) {
            auto found = message.string_params.find(param.first);
            FUZZ_CHECK(found != message.string_params.end(), "decoded message lacks a byte-string parameter");
            byte_strings.push_back(found->second);
        }
    }
    EncodedCommand encoded = dict.encode_command_parts(text, byte_strings);
    FUZZ_CHECK(encoded.ok(), "a decoded message does not encode: " + encoded.error_text() + " (" + text + ")");
    if (integers_shortest(payload, start, end, params)) {
        FUZZ_CHECK(encoded.bytes == std::vector<uint8_t>(payload + start, payload + end),
                   "a decoded message re-encodes to other bytes: " + text);
    }
    size_t position = 0;
    ParseResult again;
    FUZZ_CHECK(dict.decode_next(encoded.bytes.data(), encoded.bytes.size(), position, again) == DecodeStatus::Ok,
               "a re-encoded message does not decode");
    FUZZ_CHECK(position == encoded.bytes.size(), "a re-encoded message decodes to a different length");
    FUZZ_CHECK(again.name == message.name && again.int_params == message.int_params &&
                   again.string_params == message.string_params,
               "a re-encoded message decodes to other values: " + text);
}

void check_payload(const uint8_t* payload, size_t length)
{
    size_t position = 0;
    while (position < length) {
        size_t start = position;
        ParseResult message;
        if (dictionary().decode_next(payload, length, position, message) != DecodeStatus::Ok) {
            FUZZ_CHECK(position == start, "a failed decode moved the position");
            break;
        }
        FUZZ_CHECK(position > start && position <= length, "decode moved outside the payload");
        // Only what fits one block can be sent, so only that must encode.
        if (position - start <= WIRE_MESSAGE_MAX)
            check_message(payload, start, position, message);
    }
    std::vector<ParseResult> all;
    dictionary().decode_payload(payload, length, all);
}

void check_block(const uint8_t* block, size_t length)
{
    FUZZ_CHECK(length >= BLOCK_MIN && length <= BLOCK_MAX, "a block of impossible length was taken");
    FUZZ_CHECK(block[0] == length && block[length - 1] == BLOCK_SYNC, "a block without its length or sync byte");
    uint8_t copy[BLOCK_MAX];
    size_t payload_length = length - BLOCK_MIN;
    std::memcpy(copy + BLOCK_HEADER, block + BLOCK_HEADER, payload_length);
    size_t framed = frame_block(copy, payload_length, block[1] & BLOCK_SEQ_MASK);
    FUZZ_CHECK(framed == length && std::memcmp(copy, block, length) == 0, "a valid block frames to other bytes");
    if (payload_length > 0) {
        ParseResult first;
        dictionary().decode_message(block, length, first);
    }
    check_payload(block + BLOCK_HEADER, payload_length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int resync = 0;
    size_t at = 0;
    while (at < size) {
        int result = linkmsg_check_block(&resync, data + at, size - at);
        if (result == 0)
            break;
        if (result > 0) {
            FUZZ_CHECK(static_cast<size_t>(result) <= size - at, "a block longer than the bytes received");
            check_block(data + at, static_cast<size_t>(result));
            at += static_cast<size_t>(result);
        } else {
            FUZZ_CHECK(static_cast<size_t>(-result) <= size - at, "discarded more bytes than received");
            at += static_cast<size_t>(-result);
        }
    }
    check_payload(data, size);
    return 0;
}
