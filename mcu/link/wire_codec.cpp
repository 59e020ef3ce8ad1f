/*
 * Packs integers and counted byte strings into a caller's buffer and unpacks them again. The
 * functions share a position that moves forward only on success, so calls can be chained and a
 * failed one leaves it where it was. Bytes returned by wire_get_bytes point into the input buffer
 * and live only as long as it does.
 */
#include "mcu/link/wire_codec.h"

#include <cstring>

size_t wire_int_size(int32_t v)
{
    // Seven bits hold 128 values, of which the top quarter stands for negatives: -32 to 95 here,
    // and the same split for each longer size.
    if (v >= -32 && v < 96)
        return 1;
    if (v >= -4096 && v < 12288)
        return 2;
    if (v >= -524288 && v < 1572864)
        return 3;
    if (v >= -67108864 && v < 201326592)
        return 4;
    return 5;
}

bool wire_put_int(uint8_t* out, size_t capacity, size_t* pos, int32_t v)
{
    size_t size = wire_int_size(v);
    if (*pos + size > capacity)
        return false;
    uint32_t bits = static_cast<uint32_t>(v);
    uint8_t* p = out + *pos;
    // For 200 the size is 2, giving 0x81 and then 0x48.
    for (size_t group = size - 1; group > 0; --group)
        *p++ = static_cast<uint8_t>(((bits >> (7 * group)) & 0x7F) | 0x80);
    *p = static_cast<uint8_t>(bits & 0x7F);
    *pos += size;
    return true;
}

bool wire_put_bytes(uint8_t* out, size_t capacity, size_t* pos, const uint8_t* bytes, size_t length)
{
    if (length > WIRE_BYTE_STRING_MAX || *pos + 1 + length > capacity)
        return false;
    out[*pos] = static_cast<uint8_t>(length);
    if (length > 0)
        std::memcpy(out + *pos + 1, bytes, length);
    *pos += 1 + length;
    return true;
}

bool wire_get_int(const uint8_t* in, size_t end, size_t* pos, int32_t* v)
{
    size_t at = *pos;
    if (at >= end)
        return false;
    uint8_t c = in[at++];
    uint32_t bits = c & 0x7F;
    // Sign extension: 0x7F becomes 0xFFFFFFFF, which is -1, while 0x5F stays 95.
    if ((c & 0x60) == 0x60)
        bits |= ~static_cast<uint32_t>(0x1F);
    while (c & 0x80) {
        if (at >= end)
            return false;
        c = in[at++];
        bits = (bits << 7) | (c & 0x7F);
    }
    *v = static_cast<int32_t>(bits);
    *pos = at;
    return true;
}

bool wire_get_bytes(const uint8_t* in, size_t end, size_t* pos, const uint8_t** bytes, size_t* length)
{
    if (*pos >= end)
        return false;
    size_t count = in[*pos];
    if (*pos + 1 + count > end)
        return false;
    *bytes = in + *pos + 1;
    *length = count;
    *pos += 1 + count;
    return true;
}
