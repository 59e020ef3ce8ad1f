/*
 * Holds the constant tables of messages and pin ports and the lookups over them. A message is
 * described twice, by a format text and by a descriptor, and the id ties the two together. Formats
 * are searched by id, so their rows may stand in any order; descriptors are indexed, so their rows
 * must follow the ids without a gap. lookup_param_type translates a format's specifiers into the
 * codes stored in the descriptors, which lets MessageDictionary compare both descriptions of the
 * compact set when it is built.
 */
#include "mcu/message_tables.h"

#include <initializer_list>

namespace {

// Short names let a descriptor row be read against its format: "17 id=%c 2=%u 3=%hu 4=%hi" is {C,
// U, HU, HI}. They are uint8_t to match the element type of the list msg takes.
constexpr uint8_t U = PARAM_U32;
constexpr uint8_t I = PARAM_I32;
constexpr uint8_t HU = PARAM_U16;
constexpr uint8_t HI = PARAM_I16;
constexpr uint8_t C = PARAM_BYTE;
constexpr uint8_t BUF = PARAM_BUFFER;
constexpr uint8_t BLOB = PARAM_BLOB;

// Given to rows without a size of their own, which are those the host sends and those with a byte
// string, whose length is not fixed.
constexpr uint8_t OPEN_SIZE = 64;

// Builds one descriptor row, taking the parameter count from the list so that the two cannot
// differ. A list may have at most 8 types, the capacity of param_types; the loop does not test
// this. Being constexpr, it lets the tables be initialised at compile time, so they are ready
// before any constructor of a global object runs.
constexpr MessageDescriptor msg(uint8_t id, std::initializer_list<uint8_t> types, uint8_t size = OPEN_SIZE)
{
    // The empty braces zero the unused entries of param_types. Zero is also the code PARAM_U32, so
    // only the first param_count entries mean anything and readers must stop there.
    MessageDescriptor d{id, size, static_cast<uint8_t>(types.size()), {}};
    size_t i = 0;
    for (uint8_t type : types)
        d.param_types[i++] = type;
    return d;
}

constexpr MessageDirection TO_MCU = MessageDirection::HostToMcu;
constexpr MessageDirection FROM_MCU = MessageDirection::McuToHost;

} // namespace

// "86" is the firmware's answer to the stepper-driver UART transfer "41": the
// firmware sends it and the host decodes it.
const std::array<MessageFormat, MESSAGE_FORMAT_COUNT> message_formats = {{
    {2, "02 1=%u", TO_MCU},
    {3, "03 id=%c", TO_MCU},
    {5, "05 ", TO_MCU},
    {6, "06 1=%u 2=%c", TO_MCU},
    {8, "08 id=%c", TO_MCU},
    {9, "09 id=%c 2=%u 3=%u", TO_MCU},
    {10, "10 id=%c 2=%u", TO_MCU},
    {12, "12 ", TO_MCU},
    {13, "13 id=%c 2=%u 3=%u 4=%c 5=%u 6=%c 7=%c 8=%c", TO_MCU},
    {14, "14 id=%c 2=%c", TO_MCU},
    {17, "17 id=%c 2=%u 3=%hu 4=%hi", TO_MCU},
    {18, "18 1=%c", TO_MCU},
    {19, "19 id=%c 2=%c 3=%c", TO_MCU},
    {21, "21 id=%c 2=%u 3=%c 4=%c 5=%u", TO_MCU},
    {22, "22 id=%c", TO_MCU},
    {24, "24 id=%c 2=%u 3=%u 4=%c 5=%u 6=%hu 7=%hu 8=%c", TO_MCU},
    {25, "25 id=%c 2=%u", TO_MCU},
    {30, "30 id=%c 2=%u 3=%u 4=%c", TO_MCU},
    {34, "34 ", TO_MCU},
    {36, "36 ", TO_MCU},
    {40, "40 ", TO_MCU},
    {41, "41 id=%c 2=%*s 3=%c", TO_MCU},
    {42, "42 id=%c 2=%c 3=%c 4=%c", TO_MCU},
    {43, "43 id=%c 2=%u", TO_MCU},
    {49, "49 1=%c 2=%u", TO_MCU},
    {51, "51 id=%c 2=%u", TO_MCU},
    {57, "57 id=%c 2=%c", TO_MCU},
    {59, "59 ", TO_MCU},
    {60, "60 id=%c 2=%c", TO_MCU},
    {61, "61 id=%c 2=%u 3=%c 4=%u 5=%u", TO_MCU},
    {62, "62 id=%c 2=%c", TO_MCU},
    {63, "63 id=%c 2=%u 3=%u", TO_MCU},
    {66, "66 ", FROM_MCU},
    {67, "67 sid=%hu args=%u", FROM_MCU},
    {68, "68 tick=%u sid=%hu", FROM_MCU},
    {69, "69 1=%u 2=%u 3=%u", FROM_MCU},
    {70, "70 1=%u 2=%u", FROM_MCU},
    {71, "71 1=%u", FROM_MCU},
    {72, "72 1=%c 2=%u 3=%hu 4=%c", FROM_MCU},
    {75, "75 id=%c 2=%i", FROM_MCU},
    {76, "76 id=%c 2=%c 3=%u 4=%c", FROM_MCU},
    {77, "77 id=%c 2=%c 3=%c 4=%u", FROM_MCU},
    {78, "78 id=%c 2=%u 3=%hu", FROM_MCU},
    {86, "86 id=%c 2=%*s", FROM_MCU},
    {89, "89 1=%u 2=%u 3=%hu", TO_MCU},
    {90, "90 id=%c 2=%u 3=%u 4=%hu 5=%hu 6=%u", TO_MCU},
    {91, "91 id=%c 2=%u 3=%hu", TO_MCU},
}};

