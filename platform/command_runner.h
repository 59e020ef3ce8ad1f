// The one way the system runs shell commands.
//
// On the device a command runs through "/bin/sh -c" in a child that inherits no
// descriptor above 2. Under a simulated device root (PRINTER_ROOT set) a command
// could change the development machine (reboot, fw_setenv, mount, cp into
// device paths, ...): such a command is not run but recorded, one line each, in
// the file named by command_runner_record_path(), and reported as succeeded.
// Only commands made of harmless programs that name no absolute path run there.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

// Runs the command and returns the raw wait status, or -1 when it could not be
// started. A null command tests for a shell: 1 when one is there, else 0.
int command_runner_exec(const char* command);

// Runs the command with its standard output read through a pipe, keeping at
// most max_bytes of it in *output. Returns the raw wait status or -1.
int command_runner_capture(const std::string& command, std::string* output, size_t max_bytes);

// True when the command would run for real; false when it would be recorded.
bool command_runner_would_run(const std::string& command);

// Host path of the record of commands not run (simulated device root only).
std::string command_runner_record_path();

// The commands recorded so far, oldest first (tests read this).
std::vector<std::string> command_runner_recorded();

// Formats a command as the C callers do, into a buffer of buffer_size bytes
// (terminator included). A command that does not fit is never cut (a cut path
// would turn into another command): false, logged under the tag with the
// program's name and the lengths only (commands may carry keys), and the
// buffer holds the empty text.
bool command_runner_vformat(char* buffer, size_t buffer_size, const char* tag, const char* format, va_list args);

// Maps a raw wait status: 0 when the command ran and exited with status 0;
// -1 when it could not start, was ended by a signal or exited non-zero.
int command_runner_status_ok(int status);
