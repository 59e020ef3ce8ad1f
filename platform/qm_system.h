// Shell commands, process and free-space checks of the
// platform services. Every command goes through the command runner
// (platform/command_runner.h): the child inherits no descriptor above 2, and
// under a simulated device root a command that could change the machine is
// recorded instead of run.
#pragma once

// Control-file writes (qm_write_file) live beside the other sysfs writes.
#include "platform/sysfs_write.h"

#include <cstddef>
#include <cstdint>

// Formats the command into a 1024-byte buffer and runs it: 0 when it ran and
// exited with status 0, -1 otherwise. A command that does not fit the buffer
// is refused (-1, logged) and nothing runs.
int qm_system(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs the command through "/bin/sh -c" and returns the raw wait status, or
// -1 when it could not be started. A null command tests for a shell: 1 when
// one is there, else 0.
int qm_system_exec(const char* command);

// 1 when a process whose command line contains the name is listed, else -1.
// The name is one word of letters, digits, '.', '_' and '-' (a host name);
// anything else is -1 without a look.
int qm_process_exists(const char* name);

// 0 when the file system holding the directory (a device path) has at least
// twice the size available to ordinary users; -1 when it has less or cannot
// be queried.
int qm_check_free_space(const char* directory, uint64_t size);

// The rule of qm_check_free_space on a file system's figures.
int qm_free_space_enough(uint64_t block_size, uint64_t available_blocks, uint64_t size);

// The bytes available to ordinary users on the file system holding the
// directory (a device path): 0, or -1 when it cannot be queried.
int qm_available_bytes(const char* directory, uint64_t* bytes);