// Row n must describe id n, because lookups use the id as index. A row left out at the end would
// be filled with zeros, id included, which the check in MessageDictionary prints. The explicit
// sizes are worst cases: 6 bytes for header, id and trailer, plus up to 2 for a C, 3 for an HU and
// 5 for a U or I, as each encoded byte carries 7 bits. Id 72 with {C, U, HU, C} gives 6 + 2 + 5 +
// 3 + 2 = 18. Changing a row's types therefore means working out its size again.
const std::array<MessageDescriptor, MESSAGE_ID_COUNT> message_descriptors = {{
    msg(0, {U, BUF}),
    msg(1, {U, C}),
    msg(2, {U}),
    msg(3, {C}),
    msg(4, {C, C}),
    msg(5, {}),
    msg(6, {U, C}),
    msg(7, {C, C}),
    msg(8, {C}),
    msg(9, {C, U, U}),
    msg(10, {C, U}),
    msg(11, {C, U}),
    msg(12, {}),
    msg(13, {C, U, U, C, U, C, C, C}),
    msg(14, {C, C}),
    msg(15, {BLOB}),
    msg(16, {C, U, U, C, C}),
    msg(17, {C, U, HU, HI}),
    msg(18, {C}),
    msg(19, {C, C, C}),
    msg(20, {C, C, BLOB}),
    msg(21, {C, U, C, C, U}),
    msg(22, {C}),
    msg(23, {C, BLOB}),
    msg(24, {C, U, U, C, U, HU, HU, C}),
    msg(25, {C, U}),
    msg(26, {C, BLOB, BLOB}),
    msg(27, {C, C}),
    msg(28, {C, BLOB}),
    msg(29, {C, C, U, C}),
    msg(30, {C, U, U, C}),
    msg(31, {C, C, C}),
    msg(32, {C, BLOB}),
    msg(33, {C, BLOB}),
    msg(34, {}),
    msg(35, {C, U, U, U, U, U}),
    msg(36, {}),
    msg(37, {C}),
    msg(38, {C, U, U, U}),
    msg(39, {C, U, C}),
    msg(40, {}),
    msg(41, {C, BLOB, C}),
    msg(42, {C, C, C, C}),
    msg(43, {C, U}),
    msg(44, {C, U, U}),
    msg(45, {C, U, U, U}),
    msg(46, {C, BLOB}),
    msg(47, {C, U, U, U, U, U}),
    msg(48, {C, HU, BLOB}),
    msg(49, {C, U}),
    msg(50, {C, U, U, U, U}),
    msg(51, {C, U}),
    msg(52, {C}),
    msg(53, {C, U, U, U, U, U, U, U}),
    msg(54, {C, U, HU, U, U}),
    msg(55, {C, BLOB}),
    msg(56, {C, BLOB, U}),
    msg(57, {C, C}),
    msg(58, {C, BLOB}),
    msg(59, {}),
    msg(60, {C, C}),
    msg(61, {C, U, C, U, U}),
    msg(62, {C, C}),
    msg(63, {C, U, U}),
    msg(64, {C, U, U, U}),
    msg(65, {}),
    msg(66, {}, 6),
    msg(67, {HU, U}, 14),
    msg(68, {U, HU}, 14),
    msg(69, {U, U, U}, 21),
    msg(70, {U, U}, 16),
    msg(71, {U}, 11),
    msg(72, {C, U, HU, C}, 18),
    msg(73, {BLOB}),
    msg(74, {U}, 11),
    msg(75, {C, I}, 13),
    msg(76, {C, C, U, C}, 17),
    msg(77, {C, C, C, U}, 17),
    msg(78, {C, U, HU}, 16),
    msg(79, {C, BLOB}),
    msg(80, {C, U, U, C}, 20),
    msg(81, {C, BLOB}),
    msg(82, {C, U, U, HU, HU}, 24),
    msg(83, {C, U, U}, 18),
    msg(84, {C, HU, BLOB}),
    msg(85, {C, C, BLOB}),
    msg(86, {C, BLOB}),
    msg(87, {C, C}, 10),
    msg(88, {C, U, U, U}, 23),
    msg(89, {U, U, HU}),
    msg(90, {C, U, U, HU, HU, U}),
    msg(91, {C, U, HU}),
}};

