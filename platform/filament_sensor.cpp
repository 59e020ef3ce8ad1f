/*
 * Turns the inverted level of one pin into a presence flag, setting the pin up first if its folder
 * is absent.
 */
#include "platform/filament_sensor.h"

#include "platform/gpio.h"

int filament_sensor_present()
{
    if (gpio_exists(FILAMENT_SENSOR_GPIO) < 0) {
        gpio_export(FILAMENT_SENSOR_GPIO);
        gpio_set_direction(FILAMENT_SENSOR_GPIO, 0);
    }
    if (gpio_exists(FILAMENT_SENSOR_GPIO) != 0)
        return -1;
    int value = gpio_get_value(FILAMENT_SENSOR_GPIO);
    if (value < 0)
        return -1;
    return value == 1 ? 0 : 1;
}
