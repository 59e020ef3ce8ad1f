// Waits for text that another thread or process writes: the printer's log
// (its writer task moves the lines to the file every 50 ms), a program's
// collected output, the commands the command runner records, a file the
// printer saves. Such text may come a little after the state a test waited
// for, so a test waits for it too instead of reading it once.
#pragma once

#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <functional>
#include <string>

// Reads afresh at each poll until the text holds `expected`; true when it did.
inline bool wait_for_text(const std::function<std::string()>& read, const std::string& expected,
                          double seconds = 10.0, int poll_ms = 20)
{
    return wait_until([&] { return read().find(expected) != std::string::npos; }, seconds, poll_ms);
}

// The same for a file at a device path under the test's root.
inline bool wait_for_file_text(const TempDeviceRoot& root, const std::string& device_path,
                               const std::string& expected, double seconds = 10.0)
{
    return wait_for_text([&] { return root.read_file(device_path); }, expected, seconds);
}

// The printer's log under the root.
inline constexpr const char* PRINTER_LOG = "/mnt/UDISK/log";
