// Transports: how the bytes of one MCU link reach the firmware. Each is a
// statically allocated descriptor with its operations, descriptors, kind
// letter and the constants of the MCU behind it.
#pragma once

#include <cstdint>

struct TransportDescriptor {
    uint64_t bytes_out;  // bytes written through the shared-memory path
    uint64_t bytes_in;   // bytes accepted by dsp_transport_read
    int (*init)(TransportDescriptor* transport);     // null: nothing to set up
    void (*close)(TransportDescriptor* transport);   // null: nothing to release
    void (*reserved_op)();
    int (*read)(uint8_t* buffer, uint32_t room);     // copies pending bytes without consuming
    int (*write)(const uint8_t* bytes, uint32_t length);  // new write index, -1 on a link error
    void (*commit)(int flag);                        // non-zero consumes what read copied
    int fd;
    int aux_fd;
    uint8_t reserved[8];
    char kind;      // 'm' shared memory with doorbell, 'u' serial descriptor
    int rx_window;  // bytes the MCU accepts unacknowledged
    int link_type;  // 1 shared memory, 2 USB serial
    double clock_freq;
    double byte_time;
    double pwm_clock_freq;
    double adc_max;
    double mcu_const_256;
};

TransportDescriptor* get_kbuf_transport();
TransportDescriptor* get_usb_serial_transport();
// Makes the shared-memory descriptor current and returns it.
TransportDescriptor* select_dsp_transport();
// The descriptor whose operations dsp_transport_read uses (null before selection).
TransportDescriptor* current_transport();

// Writes the shared-memory descriptor's constants (fd and aux_fd -1).
void kbuf_transport_constants(TransportDescriptor* transport);
// Writes the USB descriptor's constants (fd -1).
int init_usb_serial_transport(TransportDescriptor* transport);
// Sets up the shared-memory link: windows, kernel buffer, rings, address post
// and the DSP's ready handshake. 0, or -1 with the reason printed.
int init_dsp_kbuf(TransportDescriptor* transport);

// Reads pending bytes of the shared-memory link into the buffer (at most
// `room`) and consumes them when they form an acceptable chunk: not starting
// with 0 or 'Z' and, when every pending byte was read, ending with the sync
// byte 0x7E. Garbage is consumed through the next 0x7E (or entirely) and its
// size added to *discarded. Returns the bytes accepted, 0, or -1 on a link error.
int dsp_transport_read(uint8_t* buffer, uint32_t room, uint32_t* discarded);

// Releases everything init_dsp_kbuf set up (buffer, windows, doorbell), so the
// link can be set up again from scratch.
void release_dsp_kbuf();
