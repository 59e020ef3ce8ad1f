/*
 * Loads and unloads kernel driver modules as known USB dongles come and go. A scan of lsusb covers
 * what is already plugged in, and a uevent callback follows later changes; both look up vendor and
 * product in one table and keep a list of modules with use counts. A module new to the list is
 * loaded with insmod unless the scan finds it loaded already, and rmmod runs when its count falls
 * to 0. Devices that need a mode switch get usb_modeswitch and no driver.
 */
#include "platform/qm_usb_device.h"

#include "platform/command_runner.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_uevent.h"

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const TAG = "qm_usb_device";
constexpr size_t LINE_MAX_CHARS = 128;
constexpr size_t OUTPUT_MAX = 64 * 1024;
constexpr int PIPE_ATTEMPTS = 11;

struct DongleRow {
    uint16_t vendor;
    uint16_t product;
    const char* module;
};

// A combined Wi-Fi and Bluetooth dongle has two rows, its Wi-Fi driver first.
const DongleRow DONGLES[] = {
    {0x0BDA, 0xB82B, "8821cu"},    {0x0BDA, 0xB820, "8821cu"}, {0x0BDA, 0xC821, "8821cu"},
    {0x0BDA, 0xC820, "8821cu"},    {0x0BDA, 0xC82A, "8821cu"}, {0x0BDA, 0xC82B, "8821cu"},
    {0x0BDA, 0xC811, "8821cu"},    {0x0BDA, 0x8811, "8821cu"}, {0x0BDA, 0x8731, "8821cu"},
    {0x0BDA, 0xC80C, "8821cu"},    {0x0BDA, 0xD723, "8723du"}, {0x7392, 0xD611, "8723du"},
    {0x0BDA, 0xD723, "rtk_btusb"}, {0x7392, 0xD611, "rtk_btusb"},
};

// Dongles that first show up as a storage device until switched.
bool needs_modeswitch(unsigned vendor, unsigned product)
{
    return vendor == 0x0BDA && (product == 0x1A2B || product == 0xA192);
}

// Guards module_dir and the tracked list. It stays held across insmod and rmmod, so the commands
// run in the same order as the list changes.
std::mutex state_mutex;
std::string module_dir;
// The first tracked_count entries are in use, one for each module name, with the number of times
// it was tracked on and not yet off.
qm_usb_module_t tracked[QM_USB_DEVICE_MAX_MODULES];
int tracked_count = 0;
// Set by init and cleared by deinit without the mutex, so those two must not run at the same time.
bool observing = false;

int find_tracked(const char* module)
{
    for (int i = 0; i < tracked_count; ++i)
        if (std::strcmp(tracked[i].name, module) == 0)
            return i;
    return -1;
}

// The caller holds state_mutex and has checked that the name is absent and a slot is free.
void append_tracked(const char* module)
{
    std::snprintf(tracked[tracked_count].name, sizeof tracked[tracked_count].name, "%s", module);
    tracked[tracked_count].count = 1;
    ++tracked_count;
}

