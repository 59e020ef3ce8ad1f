// The compiled-in MCU message dictionary of one link: turns MCU command texts
// into message bytes, received messages into ParseResult records, and MCU pin
// names into pin numbers. Built once, then only read, so any thread may use it
// without a lock.
#pragma once

#include "mcu/link/wire_codec.h"
#include "mcu/message_tables.h"
#include "mcu/parse_result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class EncodeStatus {
    Ok,
    UnknownMessage,      // the first word names none of the dictionary's messages
    ParamCountMismatch,  // the values cannot be paired with the format's parameters
    TooLong,             // a byte string over 255 bytes, or a message over what a block carries
};

struct EncodedCommand {
    EncodeStatus status = EncodeStatus::Ok;
    std::string message_name;    // first word of the text
    std::vector<uint8_t> bytes;  // empty unless status is Ok
    bool ok() const { return status == EncodeStatus::Ok; }
    // Why nothing is sent, for the sender's log; empty when ok.
    std::string error_text() const;
};

enum class DecodeStatus {
    Ok,
    UnknownId,  // no format for the message id
    Truncated,  // the bytes end before the message's last parameter
};

class MessageDictionary {
public:
    using ParamList = std::vector<std::pair<std::string, std::string>>;  // (name, specifier)

    explicit MessageDictionary(int port_stride = DEFAULT_PORT_STRIDE);
    MessageDictionary(const MessageDictionary&) = delete;
    MessageDictionary& operator=(const MessageDictionary&) = delete;

    // Command text -> message bytes; empty when the text cannot be encoded.
    std::vector<uint8_t> encode_command(const std::string& text) const;
    // The same, with the reason when nothing can be sent.
    EncodedCommand encode_command_checked(const std::string& text) const;
    // Encodes a command whose byte strings travel apart from its text: the
    // text holds the message name and its number parameters, each written
    // "name=value" in format order and named as the format names them
    // ("i2c_read id=3 read_len=2"); byte_strings holds the values of the
    // byte-string parameters in format order. No byte of a byte string is read
    // as text, so blanks, "=" or any other byte reach the MCU as they are. A
    // name, count or order that does not match the format is a mismatch.
    EncodedCommand encode_command_parts(const std::string& text, const std::vector<std::string>& byte_strings) const;

    // Decodes the first message of a received block (header of 2 bytes, the
    // payload, then 3 trailer bytes; block_length counts them all). Never reads
    // past the payload. A message that cannot be decoded is counted and the
    // first such is logged; out then holds no name.
    DecodeStatus decode_message(const uint8_t* block, size_t block_length, ParseResult& out) const;
    // Decodes the message at position of a payload of length bytes and moves
    // position past it; position stays when the status is not Ok. Nothing is
    // counted or logged.
    DecodeStatus decode_next(const uint8_t* payload, size_t length, size_t& position, ParseResult& out) const;
    // Decodes every message of a payload in order (a host block may carry
    // several); stops at the first that fails, counts and logs it like
    // decode_message, and returns its status.
    DecodeStatus decode_payload(const uint8_t* payload, size_t length, std::vector<ParseResult>& out) const;
    // Received messages dropped because they could not be decoded.
    uint64_t rejected_message_count() const { return rejected_messages_.load(); }

    // The command text of a decoded message, parameters in format order:
    // unsigned types as unsigned decimal, signed types as signed decimal, byte
    // strings as their bytes. Empty for a result without a known name.
    std::string format_command_text(const ParseResult& message) const;

    // Lookups; none of them changes the dictionary.
    const std::string* format_of(int id) const;
    std::optional<int> id_of_format(const std::string& format) const;  // "05" for the format "05 "
    std::optional<int> id_of_name(const std::string& name) const;
    std::optional<MessageDirection> direction_of(int id) const;
    // Pin number of a pin name; nullopt for a name outside the table.
    std::optional<int> find_pin_number(const std::string& name) const;
    // Pin number of a pin name, 0 (the number of "PA0") for any other text.
    int pin_number(const std::string& name) const;

    int port_stride() const { return port_stride_; }
    const std::map<int, std::string>& id_formats() const { return id_formats_; }
    const std::map<std::string, int>& format_ids() const { return format_ids_; }
    const std::map<std::string, int>& name_ids() const { return name_ids_; }
    const std::map<std::string, int>& pin_numbers() const { return pin_numbers_; }

    // Format split into (name, specifier) pairs; words without "=" are skipped.
    static ParamList split_params(const std::string& format);

private:
    struct ParamSpec {
        std::string name;
        int type;
    };

    void fill_pin_numbers(std::map<std::string, int>& pins) const;
    void fill_name_ids();
    void fill_format_ids();
    void fill_id_formats();  // also runs the consistency check

    uint32_t value_to_number(const std::string& value) const;
    // Emits the id and the values, paired in format order, into result.
    void encode_values(int id, const std::vector<std::pair<std::string, std::string>>& pairs,
                       EncodedCommand& result) const;
    void note_rejected(DecodeStatus status, const uint8_t* payload, size_t length) const;

    int port_stride_;
    std::map<int, std::string> id_formats_;
    std::map<std::string, int> format_ids_;
    std::map<std::string, int> name_ids_;
    std::map<std::string, int> pin_numbers_;
    std::map<int, std::vector<ParamSpec>> id_params_;  // parameters of each format, in order

    mutable std::atomic<uint64_t> rejected_messages_{0};
    mutable std::atomic<bool> rejection_logged_{false};
};

// The configuration error for a pin description whose pin name is not an MCU
// pin: names the section, the option and the text.
std::string unknown_pin_error(const std::string& section, const std::string& option, const std::string& text);

// Diagnostic print of a received chunk that was rejected: the message name
// (or id) and its bytes in hexadecimal, on standard output.
void dump_message_hex(const uint8_t* bytes, int count, int id);
