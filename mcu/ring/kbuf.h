// Kernel buffer manager ("/dev/kbuf-mgr-0"): a physically contiguous buffer
// that the process maps and whose physical address it can hand to the DSP.
#pragma once

#include "mcu/ring/dsp_device.h"

// Creates and maps a buffer described by the record (name, len, type). 0 only
// when the buffer is mapped; otherwise the record is released and non-zero returned.
int kbuf_create_buffer(kbuf_record* record);
// Unmaps and destroys the buffer and closes the devices. A refused destruction
// is retried once a second, at most kbuf_destroy_attempts times.
void kbuf_free_buffer(kbuf_record* record);
// Maps an existing buffer (GET_BUF); 0 when mapped.
int kbuf_get_buffer(kbuf_record* record);
// Unmaps and closes a buffer taken with kbuf_get_buffer.
void kbuf_put_buffer(kbuf_record* record);

constexpr int kbuf_destroy_attempts = 10;
