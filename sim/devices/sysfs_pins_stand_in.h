// The kernel's sysfs GPIO and PWM interfaces under a simulated device root:
// "/sys/class/gpio" (export, unexport, gpio<N>/direction and value) and
// "/sys/class/pwm/pwmchip<N>" (export, unexport, pwm<K>/period, duty_cycle,
// enable, polarity). Writing a number into an "export" file makes the pin's
// or channel's folder, as the kernel does; an attribute shows the last value
// written with a line break, as the kernel shows it. Every write the program
// makes is recorded with its time (for tests, and appended to
// "/var/log/sysfs-writes.log" for a person). Input lines (the filament sensor)
// are set from outside: an exported input pin's value follows them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SimSysfsWrite {
    double seconds;    // monotonic_seconds() when written
    std::string path;  // device path
    std::string text;  // the bytes as written
    int error;         // 0 when the write was taken, else its errno
};

// Lays out the GPIO controller and PWM chip 0 (with 8 channels), none exported.
bool sim_lay_out_sysfs_pins();

// Handles a write when the device file belongs to the simulated GPIO or PWM
// interface: then true, with *result 0 or -1 and errno as the kernel gives
// (ENOENT: no such attribute or controller, EBUSY: exported already,
// EINVAL: a value the attribute does not take, EPERM: the value of an input).
bool sim_sysfs_pins_write(const std::string& device_file, const void* bytes, size_t length, int* result);

// The writes recorded (taken or refused) since the last clear, oldest first (at most the latest 4096).
std::vector<SimSysfsWrite> sim_sysfs_pins_writes();
void sim_sysfs_pins_clear_writes();

// Sets an input line's level (0 or 1); an exported input pin reads it.
void sim_gpio_set_input(int pin, int level);
// The level last set (0 for a line never set).
int sim_gpio_input(int pin);
