/*
 * Turns a command into message bytes and puts them on a serial link, either queued at once or sent
 * with a wait for a named reply. Both ways encode first, so a command that cannot be encoded
 * throws before the link is given anything.
 */
#include "mcu/mcu_command.h"

#include "mcu/serial_link.h"

std::string McuCommand::describe() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text_out = text;
    for (const std::string& bytes : byte_strings) {
        text_out += " <";
        // The unsigned type keeps the index in range: where char is signed, a byte from 0x80 up
        // would shift to a negative index. Byte 0x3f gives "3f".
        for (unsigned char byte : bytes) {
            text_out += digits[byte >> 4];
            text_out += digits[byte & 0x0F];
        }
        text_out += ">";
    }
    return text_out;
}

EncodedCommand encode_mcu_command(const MessageDictionary& dictionary, const McuCommand& command)
{
    // The list is tested, not its contents: a single empty byte string still takes the second
    // path.
    if (command.byte_strings.empty())
        return dictionary.encode_command_checked(command.text);
    return dictionary.encode_command_parts(command.text, command.byte_strings);
}

namespace {

std::vector<uint8_t> encoded_or_throw(SerialLink& link, const McuCommand& command)
{
    EncodedCommand encoded = encode_mcu_command(link.dictionary(), command);
    if (!encoded.ok())
        throw McuCommandError(encoded.error_text() + " (" + command.describe() + ")");
    return encoded.bytes;
}

} // namespace

void send_mcu_command(SerialLink& link, const McuCommand& command, uint64_t earliest_clock,
                      uint64_t required_clock, commandqueue* queue)
{
    std::vector<uint8_t> bytes = encoded_or_throw(link, command);
    link.send_raw(bytes.data(), static_cast<int>(bytes.size()), earliest_clock, required_clock, queue);
}

ParseResult send_mcu_command_and_wait(SerialLink& link, const McuCommand& command,
                                      const std::string& response_name, commandqueue* queue, int object_id,
                                      const std::string& who)
{
    std::vector<uint8_t> bytes = encoded_or_throw(link, command);
    if (!link.is_open())
        throw McuCommandError(who + ": \"" + command.describe() + "\" not sent: the link is not open");
    try {
        // Built inside the try, so that a SerialLinkError from the constructor is translated as
        // well as one from the wait.
        SerialRetryCommand retry(link, response_name, object_id);
        return retry.wait_reply(bytes, command.describe(), queue, 0, 0);
    } catch (const SerialLinkError& error) {
        throw McuCommandError(who + ": " + error.what());
    }
}
