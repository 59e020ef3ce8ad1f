// The doorbell: 4-byte messages over the rpmsg endpoint "msgbox_demo", two
// little-endian 16-bit values: the sender's read index in the other side's
// ring, then its write index in its own ring. State lives in DspRingState.
#pragma once

#include <cstdint>

// Creates the endpoint and opens its device; the descriptor, or -1.
int open_msgbox();
// Sends (read position after the last read, last write index) with entry
// `slot` replaced by `value`.
void msgbox_send_indices(int slot, uint16_t value);
// Reads one message if one is there. 1 when doorbell_in[slot] is at most 4999
// and differs from index_mirror[slot], else 0; -1 when the endpoint failed or
// the DSP sent an index outside the ring.
int msgbox_poll_indices(int slot);
// Waits at most `timeout` seconds for a message and reads it: 1 read, 0 timed
// out, -1 when the endpoint failed.
int msgbox_wait(double timeout);
// Closes the endpoint and the control device.
void msgbox_close();

// Encodes and decodes a doorbell message.
void doorbell_pack(uint8_t out[4], uint16_t read_index, uint16_t write_index);
void doorbell_unpack(const uint8_t in[4], uint16_t* read_index, uint16_t* write_index);
