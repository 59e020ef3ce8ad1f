/*
 * Turns the device layer's success or failure into 0 or -1.
 */
#include "platform/sysfs_write.h"

#include "platform/device_io.h"

int qm_write_file(const char* path, const void* bytes, size_t length)
{
    return device_io().write_file(path, bytes, length) ? 0 : -1;
}
