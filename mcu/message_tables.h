// The compiled-in description of the MCU protocol, shared by the host's
// message dictionary and the firmware simulator: the compact message formats,
// the descriptor of every message id the firmware knows, and the MCU pin names.
// Nothing here is learnt from the MCU; the tables are constant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Parameter type codes of the descriptor table, with their format specifiers.
enum ParamType : uint8_t {
    PARAM_U32 = 0,     // "%u"
    PARAM_I32 = 1,     // "%i"
    PARAM_U16 = 2,     // "%hu"
    PARAM_I16 = 3,     // "%hi"
    PARAM_BYTE = 4,    // "%c" (object ids, among others)
    PARAM_TEXT = 5,    // "%s"
    PARAM_BUFFER = 6,  // "%.*s"
    PARAM_BLOB = 7,    // "%*s"
    PARAM_UNKNOWN = 20,
};

// Type code of a specifier text; PARAM_UNKNOWN (20) for any other text.
int lookup_param_type(const std::string& specifier);
inline bool param_type_is_integer(int code) { return code >= PARAM_U32 && code <= PARAM_BYTE; }
inline bool param_type_is_bytes(int code) { return code >= PARAM_TEXT && code <= PARAM_BLOB; }

// Who sends a message of the compact format set.
enum class MessageDirection : uint8_t {
    HostToMcu,
    McuToHost,
};

struct MessageFormat {
    int id;
    const char* text;  // "63 id=%c 2=%u 3=%u"; a format without parameters ends in one blank
    MessageDirection direction;
};

constexpr size_t MESSAGE_FORMAT_COUNT = 47;
extern const std::array<MessageFormat, MESSAGE_FORMAT_COUNT> message_formats;

// One message of the firmware, indexed by its id.
struct MessageDescriptor {
    uint8_t id;
    uint8_t size;         // largest block that carries it (64 when open or sent by the host)
    uint8_t param_count;  // 0 to 8
    std::array<uint8_t, 8> param_types;
};

constexpr int MESSAGE_ID_COUNT = 92;  // ids 0 .. 91
extern const std::array<MessageDescriptor, MESSAGE_ID_COUNT> message_descriptors;

// This system's own messages: the named commands and reports of the SPI and
// I2C devices, of the pulse counter and of the accelerometer, which the firmware's compact set does
// not hold. They have ids of a range of their own, apart from the firmware's
// 0 .. 91, a format each (the first word is the message name, "spi_send")
// and a descriptor like every other message. The id byte of a message is the
// id itself, here as for the compact set.
constexpr int OWN_MESSAGE_FIRST_ID = 100;
constexpr size_t OWN_MESSAGE_COUNT = 20;  // ids 100 .. 119
extern const std::array<MessageFormat, OWN_MESSAGE_COUNT> own_message_formats;
extern const std::array<MessageDescriptor, OWN_MESSAGE_COUNT> own_message_descriptors;

// Descriptor of an id, or null outside 0 .. 91 and the own range.
const MessageDescriptor* find_message_descriptor(int id);
// Format of an id (compact or own), or null when the host has no format for it.
const MessageFormat* find_message_format(int id);

// MCU pin names: port letter and number of pins (0 .. count - 1) of each port,
// the port index being the position in this table; plus one internal channel.
struct PinPort {
    char letter;
    int pin_count;
};

constexpr size_t PIN_PORT_COUNT = 8;
extern const std::array<PinPort, PIN_PORT_COUNT> pin_ports;
constexpr const char* ADC_TEMPERATURE_PIN_NAME = "ADC_TEMPERATURE";
constexpr int ADC_TEMPERATURE_PIN = 254;
constexpr int DEFAULT_PORT_STRIDE = 32;

// Enters every pin name with its number: port index * port stride + pin.
void fill_pin_name_map(std::map<std::string, int>& pins, int port_stride);
