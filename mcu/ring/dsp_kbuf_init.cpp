// Set-up of the shared-memory link: the host maps the shared windows, creates
// the 16 KiB kernel buffer of the two ring pages, posts the pages' physical
// addresses to the DSP and waits until the DSP reports ready.
#include "mcu/ring/dsp_ring.h"
#include "mcu/ring/kbuf.h"
#include "mcu/ring/sharespace.h"
#include "mcu/ring/transport.h"

#include <cstdio>
#include <cstring>

namespace {

kbuf_record ring_buffer;

}  // namespace

int init_dsp_kbuf(TransportDescriptor* transport)
{
    std::printf("init_dsp_kbuf 0\n");
    if (sharespace_map() < 1)
        return -1;

    std::printf("init_dsp_kbuf 1\n");
    if (ring_buffer.user_va != nullptr)
        kbuf_free_buffer(&ring_buffer);
    std::memset(&ring_buffer, 0, sizeof(ring_buffer));
    std::strncpy(ring_buffer.name, "test", sizeof(ring_buffer.name) - 1);
    ring_buffer.len = 16384;
    ring_buffer.type = 1;
    ring_buffer.phys_addr = sharespace_window_address(1);
    if (kbuf_create_buffer(&ring_buffer) != 0) {
        std::printf("<%s:%d>failed\n", "kbuf_use_new_buf", 325);
        return -1;
    }

    std::printf("init_dsp_kbuf 2\n");
    auto* pages = static_cast<uint8_t*>(ring_buffer.user_va);
    dsp_ring_setup(pages, pages + 4096);

    std::printf("init_dsp_kbuf 3\n");
    sharespace_post_addresses(ring_buffer.phys_addr, ring_buffer.phys_addr + 4096);
    dsp_ring_set_flush_callback(nullptr);  // the buffer is mapped shared

    std::printf("init_dsp_kbuf 4\n");
    if (dsp_ring_wait_ready() != 0)
        return -1;

    kbuf_transport_constants(transport);
    transport->bytes_in = 0;
    transport->bytes_out = 0;
    return 0;
}

void release_dsp_kbuf()
{
    dsp_ring_release();
    if (ring_buffer.user_va != nullptr || ring_buffer.mgr_fd > 0)
        kbuf_free_buffer(&ring_buffer);
    std::memset(&ring_buffer, 0, sizeof(ring_buffer));
    sharespace_release();
}