// Pads to four lower-case digits: 0x0BDA becomes "0bda".
std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Runs a program whose output is read, retrying while it cannot be started.
bool run_reading(const std::vector<std::string>& argv, std::string* output)
{
    for (int attempt = 0; attempt < PIPE_ATTEMPTS; ++attempt) {
        // Only -1 is retried; a program that ran and exited with an error still counts as read.
        // With 11 attempts and 100 ms after each, giving up takes at least 1.1 s.
        if (command_runner_run(argv, output, OUTPUT_MAX) != -1)
            return true;
        LOG_ERROR(TAG, "popen failed %s\n", argv[0].c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void modeswitch(unsigned vendor, unsigned product, const char* flags)
{
    LOG_INFO(TAG, "usb_device %04x:%04x need usb_modeswitch\n", vendor, product);
    if (command_runner_run({"usb_modeswitch", flags, "-v", hex4(vendor), "-p", hex4(product)}) != 0)
        LOG_ERROR(TAG, "usb_device %04x:%04x usb_modeswitch failed\n", vendor, product);
}

// Holds state_mutex.
void track_on(const DongleRow& row)
{
    // A name cut to fit the list would no longer match in find_tracked, so an overlong one is
    // refused before anything is loaded.
    if (std::strlen(row.module) >= QM_USB_DEVICE_NAME_SIZE)
        return;
    int found = find_tracked(row.module);
    if (found >= 0) {
        // The count stops at 255, as wrapping to 0 would lose track of the users.
        if (tracked[found].count < UINT8_MAX)
            ++tracked[found].count;
        LOG_INFO(TAG, "usb_device %04x:%04x already track on\n", row.vendor, row.product);
        return;
    }
    // With the list full nothing is loaded, since track_off could not find the module later to
    // unload it.
    if (tracked_count >= QM_USB_DEVICE_MAX_MODULES) {
        LOG_INFO(TAG, "usb_device %04x:%04x already track on\n", row.vendor, row.product);
        return;
    }
    // The entry is made before insmod runs and stays when that fails; the failure is only logged.
    append_tracked(row.module);
    if (command_runner_run({"insmod", module_dir + "/" + row.module + ".ko"}) != 0)
        LOG_ERROR(TAG, "usb_device %04x:%04x insmod %s failed\n", row.vendor, row.product, row.module);
}

// Holds state_mutex.
void track_off(const DongleRow& row)
{
    int found = find_tracked(row.module);
    if (found < 0) {
        LOG_INFO(TAG, "usb_device %04x:%04x not found\n", row.vendor, row.product);
        return;
    }
    // Only the last user unloads: with two dongles on one module the first removal takes the count
    // from 2 to 1 and the module stays, the second takes it to 0.
    if (--tracked[found].count > 0) {
        LOG_INFO(TAG, "usb_device %04x:%04x keep track on\n", row.vendor, row.product);
        return;
    }
    // Closes the gap, because the searches and copies read the first tracked_count entries without
    // holes.
    for (int i = found; i + 1 < tracked_count; ++i)
        tracked[i] = tracked[i + 1];
    --tracked_count;
    if (command_runner_run({"rmmod", row.module}) != 0)
        LOG_ERROR(TAG, "usb_device %04x:%04x rmmod %s failed\n", row.vendor, row.product, row.module);
}

// True when lsmod lists the module (its first word on a line).
bool module_loaded(const std::string& lsmod_output, const char* module)
{
    std::istringstream lines(lsmod_output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        // The whole first word must match, so a longer name that begins alike, or the module's
        // mention in another line's used-by column, does not count.
        if ((words >> first) && first == module)
            return true;
    }
    return false;
}

// "ID vvvv:pppp" of one lsusb line.
bool parse_lsusb_line(const std::string& line, unsigned* vendor, unsigned* product)
{
    size_t id = line.find("ID ");
    if (id == std::string::npos) {
        LOG_ERROR(TAG, "lsusb not found ID: %s\n", log_safe_text(line).c_str());
        return false;
    }
    // In "Bus 001 Device 003: ID 0bda:b82b" this points at "0bda:b82b".
    const char* text = line.c_str() + id + 3;
    auto hex_digits = [](const char* p) {
        for (int i = 0; i < 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(p[i])))
                return false;
        return true;
    };
    // Four digits, a colon and four digits make nine characters; the length test comes first so
    // that the indexes up to 8 stay inside the string.
    if (std::strlen(text) < 9 || !hex_digits(text) || text[4] != ':' || !hex_digits(text + 5)) {
        LOG_ERROR(TAG, "parse lsusb id failed: %s\n", log_safe_text(line).c_str());
        return false;
    }
    *vendor = static_cast<unsigned>(std::strtoul(std::string(text, 4).c_str(), nullptr, 16));
    *product = static_cast<unsigned>(std::strtoul(std::string(text + 5, 4).c_str(), nullptr, 16));
    return true;
}

// The vendor and product of a uevent's PRODUCT ("bda/b82b/210").
bool parse_product(const char* product, unsigned* vendor, unsigned* id)
{
    char* end = nullptr;
    // The parts vary in width, as leading zeros are left out, so each is read up to its '/':
    // "bda/b82b/210" gives 0x0BDA and 0xB82B, and the third part is ignored. An end that has not
    // moved means there was no digit.
    unsigned long v = std::strtoul(product, &end, 16);
    if (end == product || *end != '/' || v > 0xFFFF)
        return false;
    const char* second = end + 1;
    unsigned long p = std::strtoul(second, &end, 16);
    if (end == second || (*end != '/' && *end != '\0') || p > 0xFFFF)
        return false;
    *vendor = static_cast<unsigned>(v);
    *id = static_cast<unsigned>(p);
    return true;
}

} // namespace

// Adds to the counts rather than rebuilding them, so a second scan with the same dongles raises
// them again. module_dir must be set before, as track_on builds the insmod path from it.
void qm_usb_device_scan(void)
{
    std::string listing;
    if (!run_reading({"lsusb"}, &listing))
        return;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > LINE_MAX_CHARS)
            line.resize(LINE_MAX_CHARS);
        unsigned vendor = 0, product = 0;
        if (!parse_lsusb_line(line, &vendor, &product))
            continue;
        if (needs_modeswitch(vendor, product)) {
            modeswitch(vendor, product, "-KW");
            continue;
        }
        // The loop goes on after a match so that a combined dongle gets both its drivers:
        // 0BDA:D723 handles 8723du, then rtk_btusb.
        for (const DongleRow& row : DONGLES) {
            if (row.vendor != vendor || row.product != product)
                continue;
            std::string modules;
            // Read afresh for each matching row, since the insmod for an earlier row can change
            // the answer. If lsmod fails, the module is taken as not loaded and goes to track_on.
            bool listed = command_runner_run({"lsmod"}, &modules, OUTPUT_MAX) == 0;
            std::lock_guard<std::mutex> lock(state_mutex);
            // A module that is already loaded only needs counting, so that a later removal can
            // unload it.
            if (listed && module_loaded(modules, row.module)) {
                int found = find_tracked(row.module);
                if (found >= 0 && tracked[found].count < UINT8_MAX)
                    ++tracked[found].count;
                else if (found < 0 && tracked_count < QM_USB_DEVICE_MAX_MODULES)
                    append_tracked(row.module);
            } else {
                track_on(row);
            }
        }
    }
}

