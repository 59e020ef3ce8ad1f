// Arbitrary bytes as one datagram of the kernel's uevent socket (at most the
// 4096 bytes the listener reads) through the record the hot-plug observers
// receive. Invariants: every field ends within its 64 bytes; the field that
// no key fills stays empty; each field holds the value of the last string
// of the datagram that begins with its key, cut to 63 bytes, and is empty
// when there is none.
#include "fuzz/fuzz_root.h"
#include "platform/qm_uevent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr size_t DATAGRAM_MAX = 4096;

struct Field {
    const char* key;
    const char* (*value)(const qm_uevent_t&);
};

const Field FIELDS[] = {
    {"ACTION=", [](const qm_uevent_t& e) -> const char* { return e.action; }},
    {"DEVNAME=", [](const qm_uevent_t& e) -> const char* { return e.devname; }},
    {"DEVTYPE=", [](const qm_uevent_t& e) -> const char* { return e.devtype; }},
    {"PRODUCT=", [](const qm_uevent_t& e) -> const char* { return e.product; }},
    {"INTERFACE=", [](const qm_uevent_t& e) -> const char* { return e.interface; }},
    {"RFKILL_NAME=", [](const qm_uevent_t& e) -> const char* { return e.rfkill_name; }},
    {"RFKILL_TYPE=", [](const qm_uevent_t& e) -> const char* { return e.rfkill_type; }},
};

// The value the field should hold: the last string with the key.
std::string expected_value(const std::string& datagram, const std::string& key)
{
    std::string value;
    size_t start = 0;
    while (start < datagram.size()) {
        size_t end = datagram.find('\0', start);
        if (end == std::string::npos)
            end = datagram.size();
        if (datagram.compare(start, key.size(), key) == 0 && end - start >= key.size())
            value = datagram.substr(start + key.size(), end - start - key.size());
        start = end + 1;
    }
    return value.substr(0, QM_UEVENT_FIELD_SIZE - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string datagram(reinterpret_cast<const char*>(data), std::min(size, DATAGRAM_MAX));
    // The parser reads the listener's buffer, which holds no more than was received.
    qm_uevent_t event;
    std::memset(&event, 0x5A, sizeof event);
    qm_uevent_parse(datagram.data(), datagram.size(), &event);
    FUZZ_CHECK(event.unused[0] == '\0', "the unused field was filled");
    for (const Field& field : FIELDS) {
        const char* value = field.value(event);
        FUZZ_CHECK(memchr(value, '\0', QM_UEVENT_FIELD_SIZE) != nullptr,
                   std::string(field.key) + " is not ended within its field");
        FUZZ_CHECK(value == expected_value(datagram, field.key), std::string(field.key) + " holds another value");
    }
    return 0;
}