// The own messages. The accelerometer's ("config_adxl345" and the reports of
// its sampling, which the firmware's "09" starts and stops) are here too: the
// compact set has the "09" query but none of its replies. Numbers go as "%u" (a pin as its number, a 64-bit clock
// as its low 32 bits), the counter's pull as "%i" (-1 for a pull-down), data
// bytes as counted byte strings.
const std::array<MessageFormat, OWN_MESSAGE_COUNT> own_message_formats = {{
    {100, "config_spi id=%c pin=%u", TO_MCU},
    {101, "config_spi_without_cs id=%c", TO_MCU},
    {102, "spi_set_bus id=%c spi_bus=%u mode=%u rate=%u", TO_MCU},
    {103, "spi_set_software_bus id=%c miso_pin=%u mosi_pin=%u sclk_pin=%u mode=%u rate=%u", TO_MCU},
    {104, "spi_send id=%c data=%*s", TO_MCU},
    {105, "spi_transfer id=%c data=%*s", TO_MCU},
    {106, "spi_transfer_response id=%c response=%*s", FROM_MCU},
    {107, "config_spi_shutdown id=%c spi_id=%c shutdown_msg=%u", TO_MCU},
    {108, "config_i2c id=%c i2c_bus=%u rate=%u address=%u", TO_MCU},
    {109, "i2c_write id=%c data=%*s", TO_MCU},
    {110, "i2c_read id=%c reg=%*s read_len=%u", TO_MCU},
    {111, "i2c_read_response id=%c response=%*s", FROM_MCU},
    {112, "i2c_modify_bits id=%c reg=%*s clear_set_bits=%*s", TO_MCU},
    {113, "config_counter id=%c pin=%u pull_up=%i", TO_MCU},
    {114, "query_counter id=%c clock=%u poll_ticks=%u sample_ticks=%u", TO_MCU},
    {115, "counter_state id=%c next_clock=%u count=%u count_clock=%u", FROM_MCU},
    {116, "config_adxl345 id=%c spi_id=%c", TO_MCU},
    {117, "adxl345_start id=%c start1_clock=%u start2_clock=%u", FROM_MCU},
    {118, "adxl345_data id=%c sequence=%hu data=%*s", FROM_MCU},
    {119, "adxl345_end id=%c end1_clock=%u end2_clock=%u limit_count=%hu sequence=%hu", FROM_MCU},
}};

