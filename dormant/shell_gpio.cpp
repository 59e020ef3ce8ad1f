/*
 * Drives two GPIO lines by shell writes to sysfs; a line's setup has to come before its high or
 * low call, because its value file exists only once exported.
 */
#include "dormant/shell_gpio.h"

#include "platform/command_runner.h"

int gpio33_setup()
{
    command_runner_exec("echo  33 > /sys/class/gpio/export");
    // Writing "out" also starts the line low.
    return command_runner_exec("echo  out > /sys/class/gpio/gpio33/direction");
}

int gpio192_setup()
{
    command_runner_exec("echo  192 > /sys/class/gpio/export");
    return command_runner_exec("echo  out > /sys/class/gpio/gpio192/direction");
}

int gpio33_high()
{
    return command_runner_exec("echo  1 > /sys/class/gpio/gpio33/value");
}

int gpio33_low()
{
    return command_runner_exec("echo  0 > /sys/class/gpio/gpio33/value");
}

int gpio192_high()
{
    return command_runner_exec("echo  1 > /sys/class/gpio/gpio192/value");
}

int gpio192_low()
{
    return command_runner_exec("echo  0 > /sys/class/gpio/gpio192/value");
}

int gpio33_192_setup()
{
    // Both results are dropped, so 0 does not prove success.
    gpio33_setup();
    gpio192_setup();
    return 0;
}
