/*
 * Holds the two transport descriptors and the checked read path for the shared-memory link. The
 * descriptors are filled during static initialisation, and selecting the shared-memory one makes
 * it current. A read then copies pending bytes through the current descriptor, judges the chunk by
 * its first and last bytes, and either commits it or drops part of it. The judgement relies on the
 * ring state left by that same read.
 */
#include "mcu/ring/transport.h"

#include "mcu/ring/dsp_ring.h"

#include <cstdio>
#include <cstring>

namespace {

// These stand in the descriptor so that its close and reserved_op can be called without a null
// test.
void close_nothing(TransportDescriptor*) {}
void reserved_nothing() {}

// The constants of the MCU behind a transport; both MCUs take 192 bytes
// unacknowledged and share the PWM and ADC scales.
void set_constants(TransportDescriptor* transport, char kind, int link_type, double clock_freq, double byte_time)
{
    transport->kind = kind;
    transport->link_type = link_type;
    transport->rx_window = 192;
    transport->clock_freq = clock_freq;
    transport->byte_time = byte_time;
    transport->pwm_clock_freq = 2000000.0;
    transport->adc_max = 4095.0;
    transport->mcu_const_256 = 256.0;
    transport->fd = -1;
    transport->aux_fd = -1;
}

}  // namespace

void kbuf_transport_constants(TransportDescriptor* transport)
{
    set_constants(transport, 'm', 1, 200000000.0, 0.00001);
}

namespace {

TransportDescriptor make_kbuf_transport()
{
    TransportDescriptor transport;
    std::memset(&transport, 0, sizeof(transport));
    transport.init = init_dsp_kbuf;
    transport.close = close_nothing;
    transport.reserved_op = reserved_nothing;
    transport.read = dsp_ring_read;
    transport.write = dsp_ring_write;
    transport.commit = dsp_ring_commit_read;
    kbuf_transport_constants(&transport);
    return transport;
}

TransportDescriptor make_usb_transport()
{
    TransportDescriptor transport;
    std::memset(&transport, 0, sizeof(transport));
    transport.init = init_usb_serial_transport;
    // Only the constants and init are set; read, write, commit and close stay null in this
    // descriptor.
    init_usb_serial_transport(&transport);
    return transport;
}

TransportDescriptor kbuf_transport = make_kbuf_transport();
TransportDescriptor usb_transport = make_usb_transport();
TransportDescriptor* current = nullptr;

void print_rejected_chunk(const uint8_t* bytes, int count)
{
    const DspRingState& ring = dsp_ring_state();
    std::printf("000:%3d=%3d %3d:", count, ring.dsp_words[1], ring.rd_index);
    for (int i = 0; i < count; ++i)
        std::printf("%x ", bytes[i]);
    std::printf("\n");
}

}  // namespace

TransportDescriptor* get_kbuf_transport()
{
    return &kbuf_transport;
}

TransportDescriptor* get_usb_serial_transport()
{
    return &usb_transport;
}

TransportDescriptor* select_dsp_transport()
{
    current = &kbuf_transport;
    return current;
}

TransportDescriptor* current_transport()
{
    return current;
}

// Also puts fd and aux_fd back to -1, so a descriptor number must be stored after this call, not
// before.
int init_usb_serial_transport(TransportDescriptor* transport)
{
    set_constants(transport, 'u', 2, 84000000.0, 0.0);
    return 0;
}

int dsp_transport_read(uint8_t* buffer, uint32_t room, uint32_t* discarded)
{
    *discarded = 0;
    if (current == nullptr || current->read == nullptr)
        return 0;
    int count = current->read(buffer, room);
    if (count <= 0)
        return count;
    const DspRingState& ring = dsp_ring_state();
    // True when the read position reached the DSP's write index. If room ran out first, the chunk
    // may end in mid-block, so its last byte proves nothing and is not tested.
    bool whole = ring.index_mirror[1] == ring.index_mirror[2];
    if (buffer[0] != 0 && buffer[0] != 'Z' && (!whole || buffer[count - 1] == 0x7E)) {
        current->commit(1);
        current->bytes_in += static_cast<uint64_t>(count);
        return count;
    }
    // The DSP publishes only whole blocks, so this is garbage: drop it through
    // the next sync byte (the rest is read again) instead of stalling on it.
    print_rejected_chunk(buffer, count);
    const void* sync = std::memchr(buffer, 0x7E, static_cast<size_t>(count));
    // The sync byte itself is dropped too: with 10 bytes read and 0x7E at offset 3, cut is 4 and
    // the other 6 come back on the next read.
    uint32_t cut = sync != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - buffer) + 1
                                   : static_cast<uint32_t>(count);
    // Giving the read back first matters, because dsp_ring_consume counts from the committed read
    // index.
    current->commit(0);
    dsp_ring_consume(cut);
    *discarded = cut;
    // A return of 0 covers both an empty ring and a rejected chunk; a non-zero *discarded tells
    // them apart.
    return 0;
}