// Row n describes id 100 + n, so new messages go at the end, with OWN_MESSAGE_COUNT raised and a
// format added. Sizes are worked out as in the compact table: id 115 with {C, U, U, U} gives 6 + 2
// + 3 * 5 = 23.
const std::array<MessageDescriptor, OWN_MESSAGE_COUNT> own_message_descriptors = {{
    msg(100, {C, U}),
    msg(101, {C}),
    msg(102, {C, U, U, U}),
    msg(103, {C, U, U, U, U, U}),
    msg(104, {C, BLOB}),
    msg(105, {C, BLOB}),
    msg(106, {C, BLOB}),
    msg(107, {C, C, U}),
    msg(108, {C, U, U, U}),
    msg(109, {C, BLOB}),
    msg(110, {C, BLOB, U}),
    msg(111, {C, BLOB}),
    msg(112, {C, BLOB, BLOB}),
    msg(113, {C, U, I}),
    msg(114, {C, U, U, U}),
    msg(115, {C, U, U, U}, 23),
    msg(116, {C, C}),
    msg(117, {C, U, U}, 18),
    msg(118, {C, HU, BLOB}),
    msg(119, {C, U, U, HU, HU}, 24),
}};

// The row's position is the port index in every pin number, so inserting or moving a row renumbers
// the pins of the ports after it. No count may exceed the port stride, or two ports would share
// numbers; port A with 32 pins exactly fills the default stride.
const std::array<PinPort, PIN_PORT_COUNT> pin_ports = {{
    {'A', 32},
    {'B', 16},
    {'C', 16},
    {'D', 23},
    {'E', 18},
    {'F', 16},
    {'G', 19},
    {'H', 16},
}};

// The position in the list is the type code, so the order must follow ParamType from 0 to 7: "%hi"
// is found at index 3, which is PARAM_I16. The whole text is compared, so a specifier with
// anything added counts as unknown. That result, 20, is neither an integer nor a byte-string type
// for the param_type_is functions.
int lookup_param_type(const std::string& specifier)
{
    static const char* const specifiers[] = {"%u", "%i", "%hu", "%hi", "%c", "%s", "%.*s", "%*s"};
    for (int code = 0; code < static_cast<int>(sizeof specifiers / sizeof specifiers[0]); ++code)
        if (specifier == specifiers[code])
            return code;
    return PARAM_UNKNOWN;
}

const MessageDescriptor* find_message_descriptor(int id)
{
    // The lower bound is tested before the cast, since a negative id would turn into a huge index.
    if (id >= 0 && id < MESSAGE_ID_COUNT)
        return &message_descriptors[static_cast<size_t>(id)];
    // The own table starts at id 100, so id 105 is at index 5. Ids 92 to 99 lie between the two
    // ranges and get null.
    if (id >= OWN_MESSAGE_FIRST_ID && id < OWN_MESSAGE_FIRST_ID + static_cast<int>(OWN_MESSAGE_COUNT))
        return &own_message_descriptors[static_cast<size_t>(id - OWN_MESSAGE_FIRST_ID)];
    return nullptr;
}

// Scans at most 47 + 20 rows. The id ranges of the two tables do not overlap, so the order of the
// searches does not affect the result. Null is a normal answer even for an id with a descriptor,
// such as 4, because not every firmware message has a format. The pointer refers to a constant
// table and is never to be freed.
const MessageFormat* find_message_format(int id)
{
    for (const MessageFormat& format : message_formats)
        if (format.id == id)
            return &format;
    for (const MessageFormat& format : own_message_formats)
        if (format.id == id)
            return &format;
    return nullptr;
}

void fill_pin_name_map(std::map<std::string, int>& pins, int port_stride)
{
    for (size_t port = 0; port < pin_ports.size(); ++port) {
        for (int pin = 0; pin < pin_ports[port].pin_count; ++pin) {
            std::string name = std::string("P") + pin_ports[port].letter + std::to_string(pin);
            // With a stride of 32, "PB3" gets 1 * 32 + 3 = 35 and the last pin, "PH15", gets 7 *
            // 32 + 15 = 239. The map is not cleared first; a name already in it is overwritten.
            pins[name] = static_cast<int>(port) * port_stride + pin;
        }
    }
    // The internal channel belongs to no port, so its number is fixed and does not follow the
    // stride. At the default stride 254 lies above the highest pin number, 239; a larger stride
    // has to be checked against it.
    pins[ADC_TEMPERATURE_PIN_NAME] = ADC_TEMPERATURE_PIN;
}
