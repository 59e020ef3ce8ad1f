// Writing a value into a device control file (sysfs and the like).
#pragma once

#include <cstddef>

// Writes the bytes in one call into an existing file at a device path,
// through the process's device access (device_io.h); 0 when all were
// written, -1 otherwise.
int qm_write_file(const char* path, const void* bytes, size_t length);
// The same for a text.
int qm_write_text(const char* path, const char* text);
