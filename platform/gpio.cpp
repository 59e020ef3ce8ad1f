/*
 * Each call builds a path under the pin's sysfs folder and does one small text read or write
 * through the device layer, so the kernel's files hold all the state.
 */
#include "platform/gpio.h"

#include "platform/device_io.h"
#include "platform/sysfs_write.h"

#include <cstdio>
#include <string>

namespace {

constexpr size_t PATH_SIZE = 255;

std::string pin_path(int pin, const char* file)
{
    char path[PATH_SIZE];
    std::snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d%s", pin, file);
    return path;
}

} // namespace

int gpio_exists(int pin)
{
    bool ok = false;
    // Only whether the folder could be listed matters; the names are dropped.
    device_io().list_dir(pin_path(pin, "").c_str(), &ok);
    return ok ? 0 : -1;
}

int gpio_export(uint8_t pin)
{
    if (gpio_exists(pin) == 0)
        return 0;
    // A pin is at most 255, so three digits and the terminator fit.
    char number[8];
    std::snprintf(number, sizeof(number), "%d", pin);
    if (qm_write_text("/sys/class/gpio/export", number) != 0)
        return -1;
    return gpio_exists(pin);
}

int gpio_set_direction(uint8_t pin, int out)
{
    return qm_write_text(pin_path(pin, "/direction").c_str(), out ? "out" : "in");
}

int gpio_get_value(uint8_t pin)
{
    std::string text;
    if (!device_io().read_file(pin_path(pin, "/value"), 8, &text) || text.empty())
        return -1;
    // For example "1\n" becomes "1" and gives 1.
    text.pop_back();  // the line break
    if (text == "0")
        return 0;
    // A value without its line break leaves nothing to read a level from.
    return text.empty() ? -1 : text[0] - '0';
}
