// The two value decoders of the metadata reader: the Base64 thumbnail text
// and the slicer's printing-time text.
#include "jobs/gcode_preview.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int64_t unit_seconds(char unit)
{
    switch (unit) {
    case 'd':
        return 86400;
    case 'h':
        return 3600;
    case 'm':
        return 60;
    case 's':
        return 1;
    default:
        // 0 stands for "no unit"; the duration parser then drops the digits before it.
        return 0;
    }
}

} // namespace

// Collects 6 bits per character and writes a byte as soon as 8 or more are waiting. "TWFu" has the
// values 19, 22, 5 and 46 and gives the bytes 77, 97 and 110.
size_t gcode_preview_decode_thumbnail(const std::string& text, unsigned char* out, size_t capacity)
{
    size_t produced = 0;
    uint32_t bits = 0;
    int held = 0;  // bits waiting in `bits`
    for (char ch : text) {
        int value = base64_value(static_cast<unsigned char>(ch));
        if (value < 0)
            break;  // the "=" filler or anything else ends the data
        // Bits already written are not cleared; they move up and fall off the top. At most 6 bits
        // wait before a character is added, so none still needed is lost.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (produced == capacity)
                return produced;
            out[produced++] = static_cast<unsigned char>((bits >> held) & 0xff);
        }
    }
    return produced;
}

// Adds up the numbers directly followed by a unit letter: "1d 2h 3m 4s" gives 86400 + 7200 + 180 +
// 4 = 93784. Text without such a pair gives 0.
int64_t gcode_preview_parse_duration(const std::string& text)
{
    int64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == text.size() || unit_seconds(text[i]) == 0)
            continue;  // digits without a unit count for nothing
        int64_t number = 0;
        for (size_t k = start; k < i; ++k) {
            number = number * 10 + (text[k] - '0');
            // Tested after each digit, so number cannot overflow 64 bits however long the run of
            // digits is.
            if (number > std::numeric_limits<int32_t>::max())
                throw std::out_of_range("duration number too large: " + text.substr(start, i - start));
        }
        int64_t seconds = number * unit_seconds(text[i]);
        // Compared by subtraction, because the sum itself could overflow.
        if (total > std::numeric_limits<int64_t>::max() - seconds)
            throw std::out_of_range("duration too long");
        total += seconds;
        ++i;
    }
    return total;
}
