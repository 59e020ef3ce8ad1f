/*
 * Plays the kernel's part for writes to the GPIO and PWM sysfs files, keeping the state in real
 * files under the device root. A write is matched by its path to an export, an unexport or an
 * attribute, changes the files accordingly and is then recorded with its error, refused or not.
 * Input levels set from outside live in a map apart from the files, so they outlast an unexport.
 * One lock covers the records, the levels and the file changes of a write; the helpers expect it
 * to be held. The files must be laid out before a write can succeed.
 */
#include "sim/devices/sysfs_pins_stand_in.h"

#include "platform/clock.h"
#include "platform/device_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

namespace {

// Bounds the records in memory only; the log file goes on growing.
constexpr size_t RECORD_LIMIT = 4096;
constexpr int GPIO_PIN_LIMIT = 1024;
constexpr int PWM_CHANNELS = 8;
constexpr const char* GPIO_ROOT = "/sys/class/gpio";
constexpr const char* PWM_ROOT = "/sys/class/pwm";
constexpr const char* WRITE_LOG = "/var/log/sysfs-writes.log";

std::mutex lock;
std::deque<SimSysfsWrite> records;
// Levels by pin number, kept for pins that are not exported or are outputs too, ready for when
// they become inputs.
std::map<int, int> input_levels;

bool write_device_text(const std::string& path, const std::string& text)
{
    std::ofstream out(device_path(path), std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Gives the first line without its line break. A missing file gives an empty text, which matches
// neither "in" nor "out" in the callers.
std::string read_device_text(const std::string& path)
{
    std::ifstream in(device_path(path));
    std::string text;
    std::getline(in, text);
    return text;
}

// The error_code form makes a missing path or a failed lookup read as false instead of throwing.
bool is_folder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(device_path(path), error);
}

bool is_file(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(device_path(path), error);
}

// The text without its one trailing line break, as the kernel parses it.
std::string value_of(const std::string& text)
{
    if (!text.empty() && text.back() == '\n')
        return text.substr(0, text.size() - 1);
    return text;
}

// A decimal number below the limit, or -1.
int number_of(const std::string& value, int limit)
{
    // Signs, spaces and empty text are refused, and four digits at most keep stoi from
    // overflowing. With a limit of 1024, "1023" gives 1023 and "1024" gives -1.
    if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    int number = std::stoi(value);
    return number < limit ? number : -1;
}

// Keeps the write in memory and appends it to the log. It makes file calls that may change errno,
// so the caller saves the error first.
void record(const std::string& path, const std::string& text, int error)
{
    double now = monotonic_seconds();
    records.push_back({now, path, text, error});
    if (records.size() > RECORD_LIMIT)
        records.pop_front();
    device_make_dirs("/var/log");
    std::ofstream log(device_path(WRITE_LOG), std::ios::app);
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%.6f ", now);
    // The write's own line break is dropped, as one is added below: "17\n" written to the export
    // file at 12.5 s is logged as "12.500000 /sys/class/gpio/export 17".
    log << stamp << path << ' ' << value_of(text);
    if (error != 0)
        log << " (refused: " << std::strerror(error) << ')';
    log << '\n';
}

int fail(int error)
{
    errno = error;
    return -1;
}

int export_gpio(const std::string& value)
{
    int pin = number_of(value, GPIO_PIN_LIMIT);
    if (pin < 0)
        return fail(EINVAL);
    std::string folder = std::string(GPIO_ROOT) + "/gpio" + std::to_string(pin);
    if (is_folder(folder))
        return fail(EBUSY);
    // The folder must exist before its files. A new pin is an input showing its line's level;
    // looking up a line never set adds it to the map as 0.
    bool made = device_make_dirs(folder) && write_device_text(folder + "/direction", "in\n") &&
                write_device_text(folder + "/value", std::to_string(input_levels[pin]) + "\n");
    return made ? 0 : fail(EIO);
}

int write_gpio_attribute(int pin, const std::string& attribute, const std::string& value)
{
    std::string folder = std::string(GPIO_ROOT) + "/gpio" + std::to_string(pin);
    std::string file = folder + "/" + attribute;
    // Turning a pin to input brings back the level of its line, replacing what was driven before.
    if (attribute == "direction") {
        if (value == "in")
            return write_device_text(file, "in\n") &&
                           write_device_text(folder + "/value", std::to_string(input_levels[pin]) + "\n")
                       ? 0
                       : fail(EIO);
        // "low" and "high" set direction and level in one write, and "out" starts at 0. The
        // direction file reads "out" in all three cases.
        if (value == "out" || value == "low" || value == "high")
            return write_device_text(file, "out\n") && write_device_text(folder + "/value", value == "high" ? "1\n" : "0\n")
                       ? 0
                       : fail(EIO);
        return fail(EINVAL);
    }
    if (attribute == "value") {
        // The direction is read back from its file, so that file alone decides whether the pin can
        // be driven.
        if (read_device_text(folder + "/direction") != "out")
            return fail(EPERM);
        if (value != "0" && value != "1")
            return fail(EINVAL);
        return write_device_text(file, value + "\n") ? 0 : fail(EIO);
    }
    return write_device_text(file, value + "\n") ? 0 : fail(EIO);
}

// The chip is its folder's path: channel "2" of "/sys/class/pwm/pwmchip0" gets the folder
// "/sys/class/pwm/pwmchip0/pwm2".
int export_pwm(const std::string& chip, const std::string& value)
{
    int channel = number_of(value, PWM_CHANNELS);
    if (channel < 0)
        return fail(EINVAL);
    std::string folder = chip + "/pwm" + std::to_string(channel);
    if (is_folder(folder))
        return fail(EBUSY);
    bool made = device_make_dirs(folder);
    // After a first failure nothing more is written, and the export ends with EIO.
    for (const char* attribute : {"period", "duty_cycle", "enable"})
        made = made && write_device_text(folder + "/" + attribute, "0\n");
    made = made && write_device_text(folder + "/polarity", "normal\n");
    return made ? 0 : fail(EIO);
}

int write_pwm_attribute(const std::string& file, const std::string& attribute, const std::string& value)
{
    if (attribute == "enable" && value != "0" && value != "1")
        return fail(EINVAL);
    // Checked as digits only and stored as text, so a long number of nanoseconds cannot overflow
    // here.
    if ((attribute == "period" || attribute == "duty_cycle") &&
        (value.empty() || value.find_first_not_of("0123456789") != std::string::npos))
        return fail(EINVAL);
    return write_device_text(file, value + "\n") ? 0 : fail(EIO);
}

// Removes the folder with its attributes, so a later export starts from the defaults. Something
// not exported gives EINVAL.
int unexport(const std::string& folder)
{
    if (!is_folder(folder))
        return fail(EINVAL);
    std::error_code error;
    std::filesystem::remove_all(device_path(folder), error);
    return error ? fail(EIO) : 0;
}

// The write itself, once the path is known to be ours; the lock is held.
int apply_write(const std::string& path, const std::string& value)
{
    // The patterns are compiled once, and each must match the whole path, so deeper paths do not
    // pass as attributes.
    static const std::regex gpio_control("/sys/class/gpio/(export|unexport)");
    static const std::regex gpio_attribute("/sys/class/gpio/gpio([0-9]+)/([a-z_]+)");
    static const std::regex pwm_control("(/sys/class/pwm/pwmchip[0-9]+)/(export|unexport)");
    static const std::regex pwm_attribute("/sys/class/pwm/pwmchip[0-9]+/pwm[0-9]+/([a-z_]+)");
    std::smatch match;
    // Comes before the patterns: "gpio17/value" gives ENOENT until pin 17 is exported, and the
    // attribute writers below can rely on the folder being there.
    if (!is_file(path))
        return fail(ENOENT);
    if (std::regex_match(path, match, gpio_control)) {
        if (match[1] == "export")
            return export_gpio(value);
        int pin = number_of(value, GPIO_PIN_LIMIT);
        return pin < 0 ? fail(EINVAL) : unexport(std::string(GPIO_ROOT) + "/gpio" + std::to_string(pin));
    }
    if (std::regex_match(path, match, gpio_attribute))
        return write_gpio_attribute(std::stoi(match[1]), match[2], value);
    if (std::regex_match(path, match, pwm_control)) {
        if (match[2] == "export")
            return export_pwm(match[1], value);
        int channel = number_of(value, PWM_CHANNELS);
        return channel < 0 ? fail(EINVAL) : unexport(std::string(match[1]) + "/pwm" + std::to_string(channel));
    }
    if (std::regex_match(path, match, pwm_attribute))
        return write_pwm_attribute(path, match[1], value);
    // Reached by files that exist but match no pattern, such as "npwm" of the PWM chip.
    return fail(EACCES);  // a read-only attribute
}

// The slash added to the prefix keeps out the folder itself and longer names: "/sys/class/gpio2/x"
// is not under "/sys/class/gpio".
bool under(const std::string& path, const char* folder)
{
    std::string prefix = std::string(folder) + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Empties the control files if they exist already, but leaves folders of exported pins and
// channels alone.
bool sim_lay_out_sysfs_pins()
{
    bool ok = device_make_dirs(GPIO_ROOT) && device_make_dirs(std::string(PWM_ROOT) + "/pwmchip0");
    for (const char* file : {"/sys/class/gpio/export", "/sys/class/gpio/unexport", "/sys/class/pwm/pwmchip0/export",
                             "/sys/class/pwm/pwmchip0/unexport"})
        ok = ok && write_device_text(file, "");
    return ok && write_device_text("/sys/class/pwm/pwmchip0/npwm", std::to_string(PWM_CHANNELS) + "\n");
}

bool sim_sysfs_pins_write(const std::string& device_file, const void* bytes, size_t length, int* result)
{
    if (!under(device_file, GPIO_ROOT) && !under(device_file, PWM_ROOT))
        return false;
    // The length is given, so the bytes need no closing zero.
    std::string text(static_cast<const char*>(bytes), length);
    std::lock_guard<std::mutex> guard(lock);
    errno = 0;
    *result = apply_write(device_file, value_of(text));
    // Saved before the record is made and put back after it, since writing the log could replace
    // the errno meant for the caller. A write that was taken leaves errno at 0.
    int error = *result == 0 ? 0 : errno;
    record(device_file, text, error);
    errno = error;
    return true;
}

std::vector<SimSysfsWrite> sim_sysfs_pins_writes()
{
    std::lock_guard<std::mutex> guard(lock);
    return std::vector<SimSysfsWrite>(records.begin(), records.end());
}

// Clears the records in memory; the log file keeps its lines.
void sim_sysfs_pins_clear_writes()
{
    std::lock_guard<std::mutex> guard(lock);
    records.clear();
}

void sim_gpio_set_input(int pin, int level)
{
    std::lock_guard<std::mutex> guard(lock);
    input_levels[pin] = level ? 1 : 0;
    std::string folder = std::string(GPIO_ROOT) + "/gpio" + std::to_string(pin);
    // An output keeps the value it drives; the new level is only remembered, and shows once the
    // direction is set to "in".
    if (is_folder(folder) && read_device_text(folder + "/direction") == "in")
        write_device_text(folder + "/value", std::to_string(input_levels[pin]) + "\n");
}

int sim_gpio_input(int pin)
{
    std::lock_guard<std::mutex> guard(lock);
    // A lookup with find, so that asking about a line adds no entry.
    auto found = input_levels.find(pin);
    return found != input_levels.end() ? found->second : 0;
}
