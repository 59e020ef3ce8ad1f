/*
 * Turns command texts into message bytes and received bytes into named parameters, both driven by
 * the constant message tables. The constructor fills the lookup maps once, and afterwards the
 * const methods only read them; the rejection counter and its log flag are atomics because they
 * still change. Encoding looks up the first word's id, pairs the remaining words with the format's
 * parameter names and writes each value by the descriptor's type code. Decoding takes the id byte,
 * then reads the parameters in format order through decode_next, which both decode_message and
 * decode_payload call and whose failures they count.
 */
#include "mcu/message_dictionary.h"

#include "host/config_error.h"
#include "platform/log.h"
#include "mcu/command_text.h"

#include <cstdio>

namespace {

// Text without a blank comes back whole, because substr accepts npos as its length; "05 " gives
// "05".
std::string first_word(const std::string& text)
{
    return text.substr(0, text.find(' '));
}

// A lookup that never inserts into the (shared, read-only) map.
std::optional<int> find_value(const std::map<std::string, int>& map, const std::string& key)
{
    auto found = map.find(key);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

} // namespace

std::string EncodedCommand::error_text() const
{
    switch (status) {
    case EncodeStatus::Ok:
        return "";
    case EncodeStatus::UnknownMessage:
        return "MCU message \"" + message_name + "\" has no id in the message dictionary; it is not sent";
    case EncodeStatus::ParamCountMismatch:
        return "MCU message \"" + message_name + "\" has values that do not match its format; it is not sent";
    case EncodeStatus::TooLong:
        return "MCU message \"" + message_name +
               "\" is longer than one block carries (or has a byte string over 255 bytes); it is not sent";
    }
    // Reached only with a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new status gets no text.
    return "";
}

// The stride must be stored before the pin map is filled, since every pin number is computed from
// it. The other fills read only the constant tables.
MessageDictionary::MessageDictionary(int port_stride) : port_stride_(port_stride)
{
    fill_pin_numbers(pin_numbers_);
    fill_name_ids();
    fill_format_ids();
    fill_id_formats();
}

void MessageDictionary::fill_pin_numbers(std::map<std::string, int>& pins) const
{
    fill_pin_name_map(pins, port_stride_);
}

// Keys are the first words, so "63 id=%c 2=%u 3=%u" is entered as "63". If two formats shared a
// first word, the later row would win.
void MessageDictionary::fill_name_ids()
{
    for (const MessageFormat& format : message_formats)
        name_ids_[first_word(format.text)] = format.id;
}

void MessageDictionary::fill_format_ids()
{
    for (const MessageFormat& format : message_formats) {
        std::string key = format.text;
        // Formats without parameters end in a blank, which is cut so that "05 " is found as "05".
        // The empty test keeps back() from being called on an empty string.
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        format_ids_[key] = format.id;
    }
}

void MessageDictionary::fill_id_formats()
{
    for (const MessageFormat& format : message_formats) {
        id_formats_[format.id] = format.text;
        // The subscript creates the entry even when the format has no parameters.
        // encode_command_checked and decode_next rely on that: without an empty list for "05 ",
        // the first would throw from at() and the second would report an unknown id.
        std::vector<ParamSpec>& params = id_params_[format.id];
        for (const auto& param : split_params(format.text))
            params.push_back({param.first, lookup_param_type(param.second)});
    }
    // The formats and the descriptors are written separately; say where they disagree.
    for (int id = 0; id < MESSAGE_ID_COUNT; ++id) {
        const MessageDescriptor& descriptor = message_descriptors[static_cast<size_t>(id)];
        // Encoding picks a descriptor by using the id as index, so each row has to stand at its
        // own id. A disagreement found in this loop is printed and construction goes on.
        if (descriptor.id != id) {
            std::printf("-gggg4---%d-----\n", id);
            continue;
        }
        auto format = id_formats_.find(id);
        // Not a disagreement: the descriptors cover 92 ids and the formats only 47 of them.
        if (format == id_formats_.end())
            continue;
        ParamList params = split_params(format->second);
        if (params.size() != descriptor.param_count) {
            std::printf("-gggg1---%d--size-%d-%d-----\n", id, static_cast<int>(params.size()),
                        descriptor.param_count);
            continue;
        }
        // The counts are equal here, so one index serves both lists. For id 41 the specifiers
        // "%c", "%*s", "%c" give the codes 4, 7, 4, which must match the row {C, BLOB, C}.
        for (int pos = static_cast<int>(params.size()) - 1; pos >= 0; --pos) {
            int code = descriptor.param_types[static_cast<size_t>(pos)];
            if (lookup_param_type(params[static_cast<size_t>(pos)].second) != code)
                std::printf("-gggg2--param_types-%d-%d--%d-----\n", id, pos, code);
        }
    }
}

MessageDictionary::ParamList MessageDictionary::split_params(const std::string& format)
{
    ParamList params;
    for (const std::string& word : split_command_words(format)) {
        // The split is at the first "=", so "3=%hu" becomes ("3", "%hu"). The message name has no
        // "=" and drops out, leaving the parameters in format order.
        size_t equals = word.find('=');
        if (equals != std::string::npos)
            params.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    }
    return params;
}

uint32_t MessageDictionary::value_to_number(const std::string& value) const
{
    // The whole text is read, so long, negative and hexadecimal values keep
    // their meaning; a 64-bit clock goes out as its low 32 bits.
    uint64_t number = parse_command_number(value);
    // A zero from any text but "0" is taken for a pin name. With a stride of 32, "PB3" is then 1 *
    // 32 + 3 = 35, and a name outside the pin table ends up as 0.
    if (number == 0 && value != "0")
        return static_cast<uint32_t>(pin_number(value));
    return static_cast<uint32_t>(number);
}

// An encoded message holds at least its id byte, so an empty result can only mean failure. Callers
// that need the reason use encode_command_checked.
std::vector<uint8_t> MessageDictionary::encode_command(const std::string& text) const
{
    return encode_command_checked(text).bytes;
}

EncodedCommand MessageDictionary::encode_command_checked(const std::string& text) const
{
    EncodedCommand result;
    std::vector<std::string> words = split_command_words(text);
    result.message_name = words[0];
    auto name = name_ids_.find(words[0]);
    if (name == name_ids_.end()) {
        result.status = EncodeStatus::UnknownMessage;
        return result;
    }
    const int id = name->second;
    // The index needs no range test: the ids in name_ids_ come from message_formats, where the
    // highest is 91.
    const MessageDescriptor& descriptor = message_descriptors[static_cast<size_t>(id)];
    std::vector<std::string> names;
    for (const ParamSpec& param : id_params_.at(id))
        names.push_back(param.name);
    std::vector<CommandPair> pairs = pair_command_values(words, names);
    // The loop below uses one index for the pairs and for param_types, so a list of values must
    // have exactly as many entries as the descriptor.
    if (!pairs.empty() && pairs.size() != descriptor.param_count) {
        std::printf("-gggg--%s--%d---%d----\n", words[0].c_str(), id, static_cast<int>(pairs.size()));
        result.status = EncodeStatus::ParamCountMismatch;
        return result;
    }
    // A message never outgrows one block: a longer one, or a byte string whose
    // length a single byte cannot count, is refused rather than sent cut.
    uint8_t message[WIRE_MESSAGE_MAX];
    size_t length = 0;
    message[length++] = static_cast<uint8_t>(id);
    bool fits = true;
    // The first value that does not fit ends the loop, so nothing is written after it. For "43
    // id=3 2=5" the row {C, U} makes both values integers, and the message is the id byte 43
    // followed by the encoded 3 and 5.
    for (size_t j = 0; j < pairs.size() && fits; ++j) {
        int code = descriptor.param_types[j];
        if (param_type_is_integer(code)) {
            // The parameter's declared width plays no part here: "%c", "%hu" and "%u" values all
            // take this path as full 32-bit numbers.
            fits = wire_put_int(message, sizeof message, &length,
                                static_cast<int32_t>(value_to_number(pairs[j].second)));
        } else if (param_type_is_bytes(code)) {
            const std::string& bytes = pairs[j].second;
            fits = wire_put_bytes(message, sizeof message, &length, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  bytes.size());
        } else {
            std::printf("-gggg--%s--%d----%d-----\n", words[0].c_str(), static_cast<int>(j), code);
        }
    }
    if (!fits) {
        result.status = EncodeStatus::TooLong;
        return result;
    }
    // Copied only once everything has fitted, which keeps bytes empty for every other status.
    result.bytes.assign(message, message + length);
    return result;
}

// Works on a local result and a local position, so a failure halfway through a message leaves the
// caller's out and position as they were.
DecodeStatus MessageDictionary::decode_next(const uint8_t* payload, size_t length, size_t& position,
                                            ParseResult& out) const
{
    if (position >= length)
        return DecodeStatus::Truncated;
    // The id is one plain byte, not a variable-length integer, so the parameters start at the very
    // next byte.
    auto params = id_params_.find(payload[position]);
    if (params == id_params_.end())
        return DecodeStatus::UnknownId;
    ParseResult result;
    // This at() cannot throw, because fill_id_formats enters every id in both maps.
    result.name = first_word(id_formats_.at(params->first));
    size_t pos = position + 1;
    for (const ParamSpec& param : params->second) {
        if (param_type_is_integer(param.type)) {
            int32_t value = 0;
            if (!wire_get_int(payload, length, &pos, &value))
                return DecodeStatus::Truncated;
            // Values are held as signed, so an unsigned 4294967295 is stored as -1.
            // format_command_text casts it back by the parameter's type.
            result.int_params[param.name] = value;
        } else if (param_type_is_bytes(param.type)) {
            const uint8_t* bytes = nullptr;
            size_t count = 0;
            if (!wire_get_bytes(payload, length, &pos, &bytes, &count))
                return DecodeStatus::Truncated;
            // Built from pointer and count, so zero bytes inside the string are kept.
            result.string_params[param.name] = std::string(reinterpret_cast<const char*>(bytes), count);
        }
    }
    out.name = std::move(result.name);
    out.int_params = std::move(result.int_params);
    out.string_params = std::move(result.string_params);
    position = pos;
    return DecodeStatus::Ok;
}

DecodeStatus MessageDictionary::decode_message(const uint8_t* block, size_t block_length, ParseResult& out) const
{
    // Cleared first so that a failed decode cannot leave the name of an earlier message behind.
    out = ParseResult();
    const size_t header = 2;
    const size_t trailer = 3;
    // The shortest block has 6 bytes: 2 of header, 1 id and 3 of trailer. The test also protects
    // the unsigned subtraction below, which would wrap to a huge length for a block of 4.
    if (block_length < header + trailer + 1) {
        note_rejected(DecodeStatus::Truncated, nullptr, 0);
        return DecodeStatus::Truncated;
    }
    size_t position = 0;
    const uint8_t* payload = block + header;
    const size_t length = block_length - header - trailer;
    DecodeStatus status = decode_next(payload, length, position, out);
    if (status != DecodeStatus::Ok)
        note_rejected(status, payload, length);
    return status;
}

DecodeStatus MessageDictionary::decode_payload(const uint8_t* payload, size_t length,
                                               std::vector<ParseResult>& out) const
{
    size_t position = 0;
    // Each success moves position by at least the id byte, so the loop ends. Messages are appended
    // to out, and those decoded before a failure stay there; an empty payload is Ok.
    while (position < length) {
        ParseResult message;
        DecodeStatus status = decode_next(payload, length, position, message);
        if (status != DecodeStatus::Ok) {
            // position has not moved, so it still points at the id byte of the failing message,
            // which is the id that gets logged.
            note_rejected(status, payload + position, length - position);
            return status;
        }
        out.push_back(std::move(message));
    }
    return DecodeStatus::Ok;
}

void MessageDictionary::note_rejected(DecodeStatus status, const uint8_t* payload, size_t length) const
{
    // Counted before the log test, so that rejections after the first still show in the count.
    rejected_messages_.fetch_add(1);
    // exchange sets the flag and returns its old value in one step, so of several threads failing
    // at once exactly one writes the log line.
    if (rejection_logged_.exchange(true))
        return;
    // A block too short to hold an id arrives here with length 0 and a null payload, and is logged
    // as id -1.
    const int id = length > 0 ? payload[0] : -1;
    LOG_ERROR("mcu", "dropped a received message that cannot be decoded (%s, id %d); later ones are only counted\n",
              status == DecodeStatus::UnknownId ? "no format for its id" : "message cut short", id);
}

std::string MessageDictionary::format_command_text(const ParseResult& message) const
{
    auto id = name_ids_.find(message.name);
    if (id == name_ids_.end())
        return "";
    std::string text = message.name;
    for (const ParamSpec& param : id_params_.at(id->second)) {
        std::string value;
        if (param_type_is_integer(param.type)) {
            auto found = message.int_params.find(param.name);
            // A parameter missing from the result is left out of the text rather than written with
            // a made-up value.
            if (found == message.int_params.end())
                continue;
            // Brings back the sign that decoding dropped: a stored -1 prints as "-1" for "%i" and
            // "%hi", but as "4294967295" for "%u".
            bool is_signed = param.type == PARAM_I32 || param.type == PARAM_I16;
            value = is_signed ? std::to_string(found->second)
                              : std::to_string(static_cast<uint32_t>(found->second));
        } else if (param_type_is_bytes(param.type)) {
            auto found = message.string_params.find(param.name);
            if (found == message.string_params.end())
                continue;
            value = found->second;
        } else {
            continue;
        }
        text += " " + param.name + "=" + value;
    }
    return text;
}

// The pointer refers into the map and stays valid for the dictionary's lifetime, since no entry
// changes after construction. The text keeps its trailing blank, as in "05 ".
const std::string* MessageDictionary::format_of(int id) const
{
    auto found = id_formats_.find(id);
    return found == id_formats_.end() ? nullptr : &found->second;
}

// The argument must come without trailing blanks, as the keys were stored that way; "05 " finds
// nothing.
std::optional<int> MessageDictionary::id_of_format(const std::string& format) const
{
    return find_value(format_ids_, format);
}

std::optional<int> MessageDictionary::id_of_name(const std::string& name) const
{
    return find_value(name_ids_, name);
}

std::optional<MessageDirection> MessageDictionary::direction_of(int id) const
{
    // Searches the tables instead of this object's maps, so ids of the own range from 100 up have
    // a direction too.
    const MessageFormat* format = find_message_format(id);
    if (format == nullptr)
        return std::nullopt;
    return format->direction;
}

std::optional<int> MessageDictionary::find_pin_number(const std::string& name) const
{
    return find_value(pin_numbers_, name);
}

int MessageDictionary::pin_number(const std::string& name) const
{
    return find_pin_number(name).value_or(0);
}

std::string unknown_pin_error(const std::string& section, const std::string& option, const std::string& text)
{
    return config_error_text(section, option, "names an unknown MCU pin \"" + text + "\"");
}

void dump_message_hex(const uint8_t* bytes, int count, int id)
{
    // Ids above 99 are printed as numbers even where a format exists, and so are smaller ids that
    // have none.
    const MessageFormat* format = id <= 99 ? find_message_format(id) : nullptr;
    if (format != nullptr)
        std::printf("%s :  ", first_word(format->text).c_str());
    else
        std::printf("%d :  ", id);
    for (int i = 0; i < count; ++i)
        std::printf("%x ", bytes[i]);
    std::printf("\n");
}