void qm_usb_device_uevent_callback(void* event, void* /*user*/)
{
    const qm_uevent_t* uevent = static_cast<const qm_uevent_t*>(event);
    // One plugged device also raises events for its interfaces, which carry a PRODUCT too; taking
    // only usb_device counts it once.
    if (std::strcmp(uevent->devtype, "usb_device") != 0 || uevent->product[0] == '\0')
        return;
    unsigned vendor = 0, product = 0;
    if (!parse_product(uevent->product, &vendor, &product))
        return;
    if (needs_modeswitch(vendor, product)) {
        modeswitch(vendor, product, "-K");
        return;
    }
    // The search stops at the first matching row, which for a combined dongle is its Wi-Fi driver:
    // 7392:D611 gives 8723du.
    const DongleRow* row = nullptr;
    for (const DongleRow& candidate : DONGLES) {
        if (candidate.vendor == vendor && candidate.product == product) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr)
        return;
    std::lock_guard<std::mutex> lock(state_mutex);
    // Other actions, such as "change" or "bind", leave the counts alone.
    if (std::strcmp(uevent->action, "add") == 0)
        track_on(*row);
    else if (std::strcmp(uevent->action, "remove") == 0)
        track_off(*row);
}

void qm_usb_device_track_on(uint16_t vendor, uint16_t product, const char* module)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    // The row borrows the caller's string for this call only, as the list stores its own copy of
    // the name.
    track_on(DongleRow{vendor, product, module});
}

// qm_uevent_init must have run before, because registering asserts that the callback list exists.
void qm_usb_device_init(const char* module_directory)
{
    QM_ASSERT(module_directory);
    QM_ASSERT(strlen(module_directory) > 0);
    {
        // Released before the scan, which locks the same non-recursive mutex itself.
        std::lock_guard<std::mutex> lock(state_mutex);
        module_dir = module_directory;
    }
    qm_usb_device_scan();
    qm_uevent_register(qm_usb_device_uevent_callback, nullptr);
    observing = true;
}

// Forgets the counts but leaves the modules loaded; a scan in a later init finds them through
// lsmod and counts them again.
void qm_usb_device_deinit(void)
{
    if (observing)
        qm_uevent_unregister(qm_usb_device_uevent_callback, nullptr);
    observing = false;
    std::lock_guard<std::mutex> lock(state_mutex);
    tracked_count = 0;
}

// Copies at most max entries but returns the full count, so a result above max tells the caller
// that some were left out.
int qm_usb_device_tracked(qm_usb_module_t* modules, int max)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    for (int i = 0; i < tracked_count && i < max; ++i)
        modules[i] = tracked[i];
    return tracked_count;
}
