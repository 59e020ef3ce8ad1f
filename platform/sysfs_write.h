// Writing a value into a device control file (sysfs and the like).
#pragma once

#include <cstddef>

// Opens an existing file at a device path write-only with synchronous writes
// (no creation, no truncation) and writes the bytes in one call; 0 when all
// were written, -1 otherwise.
int qm_write_file(const char* path, const void* bytes, size_t length);
