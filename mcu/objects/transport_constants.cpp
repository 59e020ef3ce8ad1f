/*
 * Chooses the transport constants: those of the open transport, or before that the ones fixed by
 * link kind.
 */
#include "mcu/objects/transport_constants.h"

#include "mcu/ring/transport.h"
#include "mcu/mcu.h"

const TransportDescriptor& mcu_transport_constants(const MCU& mcu)
{
    if (const TransportDescriptor* open = mcu.transport())
        return *open;
    return mcu.link_kind() == MCU::LINK_DSP ? *get_kbuf_transport() : *get_usb_serial_transport();
}
