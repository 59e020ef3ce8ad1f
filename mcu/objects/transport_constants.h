// The constants of the MCU behind an MCU's link (PWM full scale, ADC maximum,
// clock frequency). Each link kind has its one transport, so they are known
// before the link opens, while the configuration is still being read.
#pragma once

struct TransportDescriptor;
class MCU;

const TransportDescriptor& mcu_transport_constants(const MCU& mcu);
