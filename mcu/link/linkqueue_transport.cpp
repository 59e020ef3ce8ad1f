// The link queue's writes through its transport.
#include "mcu/ring/dsp_ring.h"
#include "mcu/link/link_report.h"
#include "mcu/link/linkqueue_internal.h"
#include "mcu/ring/msgbox.h"
#include "mcu/ring/transport.h"

#include <cstdio>
#include <unistd.h>

// Once stop_reason_set is true a later call leaves the text alone and only asks the loop to exit
// again, so the reason kept is that of an earlier failure.
void linkqueue_fail(linkqueue* queue, const char* reason)
{
    if (!queue->stop_reason_set.load(std::memory_order_acquire)) {
        std::snprintf(queue->stop_reason, sizeof(queue->stop_reason), "%s", reason);
        // The flag is released after the text is complete, so a thread that sees it with an
        // acquire load can read the whole reason.
        queue->stop_reason_set.store(true, std::memory_order_release);
    }
    pollloop_do_exit(queue->loop);
}

void linkqueue_transport_write(linkqueue* queue, const uint8_t* bytes, int length)
{
    if (queue->kind == 'm') {
        TransportDescriptor* transport = current_transport();
        if (transport == nullptr || transport->write == nullptr)
            return;
        int index = transport->write(bytes, static_cast<uint32_t>(length));
        if (index < 0) {
            linkqueue_report("write");
            linkqueue_fail(queue, dsp_ring_error());
            return;
        }
        // The index exists only once the write has taken the bytes, hence the message after it.
        msgbox_send_indices(1, static_cast<uint16_t>(index));
        transport->bytes_out += static_cast<uint64_t>(length);
    } else if (queue->kind == 'u') {
        ssize_t written = ::write(queue->fd, bytes, static_cast<size_t>(length));
        if (written < 0)
            linkqueue_report("write");
    }
}
