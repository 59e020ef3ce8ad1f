#include "platform/sysfs_write.h"

#include "platform/device_io.h"

#include <cstring>

int qm_write_file(const char* path, const void* bytes, size_t length)
{
    if (path == nullptr || (bytes == nullptr && length > 0))
        return -1;
    return device_io().write_file(path, bytes, length);
}

int qm_write_text(const char* path, const char* text)
{
    return text == nullptr ? -1 : qm_write_file(path, text, std::strlen(text));
}
