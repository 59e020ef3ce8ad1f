/*
 * Creates, frees, encodes and decodes the messages that the link queue passes around; whoever
 * holds a message frees it with linkmsg_free.
 */
#include "mcu/link/linkmsg.h"

#include "mcu/link/block_frame.h"
#include "mcu/link/link_report.h"
#include "mcu/link/wire_codec.h"

#include <cstring>

linkmsg* linkmsg_alloc()
{
    linkmsg* message = new linkmsg;
    std::memset(message, 0, sizeof(*message));
    return message;
}

linkmsg* linkmsg_alloc_raw(const uint8_t* bytes, size_t length)
{
    linkmsg* message = linkmsg_alloc();
    // Longer input is cut to the array's size, not refused.
    if (length > sizeof(message->data))
        length = sizeof(message->data);
    std::memcpy(message->data, bytes, length);
    message->len = static_cast<int>(length);
    return message;
}

void linkmsg_free(linkmsg* message)
{
    delete message;
}

void linkmsg_free_list(list_head* list)
{
    while (!list_empty(list)) {
        list_node* node = list_first(list);
        // Unlinking comes first, because the node lies inside the message being freed.
        list_del(node);
        linkmsg_free(linkmsg_of(node));
    }
}

linkmsg* linkmsg_encode(const uint32_t* values, int count)
{
    linkmsg* message = linkmsg_alloc();
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        // The cast keeps all 32 bits: 0xFFFFFFFF is encoded as -1, and decoding casts it back.
        if (!wire_put_int(message->data, WIRE_MESSAGE_MAX, &pos, static_cast<int32_t>(values[i]))) {
            linkqueue_report("Encode error");
            message->len = 0;
            return message;
        }
    }
    message->len = static_cast<int>(pos);
    return message;
}

int linkmsg_decode_params(uint32_t* values, int count, const uint8_t* block, size_t length)
{
    if (length < BLOCK_MIN)
        return -1;
    // A block of 10 bytes has its payload in bytes 2 to 6, so end is 7.
    size_t end = length - BLOCK_TRAILER;
    size_t pos = BLOCK_HEADER;
    for (int i = 0; i < count; ++i) {
        int32_t value = 0;
        if (!wire_get_int(block, end, &pos, &value))
            return -1;
        values[i] = static_cast<uint32_t>(value);
    }
    // Bytes left over mean that the block holds more than count integers.
    return pos == end ? 0 : -1;
}
