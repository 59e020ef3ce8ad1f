// The two ring pages shared with the DSP: the host writes the ARM-to-DSP ring
// and reads the DSP-to-ARM ring. Page layout: payload at offsets 12..4083,
// then the owner's read index (of the other ring), write index and state words.
//
// The ring state is process-wide (one shared-memory link per process) and is
// used by one thread at a time. Indices coming from the DSP are checked: an
// index outside 12..4083, or a read index that claims more than the host wrote,
// is a link error (the operation returns -1 and dsp_ring_error() says why).
#pragma once

#include <cstddef>
#include <cstdint>

struct DspRingState {
    uint8_t* arm_page = nullptr;  // ARM-to-DSP ring, owned by the host
    uint8_t* dsp_page = nullptr;  // DSP-to-ARM ring, only read by the host
    uint32_t rd_index = 12;       // host's committed read index in the DSP-to-ARM ring
    uint32_t wr_index = 12;       // host's write index in the ARM-to-DSP ring
    uint32_t state = 0;           // host's state word
    uint32_t dsp_words[3] = {};   // DSP page words as last read: read index, write index, state
    uint16_t doorbell_in[2] = {}; // last doorbell received: DSP read index, DSP write index
    bool doorbell_received = false;
    uint16_t doorbell_out[2] = {};   // last doorbell sent
    // Last write index, read position after the last read, DSP write index and
    // DSP read index as last seen.
    uint16_t index_mirror[4] = {};
    void (*flush)(const void* address, size_t length) = nullptr;
    int endpoint_fd = -1;  // doorbell endpoint
    int control_fd = -1;   // rpmsg control device
    double ready_timeout = 10.0;  // seconds dsp_ring_wait_ready waits for the DSP
    double room_timeout = 5.0;    // seconds a write waits for room in the ring
    char error[160] = {};
};

DspRingState& dsp_ring_state();

// Records the two pages and resets the host's indices (12, 12, state 1).
void dsp_ring_setup(uint8_t* arm_page, uint8_t* dsp_page);
void dsp_ring_set_flush_callback(void (*flush)(const void* address, size_t length));
// Writes the host's ready words until the DSP's state word reads 1; 0, or -1
// when the DSP has not reported ready within ready_timeout.
int dsp_ring_wait_ready();
// Writes bytes into the ARM-to-DSP ring, waiting for the DSP's doorbell while
// it lacks room. Returns the new write index; more than 4000 bytes are refused
// (nothing written, the current index returned); -1 on a link error.
int dsp_ring_write(const uint8_t* bytes, uint32_t length);
// Copies pending DSP-to-ARM bytes, at most `room`, without consuming them.
// Returns the count, or -1 on a link error.
int dsp_ring_read(uint8_t* buffer, uint32_t room);
// Non-zero: consume what the last read copied; zero: give it back.
void dsp_ring_commit_read(int flag);
// Consumes `count` bytes of the last read from the committed read index on.
void dsp_ring_consume(uint32_t count);
// True when the DSP's write index, as last read, lies beyond the read position.
bool dsp_ring_has_unread();
// The largest write that fits now without waiting.
uint32_t dsp_ring_write_room();
const char* dsp_ring_error();
// Forgets the pages and closes the doorbell (tests and repeated set-ups).
void dsp_ring_release();

// Sets the error text and prints it; returns -1 for the caller to pass on.
int dsp_ring_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
