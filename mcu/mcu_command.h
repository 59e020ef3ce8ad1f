// An MCU command whose byte strings travel apart from its text, so that data
// bytes (a blank, an "=", any byte) can never be read as parameter text. The
// bus devices build their commands this way; a command without byte strings
// is an ordinary command text.
#pragma once

#include "mcu/message_dictionary.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class SerialLink;
struct commandqueue;
struct ParseResult;

struct McuCommand {
    std::string text;                       // message name and number parameters ("spi_send id=3")
    std::vector<std::string> byte_strings;  // the byte-string parameters, in format order

    McuCommand() = default;
    McuCommand(std::string command_text, std::vector<std::string> bytes = {})
        : text(std::move(command_text)), byte_strings(std::move(bytes))
    {
    }

    // The text with every byte string added in hexadecimal ("spi_send id=3
    // data=<0a3f>"), for log lines, errors and the configuration checksum.
    // Without byte strings, the text itself.
    std::string describe() const;
};

// A command an MCU object refuses to send, or that cannot be encoded, or whose
// reply did not come: the text says which object, which MCU and why.
class McuCommandError : public std::runtime_error {
public:
    explicit McuCommandError(const std::string& text) : std::runtime_error(text) {}
};

// The command's message bytes (encode_command_checked for a plain text,
// encode_command_parts with byte strings).
EncodedCommand encode_mcu_command(const MessageDictionary& dictionary, const McuCommand& command);

// Encodes and queues the command on the link; throws McuCommandError when it
// cannot be encoded. Nothing is queued while the link is closed.
void send_mcu_command(SerialLink& link, const McuCommand& command, uint64_t earliest_clock,
                      uint64_t required_clock, commandqueue* queue);

// Sends the command until the reply `response_name` for `object_id` arrives
// and returns it. The wait is bounded by the link's reply timeout; a command
// that cannot be encoded, a closed or stopped link and a missing reply throw
// McuCommandError naming `who` (the object and its MCU).
ParseResult send_mcu_command_and_wait(SerialLink& link, const McuCommand& command,
                                      const std::string& response_name, commandqueue* queue, int object_id,
                                      const std::string& who);
