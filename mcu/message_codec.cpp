/*
 * Writes and reads integers of variable length and byte strings led by a count byte. The encoders
 * append to the output; the decoders advance the position past what they read, so fields can be
 * read in turn, and leave position and result untouched when they return false.
 */
#include "mcu/message_codec.h"

void encode_vlq_int(uint32_t value, std::vector<uint8_t>& out)
{
    const int32_t sv = static_cast<int32_t>(value);
    int count = 5;
    // Seven bits go in a byte, and first-byte patterns 0x60 to 0x7F mean negative, hence the
    // uneven range: 96 needs the two bytes 0x80 0x60, while -1 is 0x7F alone.
    if (sv >= -32 && sv < 96)
        count = 1;
    else if (sv >= -4096 && sv < 12288)
        count = 2;
    else if (sv >= -524288 && sv < 1572864)
        count = 3;
    else if (sv >= -67108864 && sv < 201326592)
        count = 4;
    for (int group = count - 1; group > 0; --group)
        out.push_back(static_cast<uint8_t>(((value >> (7 * group)) & 0x7F) | 0x80));
    out.push_back(static_cast<uint8_t>(value & 0x7F));
}

bool decode_vlq_int(const uint8_t* data, size_t length, size_t& position, uint32_t& value)
{
    size_t pos = position;
    if (pos >= length)
        return false;
    uint8_t c = data[pos++];
    uint32_t v = c & 0x7Fu;
    if ((c & 0x60) == 0x60)
        v |= ~0x1Fu;  // negative: extend the sign above bit 4
    while (c & 0x80) {
        if (pos >= length)
            return false;
        c = data[pos++];
        v = (v << 7) | (c & 0x7Fu);
    }
    value = v;
    position = pos;
    return true;
}

void encode_counted_bytes(const std::string& bytes, std::vector<uint8_t>& out)
{
    const size_t count = bytes.size() % 256;
    out.push_back(static_cast<uint8_t>(count));
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

bool decode_counted_bytes(const uint8_t* data, size_t length, size_t& position, std::string& bytes)
{
    if (position >= length)
        return false;
    const size_t count = data[position];
    // The test above ensures position < length, so this unsigned subtraction cannot wrap.
    if (count > length - position - 1)
        return false;
    bytes.assign(reinterpret_cast<const char*>(data) + position + 1, count);
    position += 1 + count;
    return true;
}
