// Pins of the kernel's sysfs GPIO interface ("/sys/class/gpio"): export,
// direction and value. Every call works synchronously on the caller's thread,
// keeps no state and logs nothing; all return 0 on success and -1 on failure,
// leaving the pin as it was. A pin stays exported once exported.
#pragma once

#include <cstdint>

// 0 when the pin's folder "/sys/class/gpio/gpio<pin>" can be opened (the pin
// is exported), -1 otherwise.
int gpio_exists(int pin);
// 0 at once for an exported pin; otherwise writes the number into
// "/sys/class/gpio/export" and gives 0 when the pin's folder exists afterwards.
int gpio_export(uint8_t pin);
// Writes "out" (out non-zero) or "in" into the pin's "direction".
int gpio_set_direction(uint8_t pin, int out);
// The pin's level from its "value" file: 0 for "0", else the first character
// less '0' (1 for "1"); -1 when the file cannot be opened or read.
int gpio_get_value(uint8_t pin);
